#include "platform/ZPlatformFile.h"
#include "platform/posix/ZPlatformCalls.h"
#include "ZUtf.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

static_assert(S_IFDIR == zplatform::k_mode_directory, "directory mode bit");
static_assert(S_IFREG == zplatform::k_mode_regular, "regular file mode bit");

namespace zplatform {

namespace {

// ---------------------------------------------------------------------------------
// The real entries of the call table.

int system_open(const char* path, int flags, int mode) {
  return ::open(path, flags, static_cast<mode_t>(mode));
}
long system_read(int fd, void* buffer, long n) {
  return static_cast<long>(::read(fd, buffer, static_cast<size_t>(n)));
}
long system_write(int fd, const void* buffer, long n) {
  return static_cast<long>(::write(fd, buffer, static_cast<size_t>(n)));
}
int system_close(int fd) { return ::close(fd); }
int system_status(const char* path, unsigned int* kind) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  unsigned int type = st.st_mode & S_IFMT;
  *kind = (type == S_IFDIR || type == S_IFREG) ? type : 0;
  return 0;
}
void to_facts(const struct stat& st, ZFileFacts* facts) {
  facts->m_device = static_cast<unsigned long long>(st.st_dev);
  facts->m_inode = static_cast<unsigned long long>(st.st_ino);
  facts->m_mode = static_cast<unsigned int>(st.st_mode);
  facts->m_owner = static_cast<unsigned int>(st.st_uid);
  facts->m_size = static_cast<long long>(st.st_size);
}
int system_stat(const char* path, ZFileFacts* facts) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  to_facts(st, facts);
  return 0;
}
int system_lstat(const char* path, ZFileFacts* facts) {
  struct stat st;
  if (::lstat(path, &st) != 0) return -1;
  to_facts(st, facts);
  return 0;
}
int system_fstat(int fd, ZFileFacts* facts) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  to_facts(st, facts);
  return 0;
}
int system_fcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int system_flock(int fd, int operation) { return ::flock(fd, operation); }
int system_unlink(const char* path) { return ::unlink(path); }
int system_rename(const char* from, const char* to) { return ::rename(from, to); }
int system_renameat2(int from_directory, const char* from, int to_directory, const char* to,
                     unsigned int flags) {
  return ::renameat2(from_directory, from, to_directory, to, flags);
}
int system_link(const char* from, const char* to) { return ::link(from, to); }
int system_linkat(int from_directory, const char* from, int to_directory, const char* to,
                  int flags) {
  return ::linkat(from_directory, from, to_directory, to, flags);
}
int system_free_space(const char* path, unsigned long long* bytes) {
  struct statvfs st;
  if (::statvfs(path, &st) != 0) return -1;
  *bytes = static_cast<unsigned long long>(st.f_bavail) *
           static_cast<unsigned long long>(st.f_frsize);
  return 0;
}
int system_mkdir(const char* path, int mode) { return ::mkdir(path, static_cast<mode_t>(mode)); }
int system_rmdir(const char* path) { return ::rmdir(path); }
int system_chmod(const char* path, int mode) { return ::chmod(path, static_cast<mode_t>(mode)); }
unsigned int system_geteuid() { return static_cast<unsigned int>(::geteuid()); }
long system_getrandom(void* buffer, long n, unsigned int flags) {
  return static_cast<long>(::getrandom(buffer, static_cast<size_t>(n), flags));
}
int system_clock_gettime(int clock, long long* seconds, long* nanoseconds) {
  struct timespec ts;
  if (::clock_gettime(static_cast<clockid_t>(clock), &ts) != 0) return -1;
  *seconds = static_cast<long long>(ts.tv_sec);
  *nanoseconds = static_cast<long>(ts.tv_nsec);
  return 0;
}
long long system_time() { return static_cast<long long>(::time(nullptr)); }

const ZPlatformCalls k_system_calls = {
    system_open,   system_read,     system_write,  system_close,         system_status,
    system_stat,   system_lstat,    system_fstat,  system_fcntl,         system_flock,
    system_unlink, system_rename,   system_renameat2, system_link,       system_linkat,
    system_free_space,              system_mkdir,
    system_rmdir,  system_chmod,    system_geteuid, system_getrandom,    system_clock_gettime,
    system_time};
