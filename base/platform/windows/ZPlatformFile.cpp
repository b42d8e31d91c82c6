// rand_s is declared only when asked for, before the first runtime header.
#define _CRT_RAND_S

#include "platform/ZPlatformFile.h"
#include "platform/windows/ZPlatformCalls.h"
#include "ZUtf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <wchar.h>
#include <windows.h>

// The library's path texts are UTF-16 and so are the system's: they cross the boundary
// unit for unit.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is one UTF-16 code unit");
static_assert(_S_IFDIR == zplatform::k_mode_directory, "directory mode bit");
static_assert(_S_IFREG == zplatform::k_mode_regular, "regular file mode bit");

namespace zplatform {

namespace {

// The Windows API reports in GetLastError; the layer's callers read errno, as the
// runtime's own functions set it. The runtime maps unknown codes to EINVAL; so do we.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED:
      return ENOSYS;
    default:
      return EINVAL;
  }
}

int failed_with_last_error() {
  errno = errno_of(GetLastError());
  return -1;
}

// ---------------------------------------------------------------------------------
// The real entries of the call table.

int system_open(const wchar_t* path, int flags, int mode) { return ::_wopen(path, flags, mode); }
long system_read(int fd, void* buffer, long n) {
  return static_cast<long>(::_read(fd, buffer, static_cast<unsigned int>(n)));
}
long system_write(int fd, const void* buffer, long n) {
  return static_cast<long>(::_write(fd, buffer, static_cast<unsigned int>(n)));
}
int system_close(int fd) { return ::_close(fd); }
int system_status(const wchar_t* path, unsigned int* kind) {
  struct _stat64i32 st;
  if (::_wstat64i32(path, &st) != 0) return -1;
  unsigned int type = static_cast<unsigned int>(st.st_mode) & _S_IFMT;
  *kind = (type == _S_IFDIR || type == _S_IFREG) ? type : 0;
  return 0;
}
int system_fstat(int fd, ZFileFacts* facts) {
  struct _stat64 st;
  if (::_fstat64(fd, &st) != 0) return -1;
  facts->m_mode = static_cast<unsigned int>(st.st_mode);
  facts->m_size = static_cast<long long>(st.st_size);
  return 0;
}
int system_attributes(const wchar_t* path, unsigned int* attributes) {
  DWORD a = ::GetFileAttributesW(path);
  if (a == INVALID_FILE_ATTRIBUTES) return failed_with_last_error();
  *attributes = static_cast<unsigned int>(a);
  return 0;
}
int system_unlink(const wchar_t* path) { return ::_wunlink(path); }
int system_mkdir(const wchar_t* path) { return ::_wmkdir(path); }
int system_rmdir(const wchar_t* path) { return ::_wrmdir(path); }
int system_move(const wchar_t* from, const wchar_t* to, unsigned int flags) {
  return ::MoveFileExW(from, to, flags) ? 0 : failed_with_last_error();
}
void* system_open_handle(const wchar_t* path, unsigned int access, unsigned int share,
                         unsigned int flags) {
  // No security attributes: the handle is not inherited by processes we start.
  HANDLE h = ::CreateFileW(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failed_with_last_error();
    return nullptr;
  }
  return h;
}
int system_close_handle(void* handle) {
  return ::CloseHandle(static_cast<HANDLE>(handle)) ? 0 : failed_with_last_error();
}
void* system_descriptor_handle(int fd) {
  intptr_t h = ::_get_osfhandle(fd);
  if (h == -1 || h == -2) {
    errno = EBADF;
    return nullptr;
  }
  return reinterpret_cast<void*>(h);
}
int system_identity(void* handle, ZFileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(static_cast<HANDLE>(handle), &info))
    return failed_with_last_error();
  identity->m_volume = info.dwVolumeSerialNumber;
  identity->m_index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                      info.nFileIndexLow;
  identity->m_attributes = static_cast<unsigned int>(info.dwFileAttributes);
  return 0;
}
unsigned int system_temp_path(unsigned int units, wchar_t* buffer) {
  DWORD n = ::GetTempPathW(units, buffer);
  if (n == 0) failed_with_last_error();
  return static_cast<unsigned int>(n);
}
unsigned int system_windows_directory(wchar_t* buffer, unsigned int units) {
  UINT n = ::GetWindowsDirectoryW(buffer, units);
  if (n == 0) failed_with_last_error();
  return static_cast<unsigned int>(n);
}
int system_free_space(const wchar_t* folder, unsigned long long* bytes) {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(folder, &available, nullptr, nullptr))
    return failed_with_last_error();
  *bytes = available.QuadPart;
  return 0;
}
int system_random(unsigned int* value) {
  errno_t e = ::rand_s(value);
  if (e == 0) return 0;
  errno = e;
  return -1;
}
void system_local_clock(ZClockReading* reading) {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  reading->m_year = t.wYear;
  reading->m_month = t.wMonth;
  reading->m_day_of_week = t.wDayOfWeek;
  reading->m_day = t.wDay;
  reading->m_hour = t.wHour;
  reading->m_minute = t.wMinute;
  reading->m_second = t.wSecond;
  reading->m_millisecond = t.wMilliseconds;
}

