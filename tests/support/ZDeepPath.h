#pragma once
// A file at a path longer than the system takes in one call (PATH_MAX, 4096 bytes on
// Linux), made and removed through descriptors of its folders, since no call can be
// handed the whole path. POSIX only: Windows' limits are of another kind.

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ztest {

class ZDeepPath {
 public:
  /// Below root (an existing folder), folders of 200-character names until the path is
  /// longer than min_length bytes, and in the last one the file name holding bytes.
  /// path() is empty when any of it could not be made.
  ZDeepPath(const std::string& root, const std::string& name, const std::string& bytes,
            size_t min_length = 4200)
      : m_root(root), m_name(name) {
    std::string path = root;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0 && path.size() + 1 + name.size() <= min_length) {
      const int next = ::mkdirat(fd, k_level.c_str(), 0700) == 0
                           ? ::openat(fd, k_level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
      ::close(fd);
      fd = next;
      ++m_depth;
      path += "/" + k_level;
    }
    if (fd < 0) return;
    const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(fd);
    if (file < 0) return;
    const bool written = ::write(file, bytes.data(), bytes.size()) ==
                         static_cast<ssize_t>(bytes.size());
    ::close(file);
    if (written) m_path = path + "/" + name;
  }
  ~ZDeepPath() {
    std::vector<int> folders;
    int fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < m_depth; ++i) {
      folders.push_back(fd);
      fd = ::openat(fd, k_level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd >= 0) {
      ::unlinkat(fd, m_name.c_str(), 0);
      ::close(fd);
    }
    for (size_t i = folders.size(); i-- > 0;) {
      ::unlinkat(folders[i], k_level.c_str(), AT_REMOVEDIR);
      ::close(folders[i]);
    }
  }
  ZDeepPath(const ZDeepPath&) = delete;
  ZDeepPath& operator=(const ZDeepPath&) = delete;

  [[nodiscard]] const std::string& path() const { return m_path; }

 private:
  const std::string k_level = std::string(200, 'd');
  std::string m_root;
  std::string m_name;
  std::string m_path;
  int m_depth = 0;
};

}  // namespace ztest

#endif
