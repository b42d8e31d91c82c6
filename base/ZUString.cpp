#include "ZUString.h"

#include "ZProgramErrorOutput.h"
#include "platform/ZPlatformNumber.h"
#include "platform/ZPlatformText.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

char16_t ZUString::s_static_zero[1] = {0};

// Constant-initialised, so it is usable from every static initialiser, whatever the
// order of the translation units.
const ZUString ZUString::empty{ZUString::static_block_t{}};

namespace {

int text_length(const char16_t* p) noexcept {
  if (p == nullptr) return 0;
  const char16_t* q = p;
  while (*q != 0) ++q;
  return static_cast<int>(q - p);
}

// The number of units of p before its terminator, but at most n.
int bounded_length(const char16_t* p, int n) noexcept {
  int count = 0;
  while (count < n && p[count] != 0) ++count;
  return count;
}

// A new block of count units of p and a terminator. Nothing is released here, so
// callers make the new block before they give up the old one.
char16_t* make_block(const char16_t* p, int count) {
  char16_t* block = new char16_t[static_cast<size_t>(count) + 1];
  if (count > 0) std::memcpy(block, p, static_cast<size_t>(count) * sizeof(char16_t));
  block[count] = 0;
  return block;
}

char16_t* concat_blocks(const char16_t* a, int la, const char16_t* b, int lb) {
  long long total = static_cast<long long>(la) + lb;
  if (total > std::numeric_limits<int>::max()) throw std::bad_alloc();
  char16_t* block = new char16_t[static_cast<size_t>(total) + 1];
  if (la > 0) std::memcpy(block, a, static_cast<size_t>(la) * sizeof(char16_t));
  if (lb > 0) std::memcpy(block + la, b, static_cast<size_t>(lb) * sizeof(char16_t));
  block[total] = 0;
  return block;
}

// The copy-in rule: no block for a null p or n = 0; all of p for a negative n;
// otherwise at most n units, stopping at the terminator.
char16_t* copy_in(const char16_t* p, int n) {
  if (p == nullptr || n == 0) return nullptr;
  int count = n < 0 ? text_length(p) : bounded_length(p, n);
  return make_block(p, count);
}

// The window rule on a source of length length.
char16_t* copy_window(const char16_t* source, int length, int start, int n) {
  long long s = start;
  long long count = n;
  const long long len = length;
  if (s < 0) {
    s += len;
    if (s < 0) {
      if (count >= 0) count += s;
      s = 0;
    }
  }
  if (n >= 0) {
    if (s + count > len) count = len - s;
    if (count <= 0) return nullptr;
  } else {
    if (s >= len) return nullptr;
    count = len - s;
  }
  return make_block(source + s, static_cast<int>(count));
}

bool is_nonempty(const char16_t* p) noexcept { return p != nullptr && p[0] != 0; }

int sign_of(int v) noexcept { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The comparison shared by compare and operator==(const char16_t*): both empty forms
// are equal, and empty sorts first with exactly -1 / 1.
int compare_texts(const char16_t* a, const char16_t* b) noexcept {
  if (!is_nonempty(a)) return is_nonempty(b) ? -1 : 0;
  if (!is_nonempty(b)) return 1;
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) return 0;
  }
}

}  // namespace

ZUString::ZUString(const char16_t* text) : m_text(copy_in(text, -1)) {}

ZUString::ZUString(const char16_t* text, int n) : m_text(copy_in(text, n)) {}

ZUString::ZUString(const char16_t* text, int start, int n)
    : m_text(text == nullptr ? nullptr : copy_window(text, text_length(text), start, n)) {}

ZUString::ZUString(const ZUString& s) : m_text(copy_in(s.m_text, -1)) {}

ZUString::ZUString(const ZUString& s, int n) : m_text(copy_in(s.m_text, n)) {}

ZUString::ZUString(const ZUString& s, int start, int n)
    : m_text(s.m_text == nullptr ? nullptr
                                 : copy_window(s.m_text, s.inq_length(), start, n)) {}