const ZPlatformCalls k_system_calls = {
    system_open,         system_read,          system_write,
    system_close,        system_status,        system_fstat,
    system_attributes,   system_unlink,        system_mkdir,
    system_rmdir,        system_move,          system_open_handle,
    system_close_handle, system_descriptor_handle, system_identity,
    system_temp_path,    system_windows_directory, system_free_space,
    system_random,
    system_local_clock};
ZPlatformCalls g_calls = k_system_calls;

// MAX_PATH: the limit of the temporary folder's text, as on the original platform.
constexpr int k_path_units = 260;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The path as the system takes it: the same units, "\" kept (Windows takes both
// separators). An empty path stays empty, which every call refuses.
std::wstring native(const char16_t* text) {
  std::wstring out;
  if (!text) return out;
  for (const char16_t* p = text; *p; ++p) out.push_back(static_cast<wchar_t>(*p));
  return out;
}

// The runtime's stat refuses a directory named with a final separator ("C:\photos\"),
// which the library's directory texts may carry; a root keeps its separator, since
// without it "C:" names the drive's current directory and "\\server\share" nothing.
std::wstring native_for_status(const char16_t* text) {
  std::wstring p = native(text);
  size_t n = p.size();
  while (n > 1 && is_separator(p[n - 1])) --n;
  if (n == p.size()) return p;
  if (n == 2 && p[1] == L':') return p.substr(0, 3);
  if (n > 2 && is_separator(p[0]) && is_separator(p[1])) {
    // "\\server\share": no separator after the one that ends the server part.
    size_t server_end = p.find_first_of(L"\\/", 2);
    if (server_end != std::wstring::npos && server_end < n &&
        p.find_first_of(L"\\/", server_end + 1) >= n)
      return p.substr(0, n + 1);
  }
  return p.substr(0, n);
}

// Closes a descriptor we only looked at, keeping the errno of the failure before.
void discard(int fd) {
  int saved = errno;
  g_calls.m_close(fd);
  errno = saved;
}

void discard_handle(void* handle) {
  int saved = errno;
  g_calls.m_close_handle(handle);
  errno = saved;
}

