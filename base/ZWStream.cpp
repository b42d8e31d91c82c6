#include "ZWStream.h"

#include "ZDigits.h"
#include "ZMBString.h"
#include "ZProgramErrorOutput.h"
#include "ZString.h"
#include "ZUString.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Integer text is bounded to this many digits. The area behind it holds a full 64-bit
// value in base 2, so a number over the bound is reported and still written whole,
// with no byte stored outside the area.
constexpr int k_max_digits = 31;
constexpr int k_integer_area = 64 + 1;  // digits and a sign

// Floating-point text and the margin that the size check keeps besides the digits.
constexpr int k_float_area = 512;
constexpr int k_float_margin = 16;

}  // namespace

ZWStream::~ZWStream() = default;

void ZWStream::reset_format() noexcept {
  m_base = 10;
  m_flags = 0;
  m_width = 0;
  m_fill = ' ';
  m_precision = 6;
}

void ZWStream::set_width(int width) {
  ZASSERT(width >= 0);
  m_width = width;
}

void ZWStream::set_base(int base) {
  ZASSERT(base >= 2 && base <= 36);
  if (base >= 2 && base <= 36) m_base = base;
}

long long ZWStream::seek(long long /*position*/) noexcept {
  m_error = error_not_supported;
  return -1;
}

void ZWStream::write_text(const char* text, int n) {
  if (text == nullptr || n <= 0) return;
  if (m_width <= 0) {
    write(text, n);
    return;
  }
  int pad = m_width - n;
  if (pad <= 0) {
    write(text, n);
  } else {
    // The field is one write, so a destination sees a number and its padding as one
    // piece. It ends at its first zero byte, as a text does.
    ZString field(m_width, m_fill);
    std::memcpy(field.m_text + ((m_flags & left_justify) != 0 ? 0 : pad), text,
                static_cast<size_t>(n));
    write(field.m_text, field.inq_length());
  }
  m_width = 0;
}

ZWStream& ZWStream::operator<<(const char* text) {
  if (text != nullptr) write_text(text, static_cast<int>(std::strlen(text)));
  return *this;
}

ZWStream& ZWStream::operator<<(char c) {
  write_text(&c, 1);
  return *this;
}

ZWStream& ZWStream::operator<<(const ZString& s) {
  write_text(s, s.inq_length());
  return *this;
}

ZWStream& ZWStream::operator<<(const ZUString& s) {
  ZMBString utf8(s);
  return *this << static_cast<const ZString&>(utf8);
}

char ZWStream::digit_char(int d) const noexcept {
  return static_cast<char>(m_base > 10 && d >= 10 ? 'A' + (d - 10) : '0' + d);
}

void ZWStream::add_base_prefix(ZString& s) const {
  if (m_base == 2)
    s = "0b" + s;
  else if (m_base == 16)
    s = "0x" + s;
}

namespace {

// Stores the digits of v in front of end and answers the first of them. A base outside
// 2..36 (a subclass may write m_base directly) is taken as 10 rather than dividing by
// zero or looping for ever.
char* store_digits(const ZWStream& stream, unsigned long long v, char* end) {
  unsigned base = static_cast<unsigned>(stream.inq_base());
  if (base < 2 || base > 36) base = 10;
  char* c = end;
  do {
    *--c = stream.digit_char(static_cast<int>(v % base));
    v /= base;
  } while (v != 0);
  return c;
}

// 10^0 to 10^19, all the powers of ten that 64 bits hold.
constexpr unsigned long long k_pow10[20] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
    100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
    10000000000000ULL, 100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
    100000000000000000ULL, 1000000000000000000ULL, 10000000000000000000ULL};

// Stores the eight digits of v (below 10^8), leading zeros included, at p. The digits
// are cut out in parallel lanes of one 64-bit word (four-digit halves, then pairs, then
// single digits, each step a multiplication by a reciprocal that is exact in its range)
// instead of through a chain of divisions.
void put_eight(char* p, unsigned v) {
  std::uint64_t m = v / 10000 | static_cast<std::uint64_t>(v % 10000) << 32;
  const std::uint64_t hundreds = (m * 10486 >> 20) & 0x0000007F0000007FULL;
  m = (m - 100 * hundreds) << 16 | hundreds;
  const std::uint64_t tens = (m * 103 >> 10) & 0x000F000F000F000FULL;
  std::uint64_t text = (tens | (m - 10 * tens) << 8) | 0x3030303030303030ULL;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  text = __builtin_bswap64(text);  // the first digit belongs in the lowest address
#endif
  std::memcpy(p, &text, sizeof text);
}

constexpr char k_digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void put_pair(char* p, unsigned v) { std::memcpy(p, k_digit_pairs + 2 * v, 2); }

