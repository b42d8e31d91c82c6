#pragma once
// An open file as the stand-in's parts hand it to each other, and the few calls that the
// develop step and the TIFF writer make on it: the one place where the portable code
// meets the system's idea of an open file. EdsNativeFilePosix.cpp and
// windows/EdsNativeFileWindows.cpp implement it; the build picks one.

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace edsdk {

#ifdef _WIN32
/// A HANDLE; k_no_file (never INVALID_HANDLE_VALUE) when there is none.
using NativeFile = void*;
constexpr NativeFile k_no_file = nullptr;
#else
/// A descriptor; k_no_file when there is none.
using NativeFile = int;
constexpr NativeFile k_no_file = -1;
#endif

namespace native_file {

/// The file's size in bytes, or -1 when it cannot be had.
[[nodiscard]] int64_t size(NativeFile file);

/// Reads up to n bytes at offset; the count read (0 at the end), or -1 for a failed read.
/// One call of the system: a short count is not the end. On POSIX the file's own offset
/// does not move; on Windows it does (nothing the stand-in reads relies on it).
[[nodiscard]] ptrdiff_t read_at(NativeFile file, void* dst, size_t n, int64_t offset);

/// Reads up to n bytes at the file's offset, as read(2) does: the count, 0 at the end,
/// -1 for a failed read.
[[nodiscard]] ptrdiff_t read(NativeFile file, void* dst, size_t n);

/// Writes all n bytes at the file's offset; false when any write failed (what came before
/// it stays written).
[[nodiscard]] bool write_all(NativeFile file, const void* src, size_t n);

/// Moves the file's offset as lseek does (whence SEEK_SET, SEEK_CUR or SEEK_END); the new
/// offset, or -1.
[[nodiscard]] int64_t seek(NativeFile file, int64_t offset, int whence);

/// stamp in the local time zone, as the camera's clock reads; false when it has no such
/// time (*out is then unspecified).
[[nodiscard]] bool local_time(time_t stamp, tm* out);

}  // namespace native_file
}  // namespace edsdk
