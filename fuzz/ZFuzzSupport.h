#pragma once
// Shared by the fuzz targets: the recording error output of the run, a check that
// stops the run with its reason, the ways an input turns into text, and the layout of
// the stream targets' input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ZMemoryRStream.h"
#include "ZBlockRStream.h"
#include "ZProgramErrorOutput.h"
#include "ZRecordedReports.h"
#include "ZRStream.h"
#include "ZUString.h"
#include "ZRecordingWStream.h"

/// Stops the run when cond is false: libFuzzer then keeps the input as a crash.
#define ZFUZZ_CHECK(cond, what)                                                            \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::cerr << "fuzz check failed at " << __FILE__ << ":" << __LINE__ << ": " << #cond \
                << "\n  " << what << std::endl;                                            \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)

/// Installs one recording output for the whole run and answers it. The targets call
/// the library only in ways its interface allows, so a report there is a finding.
inline ztest::ZRecordedReports& zfuzz_reports() {
  static ztest::ZRecordedReports* reports = [] {
    static ztest::ZRecordedReports instance;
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

/// The layout both stream targets read their input in: a configuration byte (bit 0:
/// ztest::ZBlockRStream, which frees each block when it moves on, instead of
/// ZMemoryRStream; bits 1-7: the block size, 0 for one block), a count k, k operation
/// bytes, then the stream's data.
struct ZFuzzStreamInput {
  bool m_strict = false;
  int m_block_size = 0;
  const uint8_t* m_ops = nullptr;
  size_t m_nops = 0;
  const uint8_t* m_data = nullptr;
  int m_size = 0;

  /// False when the input is too short to hold the two leading bytes.
  bool parse(const uint8_t* data, size_t size) {
    if (size < 2) return false;
    m_strict = (data[0] & 1) != 0;
    m_block_size = data[0] >> 1;
    m_nops = data[1] < size - 2 ? data[1] : size - 2;
    m_ops = data + 2;
    m_data = data + 2 + m_nops;
    m_size = static_cast<int>(size - 2 - m_nops);
    return true;
  }

  /// The stream over the data, of the kind and block size the input chose.
  [[nodiscard]] std::unique_ptr<ZRStream> make_stream() const {
    if (m_strict) return std::make_unique<ztest::ZBlockRStream>(m_data, m_size, m_block_size);
    return std::make_unique<ZMemoryRStream>(m_data, m_size, m_block_size);
  }

  /// The bytes left in the block that holds position (the one peek would load there).
  [[nodiscard]] int block_left(int position) const {
    int block = m_block_size > 0 ? m_block_size : (m_size > 0 ? m_size : 1);
    int left = block - position % block;
    return left < m_size - position ? left : m_size - position;
  }
};
