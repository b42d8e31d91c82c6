/*
 * Makes uniquely named folders for tests and deletes them with their contents. Both constructors
 * go through make, which leaves m_path empty when it fails, and the destructor removes a tree only
 * when m_path was set. The file system calls there report through error_code, so a failed set-up
 * shows as an empty path.
 */
#include "ZScratchFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace ztest {

namespace {

// Names differ between threads and processes that start in the same instant.
std::string random_suffix() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  // The counter lands in the top 16 bits, so two calls within one clock tick still mix in
  // different values.
  unsigned long long x = (static_cast<unsigned long long>(device()) << 32) ^ device() ^
                         static_cast<unsigned long long>(
                             std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         (static_cast<unsigned long long>(counter++) << 48);
  // Sixteen hex digits for 64 bits, and the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", x);
  return text;
}

}  // namespace

ZScratchFolder::ZScratchFolder(const std::string& prefix) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (!ec) make(prefix, base);
}

ZScratchFolder::ZScratchFolder(const std::string& prefix, const fs::path& base) {
  make(prefix, base);
}

void ZScratchFolder::make(const std::string& prefix, const fs::path& base) {
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / (prefix + "-" + random_suffix());
    // create_directory answers false for a name that exists already: never reuse it.
    if (!fs::create_directory(candidate, ec)) {
      // A real error, such as a missing base, would come back on the next attempt; a name that is
      // taken is worth another try.
      if (ec) return;
      continue;
    }
    fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
    m_path = candidate;
    return;
  }
}

ZScratchFolder::~ZScratchFolder() {
  if (!m_path.empty()) remove_tree(m_path);
}

std::string ZScratchFolder::file(const std::string& name) const {
  const fs::path p(name);
  return p.is_absolute() ? name : (m_path / p).string();
}

std::vector<std::string> ZScratchFolder::listing() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(m_path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    names.push_back(it->path().lexically_relative(m_path).string());
  std::sort(names.begin(), names.end());
  return names;
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  // Asked first, because the permissions call below would follow a link and change its target.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::remove(path, ec);
    return;
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  // A folder gets its permissions back when it is visited, before increment descends into it.
  for (auto it = fs::recursive_directory_iterator(path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // A link's permissions are its target's: a link planted inside must not lend the
    // clean-up's rights to a file outside.
    if (!it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, ec);
}

}  // namespace ztest
