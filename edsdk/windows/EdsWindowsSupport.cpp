/*
 * Converts UTF-8 names to UTF-16, draws 64-bit words and cuts paths down to their folder; the
 * functions share no state and can be called in any order.
 */
#include "EdsWindowsSupport.h"
#include <climits>
#include <windows.h>
#include <bcrypt.h>

namespace edsdk {
namespace windows {

bool utf8_to_wide(const std::string& text, std::wstring* out) {
  out->clear();
  // MultiByteToWideChar fails on a length of 0, so empty text has to succeed here.
  if (text.empty()) return true;
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(text.size());
  // MB_ERR_INVALID_CHARS: a malformed byte or an encoded surrogate fails the whole
  // conversion, instead of becoming U+FFFD and naming some other file.
  const int needed =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  out->resize(static_cast<size_t>(needed));
  // With an explicit length no terminator is counted or written, so the units fill the string
  // exactly.
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, &(*out)[0],
                             needed) == needed;
}

uint64_t random_word() {
  uint64_t word = 0;
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&word), sizeof word,
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
    return word;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  // The shifts put the fast-changing counter and the process id above the low bits, where the
  // thread id goes.
  return (static_cast<uint64_t>(now.QuadPart) << 20) ^
         (static_cast<uint64_t>(GetCurrentProcessId()) << 40) ^
         static_cast<uint64_t>(GetCurrentThreadId()) ^ reinterpret_cast<uintptr_t>(&word);
}

std::wstring folder_prefix(const std::wstring& path) {
  const std::wstring::size_type separator = path.find_last_of(L"\\/");
  if (separator != std::wstring::npos) return path.substr(0, separator + 1);
  // "C:a.tif" gives "C:" without a backslash, which would turn the drive's current folder into its
  // root.
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
  return std::wstring();
}

}  // namespace windows
}  // namespace edsdk
