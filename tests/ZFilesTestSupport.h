#pragma once
// Helpers shared by the suites of locations, files, exceptions, dates and temporary
// paths: readable texts, files, and swapping system calls.

#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZString.h"
#include "ZUString.h"
#include "ZPlatformCalls.h"
#include "ZPlatformTestHooks.h"
#include "ZScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ztest {

/// The UTF-8 form of a wide string, so that failures print readable text.
inline std::string u8(const ZUString& s) {
  ZMBString mb(s);
  const ZString& text = mb;
  const char* p = text;
  return p ? std::string(p) : std::string();
}

inline std::string u8(const char* s) { return s ? std::string(s) : std::string(); }

/// The system path of a location's text, in UTF-8: "/" for every "\\" on POSIX; Windows
/// takes the text as it is.
inline std::string slashed(const ZUString& s) {
  std::string text = u8(s);
#ifndef _WIN32
  for (char& c : text)
    if (c == '\\') c = '/';
#endif
  return text;
}

/// A location for a system path. Its UTF-8 form, not string(), which on Windows is the
/// ANSI code page and loses every name outside it.
inline ZFileLocation location_of(const std::filesystem::path& path, bool is_directory = false) {
  return ZFileLocation(from_mb(path.u8string().c_str()), is_directory);
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Bytes that differ from chunk to chunk, so a misplaced chunk shows.
inline std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

/// Puts the real system calls back when it goes, whatever a test swapped in.
class SystemCallsGuard {
 public:
  SystemCallsGuard() = default;
  ~SystemCallsGuard() { zplatform::platform_calls() = zplatform::system_calls(); }
  SystemCallsGuard(const SystemCallsGuard&) = delete;
  SystemCallsGuard& operator=(const SystemCallsGuard&) = delete;
};

/// Sets an environment variable for its lifetime and restores the old value.
class EnvironmentGuard {
 public:
  EnvironmentGuard(const char* name, const char* value) : m_name(name) {
    const char* old = inq_environment(name);
    m_had_value = old != nullptr;
    if (old) m_old = old;
    set_environment(name, value);
  }
  ~EnvironmentGuard() { set_environment(m_name, m_had_value ? m_old.c_str() : nullptr); }
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

 private:
  const char* m_name;
  bool m_had_value = false;
  std::string m_old;
};

/// True when the process ignores file permissions (root), so tests of unreadable or
/// read-only files cannot show anything.
inline bool permissions_are_bypassed(const std::filesystem::path& scratch) {
  std::filesystem::path probe = scratch / "permission-probe";
  write_file(probe, "x");
  std::filesystem::permissions(probe, std::filesystem::perms::none);
  bool opened = std::ifstream(probe).is_open();
  std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
  std::filesystem::remove(probe);
  return opened;
}

}  // namespace ztest
