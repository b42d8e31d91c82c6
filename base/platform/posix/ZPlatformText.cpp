/*
 * Builds character tests, case-blind comparison, stdout output and a debugger trap on the C
 * runtime; the wide-character results follow the current locale.
 */
#include "platform/ZPlatformText.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cwctype>

namespace zplatform {

bool is_wspace(char16_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

char16_t to_wupper(char16_t c) {
  wint_t r = std::towupper(static_cast<wint_t>(c));
  // A mapping above 0xFFFF does not fit one UTF-16 unit, so the character stays unchanged.
  return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
}

char16_t to_wlower(char16_t c) {
  wint_t r = std::towlower(static_cast<wint_t>(c));
  return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
}

int wcompare_no_case(const char16_t* a, const char16_t* b) {
  static const char16_t k_none[1] = {0};
  if (a == nullptr) a = k_none;
  if (b == nullptr) b = k_none;
  for (;; ++a, ++b) {
    int ca = to_wlower(*a);
    int cb = to_wlower(*b);
    // A text that ends first sorts first: "ab" against "ABC" gives 0 - 99 = -99.
    if (ca != cb || ca == 0) return ca - cb;
  }
}

void write_stdout(const char* bytes, int n) {
  if (bytes == nullptr || n < 1) return;
  // stdio rather than write(2): a host that prints with stdio keeps its lines and ours
  // in the order they were made.
  size_t left = static_cast<size_t>(n);
  while (left > 0) {
    size_t done = std::fwrite(bytes, 1, left, stdout);
    bytes += done;
    left -= done;
    if (left > 0) {
      // An interrupted write resumes after the bytes already taken; another error drops the rest.
      if (errno != EINTR) break;
      std::clearerr(stdout);
    }
  }
  std::fflush(stdout);
}

void debug_break() { std::raise(SIGTRAP); }

}  // namespace zplatform
