#pragma once
// The converter's one exported entry, as a C++ host declares it. The host loads
// libzraw.so.1 (zraw.dll on Windows) and looks up "convert_raw_to_tiff" by that plain
// name. The result codes, and the entry's form for C over a plain struct of the same
// layout as ZFileLocation, are zraw.h's: the values are defined once, there.

// Before zraw.h, so that it leaves the entry to this header (a C++ file can declare a
// C function only once); after it, its declaration taking pointers stands instead.
#ifndef ZRAW_H_INCLUDED
#define ZRAW_ENTRY_TAKES_REFERENCES
#endif
#include "zraw.h"

class ZFileLocation;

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
#ifdef ZRAW_ENTRY_TAKES_REFERENCES
extern "C" ZRAW_EXPORT int convert_raw_to_tiff(const ZFileLocation& raw_path,
                                               const ZFileLocation& tiff_path);
#endif

/// The type of convert_raw_to_tiff, for a host that finds it with dlsym or
/// GetProcAddress.
typedef int (*convert_raw_to_tiff_fn)(const ZFileLocation&, const ZFileLocation&);
