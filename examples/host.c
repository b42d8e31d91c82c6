/* A minimal host of libzraw in plain C: load the library, build the two locations it
 * takes, convert one raw photo, print the result.
 *
 *     host RAW TIFF [LIBRARY]
 *
 * LIBRARY is the path of libzraw (default: the name the dynamic loader finds on its
 * search path). The exit status is the converter's result: 0 converted, 10 raw file not
 * found, 11 not a Canon raw file or not converted; 2 when the library cannot be used.
 *
 * What a host must know is in zraw.h, installed in include/zraw: the entry takes two
 * locations, and a location is three pointers to zero-terminated UTF-16 texts (drive or
 * server, directory, file name), any of which may be null. The library only reads them,
 * during the call. Built from the installed tree:
 *
 *     cc -std=c11 host.c -I PREFIX/include/zraw -ldl -o host
 */

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zraw.h"

#ifndef ZRAW_LIBRARY_NAME
#define ZRAW_LIBRARY_NAME "libzraw.so.1"
#endif

/* UTF-8 to a new zero-terminated UTF-16 text; null for malformed text or no memory. */
static zraw_char16* utf16_of(const char* text, size_t length) {
  zraw_char16* out = malloc((length + 1) * sizeof *out);
  size_t n = 0;
  const unsigned char* p = (const unsigned char*)text;
  const unsigned char* end = p + length;
  if (!out) return NULL;
  while (p < end) {
    unsigned long c = *p++;
    int more = c < 0x80 ? 0 : c < 0xC2 ? -1 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF5 ? 3 : -1;
    if (more < 0 || end - p < more) goto malformed;
    if (more) c &= 0x3F >> more;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) goto malformed;
      c = (c << 6) | (*p & 0x3F);
    }
    if ((more == 2 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
        (more == 3 && (c < 0x10000 || c > 0x10FFFF)))
      goto malformed;
    if (c >= 0x10000) {
      c -= 0x10000;
      out[n++] = (zraw_char16)(0xD800 + (c >> 10));
      out[n++] = (zraw_char16)(0xDC00 + (c & 0x3FF));
    } else {
      out[n++] = (zraw_char16)c;
    }
  }
  out[n] = 0;
  return out;
malformed:
  free(out);
  return NULL;
}

/* Splits a path at its last "/" into directory (separator kept) and name. */
static int location_of(const char* path, zraw_location* location) {
  const char* slash = strrchr(path, '/');
  size_t directory_length = slash ? (size_t)(slash - path) + 1 : 0;
  location->drive = NULL;
  location->directory = directory_length ? utf16_of(path, directory_length) : NULL;
  location->name = utf16_of(path + directory_length, strlen(path + directory_length));
  return location->name && (directory_length == 0 || location->directory);
}

static void free_location(zraw_location* location) {
  free((void*)location->directory);
  free((void*)location->name);
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s RAW TIFF [LIBRARY]\n", argv[0]);
    return 2;
  }
  const char* library = argc == 4 ? argv[3] : ZRAW_LIBRARY_NAME;
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "%s: cannot load %s: %s\n", argv[0], library, dlerror());
    return 2;
  }
  zraw_convert_fn convert;
  /* The ISO C way to turn the object pointer dlsym answers into a function pointer. */
  void* entry = dlsym(handle, "convert_raw_to_tiff");
  memcpy(&convert, &entry, sizeof convert);
  if (!entry) {
    fprintf(stderr, "%s: %s has no convert_raw_to_tiff\n", argv[0], library);
    return 2;
  }

  zraw_location raw, tiff;
  int ok = location_of(argv[1], &raw) & location_of(argv[2], &tiff);
  int result = 2;
  if (!ok) {
    fprintf(stderr, "%s: file names must be UTF-8\n", argv[0]);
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
  dlclose(handle);
  return result;
}
