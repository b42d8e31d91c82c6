#pragma once
// A write stream that keeps what it is handed, for suites, fuzz targets and benchmarks.

#include "ZWStream.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ztest {

/// Keeps every byte it accepts, zero bytes included, and where each write call cut the
/// output, so a check sees both the bytes and how they were cut into calls. It can
/// refuse writes — every call (m_accept false) or only the nth (m_refuse_call) — and
/// keeps what it refused apart in m_refused, so a check also sees what was offered.
/// clear() keeps the storage, so a benchmark can reuse one stream (see set_aside).
class ZRecordingWStream : public ZWStream {
 public:
  bool write(const void* data, int nbytes) override {
    ++m_calls;
    const bool accept = m_accept && m_calls != m_refuse_call;
    if (data != nullptr && nbytes > 0) {
      const unsigned char* p = static_cast<const unsigned char*>(data);
      std::vector<unsigned char>& into = accept ? m_bytes : m_refused;
      into.insert(into.end(), p, p + nbytes);
      if (accept && m_keep_cuts) m_cuts.push_back(m_bytes.size());
    }
    return accept;
  }

  /// The accepted bytes as text.
  [[nodiscard]] std::string text() const {
    return std::string(m_bytes.begin(), m_bytes.end());
  }
  /// The accepted bytes one piece per write call that carried any.
  [[nodiscard]] std::vector<std::string> pieces() const {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t to : m_cuts) {
      out.emplace_back(m_bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       m_bytes.begin() + static_cast<std::ptrdiff_t>(to));
      from = to;
    }
    return out;
  }
  /// The refused bytes as text.
  [[nodiscard]] std::string refused_text() const {
    return std::string(m_refused.begin(), m_refused.end());
  }
  /// Sets aside room for n bytes and keeps no cuts from now on: a benchmark's writes
  /// then neither allocate nor record more than the bytes.
  void set_aside(size_t n) {
    m_bytes.reserve(n);
    m_keep_cuts = false;
  }
  /// Forgets what was written and refused, keeping the storage and the settings.
  void clear() {
    m_bytes.clear();
    m_refused.clear();
    m_cuts.clear();
    m_calls = 0;
  }

  std::vector<unsigned char> m_bytes;
  std::vector<unsigned char> m_refused;
  int m_calls = 0;           // every call, empty and refused ones included
  bool m_accept = true;      // false: every call is refused
  int m_refuse_call = 0;     // the one call (1 = the first) that is refused; 0: none
  bool m_keep_cuts = true;   // false: pieces() is not kept (benchmarks)

 private:
  std::vector<size_t> m_cuts;
};

}  // namespace ztest
