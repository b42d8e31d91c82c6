#pragma once
// The system calls that the file and time layers make, in one table, so that a test can
// make any one of them fail: a write come up short, a close fail, a rename be refused,
// the temporary folder be unknown, the clock stand still. The entries take and give
// fundamental types only (the structures below hold nothing else), so that a test needs
// no system header. Every entry reports a failure the same way: -1 (or a null handle)
// with the error code in errno, the Windows API's own codes translated to the errno
// values the runtime library would give; so a fake sets errno with set_last_error, as
// on POSIX. The real entries are thin wrappers around the runtime and Windows API calls
// (ZPlatformFile.cpp). Not synchronised: a test swaps entries while nothing else uses
// the layer, and puts them back afterwards.

namespace zplatform {

// Its own names for the table: a test written against the POSIX table then fails to
// link here, instead of writing through entries of another layout.
inline namespace windows_calls {

/// What the layer reads from a struct _stat64 of an open descriptor.
struct ZFileFacts {
  /// st_mode as the runtime gives it: the kind bits (k_mode_directory, k_mode_regular).
  unsigned int m_mode;
  long long m_size;
};

/// What the layer reads from GetFileInformationByHandle: the volume and the file's index
/// on it name one file whatever path leads to it.
struct ZFileIdentity {
  unsigned long long m_volume;
  unsigned long long m_index;
  unsigned int m_attributes;
};

/// GetLocalTime's SYSTEMTIME, field for field: month 1 to 12, weekday 0 (Sunday) to 6.
struct ZClockReading {
  int m_year;
  int m_month;
  int m_day_of_week;
  int m_day;
  int m_hour;
  int m_minute;
  int m_second;
  int m_millisecond;
};

struct ZPlatformCalls {
  /// _wopen with the flags and permission it was given.
  int (*m_open)(const wchar_t* path, int flags, int mode);
  /// _read: the count, 0 at the end, -1.
  long (*m_read)(int fd, void* buffer, long n);
  /// _write: the count (possibly short), -1.
  long (*m_write)(int fd, const void* buffer, long n);
  /// _close: 0 or -1.
  int (*m_close)(int fd);
  /// _wstat64i32 reduced to the kind (k_mode_directory, k_mode_regular or 0): 0 when the
  /// entry exists, -1.
  int (*m_status)(const wchar_t* path, unsigned int* kind);
  /// _fstat64: 0 with *facts filled, -1.
  int (*m_fstat)(int fd, ZFileFacts* facts);
  /// GetFileAttributesW: 0 with *attributes filled (FILE_ATTRIBUTE_* bits), -1.
  int (*m_attributes)(const wchar_t* path, unsigned int* attributes);
  /// _wunlink, _wmkdir, _wrmdir: 0 or -1.
  int (*m_unlink)(const wchar_t* path);
  int (*m_mkdir)(const wchar_t* path);
  int (*m_rmdir)(const wchar_t* path);
  /// MoveFileExW with the MOVEFILE_* flags given: 0 or -1.
  int (*m_move)(const wchar_t* from, const wchar_t* to, unsigned int flags);
  /// CreateFileW of an existing entry (OPEN_EXISTING) with the access, share mode and
  /// FILE_FLAG_* flags given, not inheritable: the handle, or null.
  void* (*m_open_handle)(const wchar_t* path, unsigned int access, unsigned int share,
                         unsigned int flags);
  /// CloseHandle: 0 or -1.
  int (*m_close_handle)(void* handle);
  /// _get_osfhandle: the handle behind a descriptor, or null.
  void* (*m_descriptor_handle)(int fd);
  /// GetFileInformationByHandle: 0 with *identity filled, -1.
  int (*m_identity)(void* handle, ZFileIdentity* identity);
  /// GetTempPathW and GetWindowsDirectoryW: the length written (terminator excluded), the
  /// size needed (terminator included) when it exceeds units, 0 on failure.
  unsigned int (*m_temp_path)(unsigned int units, wchar_t* buffer);
  unsigned int (*m_windows_directory)(wchar_t* buffer, unsigned int units);
  /// GetDiskFreeSpaceExW's bytes free to the caller on the volume of a folder: 0 with
  /// *bytes filled, -1.
  int (*m_free_space)(const wchar_t* folder, unsigned long long* bytes);
  /// rand_s: 0 with *value filled, -1.
  int (*m_random)(unsigned int* value);
  /// GetLocalTime.
  void (*m_local_clock)(ZClockReading* reading);
};

/// The table in use; entries may be replaced by a test.
ZPlatformCalls& platform_calls();
/// The real system calls, to restore the table or to forward to from a fake.
const ZPlatformCalls& system_calls();

}  // namespace windows_calls

/// The error codes a fake sets (errno values), and the setter itself.
extern const int k_error_interrupted;   // EINTR
extern const int k_error_no_space;      // ENOSPC
extern const int k_error_io;            // EIO
void set_last_error(int code);

}  // namespace zplatform
