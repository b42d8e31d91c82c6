/*
 * Changes and reads environment variables, opens files under an exclusive lock, and supplies the
 * errno values that tests compare with.
 */
#include "ZPlatformTestHooks.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ztest {

void set_environment(const char* name, const char* value) {
  // tzset comes last, so that a changed TZ takes effect at once.
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
  ::tzset();
}

const char* inq_environment(const char* name) { return std::getenv(name); }

int open_locked(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may overwrite errno, and the caller should see why flock failed.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

const int k_error_access = EACCES;
const int k_error_busy = EBUSY;
const int k_error_exists = EEXIST;
const int k_error_invalid = EINVAL;
const int k_error_not_supported = ENOSYS;
const int k_error_would_block = EWOULDBLOCK;

}  // namespace ztest
