// Text input of the read stream: white space, comments, tokens, numbers and lines.

#include "ZRStream.h"

#include "ZData.h"
#include "ZString.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <system_error>

namespace {

bool is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool is_alnum(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_word(int c) { return is_alnum(c) || c == '_'; }

bool is_number_byte(int c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'E' || c == 'e' || c == '.';
}

// The value of c as a digit of base, or -1. Hex digits are upper case only.
int digit_value(int c, unsigned base) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0') < base ? c - '0' : -1;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Text input has no error code for exhaustion; like the strings it builds, it throws.
void push(ZData& bytes, int c) {
  if (!bytes.append(static_cast<unsigned char>(c))) throw std::bad_alloc();
}

void assign_bytes(ZString& text, const ZData& bytes) {
  text.assign(bytes.m_data ? reinterpret_cast<const char*>(bytes.m_data) : "", bytes.m_nbytes);
}

// The longest leading number of the text, as atof finds it (0 when there is none);
// from_chars does the conversion because it is exact and independent of the locale,
// and the sign and the range are handled here as atof handles them.
double text_to_double(const char* text, int n) {
  const char* p = text;
  const char* end = text + n;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p < end && (*p == '+' || *p == '-')) return 0.0;
  double value = 0.0;
  std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return 0.0;
  if (r.ec == std::errc::result_out_of_range) {
    // At most 100 bytes: only the exponent can take a value out of range, and its sign
    // tells overflow from underflow.
    bool tiny = false;
    for (const char* q = p; q < r.ptr; ++q)
      if (*q == 'e' || *q == 'E') tiny = q + 1 < r.ptr && q[1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

// The nearest float, also for a double beyond the float range (which a plain
// conversion leaves undefined).
float to_float(double d) {
  constexpr double k_max = std::numeric_limits<float>::max();
  // Half a unit in the last place above the largest float still rounds down to it.
  constexpr double k_round_limit = k_max + 0x1p103;
  if (d >= k_round_limit) return std::numeric_limits<float>::infinity();
  if (d <= -k_round_limit) return -std::numeric_limits<float>::infinity();
  if (d > k_max) return std::numeric_limits<float>::max();
  if (d < -k_max) return -std::numeric_limits<float>::max();
  return static_cast<float>(d);
}

}  // namespace

void ZRStream::skip_space() {
  if (m_error) return;
  for (;;) {
    int c = peek();
    if (is_space(c))
      advance();
    else if (c == '#')
      skip_line();
    else
      return;
  }
}

void ZRStream::skip_line() {
  if (m_error) return;
  for (;;) {
    int c = get();
    if (c < 0 || c == 0x0A) return;
  }
}

int ZRStream::peek_next() {
  if (m_error) return -1;
  skip_space();
  return peek();
}

unsigned long long ZRStream::read_unsigned() {
  if (m_error) return 0;
  skip_space();
  unsigned base = 10;
  if (peek() == '0') {
    advance();
    int c = peek();
    if (c == 'x') {
      advance();
      base = 16;
    } else if (c == 'b') {
      advance();
      base = 2;
    }
  }
  unsigned long long value = 0;  // wraps modulo 2^64 by design
  for (;;) {
    int d = digit_value(peek(), base);
    if (d < 0) return value;
    advance();
    value = value * base + static_cast<unsigned>(d);
  }
}

long long ZRStream::read_signed() {
  if (m_error) return 0;
  skip_space();
  bool negative = false;
  int c = peek();
  if (c == '-' || c == '+') {
    negative = c == '-';
    advance();
  }
  unsigned long long magnitude = read_unsigned();
  if (magnitude >= (1ULL << 63)) {
    m_error = rstream_range;
    return 0;
  }
  long long value = static_cast<long long>(magnitude);
  return negative ? -value : value;
}

double ZRStream::read_double() {
  if (m_error) return 0.0;
  skip_space();
  char text[100];
  int n = 0;
  while (n < 100) {
    int c = peek();
    if (!is_number_byte(c)) break;
    advance();
    text[n++] = static_cast<char>(c);
  }
  return text_to_double(text, n);
}

int ZRStream::read_until(const char* delimiters, ZString& text) {
  if (m_error) return -1;
  // A table, so that each byte costs the same however many delimiters there are.
  bool is_delimiter[256] = {};
  for (const char* d = delimiters; d && *d; ++d)
    is_delimiter[static_cast<unsigned char>(*d)] = true;
  ZData bytes;
  int c;
  for (;;) {
    c = peek();
    if (c < 0 || is_delimiter[c]) break;
    advance();
    if (c == '\\') {
      c = peek();
      if (c < 0) break;  // a backslash at the very end stands for nothing
      advance();
      if (c == 'n')
        c = '\n';
      else if (c == 'r')
        c = '\r';
      else if (c == 't')
        c = '\t';
    }
    push(bytes, c);
  }
  assign_bytes(text, bytes);
  return c;
}

int ZRStream::read_words(ZString& text) {
  if (m_error) return -1;
  skip_space();
  ZData bytes;
  int c;
  while ((c = peek()) >= 0 && (is_word(c) || is_space(c))) {
    advance();
    push(bytes, c);
  }
  assign_bytes(text, bytes);
  return c;
}

bool ZRStream::read_line(ZString& text) {
  if (m_error) return false;
  ZData bytes;
  bool any = false;
  for (;;) {
    int c = get();
    if (c < 0) break;
    any = true;
    if (c == 0x0A) break;
    if (c != 0x0D) push(bytes, c);
  }
  assign_bytes(text, bytes);
  return any;
}

bool ZRStream::read_wide_line(ZUString& text) {
  if (m_error) return false;
  std::u16string units;
  bool any = false;
  int ended_by = 0;
  for (;;) {
    int low = get();
    if (low < 0) break;
    any = true;
    int high = get();
    if (high < 0) break;  // an odd byte at the very end is no unit
    if (high == 0 && (low == 0x0D || low == 0x0A)) {
      ended_by = low;
      break;
    }
    units.push_back(static_cast<char16_t>(low | (high << 8)));
  }
  if (ended_by != 0) {
    // CR LF and LF CR end one line, not two. Only a pair inside one block can be looked
    // at without consuming it.
    int partner = ended_by == 0x0D ? 0x0A : 0x0D;
    if (peek() == partner && m_index + 1 < m_size && m_data[m_index + 1] == 0) {
      advance();
      advance();
    }
  }
  text = units.empty() ? ZUString() : ZUString(units.c_str(), static_cast<int>(units.size()));
  return any;
}

// --- operator>> -----------------------------------------------------------------------

ZRStream& ZRStream::operator>>(ZString& token) {
  if (m_error) return *this;
  skip_space();
  int c = peek();
  if (c < 0) return *this;
  ZData bytes;
  if (is_word(c)) {
    while (is_word(c = peek())) {
      advance();
      push(bytes, c);
    }
  } else {
    advance();
    push(bytes, c);
  }
  assign_bytes(token, bytes);
  return *this;
}

ZRStream& ZRStream::operator>>(bool& b) {
  if (m_error) return *this;
  skip_space();
  int c = peek();
  if (c < 0) return *this;
  advance();
  b = c == 't' || c == 'T' || c == 'y' || c == 'Y' || c == '1';
  return *this;
}

ZRStream& ZRStream::operator>>(char& c) {
  if (m_error) return *this;
  skip_space();
  int byte = peek();
  if (byte < 0) return *this;
  advance();
  c = static_cast<char>(byte);
  return *this;
}

bool ZRStream::read_integer(bool is_signed, unsigned long long& bits) {
  if (m_error) return false;
  bits = is_signed ? static_cast<unsigned long long>(read_signed()) : read_unsigned();
  return true;
}

namespace {

bool fits_signed(unsigned long long bits, long long low, long long high) {
  long long v = static_cast<long long>(bits);
  return v >= low && v <= high;
}

}  // namespace

ZRStream& ZRStream::operator>>(unsigned char& v) {
  unsigned long long bits;
  if (!read_integer(false, bits)) return *this;
  if (bits > 0xFF) m_error = rstream_range;
  v = static_cast<unsigned char>(bits);
  return *this;
}

ZRStream& ZRStream::operator>>(short& v) {
  unsigned long long bits;
  if (!read_integer(true, bits)) return *this;
  if (!fits_signed(bits, -32768, 32767)) m_error = rstream_range;
  v = static_cast<short>(static_cast<std::uint16_t>(bits));
  return *this;
}

ZRStream& ZRStream::operator>>(unsigned short& v) {
  unsigned long long bits;
  if (!read_integer(false, bits)) return *this;
  if (bits > 0xFFFF) m_error = rstream_range;
  v = static_cast<unsigned short>(bits);
  return *this;
}

ZRStream& ZRStream::operator>>(int& v) {
  unsigned long long bits;
  if (!read_integer(true, bits)) return *this;
  if (!fits_signed(bits, INT32_MIN, INT32_MAX)) m_error = rstream_range;
  v = static_cast<int>(static_cast<std::uint32_t>(bits));
  return *this;
}

ZRStream& ZRStream::operator>>(unsigned int& v) {
  unsigned long long bits;
  if (!read_integer(false, bits)) return *this;
  if (bits > 0xFFFFFFFFu) m_error = rstream_range;
  v = static_cast<unsigned int>(bits);
  return *this;
}

ZRStream& ZRStream::operator>>(long& v) {
  unsigned long long bits;
  if (!read_integer(true, bits)) return *this;
  if (!fits_signed(bits, INT32_MIN, INT32_MAX)) m_error = rstream_range;
  v = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
  return *this;
}

ZRStream& ZRStream::operator>>(unsigned long& v) {
  unsigned long long bits;
  if (!read_integer(false, bits)) return *this;
  if (bits > 0xFFFFFFFFu) m_error = rstream_range;
  v = static_cast<std::uint32_t>(bits);
  return *this;
}

ZRStream& ZRStream::operator>>(long long& v) {
  unsigned long long bits;
  if (read_integer(true, bits)) v = static_cast<long long>(bits);
  return *this;
}

ZRStream& ZRStream::operator>>(unsigned long long& v) {
  unsigned long long bits;
  if (read_integer(false, bits)) v = bits;
  return *this;
}

ZRStream& ZRStream::operator>>(float& v) {
  if (!m_error) v = to_float(read_double());
  return *this;
}

ZRStream& ZRStream::operator>>(double& v) {
  if (!m_error) v = read_double();
  return *this;
}
