// The descriptor reads and writes over the platform's calls, alike on every system: the
// calls differ (platform/<system>/ZPlatformCalls.h), the retries and checks do not.

#include "platform/ZPlatformFile.h"
#ifdef _WIN32
#include "platform/windows/ZPlatformCalls.h"
#else
#include "platform/posix/ZPlatformCalls.h"
#endif

#include <cerrno>

namespace zplatform {

int read(int fd, void* buffer, int n) {
  if (n < 0 || (n > 0 && !buffer)) {
    errno = EINVAL;
    return -1;
  }
  for (;;) {
    long done = platform_calls().m_read(fd, buffer, n);
    if (done >= 0) return static_cast<int>(done);
    if (errno != EINTR) return -1;
  }
}

bool write_all(int fd, const void* buffer, int n) {
  if (n < 0 || (n > 0 && !buffer)) {
    errno = EINVAL;
    return false;
  }
  const char* p = static_cast<const char*>(buffer);
  long left = n;
  while (left > 0) {
    long done = platform_calls().m_write(fd, p, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0 || done > left) {
      // A write that makes no progress would loop for ever; take it as the device full.
      if (done == 0 || done > left) errno = ENOSPC;
      return false;
    }
    p += done;
    left -= done;
  }
  return true;
}

}  // namespace zplatform