ZUString::ZUString(int n, char16_t c) : m_text(nullptr) {
  if (n < 0) n = 0;
  char16_t* block = new char16_t[static_cast<size_t>(n) + 1];
  for (int i = 0; i < n; ++i) block[i] = c;
  block[n] = 0;
  m_text = block;
}

ZUString::ZUString(const char* text) : m_text(nullptr) {
  size_t n = text == nullptr ? 0 : std::strlen(text);
  if (n > static_cast<size_t>(std::numeric_limits<int>::max())) throw std::bad_alloc();
  char16_t* block = new char16_t[n + 1];
  for (size_t i = 0; i < n; ++i) block[i] = static_cast<unsigned char>(text[i]);
  block[n] = 0;
  m_text = block;
}

ZUString::~ZUString() {
  if (m_text != s_static_zero) delete[] m_text;
}

void ZUString::take(char16_t* block) noexcept {
  if (m_text != s_static_zero) delete[] m_text;
  m_text = block;
}

ZUString& ZUString::operator=(const ZUString& s) {
  if (this != &s) take(copy_in(s.m_text, -1));
  return *this;
}

ZUString& ZUString::operator=(ZUString&& s) noexcept {
  if (this != &s) {
    take(s.m_text);
    s.m_text = nullptr;
  }
  return *this;
}

ZUString& ZUString::operator=(const char16_t* text) {
  take(copy_in(text, -1));  // the copy is made first: text may be our own block
  return *this;
}

void ZUString::clear() noexcept { take(nullptr); }

int ZUString::inq_length() const noexcept { return text_length(m_text); }

char16_t ZUString::inq_char(int index) const noexcept {
  // Scans no further than index, so a probe far past the end stays cheap and in bounds.
  if (m_text == nullptr || index < 0) return 0;
  for (int i = 0; i < index; ++i)
    if (m_text[i] == 0) return 0;
  return m_text[index];
}

int ZUString::compare(const ZUString& s) const noexcept {
  return compare_texts(m_text, s.m_text);
}

int ZUString::compare_no_case(const ZUString& s) const noexcept {
  if (!is_nonempty(m_text)) return is_nonempty(s.m_text) ? -1 : 0;
  if (!is_nonempty(s.m_text)) return 1;
  return sign_of(zplatform::wcompare_no_case(m_text, s.m_text));
}

bool ZUString::operator==(const char16_t* text) const {
  return compare_texts(m_text, text) == 0;
}

ZUString ZUString::operator+(const ZUString& s) const {
  if (m_text == nullptr) return s;
  if (s.m_text == nullptr) return *this;
  ZUString result;
  result.m_text = concat_blocks(m_text, inq_length(), s.m_text, s.inq_length());
  return result;
}

ZUString ZUString::operator+(const char16_t* text) const {
  if (m_text == nullptr) return ZUString(text);
  if (text == nullptr) return *this;
  ZUString result;
  result.m_text = concat_blocks(m_text, inq_length(), text, text_length(text));
  return result;
}

ZUString ZUString::operator+(char16_t c) const {
  const char16_t one[2] = {c, 0};
  return *this + one;
}

ZUString& ZUString::operator+=(const ZUString& s) {
  if (m_text == nullptr) return *this = s;
  if (s.m_text == nullptr) return *this;
  // Both texts are read before the old block goes, so s may be this string.
  take(concat_blocks(m_text, inq_length(), s.m_text, s.inq_length()));
  return *this;
}

ZUString& ZUString::operator+=(const char16_t* text) {
  if (text == nullptr) return *this;
  if (m_text == nullptr) return *this = text;
  take(concat_blocks(m_text, inq_length(), text, text_length(text)));
  return *this;
}

ZUString& ZUString::operator+=(char16_t c) {
  const char16_t one[2] = {c, 0};
  return *this += one;
}