ZPlatformCalls g_calls = k_system_calls;

// The path as the system takes it: UTF-8, "/" for "\". An empty path stays empty, which
// every call refuses (ENOENT). So does a text that is not well-formed UTF-16: no file
// here can bear an unpaired surrogate, and its replacement U+FFFD would name another
// file, which must then not be the one opened, replaced or removed.
std::string native(const char16_t* text) {
  std::string out;
  if (!text || !zutf::is_well_formed_utf16(text)) return out;
  int size = zutf::utf16_to_utf8(text, nullptr, 0);
  if (size <= 1) return out;
  std::vector<char> buffer(static_cast<size_t>(size));
  if (zutf::utf16_to_utf8(text, buffer.data(), size) == 0) return out;
  out.assign(buffer.data());
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

int open_retrying(const std::string& path, int flags, int mode) {
  for (;;) {
    int fd = g_calls.m_open(path.c_str(), flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Closes a descriptor we only looked at, keeping the errno of the failure before.
void discard(int fd) {
  int saved = errno;
  g_calls.m_close(fd);
  errno = saved;
}

// Windows opens no directory as a file; neither do we. O_NONBLOCK keeps the open from
// waiting for the writer of a named pipe; it is cleared again for the reads.
int open_existing(const char16_t* path, int access) {
  std::string p = native(path);
  int fd = open_retrying(p, access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return -1;
  ZFileFacts facts;
  if (g_calls.m_fstat(fd, &facts) != 0) {
    discard(fd);
    return -1;
  }
  if (S_ISDIR(facts.m_mode)) {
    discard(fd);
    errno = EISDIR;
    return -1;
  }
  int flags = g_calls.m_fcntl(fd, F_GETFL, 0);
  if (flags < 0 || g_calls.m_fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    discard(fd);
    return -1;
  }
  return fd;
}

bool same_entry(const ZFileFacts& a, const ZFileFacts& b) {
  return a.m_device == b.m_device && a.m_inode == b.m_inode;
}

}  // namespace

ZPlatformCalls& platform_calls() { return g_calls; }
const ZPlatformCalls& system_calls() { return k_system_calls; }

const int k_error_interrupted = EINTR;
const int k_error_no_space = ENOSPC;
const int k_error_io = EIO;
const int k_error_no_unnamed = EOPNOTSUPP;
const int k_error_is_directory = EISDIR;
bool asks_for_unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }
void set_last_error(int code) { errno = code; }

// ---------------------------------------------------------------------------------
// Files

int open_read(const char16_t* path) { return open_existing(path, O_RDONLY); }

long long regular_file_size(int fd) {
  ZFileFacts facts;
  if (g_calls.m_fstat(fd, &facts) != 0) return -1;
  if (!S_ISREG(facts.m_mode)) {
    errno = EINVAL;
    return -1;
  }
  return facts.m_size;
}

int create_new(const char16_t* path) {
  std::string p = native(path);
  return open_retrying(p, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

namespace {

// Where a file without a name is reached by name: /proc/self/fd/N, which linkat follows
// to the open file itself.
struct DescriptorPath {
  explicit DescriptorPath(int fd) {
    std::snprintf(m_text, sizeof m_text, "/proc/self/fd/%d", fd);
  }
  char m_text[32];
};

}  // namespace

int create_unnamed(const char16_t* folder, bool* unsupported) {
  *unsupported = false;
  std::string p = native(folder);
  int fd = open_retrying(p, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // EOPNOTSUPP: the file system cannot; EISDIR: a kernel without O_TMPFILE took the
    // flag for O_DIRECTORY; EINVAL: a file system that refuses the flags.
    *unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    return -1;
  }
  // The name comes later through /proc/self/fd, which a container may lack or mount from
  // elsewhere: the path must lead to this very file, or it could never be named.
  ZFileFacts own, through_proc;
  if (g_calls.m_fstat(fd, &own) != 0 ||
      g_calls.m_stat(DescriptorPath(fd).m_text, &through_proc) != 0 ||
      !same_entry(own, through_proc)) {
    discard(fd);
    *unsupported = true;
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

bool link_unnamed(int fd, const char16_t* path) {
  std::string p = native(path);
  const DescriptorPath from(fd);
  for (;;) {
    if (g_calls.m_linkat(AT_FDCWD, from.m_text, AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EINTR) return false;
  }
}

long long free_space(const char16_t* folder) {
  std::string p = native(folder);
  unsigned long long bytes = 0;
  if (g_calls.m_free_space(p.c_str(), &bytes) != 0) return -1;
  return bytes > 0x7FFFFFFFFFFFFFFFull ? 0x7FFFFFFFFFFFFFFFll : static_cast<long long>(bytes);
}

bool close(int fd) {
  // Linux releases the descriptor even when close fails, also with EINTR: a retry could
  // close a descriptor that another thread has just been given. EINTR may mean the last
  // data did not reach the file, so it counts as a failure too.
  return g_calls.m_close(fd) == 0;
}

bool unlink(const char16_t* path) {
  std::string p = native(path);
  return g_calls.m_unlink(p.c_str()) == 0;
}

bool file_status(const char16_t* path, unsigned int* kind) {
  std::string p = native(path);
  unsigned int k = 0;
  if (g_calls.m_status(p.c_str(), &k) != 0) return false;
  if (kind) *kind = k;
  return true;
}

entry_state inq_entry_state(const char16_t* path) {
  std::string p = native(path);
  unsigned int k = 0;
  if (g_calls.m_status(p.c_str(), &k) == 0) return entry_state::present;
  return errno == ENOENT || errno == ENOTDIR ? entry_state::missing : entry_state::unknown;
}

bool is_same_file(int fd, const char16_t* path) {
  std::string p = native(path);
  ZFileFacts a, b;
  if (g_calls.m_fstat(fd, &a) != 0 || g_calls.m_stat(p.c_str(), &b) != 0) return false;
  return same_entry(a, b);
}

bool is_same_file(const char16_t* a, const char16_t* b) {
  std::string pa = native(a);
  std::string pb = native(b);
  ZFileFacts fa, fb;
  return g_calls.m_stat(pa.c_str(), &fa) == 0 && g_calls.m_stat(pb.c_str(), &fb) == 0 &&
         same_entry(fa, fb);
}

bool rename_no_replace(const char16_t* from, const char16_t* to) {
  std::string f = native(from);
  std::string t = native(to);
  if (g_calls.m_renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link never replaces either. A directory
  // cannot be linked; there the check before the rename leaves a short race.
  ZFileFacts facts;
  if (g_calls.m_lstat(f.c_str(), &facts) != 0) return false;
  if (!S_ISDIR(facts.m_mode)) {
    if (g_calls.m_link(f.c_str(), t.c_str()) != 0) return false;
    if (g_calls.m_unlink(f.c_str()) != 0) {
      int saved = errno;
      g_calls.m_unlink(t.c_str());
      errno = saved;
      return false;
    }
    return true;
  }
  if (g_calls.m_lstat(t.c_str(), &facts) == 0) {
    errno = EEXIST;
    return false;
  }
  return g_calls.m_rename(f.c_str(), t.c_str()) == 0;
}

bool rename_replace(const char16_t* from, const char16_t* to) {
  std::string f = native(from);
  std::string t = native(to);
  ZFileFacts source, target;
  if (g_calls.m_lstat(f.c_str(), &source) != 0) return false;
  if (g_calls.m_lstat(t.c_str(), &target) == 0) {
    if (S_ISDIR(target.m_mode)) {
      // rename(2) would replace an empty directory; a file operation never removes one.
      errno = EISDIR;
      return false;
    }
    if (same_entry(source, target)) {
      // rename(2) succeeds without doing anything when both names are links to one
      // file; that would look like a move that happened.
      errno = EEXIST;
      return false;
    }
  }
  return g_calls.m_rename(f.c_str(), t.c_str()) == 0;
}

bool make_directory(const char16_t* path) {
  std::string p = native(path);
  return g_calls.m_mkdir(p.c_str(), 0777) == 0;
}

bool make_private_directory(const char16_t* path) {
  std::string p = native(path);
  if (g_calls.m_mkdir(p.c_str(), 0700) != 0) return false;
  // A umask may take bits away, never add them; but a umask that left the owner without
  // access would make the directory useless, so the mode is set as meant.
  if (g_calls.m_chmod(p.c_str(), 0700) != 0) {
    int saved = errno;
    g_calls.m_rmdir(p.c_str());
    errno = saved;
    return false;
  }
  return true;
}

bool remove_directory(const char16_t* path) {
  std::string p = native(path);
  return g_calls.m_rmdir(p.c_str()) == 0;
}

bool is_trusted_directory(const char16_t* path) {
  std::string p = native(path);
  ZFileFacts facts;
  if (p.empty() || g_calls.m_stat(p.c_str(), &facts) != 0 || !S_ISDIR(facts.m_mode))
    return false;
  if (facts.m_owner != g_calls.m_geteuid() && facts.m_owner != 0) return false;
  return (facts.m_mode & (S_IWGRP | S_IWOTH)) == 0 || (facts.m_mode & S_ISVTX) != 0;
}

bool probe_exclusive(const char16_t* path, bool write_access) {
  int fd = open_existing(path, write_access ? O_RDWR : O_RDONLY);
  if (fd < 0) return false;
  int r;
  do {
    r = g_calls.m_flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  discard(fd);   // also releases the lock
  return r == 0;
}

int system_path(const char16_t* path, char* buffer, int size) {
  if (size < 0) return 0;
  std::string p = native(path);
  const int needed = static_cast<int>(p.size()) + 1;
  if (!buffer || size == 0) return needed;
  if (size < needed) {
    buffer[0] = 0;
    return 0;
  }
  std::memcpy(buffer, p.c_str(), static_cast<size_t>(needed));
  return needed;
}

int last_error() { return errno; }

void error_text(int code, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  char scratch[256];
  // The GNU form: answers a pointer to the text, which may or may not be scratch.
  const char* text = ::strerror_r(code, scratch, sizeof scratch);
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n >= static_cast<size_t>(size)) n = static_cast<size_t>(size) - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
}

unsigned int random_bits() {
  unsigned int bits = 0;
  long n;
  do {
    n = g_calls.m_getrandom(&bits, static_cast<long>(sizeof bits), GRND_NONBLOCK);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<long>(sizeof bits) ? bits : 0;
}

namespace {

// The units a directory text takes with its final separator, terminator excluded.
int directory_units(const char* dir) {
  int needed = zutf::utf8_to_utf16(dir, nullptr, 0);   // terminator included
  if (needed <= 1) return 0;
  return needed - 1 + (dir[std::strlen(dir) - 1] != '/' ? 1 : 0);
}

// True when the folder's bytes come back unchanged as a system path from the library's
// text: UTF-8 without a "\". Bytes that are not UTF-8 would become U+FFFD, and a "\" a
// "/": another folder, which someone else may have made.
bool survives_as_text(const char* dir) {
  const int needed = zutf::utf8_to_utf16(dir, nullptr, 0);
  if (needed <= 0) return false;
  std::vector<char16_t> units(static_cast<size_t>(needed));
  if (zutf::utf8_to_utf16(dir, units.data(), needed) == 0) return false;
  return native(units.data()) == dir;
}

}  // namespace

int temp_directory(char16_t* buffer, int units) {
  if (!buffer || units <= 0) return 0;
  buffer[0] = 0;
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir || directory_units(dir) + 1 > units || !survives_as_text(dir)) dir = "/tmp";
  if (directory_units(dir) + 1 > units) return 0;
  int length = zutf::utf8_to_utf16(dir, nullptr, 0) - 1;
  bool add_separator = dir[std::strlen(dir) - 1] != '/';
  if (zutf::utf8_to_utf16(dir, buffer, units) == 0) {
    buffer[0] = 0;
    return 0;
  }
  for (int i = 0; i < length; ++i)
    if (buffer[i] == u'/') buffer[i] = u'\\';
  if (add_separator) {
    buffer[length++] = u'\\';
    buffer[length] = 0;
  }
  return length;
}

}  // namespace zplatform
