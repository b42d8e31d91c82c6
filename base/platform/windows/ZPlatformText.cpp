#include "platform/ZPlatformText.h"

#include <cstdio>
#include <cstring>
#include <cwctype>

#include <fcntl.h>
#include <io.h>
#include <wchar.h>
#include <windows.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is one UTF-16 code unit");

namespace zplatform {

// wchar_t holds every code unit, and the runtime's mappings stay inside 16 bits.
bool is_wspace(char16_t c) { return std::iswspace(static_cast<wchar_t>(c)) != 0; }

char16_t to_wupper(char16_t c) {
  return static_cast<char16_t>(std::towupper(static_cast<wchar_t>(c)));
}

char16_t to_wlower(char16_t c) {
  return static_cast<char16_t>(std::towlower(static_cast<wchar_t>(c)));
}

int wcompare_no_case(const char16_t* a, const char16_t* b) {
  static const wchar_t k_none[1] = {0};
  const wchar_t* wa = a ? reinterpret_cast<const wchar_t*>(a) : k_none;
  const wchar_t* wb = b ? reinterpret_cast<const wchar_t*>(b) : k_none;
  return ::_wcsicmp(wa, wb);
}

void write_stdout(const char* bytes, int n) {
  if (bytes == nullptr || n < 1) return;
  // The bytes are UTF-8 and go out as they are: in text mode the runtime would make
  // every "\n" a "\r\n" (and _putws would recode to the console's code page, losing
  // what it cannot show). The report composes its own line end, "\n", as on POSIX.
  // Binary mode is set for our write only, so the host's own output keeps its mode;
  // what the host left in the buffer goes out first, in the mode it was written in.
  // A program without a standard output (a window program) has no descriptor for it.
  const int fd = ::_fileno(stdout);
  if (fd < 0) return;
  std::fflush(stdout);
  const int mode = ::_setmode(fd, _O_BINARY);
  size_t left = static_cast<size_t>(n);
  while (left > 0) {
    size_t done = std::fwrite(bytes, 1, left, stdout);
    if (done == 0) break;
    bytes += done;
    left -= done;
  }
  std::fflush(stdout);
  if (mode != -1) ::_setmode(fd, mode);
}

// Without a debugger the breakpoint exception is unhandled and ends the process, as
// SIGTRAP does on POSIX: only a host output that asks for a break gets here.
void debug_break() { ::DebugBreak(); }

}  // namespace zplatform
