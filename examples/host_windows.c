/* A minimal Windows host of zraw.dll in plain C: load the library, build the two
 * locations it takes, convert one raw photo, print the result.
 *
 *     host_windows RAW TIFF [LIBRARY]
 *
 * LIBRARY is the path of zraw.dll (default: zraw.dll beside this program). The exit
 * status is the converter's result: 0 converted, 10 raw file not found, 11 not a Canon
 * raw file or not converted; 2 when the library cannot be used.
 *
 * What a host must know is in zraw.h, installed in include\zraw: the entry takes two
 * locations, and a location is three pointers to zero-terminated UTF-16 texts (drive or
 * server, directory, file name), any of which may be null. The library only reads them,
 * during the call. On Windows a UTF-16 code unit is a wchar_t, so the host's own wide
 * strings are handed over as they are. Any compiler that lays out three pointers in
 * order can build it: the layout is all the library relies on. With Visual Studio:
 *
 *     cl host_windows.c /I include\zraw
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "zraw.h"

/* A new zero-terminated copy of n units of text; null without memory. */
static wchar_t* copy_of(const wchar_t* text, size_t n) {
  wchar_t* out = malloc((n + 1) * sizeof *out);
  if (!out) return NULL;
  memcpy(out, text, n * sizeof *out);
  out[n] = 0;
  return out;
}

/* Splits a path into its drive ("C:" or "\\server"), its directory (from the separator
 * after the drive to the last separator, kept) and its name. */
static int location_of(const wchar_t* path, zraw_location* location) {
  size_t length = wcslen(path);
  size_t drive = 0;
  if (length >= 2 && path[1] == L':') {
    drive = 2;
  } else if (length >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
             (path[1] == L'\\' || path[1] == L'/')) {
    drive = 2;
    while (drive < length && path[drive] != L'\\' && path[drive] != L'/') ++drive;
  }
  size_t name = length;
  while (name > drive && path[name - 1] != L'\\' && path[name - 1] != L'/') --name;
  location->drive = drive ? copy_of(path, drive) : NULL;
  location->directory = name > drive ? copy_of(path + drive, name - drive) : NULL;
  location->name = copy_of(path + name, length - name);
  return location->name && (drive == 0 || location->drive) &&
         (name == drive || location->directory);
}

static void free_location(zraw_location* location) {
  free((void*)location->drive);
  free((void*)location->directory);
  free((void*)location->name);
}

/* zraw.dll beside this program. */
static int default_library(wchar_t* path, DWORD units) {
  DWORD n = GetModuleFileNameW(NULL, path, units);
  if (n == 0 || n >= units) return 0;
  while (n > 0 && path[n - 1] != L'\\' && path[n - 1] != L'/') --n;
  if (n + wcslen(L"zraw.dll") + 1 > units) return 0;
  wcscpy(path + n, L"zraw.dll");
  return 1;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: host_windows RAW TIFF [LIBRARY]\n");
    return 2;
  }
  wchar_t library[32768];
  if (argc == 4) {
    if (wcslen(argv[3]) >= sizeof library / sizeof library[0]) return 2;
    wcscpy(library, argv[3]);
  } else if (!default_library(library, sizeof library / sizeof library[0])) {
    fprintf(stderr, "host_windows: cannot tell where this program is\n");
    return 2;
  }
  /* With the altered search path, zraw.dll finds edsdk.dll in its own folder, whatever
   * folder the host itself runs from. */
  HMODULE handle = LoadLibraryExW(library, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!handle) {
    fprintf(stderr, "host_windows: cannot load the library (error %lu)\n", GetLastError());
    return 2;
  }
  zraw_convert_fn convert;
  /* The ISO C way to turn the pointer GetProcAddress answers into this function type. */
  FARPROC entry = GetProcAddress(handle, "convert_raw_to_tiff");
  memcpy(&convert, &entry, sizeof convert);
  if (!entry) {
    fprintf(stderr, "host_windows: the library has no convert_raw_to_tiff\n");
    FreeLibrary(handle);
    return 2;
  }

  zraw_location raw, tiff;
  int ok = location_of(argv[1], &raw) & location_of(argv[2], &tiff);
  int result = 2;
  if (!ok) {
    fprintf(stderr, "host_windows: out of memory\n");
  } else {
    result = convert(&raw, &tiff);
    printf("convert_raw_to_tiff: %d (%s)\n", result,
           result == zrawerr_ok              ? "converted"
           : result == zrawerr_raw_missing   ? "raw file not found"
           : result == zrawerr_not_converted ? "not a Canon raw file, or not converted"
                          : "unexpected");
  }
  free_location(&raw);
  free_location(&tiff);
  FreeLibrary(handle);
  return result;
}
