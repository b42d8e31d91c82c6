#pragma once
// A program error output for suites and fuzz targets: records every report instead of
// printing it.

#include "ZProgramErrorOutput.h"
#include "ZUString.h"

#include <string>
#include <vector>

namespace ztest {

/// Install it with set_program_error_output(&reports) and uninstall it with
/// set_program_error_output(nullptr) before it is destroyed. The standard report texts
/// arrive here through show_report; m_answer is the break request handed back (false:
/// never the debugger trap, so a run goes on to its own checks).
class ZRecordedReports : public ZProgramErrorOutput {
 public:
  bool show_report(const ZUString& report) override {
    m_reports.push_back(report);
    return m_answer;
  }
  void output_text(const ZUString& text) override { m_outputs.push_back(text); }

  /// The number of reports seen so far.
  [[nodiscard]] int inq_count() const { return static_cast<int>(m_reports.size()); }
  /// The last report as ASCII text (units above 0x7F become '?'), for
  /// readable comparisons; empty when nothing was reported.
  [[nodiscard]] std::string inq_last() const {
    return m_reports.empty() ? std::string() : to_ascii(m_reports.back());
  }
  /// True when some report contains the narrow text piece (e.g. a condition text).
  [[nodiscard]] bool contains(const char* piece) const {
    for (const ZUString& r : m_reports)
      if (to_ascii(r).find(piece) != std::string::npos) return true;
    return false;
  }
  void clear() {
    m_reports.clear();
    m_outputs.clear();
  }

  static std::string to_ascii(const ZUString& s) {
    std::string out;
    for (int i = 0; i < s.inq_length(); ++i) {
      char16_t c = s.inq_char(i);
      out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
  }

  std::vector<ZUString> m_reports;
  std::vector<ZUString> m_outputs;
  bool m_answer = false;
};

}  // namespace ztest
