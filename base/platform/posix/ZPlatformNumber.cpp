/*
 * Wraps sscanf so that null arguments, or input ending before any conversion, count as zero
 * fields.
 */
#include "platform/ZPlatformNumber.h"

#include <cstdio>

namespace zplatform {

int scan_ints(const char* text, const char* format, int* a, int* b, int* c, int* d, int* e) {
  if (!text || !format) return 0;
  int n = std::sscanf(text, format, a, b, c, d, e);
  return n < 0 ? 0 : n;
}

}  // namespace zplatform
