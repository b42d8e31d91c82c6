/*
 * Gives a path as ZMBString text with backslashes turned into slashes, the separator POSIX calls
 * expect.
 */
#include "platform/ZPlatformPath.h"
#include "ZMBString.h"
#include "ZString.h"
#include "ZUString.h"

namespace zplatform {

ZString native_path_text(const ZUString& path) {
  ZString text = static_cast<const ZString&>(ZMBString(path));
  text.replace(ZString("\\"), ZString("/"));
  return text;
}

}  // namespace zplatform
