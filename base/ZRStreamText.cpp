// Text input of the read stream: white space, comments, tokens, numbers and lines.

#include "ZRStream.h"

#include "ZData.h"
#include "ZString.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>

namespace {

// The counters are 32 bits wide; past 2^31 bytes they wrap instead of overflowing.
void add_to(int& counter, int n) noexcept {
  counter = static_cast<int>(static_cast<unsigned int>(counter) + static_cast<unsigned int>(n));
}

constexpr bool is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

constexpr bool is_alnum(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

constexpr bool is_word(int c) { return is_alnum(c) || c == '_'; }

// The classes of every byte, for the scanning loops: one load per byte instead of a
// chain of comparisons whose branches text of mixed letters keeps mispredicting.
enum : unsigned char { k_space = 1, k_word = 2 };

struct ByteClasses {
  unsigned char of[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 256; ++c)
      of[c] = static_cast<unsigned char>((is_space(c) ? k_space : 0) | (is_word(c) ? k_word : 0));
  }
};

constexpr ByteClasses k_classes;

bool in_class(unsigned char byte, unsigned char which) { return (k_classes.of[byte] & which) != 0; }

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

// The scanning loops below walk the current block with a pointer and settle the
// counters once per block, exactly as the byte-by-byte advance would have moved them;
// at the end of a block they load the next one and go on.

void ZRStream::skip_space() {
  if (m_error) return;
  for (;;) {
    if (!byte_left()) return;
    const unsigned char* const start = m_data + m_index;
    const unsigned char* const end = m_data + m_size;
    const unsigned char* p = start;
    int lines = 0;
    for (; p < end && in_class(*p, k_space); ++p) lines += *p == 0x0A;
    m_index += static_cast<int>(p - start);
    add_to(m_position, static_cast<int>(p - start));
    add_to(m_line, lines);
    if (p == end) continue;
    if (*p != '#') return;
    skip_line();
  }
}

void ZRStream::skip_line() {
  if (m_error) return;
  while (byte_left()) {
    const unsigned char* const start = m_data + m_index;
    int left = m_size - m_index;
    const void* feed = std::memchr(start, 0x0A, static_cast<size_t>(left));
    int take = feed ? static_cast<int>(static_cast<const unsigned char*>(feed) - start) + 1 : left;
    m_index += take;
    add_to(m_position, take);
    if (feed) {
      add_to(m_line, 1);
      return;
    }
  }
}

int ZRStream::peek_next() {
  if (m_error) return -1;
  skip_space();
  return peek();
}

unsigned long long ZRStream::read_unsigned() {
  if (m_error) return 0;
  // After a sign, say, the digit is usually next: then there is nothing to skip.
  if (!(m_data && m_index < m_size && m_data[m_index] - '0' >= 0 && m_data[m_index] - '0' <= 9))
    skip_space();
  unsigned base = 10;
  if (byte_left() && m_data[m_index] == '0') {
    consume_byte();
    if (byte_left() && m_data[m_index] == 'x') {
      consume_byte();
      base = 16;
    } else if (byte_left() && m_data[m_index] == 'b') {
      consume_byte();
      base = 2;
    }
  }
  unsigned long long value = 0;  // wraps modulo 2^64 by design
  while (byte_left()) {
    const unsigned char* const start = m_data + m_index;
    const unsigned char* const end = m_data + m_size;
    const unsigned char* p = start;
    if (base == 10) {
      for (; p < end; ++p) {
        unsigned d = static_cast<unsigned>(*p) - '0';
        if (d > 9) break;
        value = value * 10 + d;
      }
    } else {
      for (int d; p < end && (d = digit_value(*p, base)) >= 0; ++p)
        value = value * base + static_cast<unsigned>(d);
    }
    m_index += static_cast<int>(p - start);
    add_to(m_position, static_cast<int>(p - start));  // digits hold no line feed
    if (p < end) break;
  }
  return value;
}

long long ZRStream::read_signed() {
  if (m_error) return 0;
  skip_space();
  bool negative = false;
  if (byte_left() && (m_data[m_index] == '-' || m_data[m_index] == '+')) {
    negative = m_data[m_index] == '-';
    consume_byte();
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
  while (n < 100 && byte_left()) {
    const unsigned char* const start = m_data + m_index;
    int room = m_size - m_index < 100 - n ? m_size - m_index : 100 - n;
    int k = 0;
    for (; k < room && is_number_byte(start[k]); ++k) text[n + k] = static_cast<char>(start[k]);
    n += k;
    m_index += k;
    add_to(m_position, k);  // number bytes hold no line feed
    if (k < room || m_index < m_size) break;  // ended by another byte, or by the limit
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
  if (is_word(c)) {
    // A token that ends inside the block is taken from it as it stands (the block stays
    // valid until the next one is asked for); one that reaches the block's end is
    // gathered below, from its first byte.
    const unsigned char* const start = m_data + m_index;
    const unsigned char* const end = m_data + m_size;
    const unsigned char* p = start;
    while (p < end && in_class(*p, k_word)) ++p;
    if (p < end) {
      int n = static_cast<int>(p - start);
      m_index += n;
      add_to(m_position, n);  // word bytes hold no line feed
      token.assign(reinterpret_cast<const char*>(start), n);
      return *this;
    }
  }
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
