#pragma once
// How a path text of the library becomes the text the operating system (and a library
// that opens files by name, such as the camera SDK) takes.

class ZString;
class ZUString;

namespace zplatform {

/// The path in the system's own form: UTF-8 with "/" for every "\" here. Empty (no
/// block) for an empty path.
ZString native_path_text(const ZUString& path);

}  // namespace zplatform
