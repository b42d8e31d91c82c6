#include "EdsFileStream.h"
#include "EdsErrors.h"
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int k_temp_attempts = 16;

// O_NONBLOCK only so that opening a FIFO can never wait for a peer; it is taken off
// again at once, and it means nothing for the regular files that are kept.
int open_nonblocking(const char* name, int flags) {
  int fd;
  do {
    fd = ::open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// A descriptor on the regular file name, or -1 (not a regular file, or not openable).
int open_regular(const char* name, int flags) {
  int fd = open_nonblocking(name, flags);
  if (fd < 0) return -1;
  if (!is_regular(fd)) {
    close(fd);
    return -1;
  }
  int status = fcntl(fd, F_GETFL);
  if (status != -1) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

// An existing target must be one that a plain create could have replaced: a regular
// file this user may write. The probe opens it without truncating, so it stays intact.
bool target_replaceable(const char* name) {
  int fd = open_nonblocking(name, O_WRONLY);
  if (fd < 0) return errno == ENOENT;   // nothing there yet (or no folder: see below)
  bool regular = is_regular(fd);
  close(fd);
  return regular;
}

uint64_t random_word() {
  uint64_t word = 0;
  if (getrandom(&word, sizeof word, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof word))
    return word;
  // Only uniqueness matters (the create is exclusive and retried), not secrecy.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
         (static_cast<uint64_t>(getpid()) << 40) ^ reinterpret_cast<uintptr_t>(&word);
}

int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int system_stat(const char* path, struct stat* st) { return ::stat(path, st); }

// The folder part of target as a name that can be opened; "." for a bare file name.
std::string folder_of(const std::string& target) {
  const std::string::size_type slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : target.substr(0, slash);
}

// Puts a fresh hidden name beside target into *name. The name does not grow with the
// target's, so a long target name still fits.
void draw_hidden_sibling(const std::string& target, std::string* name) {
  const std::string::size_type slash = target.rfind('/');
  const size_t folder_length = slash == std::string::npos ? 0 : slash + 1;
  char leaf[40];
  std::snprintf(leaf, sizeof leaf, ".edsdk-%016llx.tmp",
                static_cast<unsigned long long>(random_word()));
  name->assign(target, 0, folder_length);
  name->append(leaf);
}

// Where a file's name is made from its descriptor: /proc/self/fd/N.
struct DescriptorPath {
  explicit DescriptorPath(int fd) { std::snprintf(m_text, sizeof m_text, "/proc/self/fd/%d", fd); }
  char m_text[32];
};

// A file without a name in folder, read-write, or -1 when this file system cannot make
// one, or when it could not be given a name later: linkat reaches it through
// /proc/self/fd only, which a container may lack or mount from elsewhere, so the path
// must lead to this very file.
int create_unnamed(const std::string& folder) {
  edsdk::FileStreamCalls& calls = edsdk::file_stream_calls();
  int fd;
  do {
    fd = calls.m_open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat own, through_proc;
  if (fstat(fd, &own) != 0 || calls.m_stat(DescriptorPath(fd).m_text, &through_proc) != 0 ||
      own.st_dev != through_proc.st_dev || own.st_ino != through_proc.st_ino) {
    close(fd);
    return -1;
  }
  return fd;
}

// Creates a hidden file in the target's folder, so the final rename stays on one file
// system and a folder that is missing or not writable fails now, at the open. The name
// is in *temp_name before the file exists, so no allocation can fail after it was made;
// it is cleared again when the create fails, since the name may then be someone else's.
int create_temp_beside(const std::string& target, std::string* temp_name) {
  for (int attempt = 0; attempt < k_temp_attempts; ++attempt) {
    draw_hidden_sibling(target, temp_name);
    int fd;
    do {
      fd = edsdk::file_stream_calls().m_open(
          temp_name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    const int error = errno;
    temp_name->clear();
    if (error != EEXIST) return -1;
  }
  return -1;
}

// Gives the unnamed file fd a hidden name beside target, in *link_name. linkat never
// replaces a name, so one that is taken is drawn again; cleared on failure, as above.
bool link_beside(int fd, const std::string& target, std::string* link_name) {
  const DescriptorPath from(fd);
  for (int attempt = 0; attempt < k_temp_attempts; ++attempt) {
    draw_hidden_sibling(target, link_name);
    int result;
    do {
      result = edsdk::file_stream_calls().m_linkat(AT_FDCWD, from.m_text, AT_FDCWD,
                                                   link_name->c_str(), AT_SYMLINK_FOLLOW);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return true;
    const int error = errno;
    link_name->clear();
    if (error != EEXIST) return false;
  }
  return false;
}

// A replaced TIFF keeps who may read it: the new file takes the bits of the file that
// stands at the target now. Nothing there (or only a dangling link): the bits the
// create gave, 0666 less the umask, stay.
bool take_target_mode(int fd, const std::string& target) {
  edsdk::FileStreamCalls& calls = edsdk::file_stream_calls();
  struct stat st;
  if (calls.m_stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return calls.m_fchmod(fd, st.st_mode & 07777) == 0;
}

}  // namespace

namespace edsdk {

FileStreamCalls& file_stream_calls() {
  static FileStreamCalls calls{&system_open, &system_stat, &::fchmod,
                               &::linkat,    &::rename,    &::unlink};
  return calls;
}

FileStream::FileStream(std::string name, bool creates, bool readable)
    : __EdsObject(ObjectKind::stream),
      m_name(std::move(name)),
      m_creates(creates),
      m_readable(readable) {}

FileStream::~FileStream() {
  if (m_fd >= 0) close(m_fd);
  if (!m_temp_name.empty()) file_stream_calls().m_unlink(m_temp_name.c_str());
}

EdsError FileStream::open(const char* name, EdsUInt32 disposition, EdsUInt32 access,
                          FileStream** out) {
  *out = nullptr;
  const bool creates = disposition == kEdsFileCreateDisposition_CreateAlways;
  const bool readable = access == kEdsAccess_ReadWrite;

  // Made first, so that nothing below can fail after a file was opened or created.
  std::unique_ptr<FileStream> stream(new FileStream(name, creates, readable));
  if (creates) {
    const std::string& target = stream->m_name;
    if (target.empty() || target.back() == '/' || !target_replaceable(target.c_str()))
      return EDS_ERR_FILE_OPEN_ERROR;
    // Whatever keeps the unnamed file from being made, the named one is tried: where
    // the folder is missing or not writable, that fails too.
    stream->m_fd = create_unnamed(folder_of(target));
    stream->m_unnamed = stream->m_fd >= 0;
    if (stream->m_fd < 0) stream->m_fd = create_temp_beside(target, &stream->m_temp_name);
  } else {
    stream->m_fd = open_regular(name, readable ? O_RDWR : O_WRONLY);
  }
  if (stream->m_fd < 0) return EDS_ERR_FILE_OPEN_ERROR;
  *out = stream.release();
  return EDS_ERR_OK;
}

bool FileStream::finish_save(bool written_ok) {
  if (m_fd < 0) return false;   // finished before: nothing is left to name
  bool ok = written_ok && take_target_mode(m_fd, m_name);
  // A rename over an existing file makes ext4 (and btrfs) write the new file's data out
  // inside the rename, so that a crash cannot leave an empty file where the old one was:
  // 10 ms and more for a photo, and a kill in that time leaves the hidden name behind.
  // Written here instead, before the file has any name, the rename finds nothing left
  // to write and takes microseconds; the data are as safe as before. Its failure changes
  // nothing: the rename then writes them itself. A new target is no rename over a file,
  // and costs nothing extra.
  struct stat standing;
  if (ok && lstat(m_name.c_str(), &standing) == 0)
    (void)sync_file_range(m_fd, 0, 0,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER);
  // The link comes last before the rename, so that a kill can leave a name behind only
  // in the moment between the two.
  if (ok && m_unnamed) ok = link_beside(m_fd, m_name, &m_temp_name);
  // No retry on EINTR: on Linux the descriptor is gone whatever close answers.
  if (close(m_fd) != 0) ok = false;
  m_fd = -1;
  m_unnamed = false;
  if (m_temp_name.empty()) return false;
  FileStreamCalls& calls = file_stream_calls();
  if (ok && calls.m_rename(m_temp_name.c_str(), m_name.c_str()) != 0) ok = false;
  if (!ok) calls.m_unlink(m_temp_name.c_str());
  m_temp_name.clear();
  return ok;
}

}  // namespace edsdk
