#pragma once
// Shared by the fuzz targets: a quiet error output that counts what the library
// reports, a check that stops the run with its reason, the ways an input turns into
// text, and a byte sink for the binary writers.

#include "ZProgramErrorOutput.h"
#include "ZUString.h"
#include "ZWStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

/// Stops the run when cond is false: libFuzzer then keeps the input as a crash.
#define ZFUZZ_CHECK(cond, what)                                                      \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::cerr << "fuzz check failed at " << __FILE__ << ":" << __LINE__ << ": "    \
                << #cond << "\n  " << what << std::endl;                             \
      std::abort();                                                                  \
    }                                                                                \
  } while (false)

/// Records the reports of internal checks instead of printing them. The targets call
/// the library only in ways its interface allows, so a report there is a finding.
class ZFuzzReports : public ZProgramErrorOutput {
 public:
  bool show_report(const ZUString& report) override {
    ++m_count;
    m_last = report;
    return false;  // never the debugger trap: the run must go on to the check
  }
  void output_text(const ZUString&) override {}

  int m_count = 0;
  ZUString m_last;
};

/// Installs one recording output for the whole run and answers it.
inline ZFuzzReports& zfuzz_reports() {
  static ZFuzzReports* reports = [] {
    static ZFuzzReports instance;
    set_program_error_output(&instance);
    return &instance;
  }();
  return *reports;
}

/// A text for messages: ASCII as it is, every other unit as \uXXXX.
inline std::string zfuzz_show(const char16_t* text) {
  static const char k_hex[] = "0123456789ABCDEF";
  std::string out;
  if (!text) return "(no block)";
  for (const char16_t* p = text; *p; ++p) {
    if (*p >= 0x20 && *p < 0x7F) {
      out += static_cast<char>(*p);
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += k_hex[(*p >> shift) & 0xF];
    }
  }
  return out;
}

inline std::string zfuzz_show(const std::u16string& text) { return zfuzz_show(text.c_str()); }

/// The input as wide text, up to its first zero unit: each byte widened to one unit,
/// or, with as_utf16, each pair of bytes one little-endian unit (a last odd byte
/// dropped). Most path and number syntax is ASCII, which the widened form reaches
/// quickly; the pairs reach surrogates and every other unit.
inline std::u16string zfuzz_wide_text(const uint8_t* data, size_t size, bool as_utf16) {
  std::u16string text;
  if (as_utf16) {
    for (size_t i = 0; i + 1 < size; i += 2) {
      char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (c == 0) break;
      text += c;
    }
  } else {
    for (size_t i = 0; i < size && data[i] != 0; ++i) text += static_cast<char16_t>(data[i]);
  }
  return text;
}

/// The input as narrow text, up to its first zero byte.
inline std::string zfuzz_narrow_text(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && data[i] != 0; ++i) text += static_cast<char>(data[i]);
  return text;
}

/// A ZUString's text as a standard string, for comparisons ("" without a block).
inline std::u16string zfuzz_units(const ZUString& s) {
  const char16_t* p = s;
  return p ? std::u16string(p) : std::u16string();
}

/// A write stream that keeps every byte handed to it, zero bytes included.
class ZFuzzSink : public ZWStream {
 public:
  bool write(const void* data, int nbytes) override {
    if (!data || nbytes < 1) return true;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    m_bytes.insert(m_bytes.end(), p, p + nbytes);
    ++m_writes;
    return true;
  }

  std::vector<unsigned char> m_bytes;
  int m_writes = 0;
};
