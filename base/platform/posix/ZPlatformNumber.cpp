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

int scan_ints(const char* text, const char* format, int* a, int* b, int* c, int* d, int* e) {
  if (!text || !format) return 0;
  int n = std::sscanf(text, format, a, b, c, d, e);
  return n < 0 ? 0 : n;
}

}  // namespace zplatform
