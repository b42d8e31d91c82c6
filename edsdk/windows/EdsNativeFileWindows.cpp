// The open-file calls of the develop step and the TIFF writer on HANDLEs: the helper is
// given handles, not runtime descriptors, so no call here goes through the C runtime's
// descriptor table (whose text mode and 32-bit offsets of some calls would not do).
#include "EdsNativeFile.h"
#include <cstdio>
#include <windows.h>

namespace edsdk {
namespace native_file {

namespace {

// One ReadFile or WriteFile moves at most this much, as its count is a DWORD.
constexpr size_t k_max_transfer = 1u << 30;

}  // namespace

int64_t size(NativeFile file) {
  LARGE_INTEGER size;
  if (file == k_no_file || !GetFileSizeEx(file, &size)) return -1;
  return size.QuadPart;
}

ptrdiff_t read_at(NativeFile file, void* dst, size_t n, int64_t offset) {
  // A synchronous handle reads at the offset the OVERLAPPED names, then leaves the
  // file's own offset after what it read.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (ReadFile(file, dst, static_cast<DWORD>(n < k_max_transfer ? n : k_max_transfer), &got,
               &at))
    return static_cast<ptrdiff_t>(got);
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

ptrdiff_t read(NativeFile file, void* dst, size_t n) {
  DWORD got = 0;
  if (!ReadFile(file, dst, static_cast<DWORD>(n < k_max_transfer ? n : k_max_transfer), &got,
                nullptr))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return static_cast<ptrdiff_t>(got);
}

bool write_all(NativeFile file, const void* src, size_t n) {
  const char* p = static_cast<const char*>(src);
  while (n > 0) {
    DWORD done = 0;
    if (!WriteFile(file, p, static_cast<DWORD>(n < k_max_transfer ? n : k_max_transfer), &done,
                   nullptr) ||
        done == 0)
      return false;
    p += done;
    n -= done;
  }
  return true;
}

int64_t seek(NativeFile file, int64_t offset, int whence) {
  DWORD method;
  switch (whence) {
    case SEEK_SET: method = FILE_BEGIN; break;
    case SEEK_CUR: method = FILE_CURRENT; break;
    case SEEK_END: method = FILE_END; break;
    default: return -1;
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER at;
  if (!SetFilePointerEx(file, distance, &at, method)) return -1;
  return at.QuadPart;
}

bool local_time(time_t stamp, tm* out) {
  const __time64_t stamp64 = stamp;
  return _localtime64_s(out, &stamp64) == 0;
}

}  // namespace native_file
}  // namespace edsdk
