#include "ZString.h"

#include "ZProgramErrorOutput.h"
#include "platform/ZPlatformNumber.h"
#include "platform/ZPlatformText.h"

#include <cstring>
#include <limits>
#include <new>

char ZString::s_static_zero[1] = {0};
const ZString ZString::empty{static_block_t{}};

namespace {

constexpr int k_int_max = std::numeric_limits<int>::max();
constexpr long long k_int_min = std::numeric_limits<int>::min();
constexpr long long k_uint_max = std::numeric_limits<unsigned int>::max();

// Lengths and counts are int throughout the library, so a text that would outgrow
// them is refused as memory exhaustion is, before anything changes.
char* new_block(long long length) {
  if (length < 0 || length > k_int_max - 1) throw std::bad_alloc();
  return new char[static_cast<size_t>(length) + 1];
}

int length_of(const char* p) { return p != nullptr ? static_cast<int>(std::strlen(p)) : 0; }

bool is_empty(const char* p) { return p == nullptr || *p == 0; }

// The bytes of p up to its terminator, but at most max (no limit when max < 0).
int bounded_length(const char* p, int max) {
  if (p == nullptr) return 0;
  if (max < 0) return length_of(p);
  int n = 0;
  while (n < max && p[n] != 0) ++n;
  return n;
}

// A new block holding exactly n bytes of p and a terminator (an empty block for n 0).
char* block_of(const char* p, int n) {
  char* block = new_block(n);
  if (n > 0) std::memcpy(block, p, static_cast<size_t>(n));
  block[n] = 0;
  return block;
}

// The copy-in rule: no block for a null p or an n of 0, else at most n bytes of p (all
// of it for a negative n).
char* copy_in(const char* p, int n) {
  if (p == nullptr || n == 0) return nullptr;
  return block_of(p, bounded_length(p, n));
}

// The window rule on the text p of length len.
char* window(const char* p, int len, int start, int n) {
  long long s = start;
  long long count = n;
  const bool counted = n >= 0;
  if (s < 0) {
    s += len;
    if (s < 0) {
      if (counted) count += s;
      s = 0;
    }
  }
  if (counted) {
    if (s + count > len) count = len - s;
    return count > 0 ? block_of(p + s, static_cast<int>(count)) : nullptr;
  }
  return s < len ? block_of(p + s, len - static_cast<int>(s)) : nullptr;
}

// The concatenation rule: a copy of b in its form when a has no block, a copy of a when
// b has none, else a new block with both texts.
char* concat(const char* a, const char* b) {
  if (a == nullptr) return copy_in(b, -1);
  if (b == nullptr) return copy_in(a, -1);
  int la = length_of(a);
  int lb = length_of(b);
  char* block = new_block(static_cast<long long>(la) + lb);
  std::memcpy(block, a, static_cast<size_t>(la));
  std::memcpy(block + la, b, static_cast<size_t>(lb) + 1);
  return block;
}

}  // namespace

ZString::ZString(const char* text) : m_text(copy_in(text, -1)) {}

ZString::ZString(const char* text, int n) : m_text(copy_in(text, n)) {}

ZString::ZString(const char* text, int start, int n)
    : m_text(text != nullptr ? window(text, length_of(text), start, n) : nullptr) {}

ZString::ZString(const ZString& s) : ZWStream(), m_text(copy_in(s.m_text, -1)) {}

ZString::ZString(const ZString& s, int n) : ZWStream(), m_text(copy_in(s.m_text, n)) {}

ZString::ZString(const ZString& s, int start, int n)
    : ZWStream(),
      m_text(s.m_text != nullptr ? window(s.m_text, s.inq_length(), start, n) : nullptr) {}

ZString::ZString(int n, char c) : m_text(nullptr) {
  if (n < 0) n = 0;
  m_text = new_block(n);
  std::memset(m_text, static_cast<unsigned char>(c), static_cast<size_t>(n));
  m_text[n] = 0;
}

ZString::~ZString() {
  if (m_text != s_static_zero) delete[] m_text;
}

void ZString::take(char* block) noexcept {
  char* old = m_text;
  m_text = block;
  if (old != s_static_zero) delete[] old;
}

ZString& ZString::operator=(const ZString& s) {
  if (this != &s) take(copy_in(s.m_text, -1));
  return *this;
}

ZString& ZString::operator=(ZString&& s) noexcept {
  if (this != &s) {
    take(s.m_text);
    s.m_text = nullptr;
  }
  return *this;
}

ZString& ZString::operator=(const char* text) {
  take(copy_in(text, -1));
  return *this;
}

