#include "ZPlatformTestHooks.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace ztest {

namespace {

std::wstring wide(const char* utf8) {
  std::wstring out;
  if (!utf8 || !*utf8) return out;
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 1) return out;
  out.resize(static_cast<size_t>(n));
  ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &out[0], n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

}  // namespace

void set_environment(const char* name, const char* value) {
  const std::wstring w_name = wide(name);
  // Two copies of the environment to keep in step: the process block, which the Windows
  // API reads (GetTempPathW), and the runtime's, which getenv and the time zone read.
  // The runtime removes a variable set to the empty text, Windows keeps it empty.
  if (value) {
    const std::wstring w_value = wide(value);
    ::_wputenv_s(w_name.c_str(), w_value.c_str());
    ::SetEnvironmentVariableW(w_name.c_str(), w_value.c_str());
  } else {
    ::_wputenv_s(w_name.c_str(), L"");
    ::SetEnvironmentVariableW(w_name.c_str(), nullptr);
  }
  ::_tzset();
}

const char* inq_environment(const char* name) { return std::getenv(name); }

int open_locked(const char* path) {
  // No sharing at all: every other open of the file fails while this handle lives, as
  // when another program holds it.
  HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EACCES;
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

const int k_error_access = EACCES;
const int k_error_busy = EBUSY;
const int k_error_exists = EEXIST;
const int k_error_invalid = EINVAL;
const int k_error_not_supported = ENOSYS;
const int k_error_would_block = EWOULDBLOCK;

}  // namespace ztest
