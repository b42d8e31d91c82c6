#pragma once
// A fresh folder of a test's own under the system's temporary folder, removed with all
// it holds when it goes. Every suite, fuzz target and benchmark that needs real files
// takes one, so they all clean up alike.

#include <filesystem>
#include <string>
#include <vector>

namespace ztest {

/// Made exclusively (a name someone else already took is never reused) and enterable by
/// its owner only, so other users of a shared temporary folder cannot read or plant
/// anything in it. The removal first gives the owner back every permission a test took
/// away (never following a link), so read-only files and locked folders go too.
/// path() is empty when no folder could be made; the constructor does not throw.
class ZScratchFolder {
 public:
  /// Under std::filesystem::temp_directory_path() (TMPDIR on POSIX), named prefix-XXXX.
  explicit ZScratchFolder(const std::string& prefix = "ztest");
  /// Under base instead: for a folder that another user must reach, whatever TMPDIR says.
  ZScratchFolder(const std::string& prefix, const std::filesystem::path& base);
  ~ZScratchFolder();
  ZScratchFolder(const ZScratchFolder&) = delete;
  ZScratchFolder& operator=(const ZScratchFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return m_path / name;
  }
  /// The folder as text, for interfaces that take file names as strings.
  [[nodiscard]] std::string root() const { return m_path.string(); }
  /// name inside the folder, as text; an absolute name stays as it is.
  [[nodiscard]] std::string file(const std::string& name) const;
  /// Every name below the folder, relative to it and sorted, so that before/after
  /// comparisons show what an operation created or left behind.
  [[nodiscard]] std::vector<std::string> listing() const;

 private:
  void make(const std::string& prefix, const std::filesystem::path& base);

  std::filesystem::path m_path;
};

/// Removes path and everything below it, first giving the owner back the permissions a
/// test took away; links are removed, never followed. Errors are ignored.
void remove_tree(const std::filesystem::path& path);

}  // namespace ztest