ZUString& ZUString::operator<<(const char* text) {
  size_t n = text == nullptr ? 0 : std::strlen(text);
  int own = inq_length();
  if (n > static_cast<size_t>(std::numeric_limits<int>::max() - own)) throw std::bad_alloc();
  char16_t* block = new char16_t[own + n + 1];
  if (own > 0) std::memcpy(block, m_text, static_cast<size_t>(own) * sizeof(char16_t));
  for (size_t i = 0; i < n; ++i) block[own + i] = static_cast<unsigned char>(text[i]);
  block[own + n] = 0;
  take(block);
  return *this;
}

ZUString& ZUString::operator<<(int value) {
  char16_t digits[12];
  int pos = 11;
  digits[pos] = 0;
  // Work on the magnitude as unsigned so the smallest int needs no special case.
  unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value)
                                     : static_cast<unsigned int>(value);
  do {
    digits[--pos] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--pos] = u'-';
  append(digits + pos, -1);
  return *this;
}

void ZUString::append(const char16_t* text, int n) {
  int count = 0;
  if (text != nullptr && n != 0)
    count = n < 0 ? text_length(text) : bounded_length(text, n);
  take(concat_blocks(m_text, inq_length(), text, count));
}

ZUString ZUString::inq_substring(int start, int n) const {
  ZUString result;
  if (m_text != nullptr) result.m_text = copy_window(m_text, inq_length(), start, n);
  return result;
}

ZUString ZUString::inq_left(int n) const {
  if (n < 0) n = 0;
  int length = inq_length();
  ZUString result;
  result.m_text = make_block(m_text, n < length ? n : length);
  return result;
}

ZUString ZUString::inq_right(int n) const {
  if (n < 0) n = 0;
  int length = inq_length();
  if (n > length) return *this;
  ZUString result;
  result.m_text = make_block(m_text + (length - n), n);
  return result;
}

ZUString ZUString::inq_mid(int start, int n) const {
  if (start < 0) start = 0;
  if (n < 0) n = 0;
  int length = inq_length();
  if (static_cast<long long>(start) + n > length) return *this;
  ZUString result;
  result.m_text = make_block(m_text + start, n);
  return result;
}

int ZUString::find(char16_t c, int from) const noexcept {
  if (m_text == nullptr) return -1;
  if (from < 0) from = 0;
  int length = inq_length();
  for (int i = from; i < length; ++i)
    if (m_text[i] == c) return i;
  return -1;
}

int ZUString::find(const char16_t* text, int from) const noexcept {
  if (m_text == nullptr || text == nullptr) return -1;
  if (from < 0) from = 0;
  int length = inq_length();
  if (from >= length) return -1;
  int text_len = text_length(text);
  for (int i = from; i + text_len <= length; ++i)
    if (std::memcmp(m_text + i, text, static_cast<size_t>(text_len) * sizeof(char16_t)) == 0)
      return i;
  return -1;
}

int ZUString::find_last(char16_t c) const noexcept {
  for (int i = inq_length() - 1; i >= 0; --i)
    if (m_text[i] == c) return i;
  return -1;
}

void ZUString::replace(const ZUString& search, const ZUString& replacement) {
  const int search_len = search.inq_length();
  ZASSERT(search_len > 0);
  if (search_len <= 0) return;  // reported; an empty search would match everywhere
  if (m_text == nullptr) return;

  const int length = inq_length();
  long long count = 0;
  for (int at = find(search.m_text, 0); at >= 0; at = find(search.m_text, at + search_len))
    ++count;

  const int replacement_len = replacement.inq_length();
  long long new_length = length + (static_cast<long long>(replacement_len) - search_len) * count;
  if (new_length > std::numeric_limits<int>::max()) throw std::bad_alloc();
  if (new_length <= 0) {
    clear();
    return;
  }
  char16_t* block = new char16_t[static_cast<size_t>(new_length) + 1];
  char16_t* out = block;
  int done = 0;
  for (int at = find(search.m_text, 0); at >= 0; at = find(search.m_text, done)) {
    if (at > done)
      std::memcpy(out, m_text + done, static_cast<size_t>(at - done) * sizeof(char16_t));
    out += at - done;
    if (replacement_len > 0)
      std::memcpy(out, replacement.m_text, static_cast<size_t>(replacement_len) * sizeof(char16_t));
    out += replacement_len;
    done = at + search_len;
  }
  std::memcpy(out, m_text + done, static_cast<size_t>(length - done + 1) * sizeof(char16_t));
  take(block);
}

