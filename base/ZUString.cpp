#include "ZUString.h"

#include "ZProgramErrorOutput.h"
#include "ZTextAlgorithm.h"
#include "platform/ZPlatformNumber.h"
#include "platform/ZPlatformText.h"

#include <cstring>
#include <limits>
#include <memory>

char16_t ZUString::s_static_zero[1] = {0};

// Constant-initialised, so it is usable from every static initialiser, whatever the
// order of the translation units.
const ZUString ZUString::empty{ZUString::static_block_t{}};

namespace {

int sign_of(int v) noexcept { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// What the wide string brings to the shared algorithms: the wide-character
// classification and case mapping, and a case-insensitive comparison that answers
// exactly -1, 0 or 1, as its case-sensitive one does.
struct wide_text {
  using unit = char16_t;
  static constexpr int k_max_length = std::numeric_limits<int>::max();
  static bool is_space(char16_t c) { return zplatform::is_wspace(c); }
  static char16_t to_upper(char16_t c) { return zplatform::to_wupper(c); }
  static char16_t to_lower(char16_t c) { return zplatform::to_wlower(c); }
  static int compare_no_case(const char16_t* a, const char16_t* b) {
    return sign_of(zplatform::wcompare_no_case(a, b));
  }
};

using wide = ztext::algorithms<wide_text>;

// Each byte of text widened to the unit of the same value, after the units of p.
char16_t* widened(const char16_t* p, const char* text) {
  const size_t n = text == nullptr ? 0 : std::strlen(text);
  const int own = wide::length(p);
  char16_t* block = wide::new_block(own + static_cast<long long>(n));
  if (own > 0) std::memcpy(block, p, static_cast<size_t>(own) * sizeof(char16_t));
  for (size_t i = 0; i < n; ++i) block[own + i] = static_cast<unsigned char>(text[i]);
  block[own + n] = 0;
  return block;
}

}  // namespace

ZUString::ZUString(const char16_t* text) : m_text(wide::copy_in(text, -1)) {}

ZUString::ZUString(const char16_t* text, int n) : m_text(wide::copy_in(text, n)) {}

ZUString::ZUString(const char16_t* text, int start, int n)
    : m_text(wide::window(text, start, n)) {}

ZUString::ZUString(const ZUString& s) : m_text(wide::copy_in(s.m_text, -1)) {}

ZUString::ZUString(const ZUString& s, int n) : m_text(wide::copy_in(s.m_text, n)) {}

ZUString::ZUString(const ZUString& s, int start, int n)
    : m_text(wide::window(s.m_text, start, n)) {}

ZUString::ZUString(int n, char16_t c) : m_text(wide::filled(n, c)) {}

ZUString::ZUString(const char* text) : m_text(widened(nullptr, text)) {}

ZUString::~ZUString() {
  if (m_text != s_static_zero) delete[] m_text;
}

void ZUString::take(char16_t* block) noexcept {
  if (m_text != s_static_zero) delete[] m_text;
  m_text = block;
}

ZUString& ZUString::operator=(const ZUString& s) {
  if (this != &s) take(wide::copy_in(s.m_text, -1));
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
  take(wide::copy_in(text, -1));  // the copy is made first: text may be our own block
  return *this;
}

void ZUString::clear() noexcept { take(nullptr); }

int ZUString::inq_length() const noexcept { return wide::length(m_text); }

char16_t ZUString::inq_char(int index) const noexcept { return wide::char_at(m_text, index); }

int ZUString::compare(const ZUString& s) const noexcept {
  return wide::compare(m_text, s.m_text);
}

int ZUString::compare_no_case(const ZUString& s) const noexcept {
  return wide::compare_no_case(m_text, s.m_text);
}

bool ZUString::operator==(const char16_t* text) const {
  return wide::compare(m_text, text) == 0;
}

ZUString ZUString::operator+(const ZUString& s) const {
  ZUString result;
  result.m_text = wide::concat(m_text, s.m_text);
  return result;
}

ZUString ZUString::operator+(const char16_t* text) const {
  ZUString result;
  result.m_text = wide::concat(m_text, text);
  return result;
}

ZUString ZUString::operator+(char16_t c) const {
  const char16_t one[2] = {c, 0};
  return *this + one;
}

ZUString& ZUString::operator+=(const ZUString& s) { return *this += s.m_text; }

ZUString& ZUString::operator+=(const char16_t* text) {
  // Both texts are read before the old block goes, so text may be this string's own.
  if (text != nullptr) take(wide::concat(m_text, text));
  return *this;
}

ZUString& ZUString::operator+=(char16_t c) {
  const char16_t one[2] = {c, 0};
  return *this += one;
}

ZUString& ZUString::operator<<(const char* text) {
  take(widened(m_text, text));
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

void ZUString::append(const char16_t* text, int n) { take(wide::appended(m_text, text, n)); }

ZUString ZUString::inq_substring(int start, int n) const {
  ZUString result;
  result.m_text = wide::window(m_text, start, n);
  return result;
}

ZUString ZUString::inq_left(int n) const {
  ZUString result;
  result.m_text = wide::left(m_text, n);
  return result;
}

ZUString ZUString::inq_right(int n) const {
  ZUString result;
  result.m_text = wide::right(m_text, n);
  return result;
}

ZUString ZUString::inq_mid(int start, int n) const {
  ZUString result;
  result.m_text = wide::mid(m_text, start, n);
  return result;
}

int ZUString::find(char16_t c, int from) const noexcept { return wide::find(m_text, c, from); }

int ZUString::find(const char16_t* text, int from) const noexcept {
  return wide::find(m_text, text, from);
}

int ZUString::find_last(char16_t c) const noexcept { return wide::find_last(m_text, c); }

void ZUString::replace(const ZUString& search, const ZUString& replacement) {
  const int search_len = search.inq_length();
  ZASSERT(search_len > 0);
  if (search_len <= 0) return;  // reported; an empty search would match everywhere
  // Search and replacement may be this string itself: the new block is complete before
  // the old one is released.
  if (m_text != nullptr)
    take(wide::replaced(m_text, search.m_text, search_len, replacement.m_text,
                        replacement.inq_length()));
}

void ZUString::trim() noexcept {
  if (m_text != nullptr && !wide::trim(m_text)) clear();
}

void ZUString::make_upper() noexcept { wide::make_upper(m_text); }

void ZUString::make_lower() noexcept { wide::make_lower(m_text); }

void ZUString::remove_cr() {
  if (m_text != nullptr) take(wide::replaced(m_text, u"\r", 1, u"", 0));
}

void ZUString::add_cr() {
  if (m_text != nullptr) take(wide::replaced(m_text, u"\n", 1, u"\r\n", 2));
}

bool ZUString::inq_int64(long long& value, int* base) const {
  return wide::parse_int64(m_text, value, base);
}

bool ZUString::inq_int(int& value, int* base) const {
  return wide::parse_in_range(m_text, value, base, std::numeric_limits<int>::min(),
                              std::numeric_limits<int>::max());
}

bool ZUString::inq_uint(unsigned int& value, int* base) const {
  return wide::parse_in_range(m_text, value, base, 0,
                              std::numeric_limits<unsigned int>::max());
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
