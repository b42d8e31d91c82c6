/* A Windows host as MSVC's tools build it: zraw.h, linked with zraw.lib, and no C
 * runtime at all, so that kernel32.dll and zraw.dll are all it imports. The tests build
 * it with clang for MSVC's x64 ABI and lld-link, with an entry point of its own, as no
 * Windows SDK is at hand here:
 *
 *     linked_host RAW TIFF
 *
 * Both are full paths with a drive ("Z:\photos\IMG_5952.CR2"), quoted when they hold
 * spaces. It prints "convert_raw_to_tiff: N" and exits with N; 2 for a usage error.
 */
#include "zraw.h"

/* kernel32's own, as its headers declare them (wchar_t is unsigned short in C here). */
typedef void* zhandle;
__declspec(dllimport) unsigned short* GetCommandLineW(void);
__declspec(dllimport) zhandle GetStdHandle(unsigned long which);
__declspec(dllimport) int WriteFile(zhandle file, const void* data, unsigned long size,
                                    unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void ExitProcess(unsigned int code);

#define K_UNITS 32768
#define K_STD_OUTPUT ((unsigned long)-11)

/* The drive, directory and name of each path, zero-terminated; static, as a program
 * without a runtime has no stack probes for large frames. */
static zraw_char16 parts[2][3][K_UNITS];

/* Copies the next argument into out and moves *text past it; quotes group blanks, as
 * the system's own parsing does for paths (no path holds a quote). */
static int next_argument(const zraw_char16** text, zraw_char16* out) {
  const zraw_char16* p = *text;
  int quoted = 0, n = 0;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return 0;
  for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
    if (*p == '"') {
      quoted = !quoted;
    } else {
      if (n == K_UNITS - 1) return 0;
      out[n++] = *p;
    }
  }
  out[n] = 0;
  *text = p;
  return 1;
}

/* "Z:\photos\a.CR2" into "Z:", "\photos\", "a.CR2". */
static void split(const zraw_char16* path, zraw_char16 part[3][K_UNITS], zraw_location* location) {
  int length = 0, name = 2, i;
  while (path[length]) ++length;
  for (i = 2; i < length; ++i)
    if (path[i] == '\\' || path[i] == '/') name = i + 1;
  for (i = 0; i < 2; ++i) part[0][i] = path[i];
  part[0][2] = 0;
  for (i = 2; i < name; ++i) part[1][i - 2] = path[i];
  part[1][name - 2] = 0;
  for (i = name; i <= length; ++i) part[2][i - name] = path[i];
  location->drive = part[0];
  location->directory = part[1];
  location->name = part[2];
}

static void say(int result) {
  char line[] = "convert_raw_to_tiff: NN\r\n";
  unsigned long written;
  unsigned long n = sizeof line - 1;
  if (result < 10) {
    line[21] = (char)('0' + result);
    line[22] = '\r';
    line[23] = '\n';
    n -= 1;
  } else {
    line[21] = (char)('0' + result / 10 % 10);
    line[22] = (char)('0' + result % 10);
  }
  WriteFile(GetStdHandle(K_STD_OUTPUT), line, n, &written, 0);
}

static zraw_char16 program[K_UNITS], raw_path[K_UNITS], tiff_path[K_UNITS], extra[K_UNITS];

void host_start(void) {
  const zraw_char16* command_line = GetCommandLineW();
  zraw_location raw, tiff;
  int result;
  if (!next_argument(&command_line, program) || !next_argument(&command_line, raw_path) ||
      !next_argument(&command_line, tiff_path) || next_argument(&command_line, extra) ||
      raw_path[1] != ':' || tiff_path[1] != ':')
    ExitProcess(2);
  split(raw_path, parts[0], &raw);
  split(tiff_path, parts[1], &tiff);
  result = convert_raw_to_tiff(&raw, &tiff);
  say(result);
  ExitProcess((unsigned int)result);
}
