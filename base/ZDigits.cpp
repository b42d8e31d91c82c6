#include "ZDigits.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

namespace zdigits {

namespace {

// ---------------------------------------------------------------------------------------
// Exact digits in integer arithmetic. A finite double is a 53-bit integer times a power
// of two, so its value scaled by a power of ten and rounded to an integer is exact in
// 128 bits as long as the power is small and the point lies within the significand's
// reach. That covers the values text output meets almost always, at a fraction of the
// cost of the general conversion; everything else takes the general path below, which
// gives the same digits.

__extension__ typedef unsigned __int128 uint128;

// 10^0 to 10^19, all the powers of ten that 64 bits hold.
constexpr std::uint64_t k_pow10[20] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
    100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
    10000000000000ULL, 100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
    100000000000000000ULL, 1000000000000000000ULL, 10000000000000000000ULL};

// The most digits the exact paths make: with the one more that rounding may take away,
// they stay below 10^18 and fit 64 bits. The scale factors then reach 10^19, so a
// scaled significand (below 2^53 times 10^19) stays below 2^117.
constexpr int k_exact_digits = 17;
// Shifts beyond this leave a scaled significand (below 2^117) under one half.
constexpr int k_max_shift = 118;

constexpr char k_digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// |value| = m_significand * 2^m_exponent, denormals included.
struct Binary {
  std::uint64_t m_significand;
  int m_exponent;
};

Binary split(double magnitude) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int biased = static_cast<int>(bits >> 52) & 0x7FF;
  const std::uint64_t fraction = bits & ((1ULL << 52) - 1);
  if (biased == 0) return {fraction, -1074};
  return {fraction | (1ULL << 52), biased - 1075};
}

int decimal_length(std::uint64_t v) {
  int t = (64 - __builtin_clzll(v | 1)) * 1233 >> 12;  // floor(log10) or one less
  return t + (v >= k_pow10[t] ? 1 : 0);
}

// floor(e * log10(2)) for the exponents of a double.
int floor_log10_pow2(int e) {
  return e >= 0 ? (e * 78913) >> 18 : -((-e * 78913 + (1 << 18) - 1) >> 18);
}

// Writes the count low decimal digits of v, leading zeros included, to out.
void put_digits(std::uint64_t v, int count, char* out) {
  char* p = out + count;
  while (p - out >= 2) {
    p -= 2;
    std::memcpy(p, k_digit_pairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (p > out) *--p = static_cast<char>('0' + v % 10);
}

// Rounds q + remainder / denominator to the nearest integer, ties to even, as printf
// rounds the exact binary value.
uint128 round_nearest(uint128 q, uint128 remainder, uint128 denominator) {
  const uint128 twice = remainder * 2;
  return twice > denominator || (twice == denominator && (q & 1) != 0) ? q + 1 : q;
}

// |value| times 10^ndecimals, rounded: false when the exact path does not reach it.
bool exact_fixed(double magnitude, int ndecimals, std::uint64_t* scaled) {
  if (ndecimals > k_exact_digits) return false;
  const Binary b = split(magnitude);
  if (b.m_exponent >= 0) return false;
  const int shift = -b.m_exponent;
  if (shift > k_max_shift) {
    *scaled = 0;
    return true;
  }
  const uint128 x = static_cast<uint128>(b.m_significand) * k_pow10[ndecimals];
  const uint128 q = x >> shift;
  const uint128 r = x - (q << shift);
  const uint128 rounded = round_nearest(q, r, static_cast<uint128>(1) << shift);
  if ((rounded >> 64) != 0) return false;
  *scaled = static_cast<std::uint64_t>(rounded);
  return true;
}

// The ndigits leading digits of a non-zero |value| as one integer, and the ecvt decimal
// point: false when the exact path does not reach them.
bool exact_exponent(double magnitude, int ndigits, std::uint64_t* leading, int* decpt) {
  if (ndigits > k_exact_digits) return false;
  const Binary b = split(magnitude);
  if (b.m_significand == 0 || b.m_exponent >= 0) return false;
  // 10^estimate <= |value| < 10^(estimate + 2): the first digit is one of two places.
  int estimate = floor_log10_pow2(b.m_exponent + 63 - __builtin_clzll(b.m_significand));
  const int scale = ndigits - 1 - estimate;
  const int shift = -b.m_exponent;
  if (scale < 0 || scale > 19 || shift > k_max_shift) return false;
  const uint128 x = static_cast<uint128>(b.m_significand) * k_pow10[scale];
  const uint128 whole = x >> shift;
  uint128 r = x - (whole << shift);
  uint128 denominator = static_cast<uint128>(1) << shift;
  if (whole < k_pow10[ndigits - 1] || whole >= static_cast<uint128>(k_pow10[ndigits]) * 10)
    return false;
  std::uint64_t q = static_cast<std::uint64_t>(whole);  // below 10^18
  if (q >= k_pow10[ndigits]) {
    // The first digit is one place higher: round one digit earlier.
    r += static_cast<uint128>(q % 10) << shift;
    q /= 10;
    denominator *= 10;
    ++estimate;
  }
  q = static_cast<std::uint64_t>(round_nearest(q, r, denominator));
  if (q == k_pow10[ndigits]) {
    q = k_pow10[ndigits - 1];
    ++estimate;
  }
  *leading = q;
  *decpt = estimate + 1;
  return true;
}

// ---------------------------------------------------------------------------------------
// The general path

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
  const double magnitude = std::fabs(value);
  std::uint64_t leading = 0;
  if (magnitude == 0.0) {
    std::memset(digits, '0', static_cast<size_t>(ndigits));
    digits[ndigits] = 0;
    *decpt = 1;
    *negative = std::signbit(value);
    return ndigits;
  }
  if (exact_exponent(magnitude, ndigits, &leading, decpt)) {
    put_digits(leading, ndigits, digits);
    digits[ndigits] = 0;
    *negative = std::signbit(value);
    return ndigits;
  }
  // The scientific form is d.ddd...e+XX (no point when only one digit is asked for).
  Formatted f(std::chars_format::scientific, ndigits - 1, magnitude);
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
  std::uint64_t scaled = 0;
  if (exact_fixed(std::fabs(value), ndecimals, &scaled)) {
    // Zero keeps all its digits with the point after the first, as fcvt gives it.
    const int n = value == 0.0 ? ndecimals + 1 : scaled == 0 ? 0 : decimal_length(scaled);
    if (n + 1 > digits_size) return -1;
    put_digits(scaled, n, digits);
    digits[n] = 0;
    *decpt = value == 0.0 ? 1 : n - ndecimals;
    *negative = std::signbit(value);
    return n;
  }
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

}  // namespace zdigits
