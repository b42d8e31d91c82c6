#include "platform/ZPlatformNumber.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace zplatform {

namespace {

// The C library formats exactly (glibc prints every digit of the binary value and
// rounds it correctly), so the digits are taken from its text rather than from the
// deprecated ecvt/fcvt with their shared static buffer. Texts longer than the local
// area (only huge precisions) are formatted again into a heap block.
class Formatted {
 public:
  Formatted(const char* format, int precision, double magnitude) {
    int len = std::snprintf(m_local, sizeof(m_local), format, precision, magnitude);
    m_text = m_local;
    if (len < 0) {
      m_local[0] = 0;
    } else if (len >= static_cast<int>(sizeof(m_local))) {
      m_heap.reset(new char[static_cast<size_t>(len) + 1]);
      std::snprintf(m_heap.get(), static_cast<size_t>(len) + 1, format, precision,
                    magnitude);
      m_text = m_heap.get();
    }
  }
  const char* text() const { return m_text; }

 private:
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
  // "%.*e" gives d.ddd...e+XX (no point when only one digit is asked for).
  Formatted f("%.*e", ndigits - 1, std::fabs(value));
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
  Formatted f("%.*f", ndecimals, std::fabs(value));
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