void ZString::assign(const char* bytes, int n) {
  if (n < 0 || bytes == nullptr) n = 0;
  take(block_of(bytes, n));
}

void ZString::assign_wide(const char16_t* text) {
  int n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  char* block = new_block(n);
  for (int i = 0; i < n; ++i)
    block[i] = text[i] < 256 ? static_cast<char>(static_cast<unsigned char>(text[i])) : '?';
  block[n] = 0;
  take(block);
}

void ZString::clear() noexcept {
  take(nullptr);
  reset_format();
}

int ZString::inq_length() const noexcept { return length_of(m_text); }

char ZString::inq_char(int index) const noexcept {
  if (m_text == nullptr || index < 0) return 0;
  // Scans no further than index, so a short look into a long text stays short.
  for (int i = 0; i < index; ++i)
    if (m_text[i] == 0) return 0;
  return m_text[index];
}

int ZString::compare(const ZString& s) const noexcept {
  if (!is_empty(m_text)) return is_empty(s.m_text) ? 1 : std::strcmp(m_text, s.m_text);
  return is_empty(s.m_text) ? 0 : -1;
}

int ZString::compare_no_case(const ZString& s) const noexcept {
  if (!is_empty(m_text))
    return is_empty(s.m_text) ? 1 : zplatform::compare_no_case(m_text, s.m_text);
  return is_empty(s.m_text) ? 0 : -1;
}

bool ZString::operator==(const char* text) const {
  // The same answer as comparing with ZString(text), without making it.
  if (is_empty(m_text) || is_empty(text)) return is_empty(m_text) && is_empty(text);
  return std::strcmp(m_text, text) == 0;
}

ZString ZString::operator+(const ZString& s) const {
  ZString result;
  result.m_text = concat(m_text, s.m_text);
  return result;
}

ZString ZString::operator+(const char* text) const {
  ZString result;
  result.m_text = concat(m_text, text);
  return result;
}

ZString ZString::operator+(char c) const {
  const char text[2] = {c, 0};
  return *this + text;
}

ZString operator+(const char* text, const ZString& s) {
  ZString result(text);
  result += s;
  return result;
}

ZString& ZString::operator+=(const ZString& s) { return *this += s.m_text; }

ZString& ZString::operator+=(const char* text) {
  // A null text is a string without a block: nothing to append. The text may point into
  // this string (s += s), so concat reads it before take releases the old block.
  if (text != nullptr) take(concat(m_text, text));
  return *this;
}

ZString& ZString::operator+=(char c) {
  const char text[2] = {c, 0};
  return *this += text;
}

void ZString::append(const char* text, int n) {
  int count = n == 0 ? 0 : bounded_length(text, n);
  int len = inq_length();
  char* block = new_block(static_cast<long long>(len) + count);
  if (len > 0) std::memcpy(block, m_text, static_cast<size_t>(len));
  if (count > 0) std::memcpy(block + len, text, static_cast<size_t>(count));
  block[len + count] = 0;
  take(block);
}

bool ZString::write(const void* data, int nbytes) {
  if (nbytes < 1 || data == nullptr) return true;
  int len = inq_length();
  char* block = new_block(static_cast<long long>(len) + nbytes);
  if (len > 0) std::memcpy(block, m_text, static_cast<size_t>(len));
  std::memcpy(block + len, data, static_cast<size_t>(nbytes));
  block[len + nbytes] = 0;
  take(block);
  return true;
}

ZString ZString::inq_substring(int start, int n) const {
  ZString result;
  if (m_text != nullptr) result.m_text = window(m_text, inq_length(), start, n);
  return result;
}

ZString ZString::inq_left(int n) const {
  if (n < 0) n = 0;
  int len = inq_length();
  ZString result;
  result.m_text = block_of(m_text, n < len ? n : len);
  return result;
}

ZString ZString::inq_right(int n) const {
  if (n < 0) n = 0;
  int len = inq_length();
  if (n > len) return ZString(*this);
  ZString result;
  result.m_text = block_of(m_text + (len - n), n);
  return result;
}

ZString ZString::inq_mid(int start, int n) const {
  if (start < 0) start = 0;
  if (n < 0) n = 0;
  int len = inq_length();
  if (static_cast<long long>(start) + n > len) return ZString(*this);
  ZString result;
  result.m_text = block_of(m_text + start, n);
  return result;
}

int ZString::find(char c, int from) const noexcept {
  if (m_text == nullptr || c == 0) return -1;
  if (from < 0) from = 0;
  int len = inq_length();
  for (int i = from; i < len; ++i)
    if (m_text[i] == c) return i;
  return -1;
}