// Real Windows refuses to open a read-only file for writing, to anybody; Wine run by
// root lets it happen (the Unix permission check passes). Checked here, every write
// access behaves the same on both.
bool is_read_only(const std::wstring& path) {
  unsigned int attributes = 0;
  return g_calls.m_attributes(path.c_str(), &attributes) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Every descriptor of the layer is binary (no CR LF translation, no stop at Ctrl-Z)
// and not inherited by processes started meanwhile.
constexpr int k_open_flags = _O_BINARY | _O_NOINHERIT;

int open_existing(const char16_t* path, int access) {
  std::wstring p = native(path);
  if (access != _O_RDONLY && is_read_only(p)) {
    errno = EACCES;
    return -1;
  }
  int fd = g_calls.m_open(p.c_str(), access | k_open_flags, 0);
  if (fd < 0) return -1;
  ZFileFacts facts;
  if (g_calls.m_fstat(fd, &facts) != 0) {
    discard(fd);
    return -1;
  }
  if ((facts.m_mode & _S_IFMT) == _S_IFDIR) {
    discard(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

bool same_entry(const ZFileIdentity& a, const ZFileIdentity& b) {
  return a.m_volume == b.m_volume && a.m_index == b.m_index;
}

// The identity of the entry at the path, links followed. No access is asked and every
// kind of sharing is granted, so a file that another program holds still answers;
// backup semantics lets a directory be opened too.
bool identity_of(const std::wstring& path, ZFileIdentity* identity) {
  void* h = g_calls.m_open_handle(path.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) return false;
  bool ok = g_calls.m_identity(h, identity) == 0;
  discard_handle(h);
  return ok;
}

}  // namespace

ZPlatformCalls& windows_calls::platform_calls() { return g_calls; }
const ZPlatformCalls& windows_calls::system_calls() { return k_system_calls; }

const int k_error_interrupted = EINTR;
const int k_error_no_space = ENOSPC;
const int k_error_io = EIO;
void set_last_error(int code) { errno = code; }

// ---------------------------------------------------------------------------------
// Files

int open_read(const char16_t* path) { return open_existing(path, _O_RDONLY); }

long long regular_file_size(int fd) {
  ZFileFacts facts;
  if (g_calls.m_fstat(fd, &facts) != 0) return -1;
  if ((facts.m_mode & _S_IFMT) != _S_IFREG) {
    errno = EINVAL;
    return -1;
  }
  return facts.m_size;
}

int create_new(const char16_t* path) {
  std::wstring p = native(path);
  // CREATE_NEW underneath: anything at the name, a symbolic link included, makes it
  // fail. _S_IWRITE leaves the read-only attribute off; who else may read the file is
  // the folder's access list's to say, as for every file the user makes.
  for (;;) {
    int fd = g_calls.m_open(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | k_open_flags,
                            _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int create_unnamed(const char16_t*, bool* unsupported) {
  // Windows has no file without a name: a file is created under its name, and one
  // opened for deletion on close would have no name to be opened by again.
  *unsupported = true;
  errno = ENOSYS;
  return -1;
}

bool link_unnamed(int, const char16_t*) {
  errno = ENOSYS;
  return false;
}

long long free_space(const char16_t* folder) {
  std::wstring p = native(folder);
  unsigned long long bytes = 0;
  if (p.empty() || g_calls.m_free_space(p.c_str(), &bytes) != 0) return -1;
  return bytes > 0x7FFFFFFFFFFFFFFFull ? 0x7FFFFFFFFFFFFFFFll : static_cast<long long>(bytes);
}

bool close(int fd) { return g_calls.m_close(fd) == 0; }

bool unlink(const char16_t* path) {
  std::wstring p = native(path);
  // Windows keeps a read-only file from being deleted; Wine as root would not.
  if (is_read_only(p)) {
    errno = EACCES;
    return false;
  }
  return g_calls.m_unlink(p.c_str()) == 0;
}

bool file_status(const char16_t* path, unsigned int* kind) {
  std::wstring p = native_for_status(path);
  unsigned int k = 0;
  if (g_calls.m_status(p.c_str(), &k) != 0) return false;
  if (kind) *kind = k;
  return true;
}

entry_state inq_entry_state(const char16_t* path) {
  std::wstring p = native_for_status(path);
  unsigned int k = 0;
  if (g_calls.m_status(p.c_str(), &k) == 0) return entry_state::present;
  // The runtime says ENOENT for a name or folder that is not there, and for a path
  // longer than the system takes (ERROR_FILENAME_EXCED_RANGE) as well: as on the
  // original platform, that one stays "missing".
  return errno == ENOENT || errno == ENOTDIR ? entry_state::missing : entry_state::unknown;
}

bool is_same_file(int fd, const char16_t* path) {
  void* h = g_calls.m_descriptor_handle(fd);
  ZFileIdentity a, b;
  if (!h || g_calls.m_identity(h, &a) != 0) return false;
  return identity_of(native(path), &b) && same_entry(a, b);
}

bool is_same_file(const char16_t* a, const char16_t* b) {
  ZFileIdentity fa, fb;
  return identity_of(native(a), &fa) && identity_of(native(b), &fb) && same_entry(fa, fb);
}

bool rename_no_replace(const char16_t* from, const char16_t* to) {
  std::wstring f = native(from);
  std::wstring t = native(to);
  // Without MOVEFILE_REPLACE_EXISTING an existing target is an error, not a victim; and
  // without MOVEFILE_COPY_ALLOWED (which _wrename passes) a move to another volume
  // fails as rename(2) does, instead of becoming a copy that can stop half-way.
  return g_calls.m_move(f.c_str(), t.c_str(), 0) == 0;
}

bool rename_replace(const char16_t* from, const char16_t* to) {
  std::wstring f = native(from);
  std::wstring t = native(to);
  unsigned int attributes = 0;
  if (g_calls.m_attributes(f.c_str(), &attributes) != 0) return false;
  if (g_calls.m_attributes(t.c_str(), &attributes) == 0) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      errno = EISDIR;
      return false;
    }
    // Windows refuses to replace a read-only file; Wine as root would replace it.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      errno = EACCES;
      return false;
    }
    // The same file under another name (a hard link, or the same name in other letter
    // case): replacing it would remove the only other name of the source, or nothing
    // at all while looking like a move that happened.
    ZFileIdentity source, target;
    if (identity_of(f, &source) && identity_of(t, &target) && same_entry(source, target)) {
      errno = EEXIST;
      return false;
    }
  }
  // One rename on the volume that swaps the target's entry for the source's: on
  // failure both stay as they were.
  return g_calls.m_move(f.c_str(), t.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0;
}

bool make_directory(const char16_t* path) {
  std::wstring p = native(path);
  return g_calls.m_mkdir(p.c_str()) == 0;
}

bool make_private_directory(const char16_t* path) {
  // Windows has no mode bits: a new directory takes the access list its parent hands
  // down, and the folders this is made in (the user's own temporary folder) grant the
  // user, the administrators and the system only. What matters as on POSIX is that the
  // directory is new, so nobody else can have prepared it: _wmkdir fails (EEXIST) when
  // anything stands at the path.
  std::wstring p = native(path);
  return g_calls.m_mkdir(p.c_str()) == 0;
}

bool remove_directory(const char16_t* path) {
  std::wstring p = native(path);
  return g_calls.m_rmdir(p.c_str()) == 0;
}

bool is_trusted_directory(const char16_t* path) {
  // Windows has neither the sticky bit nor group and other write bits to test: the
  // access list decides, and every folder the system offers for temporary files is one
  // that other users cannot rename or empty under us (the per-user %TEMP% is the user's
  // alone; in the shared Windows\Temp each user owns only what they made). What remains
  // to refuse is a reparse point (a junction or a symbolic link): it can lead to a folder
  // that someone else controls, while its own entry looks like ours.
  std::wstring p = native(path);
  unsigned int attributes = 0;
  if (p.empty() || g_calls.m_attributes(p.c_str(), &attributes) != 0) return false;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool probe_exclusive(const char16_t* path, bool write_access) {
  std::wstring p = native(path);
  unsigned int attributes = 0;
  if (g_calls.m_attributes(p.c_str(), &attributes) != 0) return false;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    errno = EISDIR;
    return false;
  }
  if (write_access && (attributes & FILE_ATTRIBUTE_READONLY)) {
    errno = EACCES;
    return false;
  }
  // No sharing granted: the open fails while any other handle is open on the file, as
  // the original platform's probe did.
  void* h = g_calls.m_open_handle(p.c_str(), GENERIC_READ | (write_access ? GENERIC_WRITE : 0),
                                  0, FILE_ATTRIBUTE_NORMAL);
  if (!h) return false;
  discard_handle(h);
  return true;
}

int system_path(const char16_t* path, char* buffer, int size) {
  // The same text in UTF-8, "\" kept: the narrow functions of Windows take it as it is.
  // Windows names files with any units, an unpaired surrogate included, but UTF-8 has no
  // form for one: such a path has no narrow text, and the empty one stands for it, never
  // a replacement that names another file.
  if (size < 0) return 0;
  static const char16_t k_none[1] = {0};
  const char16_t* text = path && zutf::is_well_formed_utf16(path) ? path : k_none;
  const int needed = zutf::utf16_to_utf8(text, nullptr, 0);
  if (needed <= 0) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  if (!buffer || size == 0) return needed;
  if (size < needed) {
    buffer[0] = 0;
    return 0;
  }
  return zutf::utf16_to_utf8(text, buffer, size);
}

int last_error() { return errno; }

void error_text(int code, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  char scratch[256];
  // strerror_s, not strerror: the runtime's strerror shares one buffer between threads.
  if (::strerror_s(scratch, sizeof scratch, code) != 0) scratch[0] = 0;
  size_t n = std::strlen(scratch);
  if (n >= static_cast<size_t>(size)) n = static_cast<size_t>(size) - 1;
  std::memcpy(buffer, scratch, n);
  buffer[n] = 0;
}

unsigned int random_bits() {
  unsigned int bits = 0;
  return g_calls.m_random(&bits) == 0 ? bits : 0;
}

namespace {

// Copies a directory text into buffer as a library path text, "/" as "\" and with a
// final "\"; the units before the terminator, 0 when it does not fit in units.
int store_directory(const wchar_t* dir, unsigned int length, char16_t* buffer, int units) {
  if (length == 0) return 0;
  const bool add_separator = !is_separator(dir[length - 1]);
  const long long needed = static_cast<long long>(length) + (add_separator ? 1 : 0) + 1;
  if (needed > units) return 0;
  int n = 0;
  for (unsigned int i = 0; i < length; ++i)
    buffer[n++] = dir[i] == L'/' ? u'\\' : static_cast<char16_t>(dir[i]);
  if (add_separator) buffer[n++] = u'\\';
  buffer[n] = 0;
  return n;
}

}  // namespace

int temp_directory(char16_t* buffer, int units) {
  if (!buffer || units <= 0) return 0;
  buffer[0] = 0;
  // GetTempPathW answers at most MAX_PATH + 1 units (TMP, TEMP, the user's profile or
  // the Windows directory, whichever is set first). A larger answer, a failure or one
  // that does not fit the caller's buffer falls back to the Windows directory's Temp
  // folder: never to the current directory, which is where a relative name would land.
  wchar_t dir[k_path_units + 2];
  unsigned int n = g_calls.m_temp_path(k_path_units + 1, dir);
  if (n > 0 && n <= static_cast<unsigned int>(k_path_units)) {
    int stored = store_directory(dir, n, buffer, units);
    if (stored > 0) return stored;
  }
  static const wchar_t k_temp[] = L"\\Temp\\";
  const unsigned int k_temp_length = static_cast<unsigned int>(wcslen(k_temp));
  n = g_calls.m_windows_directory(dir, k_path_units);
  if (n == 0 || n + k_temp_length >= static_cast<unsigned int>(k_path_units)) {
    buffer[0] = 0;
    return 0;
  }
  while (n > 0 && is_separator(dir[n - 1])) --n;
  std::memcpy(dir + n, k_temp, (k_temp_length + 1) * sizeof(wchar_t));
  int stored = store_directory(dir, n + k_temp_length, buffer, units);
  if (stored == 0) buffer[0] = 0;
  return stored;
}

}  // namespace zplatform