// Base 10, the base of nearly all text: every digit position is filled whatever the
// value, and the length is taken from its bit count, so that numbers of mixed lengths
// cost no mispredicted branch. end must have 20 bytes in front of it.
char* store_decimal(unsigned long long v, char* end) {
  const unsigned long long w = v | 1;  // the same length, and 1 for zero
  const int t = (64 - __builtin_clzll(w)) * 1233 >> 12;  // the length or one less
  const int length = t + (w >= k_pow10[t] ? 1 : 0);
  const unsigned long long high = v / k_pow10[8];
  put_eight(end - 8, static_cast<unsigned>(v - high * k_pow10[8]));
  if (high < 100) {
    put_pair(end - 10, static_cast<unsigned>(high));
  } else {
    // Twelve digits above the last eight, the first four below 1845.
    const unsigned first = static_cast<unsigned>(high / k_pow10[8]);
    put_pair(end - 20, first / 100);
    put_pair(end - 18, first % 100);
    put_eight(end - 16, static_cast<unsigned>(high - first * k_pow10[8]));
  }
  return end - length;
}

// The decimal text of magnitude as one item, with a minus sign in front when asked for.
void write_decimal(ZWStream& stream, unsigned long long magnitude, bool minus) {
  char area[24];
  char* const end = area + sizeof(area);
  char* c = store_decimal(magnitude, end);
  // The sign is stored whatever the value and taken only for a negative one.
  *--c = '-';
  c += minus ? 0 : 1;
  const int n = static_cast<int>(end - c);
  // Without a pending width write_text would hand the text straight to write.
  if (stream.inq_width() <= 0)
    stream.write(c, n);
  else
    stream.write_text(c, n);
}

}  // namespace

void ZWStream::write_unsigned(unsigned long long v) {
  if (m_base == 10) {
    write_decimal(*this, v, false);
    return;
  }
  char area[k_integer_area];
  char* const end = area + sizeof(area);
  const char* const str = end - k_max_digits;
  char* c = store_digits(*this, v, end);
  ZASSERT(c >= str);
  write_text(c, static_cast<int>(end - c));
}

void ZWStream::write_signed(long long v) {
  if (m_base != 10) {
    write_unsigned(static_cast<unsigned long long>(v));
    return;
  }
  // Modulo 2^64, so the most negative value has a magnitude too.
  const bool minus = v < 0;
  write_decimal(*this,
                minus ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v),
                minus);
}

ZWStream& ZWStream::operator<<(double v) {
  if (v != v) {
    write_text("nan", 3);
    return *this;
  }
  if (v > std::numeric_limits<double>::max()) {
    write_text("inf", 3);
    return *this;
  }
  if (v < -std::numeric_limits<double>::max()) {
    write_text("-inf", 4);
    return *this;
  }
  const int n = m_precision < 1 ? 1 : m_precision;
  const bool exponent = (m_flags & exponent_form) != 0;
  char digits[k_float_area];
  int decpt = 0;
  bool sign = false;
  int ndigits = exponent
                    ? zdigits::exponent_digits(v, n, digits, sizeof(digits), &decpt, &sign)
                    : zdigits::fixed_digits(v, n, digits, sizeof(digits), &decpt, &sign);
  // Digits that do not fit the area fail the size check as well.
  long long abs_decpt = decpt < 0 ? -static_cast<long long>(decpt) : decpt;
  if (ndigits < 0 || n + abs_decpt + k_float_margin > k_float_area) {
    ZWARNING("Buffer too small");
    return *this;
  }

  char text[k_float_area];
  char* t = text;
  if (v < 0.0) *t++ = '-';
  if (exponent) {
    *t++ = digits[0];
    *t++ = '.';
    for (int i = 1; i < ndigits; ++i) *t++ = digits[i];
    *t++ = 'e';
    int x = decpt - 1;
    if (x < 0) {
      *t++ = '-';
      x = -x;
    }
    *t++ = static_cast<char>('0' + x / 100 % 10);
    *t++ = static_cast<char>('0' + x / 10 % 10);
    *t++ = static_cast<char>('0' + x % 10);
  } else if (decpt > 0) {
    for (int i = 0; i < decpt; ++i) *t++ = digits[i];
    *t++ = '.';
    for (int i = decpt; i < ndigits; ++i) *t++ = digits[i];
  } else {
    *t++ = '0';
    *t++ = '.';
    int z = -decpt < n ? -decpt : n;
    for (int i = 0; i < z; ++i) *t++ = '0';
    if (z < n)
      for (int i = 0; i < ndigits; ++i) *t++ = digits[i];
  }
  write_text(text, static_cast<int>(t - text));
  return *this;
}

void newline(ZWStream& s) { s << "\n"; }

void wide_newline(ZWStream& s) {
  static const unsigned char k_crlf[4] = {0x0D, 0x00, 0x0A, 0x00};
  s.write_bytes(k_crlf, 4);
}

void justify_left(ZWStream& s) { s.m_flags |= ZWStream::left_justify; }
void justify_right(ZWStream& s) { s.m_flags &= ~ZWStream::left_justify; }
void base8(ZWStream& s) { s.set_base(8); }
void base10(ZWStream& s) { s.set_base(10); }
void base16(ZWStream& s) { s.set_base(16); }
void exponent_on(ZWStream& s) { s.m_flags |= ZWStream::exponent_form; }
void exponent_off(ZWStream& s) { s.m_flags &= ~ZWStream::exponent_form; }
