#pragma once
// What the suites need from the system beyond what the library offers: fixing the
// environment, holding a file as another program would, and the error codes a fake
// system call reports. Compiled into the test programs only.

namespace ztest {

/// Sets (value non-null) or removes an environment variable for the rest of the
/// process, and re-reads the time zone, so tests can fix TZ and TMPDIR (TMP and TEMP
/// on Windows, where both the runtime's copy and the process block change).
void set_environment(const char* name, const char* value);
/// The variable's value, or null.
const char* inq_environment(const char* name);

/// Opens a file (a system path, UTF-8) and takes an exclusive lock on it, as another program
/// that holds the file without sharing would; -1 on failure. Release it with
/// zplatform::close().
int open_locked(const char* path);

/// errno values for the fakes, beyond those the library names.
extern const int k_error_access;          // EACCES
extern const int k_error_busy;            // EBUSY
extern const int k_error_exists;          // EEXIST
extern const int k_error_invalid;         // EINVAL
extern const int k_error_not_supported;   // ENOSYS
extern const int k_error_would_block;     // EWOULDBLOCK

}  // namespace ztest
