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

// Creates a hidden temporary file in the target's folder, so the final rename stays on
// one file system and a folder that is missing or not writable fails now, at the open.
// The name does not grow with the target's, so a long target name still fits. The name
// is in *temp_name before the file exists, so no allocation can fail after it was made;
// it is cleared again when the create fails, since the name may then be someone else's.
int create_temp_beside(const std::string& target, int access_flags, std::string* temp_name) {
  std::string::size_type slash = target.rfind('/');
  const size_t folder_length = slash == std::string::npos ? 0 : slash + 1;
  for (int attempt = 0; attempt < k_temp_attempts; ++attempt) {
    char leaf[40];
    std::snprintf(leaf, sizeof leaf, ".edsdk-%016llx.tmp",
                  static_cast<unsigned long long>(random_word()));
    temp_name->assign(target, 0, folder_length);
    temp_name->append(leaf);
    int fd;
    do {
      fd = ::open(temp_name->c_str(), access_flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    const int error = errno;
    temp_name->clear();
    if (error != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

namespace edsdk {

FileStream::FileStream(std::string name, bool creates, bool readable)
    : __EdsObject(ObjectKind::stream),
      m_name(std::move(name)),
      m_creates(creates),
      m_readable(readable) {}

FileStream::~FileStream() {
  if (m_fd >= 0) close(m_fd);
  if (!m_temp_name.empty()) unlink(m_temp_name.c_str());
}

EdsError FileStream::open(const char* name, EdsUInt32 disposition, EdsUInt32 access,
                          FileStream** out) {
  *out = nullptr;
  const bool creates = disposition == kEdsFileCreateDisposition_CreateAlways;
  const bool readable = access == kEdsAccess_ReadWrite;
  const int access_flags = readable ? O_RDWR : O_WRONLY;

  // Made first, so that nothing below can fail after a file was opened or created.
  std::unique_ptr<FileStream> stream(new FileStream(name, creates, readable));
  if (creates) {
    const std::string& target = stream->m_name;
    if (target.empty() || target.back() == '/' || !target_replaceable(target.c_str()))
      return EDS_ERR_FILE_OPEN_ERROR;
    stream->m_fd = create_temp_beside(target, access_flags, &stream->m_temp_name);
  } else {
    stream->m_fd = open_regular(name, access_flags);
  }
  if (stream->m_fd < 0) return EDS_ERR_FILE_OPEN_ERROR;
  *out = stream.release();
  return EDS_ERR_OK;
}

bool FileStream::finish_save(bool written_ok) {
  bool ok = written_ok;
  if (m_fd >= 0) {
    // No retry on EINTR: on Linux the descriptor is gone whatever close answers.
    if (close(m_fd) != 0) ok = false;
    m_fd = -1;
  } else {
    ok = false;
  }
  if (m_temp_name.empty()) return false;
  if (ok && rename(m_temp_name.c_str(), m_name.c_str()) != 0) ok = false;
  if (!ok) unlink(m_temp_name.c_str());
  m_temp_name.clear();
  return ok;
}

}  // namespace edsdk
