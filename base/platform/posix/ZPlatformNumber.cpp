#include "platform/ZPlatformNumber.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>

namespace zplatform {

namespace {

// The digits come from std::to_chars, which rounds the exact binary value correctly
// (ties to even) as glibc's printf does, gives the same text byte for byte, and needs
// neither the format parser nor the locale. Texts longer than the local area (only
// huge precisions) are formatted into a heap block.
class Formatted {
 public:
  Formatted(std::chars_format form, int precision, double magnitude) {
    m_text = m_local;
    if (put(m_local, sizeof(m_local), form, precision, magnitude)) return;
    m_local[0] = 0;
    // A text beyond INT_MAX bytes is one the C library refused to make: it stays empty.
    if (precision > std::numeric_limits<int>::max() - 320) return;
    // At most 309 integer digits, a point, the decimals and an exponent of 5 bytes.
    size_t size = 320 + static_cast<size_t>(precision);
    m_heap.reset(new char[size]);
    m_text = m_heap.get();
    if (!put(m_heap.get(), size, form, precision, magnitude)) m_heap[0] = 0;
  }
  const char* text() const { return m_text; }

 private:
  static bool put(char* area, size_t size, std::chars_format form, int precision,
                  double magnitude) {
    std::to_chars_result r = std::to_chars(area, area + size - 1, magnitude, form, precision);
    if (r.ec != std::errc()) return false;
    *r.ptr = 0;
    return true;
  }

  char m_local[640];
  std::unique_ptr<char[]> m_heap;
  const char* m_text;
};

}  // namespace

int exponent_digits(double value, int ndigits, char* digits, int digits_size, int* decpt,
                    bool* negative) {
  if (!std::isfinite(value) || digits == nullptr) return -1;
  if (ndigits < 1) ndigits = 1;
  if (ndigits >= digits_size) return -1;
  // The scientific form is d.ddd...e+XX (no point when only one digit is asked for).
  Formatted f(std::chars_format::scientific, ndigits - 1, std::fabs(value));
  const char* p = f.text();
  int n = 0;
  for (; *p != 0 && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits[n++] = *p;
  digits[n] = 0;
  int exponent = 0;
  if (*p == 'e') {
    ++p;
    bool minus = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; *p >= '0' && *p <= '9'; ++p) exponent = exponent * 10 + (*p - '0');
    if (minus) exponent = -exponent;
  }
  *decpt = exponent + 1;
  *negative = std::signbit(value);
  return n;
}

int fixed_digits(double value, int ndecimals, char* digits, int digits_size, int* decpt,
                 bool* negative) {
  if (!std::isfinite(value) || digits == nullptr || digits_size < 1) return -1;
  if (ndecimals < 0) ndecimals = 0;
  Formatted f(std::chars_format::fixed, ndecimals, std::fabs(value));
  const char* p = f.text();
  int int_digits = 0;
  while (p[int_digits] >= '0' && p[int_digits] <= '9') ++int_digits;
  // Leading zeros are dropped and move the point; an exact zero keeps all its digits
  // with the point after the first, as fcvt gives it.
  int skip = 0;
  if (value != 0.0) {
    const char* q = p;
    while (*q == '0' || *q == '.') {
      if (*q == '0') ++skip;
      ++q;
    }
  }
  int total = int_digits + ndecimals - skip;
  if (total + 1 > digits_size) return -1;
  int n = 0;
  int zeros_left = skip;
  for (; *p != 0; ++p) {
    if (*p < '0' || *p > '9') continue;
    if (zeros_left > 0) {
      --zeros_left;
      continue;
    }
    digits[n++] = *p;
  }
  digits[n] = 0;
  *decpt = value != 0.0 ? int_digits - skip : 1;
  *negative = std::signbit(value);
  return n;
}

bool scan_double(const char* text, double& value) {
  if (text == nullptr) return false;
  double scanned = 0.0;
  if (std::sscanf(text, "%lf", &scanned) != 1) return false;
  value = scanned;
  return true;
}

}  // namespace zplatform
