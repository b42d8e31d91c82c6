#pragma once
// The system calls that the file and time layers make, in one table, so that a test can
// make any one of them fail: a write come up short, a close fail, a read be interrupted,
// a rename be refused, the clock be unavailable. The entries take and give fundamental
// types only (ZFileFacts holds nothing else), so that a test needs no system header; the
// real entries are thin wrappers around the POSIX calls (ZPlatformFile.cpp). Not
// synchronised: a test swaps entries while nothing else uses the layer, and puts them
// back afterwards.

namespace zplatform {

/// What the layer reads from a struct stat.
struct ZFileFacts {
  unsigned long long m_device;
  unsigned long long m_inode;
  /// st_mode as the system gives it: the kind bits (k_mode_directory, k_mode_regular, ...)
  /// and the permission bits.
  unsigned int m_mode;
  unsigned int m_owner;
  long long m_size;
};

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
  /// stat(2), lstat(2) and fstat(2): 0 with *facts filled, or -1 with the error code set.
  int (*m_stat)(const char* path, ZFileFacts* facts);
  int (*m_lstat)(const char* path, ZFileFacts* facts);
  int (*m_fstat)(int fd, ZFileFacts* facts);
  /// fcntl(2) with an integer argument (F_GETFL, F_SETFL).
  int (*m_fcntl)(int fd, int command, int argument);
  /// flock(2).
  int (*m_flock)(int fd, int operation);
  /// unlink(2), rename(2), renameat2(2), link(2), mkdir(2), rmdir(2), chmod(2):
  /// 0, or -1 with the error code set.
  int (*m_unlink)(const char* path);
  int (*m_rename)(const char* from, const char* to);
  int (*m_renameat2)(int from_directory, const char* from, int to_directory, const char* to,
                     unsigned int flags);
  int (*m_link)(const char* from, const char* to);
  /// linkat(2) with the flags given (AT_SYMLINK_FOLLOW): 0, or -1 with the error code set.
  int (*m_linkat)(int from_directory, const char* from, int to_directory, const char* to,
                  int flags);
  /// statvfs(2) reduced to what this user may still write (f_bavail * f_frsize): 0 with
  /// *bytes filled, or -1 with the error code set.
  int (*m_free_space)(const char* path, unsigned long long* bytes);
  int (*m_mkdir)(const char* path, int mode);
  int (*m_rmdir)(const char* path);
  int (*m_chmod)(const char* path, int mode);
  /// geteuid(2).
  unsigned int (*m_geteuid)();
  /// getrandom(2): the count, -1 with the error code set.
  long (*m_getrandom)(void* buffer, long n, unsigned int flags);
  /// clock_gettime(2) of the clock given: 0, or -1 with the error code set.
  int (*m_clock_gettime)(int clock, long long* seconds, long* nanoseconds);
  /// time(2): the seconds since 1970, or -1.
  long long (*m_time)();
};

/// The table in use; entries may be replaced by a test.
ZPlatformCalls& platform_calls();
/// The real system calls, to restore the table or to forward to from a fake.
const ZPlatformCalls& system_calls();

/// The error codes a fake sets (errno values), and the setter itself.
extern const int k_error_interrupted;   // EINTR
extern const int k_error_no_space;      // ENOSPC
extern const int k_error_io;            // EIO
/// What open(2) answers for O_TMPFILE where the file system cannot make a file without a
/// name (EOPNOTSUPP), and where the kernel does not know the flag (EISDIR).
extern const int k_error_no_unnamed;    // EOPNOTSUPP
extern const int k_error_is_directory;  // EISDIR
/// Whether flags, as a fake of m_open sees them, ask for a file without a name.
bool asks_for_unnamed(int flags);
void set_last_error(int code);

}  // namespace zplatform
