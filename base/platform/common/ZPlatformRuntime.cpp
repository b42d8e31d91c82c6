// The C runtime's services that every system's runtime offers alike: the narrow
// character classification, case mapping and comparison, and the floating-point scan.
// One copy for every platform folder.

// On Windows, the C99 scanf of the MinGW runtime, not the system's msvcrt one: that one
// reads neither "inf" nor "nan" nor hexadecimal floating texts, where the C library of
// POSIX does. Before the first runtime header.
#if defined(__MINGW32__) && !defined(__USE_MINGW_ANSI_STDIO)
#define __USE_MINGW_ANSI_STDIO 1
#endif

#include "platform/ZPlatformNumber.h"
#include "platform/ZPlatformText.h"

#include <cctype>
#include <cstdio>

namespace zplatform {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

char to_upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

char to_lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

int compare_no_case(const char* a, const char* b) {
  // Not _stricmp or strcasecmp: Wine's _stricmp compares the bytes as signed in the "C"
  // locale and as unsigned in others, so a byte above 0x7F would sort before "a" or
  // after it by the locale. Unsigned everywhere.
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    int ca = static_cast<unsigned char>(to_lower(*a));
    int cb = static_cast<unsigned char>(to_lower(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

bool scan_double(const char* text, double& value) {
  if (text == nullptr) return false;
  double scanned = 0.0;
  if (std::sscanf(text, "%lf", &scanned) != 1) return false;
  value = scanned;
  return true;
}

}  // namespace zplatform
