#pragma once
// The system calls that the file layer makes, in one table, so that a test can make a
// write come up short, a close fail or a read be interrupted. The entries take and give
// fundamental types only, so that a test needs no system header; the real entries are
// thin wrappers around the POSIX calls (ZPlatformFile.cpp). Not synchronised: a test
// swaps entries while nothing else uses the file layer, and puts them back afterwards.

namespace zplatform {

struct ZPlatformCalls {
  /// open(2) with the flags and mode it was given.
  int (*m_open)(const char* path, int flags, int mode);
  /// read(2): the count, 0 at the end, -1 with the error code set.
  long (*m_read)(int fd, void* buffer, long n);
  /// write(2): the count (possibly short), -1 with the error code set.
  long (*m_write)(int fd, const void* buffer, long n);
  /// close(2): 0, or -1 with the error code set.
  int (*m_close)(int fd);
  /// stat(2) reduced to the kind (k_mode_directory, k_mode_regular or 0): 0 when the
  /// entry exists, -1 with the error code set.
  int (*m_status)(const char* path, unsigned int* kind);
};

/// The table in use; entries may be replaced by a test.
ZPlatformCalls& platform_calls();
/// The real system calls, to restore the table or to forward to from a fake.
const ZPlatformCalls& system_calls();

/// The error codes a fake sets (errno values), and the setter itself.
extern const int k_error_interrupted;   // EINTR
extern const int k_error_no_space;      // ENOSPC
extern const int k_error_io;            // EIO
void set_last_error(int code);

/// Sets (value non-null) or removes an environment variable for the rest of the
/// process, and re-reads the time zone, so tests can fix TZ and TMPDIR.
void set_environment(const char* name, const char* value);
/// The variable's value, or null.
const char* inq_environment(const char* name);

/// Opens a file (a system path) and takes an exclusive lock on it, as another program
/// that holds the file without sharing would; -1 on failure. Release it with close().
int open_locked(const char* path);

}  // namespace zplatform
