// The C99 scanf of the MinGW runtime, as for scan_double (common/ZPlatformRuntime.cpp).
#ifndef __USE_MINGW_ANSI_STDIO
#define __USE_MINGW_ANSI_STDIO 1
#endif

#include "platform/ZPlatformNumber.h"

#include <cstdio>
#include <string>

namespace zplatform {

int scan_ints(const char* text, const char* format, int* a, int* b, int* c, int* d, int* e) {
  if (!text || !format) return 0;
  // A number beyond int is undefined for "%d"; glibc and the system's msvcrt keep its
  // low 32 bits, the MinGW scan stops at INT_MAX. Read as long long and cut the same
  // way, so "99999999999" gives one value everywhere.
  std::string wide;
  for (const char* p = format; *p; ++p) {
    wide += *p;
    if (*p != '%') continue;
    if (p[1] == '%') {
      wide += *++p;
      continue;
    }
    while (p[1] >= '0' && p[1] <= '9') wide += *++p;
    if (p[1] == 'd') wide += "ll";
  }
  long long values[5] = {0, 0, 0, 0, 0};
  int n = std::sscanf(text, wide.c_str(), &values[0], &values[1], &values[2], &values[3],
                      &values[4]);
  int* targets[5] = {a, b, c, d, e};
  for (int i = 0; i < n && i < 5; ++i)
    if (targets[i]) *targets[i] = static_cast<int>(static_cast<unsigned int>(values[i]));
  return n < 0 ? 0 : n;
}

}  // namespace zplatform