void ZUString::trim() noexcept {
  if (m_text == nullptr) return;
  int first = 0;
  while (m_text[first] != 0 && zplatform::is_wspace(m_text[first])) ++first;
  if (m_text[first] == 0) {
    clear();
    return;
  }
  int last = first + text_length(m_text + first) - 1;
  while (zplatform::is_wspace(m_text[last])) --last;  // stops at first at the latest
  int kept = last - first + 1;
  if (first > 0) std::memmove(m_text, m_text + first, static_cast<size_t>(kept) * sizeof(char16_t));
  m_text[kept] = 0;
}

void ZUString::make_upper() noexcept {
  if (m_text == nullptr) return;
  for (char16_t* p = m_text; *p != 0; ++p) *p = zplatform::to_wupper(*p);
}

void ZUString::make_lower() noexcept {
  if (m_text == nullptr) return;
  for (char16_t* p = m_text; *p != 0; ++p) *p = zplatform::to_wlower(*p);
}

void ZUString::remove_cr() { replace(ZUString(u"\r"), ZUString(u"")); }

void ZUString::add_cr() { replace(ZUString(u"\n"), ZUString(u"\r\n")); }

bool ZUString::inq_int64(long long& value, int* base) const {
  if (m_text == nullptr) return false;
  const char16_t* p = m_text;
  while (*p != 0 && zplatform::is_wspace(*p)) ++p;
  if (*p == 0) return false;
  bool negative = false;
  if (*p == u'-') {
    negative = true;
    ++p;
  }
  int radix = 10;
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
    radix = 16;
    p += 2;
  } else if (p[0] == u'0' && (p[1] == u'b' || p[1] == u'B')) {
    radix = 2;
    p += 2;
  }
  // Unsigned arithmetic: overflow wraps as documented instead of being undefined.
  unsigned long long v = 0;
  bool any = false;
  for (;; ++p) {
    int digit;
    char16_t c = *p;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else break;
    if (digit >= radix) break;
    v = v * static_cast<unsigned long long>(radix) + static_cast<unsigned long long>(digit);
    any = true;
  }
  if (!any) return false;
  if (negative) v = 0ull - v;
  value = static_cast<long long>(v);
  if (base != nullptr) *base = radix;
  return true;
}

bool ZUString::inq_int(int& value, int* base) const {
  long long v;
  int radix;
  if (!inq_int64(v, &radix)) return false;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  value = static_cast<int>(v);
  if (base != nullptr) *base = radix;
  return true;
}

bool ZUString::inq_uint(unsigned int& value, int* base) const {
  long long v;
  int radix;
  if (!inq_int64(v, &radix)) return false;
  if (v < 0 || v > static_cast<long long>(std::numeric_limits<unsigned int>::max())) return false;
  value = static_cast<unsigned int>(v);
  if (base != nullptr) *base = radix;
  return true;
}

bool ZUString::inq_double(double& value) const {
  if (m_text == nullptr) return false;
  // The scan reads ASCII only: narrow up to the first unit that no number can hold.
  int n = 0;
  while (m_text[n] != 0 && m_text[n] <= 0x7F) ++n;
  std::unique_ptr<char[]> narrow(new char[static_cast<size_t>(n) + 1]);
  for (int i = 0; i < n; ++i) narrow[i] = static_cast<char>(m_text[i]);
  narrow[n] = 0;
  double scanned = 0.0;
  if (!zplatform::scan_double(narrow.get(), scanned)) return false;
  value = scanned;
  return true;
}

ZUString operator+(const char16_t* text, const ZUString& s) {
  ZUString result(text);
  result += s;
  return result;
}
