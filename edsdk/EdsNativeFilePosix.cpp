/*
 * Answers file requests through POSIX descriptor calls; the reads and the write repeat a call
 * interrupted by a signal, and failures come back as -1 or false.
 */
#include "EdsNativeFile.h"
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace edsdk {
namespace native_file {

int64_t size(NativeFile file) {
  struct stat st;
  if (file < 0 || fstat(file, &st) != 0) return -1;
  return st.st_size;
}

ptrdiff_t read_at(NativeFile file, void* dst, size_t n, int64_t offset) {
  ssize_t got;
  do {
    // EINTR means no byte was read yet, so the same request can be repeated whole.
    got = pread(file, dst, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

ptrdiff_t read(NativeFile file, void* dst, size_t n) {
  ssize_t got;
  do {
    got = ::read(file, dst, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool write_all(NativeFile file, const void* src, size_t n) {
  const char* p = static_cast<const char*>(src);
  while (n > 0) {
    ssize_t done = ::write(file, p, n);
    if (done < 0 && errno == EINTR) continue;
    // Zero progress counts as failure too, since retrying it could loop forever.
    if (done <= 0) return false;
    // After a short write the rest follows: with 60 of 100 bytes taken, the next call offers 40.
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

int64_t seek(NativeFile file, int64_t offset, int whence) {
  const off_t at = lseek(file, static_cast<off_t>(offset), whence);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

bool local_time(time_t stamp, tm* out) { return localtime_r(&stamp, out) != nullptr; }

}  // namespace native_file
}  // namespace edsdk