int ZString::find(const char* text, int from) const noexcept {
  if (m_text == nullptr || text == nullptr) return -1;
  if (from < 0) from = 0;
  if (from >= inq_length()) return -1;
  const char* hit = std::strstr(m_text + from, text);
  return hit != nullptr ? static_cast<int>(hit - m_text) : -1;
}

int ZString::find_last(char c) const noexcept {
  if (m_text == nullptr || c == 0) return -1;
  const char* hit = std::strrchr(m_text, c);
  return hit != nullptr ? static_cast<int>(hit - m_text) : -1;
}

void ZString::replace(const ZString& search, const ZString& replacement) {
  int search_len = search.inq_length();
  ZASSERT(search_len > 0);
  if (search_len <= 0) return;  // reported; an empty search would match everywhere
  replace_bytes(search.m_text, search_len, replacement.m_text, replacement.inq_length());
}

void ZString::replace_bytes(const char* search, int search_len, const char* replacement,
                            int replacement_len) {
  if (m_text == nullptr) return;
  int len = inq_length();
  long long count = 0;
  for (const char* p = std::strstr(m_text, search); p != nullptr;
       p = std::strstr(p + search_len, search))
    ++count;
  long long new_len = len + (static_cast<long long>(replacement_len) - search_len) * count;
  if (new_len <= 0) {
    take(nullptr);
    return;
  }
  // Search and replacement may be this string itself: the old block is read to the end
  // before it is released.
  char* block = new_block(new_len);
  char* out = block;
  const char* in = m_text;
  for (const char* p = std::strstr(in, search); p != nullptr; p = std::strstr(in, search)) {
    std::memcpy(out, in, static_cast<size_t>(p - in));
    out += p - in;
    if (replacement_len > 0) std::memcpy(out, replacement, static_cast<size_t>(replacement_len));
    out += replacement_len;
    in = p + search_len;
  }
  std::memcpy(out, in, std::strlen(in) + 1);
  take(block);
}

void ZString::trim() noexcept {
  if (m_text == nullptr) return;
  const char* first = m_text;
  while (*first != 0 && zplatform::is_space(*first)) ++first;
  if (*first == 0) {
    take(nullptr);
    return;
  }
  const char* last = first + std::strlen(first) - 1;
  while (zplatform::is_space(*last)) --last;  // stops at first, which is not white
  size_t kept = static_cast<size_t>(last - first) + 1;
  if (first != m_text) std::memmove(m_text, first, kept);
  m_text[kept] = 0;
}

void ZString::make_upper() noexcept {
  if (m_text == nullptr) return;
  for (char* p = m_text; *p != 0; ++p) *p = zplatform::to_upper(*p);
}

void ZString::make_lower() noexcept {
  if (m_text == nullptr) return;
  for (char* p = m_text; *p != 0; ++p) *p = zplatform::to_lower(*p);
}

void ZString::remove_cr() { replace_bytes("\r", 1, "", 0); }

void ZString::add_cr() { replace_bytes("\n", 1, "\r\n", 2); }

bool ZString::inq_int64(long long& value, int* base) const {
  if (m_text == nullptr) return false;
  const char* p = m_text;
  while (*p != 0 && zplatform::is_space(*p)) ++p;
  if (*p == 0) return false;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  int b = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    b = 16;
    p += 2;
  } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
    b = 2;
    p += 2;
  }
  // Unsigned arithmetic: overflow wraps as the format promises, without undefined
  // behaviour.
  unsigned long long v = 0;
  int ndigits = 0;
  for (;; ++p, ++ndigits) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else
      break;
    if (d >= b) break;
    v = v * static_cast<unsigned>(b) + static_cast<unsigned>(d);
  }
  if (ndigits == 0) return false;
  if (negative) v = 0ULL - v;
  value = static_cast<long long>(v);
  if (base != nullptr) *base = b;
  return true;
}

bool ZString::inq_int(int& value, int* base) const {
  long long v = 0;
  int b = 0;
  if (!inq_int64(v, &b) || v < k_int_min || v > k_int_max) return false;
  value = static_cast<int>(v);
  if (base != nullptr) *base = b;
  return true;
}

bool ZString::inq_uint(unsigned int& value, int* base) const {
  long long v = 0;
  int b = 0;
  if (!inq_int64(v, &b) || v < 0 || v > k_uint_max) return false;
  value = static_cast<unsigned int>(v);
  if (base != nullptr) *base = b;
  return true;
}

bool ZString::inq_double(double& value) const {
  if (m_text == nullptr) return false;
  return zplatform::scan_double(m_text, value);
}
