#include "platform/ZPlatformNumber.h"

#include <cstdio>

namespace zplatform {

bool scan_double(const char* text, double& value) {
  if (text == nullptr) return false;
  double scanned = 0.0;
  if (std::sscanf(text, "%lf", &scanned) != 1) return false;
  value = scanned;
  return true;
}

}  // namespace zplatform
