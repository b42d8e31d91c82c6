#pragma once
// The converter's one exported entry, as a C++ host declares it. The host loads
// libzraw.so.1 (zraw.dll on Windows) and looks up "convert_raw_to_tiff" by that plain
// name. zraw.h declares the same entry for C, over a plain struct of ZFileLocation's
// layout. This header does not include it: on a file system that ignores letter case
// (Windows') "zraw.h" beside this file is this file.

class ZFileLocation;

// The converter's result, passed across the library boundary as an int. zraw.h defines
// the same enum under the same guard, so that a file may include both.
#ifndef ZRAW_RESULT_CODES_DEFINED
#define ZRAW_RESULT_CODES_DEFINED
enum zrawerr_t {
  zrawerr_ok = 0,             // the TIFF file was written
  zrawerr_raw_missing = 10,   // the raw file does not exist
  zrawerr_not_converted = 11  // not a .cr2/.crw file, or the conversion failed
};
typedef enum zrawerr_t zrawerr_t;
#endif

#if defined(ZRAW_BUILDING_LIBRARY) && defined(_WIN32)
// The one name in the DLL's export table; extern "C" on x64 leaves it undecorated.
#define ZRAW_EXPORT __declspec(dllexport)
#elif defined(ZRAW_BUILDING_LIBRARY)
#define ZRAW_EXPORT __attribute__((visibility("default")))
#else
#define ZRAW_EXPORT
#endif

/// Turns the Canon raw file at raw_path into a 16-bit RGB TIFF at tiff_path. Both
/// locations stay the caller's and are only read. Answers a zrawerr_t value; the SDK's
/// own error codes never leave the library. Only memory exhaustion throws
/// (std::bad_alloc), and then the SDK has still been terminated and no temporary copy
/// is left behind.
/// A C++ file can declare a C function only once: after zraw.h, its declaration taking
/// pointers stands instead (the same call: a reference crosses as a pointer).
#ifndef ZRAW_ENTRY_DECLARED
#define ZRAW_ENTRY_DECLARED
extern "C" ZRAW_EXPORT int convert_raw_to_tiff(const ZFileLocation& raw_path,
                                               const ZFileLocation& tiff_path);
#endif

/// The type of convert_raw_to_tiff, for a host that finds it with dlsym or
/// GetProcAddress.
typedef int (*convert_raw_to_tiff_fn)(const ZFileLocation&, const ZFileLocation&);
