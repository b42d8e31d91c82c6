#include "ZWStream.h"

#include "ZMBString.h"
#include "ZProgramErrorOutput.h"
#include "ZString.h"
#include "ZUString.h"
#include "platform/ZPlatformNumber.h"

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

}  // namespace

void ZWStream::write_unsigned(unsigned long long v) {
  char area[k_integer_area];
  char* const end = area + sizeof(area);
  const char* const str = end - k_max_digits;
  char* c = store_digits(*this, v, end);
  ZASSERT(c >= str);
  write_text(c, static_cast<int>(end - c));
}

void ZWStream::write_signed(long long v) {
  if (m_base != 10 || v >= 0) {
    write_unsigned(static_cast<unsigned long long>(v));
    return;
  }
  char area[k_integer_area];
  char* const end = area + sizeof(area);
  // Modulo 2^64, so the most negative value has a magnitude too.
  char* c = store_digits(*this, 0ULL - static_cast<unsigned long long>(v), end);
  *--c = '-';
  write_text(c, static_cast<int>(end - c));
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
                    ? zplatform::exponent_digits(v, n, digits, sizeof(digits), &decpt, &sign)
                    : zplatform::fixed_digits(v, n, digits, sizeof(digits), &decpt, &sign);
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
  static const unsigned char crlf[4] = {0x0D, 0x00, 0x0A, 0x00};
  s.write_bytes(crlf, 4);
}

void justify_left(ZWStream& s) { s.m_flags |= ZWStream::left_justify; }
void justify_right(ZWStream& s) { s.m_flags &= ~ZWStream::left_justify; }
void base8(ZWStream& s) { s.set_base(8); }
void base10(ZWStream& s) { s.set_base(10); }
void base16(ZWStream& s) { s.set_base(16); }
void exponent_on(ZWStream& s) { s.m_flags |= ZWStream::exponent_form; }
void exponent_off(ZWStream& s) { s.m_flags &= ~ZWStream::exponent_form; }
