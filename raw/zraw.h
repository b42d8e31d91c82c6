/* The converter's one exported entry, as a host in C declares it, or a C++ host that
 * does not build its locations with zbase: MSVC's, MinGW's, GCC's, Clang's. ZRaw.h is
 * the C++ form, over ZFileLocation; both name the same exported symbol.
 *
 * The host loads libzraw.so.1 (zraw.dll on Windows) and looks up "convert_raw_to_tiff"
 * by that plain name (a zraw_convert_fn), or links it: zraw.lib (MSVC), libzraw.dll.a
 * (MinGW), libzraw.so (POSIX).
 *
 * C89, so that any C compiler takes it.
 */
#ifndef ZRAW_H_INCLUDED
#define ZRAW_H_INCLUDED

/* One UTF-16 code unit. In C++ it is char16_t, so that u"..." goes in as it is. In C it
 * is unsigned short: C11's u"..." (char16_t is uint_least16_t), and on Windows L"...",
 * since wchar_t is unsigned short there, so a C host hands its own wide strings over
 * as they are. A C++ host on Windows casts its wchar_t texts:
 * reinterpret_cast<const char16_t*>(L"..."). */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1900))
typedef char16_t zraw_char16;
#else
typedef unsigned short zraw_char16;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A file's location as the library reads it: the layout of ZFileLocation, three
 * pointers to zero-terminated UTF-16 texts, any of which may be null. The caller owns
 * them; the library only reads them, during the call. */
typedef struct zraw_location {
  const zraw_char16* drive;     /* "C:" or "\\server", without a separator; null on POSIX */
  const zraw_char16* directory; /* with its final separator: "\photos\" or "/photos/" */
  const zraw_char16* name;      /* "IMG_0001.CR2" */
} zraw_location;

/* The converter's result, passed across the library boundary as an int. ZRaw.h
 * defines the same enum under the same guard, so that a C++ file may include both. */
#ifndef ZRAW_RESULT_CODES_DEFINED
#define ZRAW_RESULT_CODES_DEFINED
enum zrawerr_t {
  zrawerr_ok = 0,             /* the TIFF file was written */
  zrawerr_raw_missing = 10,   /* the raw file does not exist */
  zrawerr_not_converted = 11  /* not a .cr2/.crw file, or the conversion failed */
};
typedef enum zrawerr_t zrawerr_t;
#endif

/* The type of convert_raw_to_tiff, for a host that finds it with dlsym or
 * GetProcAddress. */
typedef int (*zraw_convert_fn)(const zraw_location* raw_path, const zraw_location* tiff_path);

/* Turns the Canon raw file at raw_path into a 16-bit RGB TIFF at tiff_path, and answers
 * a zrawerr_t value. Only an exhausted memory ends it otherwise, by a C++ exception
 * (std::bad_alloc) that a C host cannot catch.
 *
 * A C++ file can declare a C function only once: one that includes ZRaw.h first has
 * ZRaw.h's declaration, taking ZFileLocation references, and not this one. The two are
 * the same call, as a reference crosses the boundary as a pointer. */
#ifndef ZRAW_ENTRY_DECLARED
#define ZRAW_ENTRY_DECLARED
int convert_raw_to_tiff(const zraw_location* raw_path, const zraw_location* tiff_path);
#endif

#ifdef __cplusplus
}
#endif

#endif
