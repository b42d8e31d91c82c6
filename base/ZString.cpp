/*
 * Gives the narrow string its storage rules on top of the algorithm template shared through
 * narrow_text. Nearly every change follows one path: a narrow function builds a finished new block
 * from the old text, then take installs it and frees the old one. The constructors skip take
 * because they have no old block to free, while trimming and case mapping work inside the existing
 * block. Queries pass m_text straight to the template, so a null m_text is an ordinary value for
 * most of them. Stream output lands in the same text through write.
 */
#include "ZString.h"

#include "ZProgramErrorOutput.h"
#include "ZTextAlgorithm.h"
#include "platform/ZPlatformNumber.h"
#include "platform/ZPlatformText.h"

#include <limits>

// Its address marks storage that did not come from new[], so the destructor and take compare
// against it before deleting. The byte must stay zero, since ZString::empty reads its text from
// here.
char ZString::s_static_zero[1] = {0};
const ZString ZString::empty{static_block_t{}};

namespace {

// What the byte string brings to the shared algorithms: the C library's byte
// classification and case mapping, and _stricmp's value as it comes.
struct narrow_text {
  using unit = char;
  // Lengths and counts are int throughout the library, and inq_nbytes (length + 1) must
  // be one too, so a longer text is refused as memory exhaustion is.
  static constexpr int k_max_length = std::numeric_limits<int>::max() - 1;
  static bool is_space(char c) { return zplatform::is_space(c); }
  static char to_upper(char c) { return zplatform::to_upper(c); }
  static char to_lower(char c) { return zplatform::to_lower(c); }
  static int compare_no_case(const char* a, const char* b) {
    return zplatform::compare_no_case(a, b);
  }
};

using narrow = ztext::algorithms<narrow_text>;

}  // namespace

ZString::ZString(const char* text) : m_text(narrow::copy_in(text, -1)) {}

ZString::ZString(const char* text, int n) : m_text(narrow::copy_in(text, n)) {}

ZString::ZString(const char* text, int start, int n)
    : m_text(narrow::window(text, start, n)) {}

// Copies the bytes instead of sharing the pointer, so a copy of ZString::empty never refers to the
// static byte.
ZString::ZString(const ZString& s) : ZWStream(), m_text(narrow::copy_in(s.m_text, -1)) {}

ZString::ZString(const ZString& s, int n) : ZWStream(), m_text(narrow::copy_in(s.m_text, n)) {}

ZString::ZString(const ZString& s, int start, int n)
    : ZWStream(), m_text(narrow::window(s.m_text, start, n)) {}

ZString::ZString(int n, char c) : m_text(narrow::filled(n, c)) {}

ZString::~ZString() {
  if (m_text != s_static_zero) delete[] m_text;
}

// The one place where m_text changes owner after construction. The block must be null or come from
// new[], and must not be the current one, which would be freed while still in use. Being noexcept,
// it runs only after the allocation that may throw has succeeded.
void ZString::take(char* block) noexcept {
  char* old = m_text;
  m_text = block;
  if (old != s_static_zero) delete[] old;
}

ZString& ZString::operator=(const ZString& s) {
  if (this != &s) take(narrow::copy_in(s.m_text, -1));
  return *this;
}

ZString& ZString::operator=(ZString&& s) noexcept {
  // Without this test a self-move would free the block and then drop the pointer.
  if (this != &s) {
    take(s.m_text);
    s.m_text = nullptr;
  }
  return *this;
}

ZString& ZString::operator=(const char* text) {
  take(narrow::copy_in(text, -1));
  return *this;
}

void ZString::assign(const char* bytes, int n) {
  // Cleared before block_of runs, so a null pointer always goes with a count of 0.
  if (n < 0 || bytes == nullptr) n = 0;
  take(narrow::block_of(bytes, n));
}

// Two passes: the first counts units so that the block has the exact size, the second narrows
// them. The units 0x41, 0xE9, 0x20AC become the bytes 0x41, 0xE9 and "?"; a surrogate pair becomes
// two question marks.
void ZString::assign_wide(const char16_t* text) {
  int n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  char* block = narrow::new_block(n);
  for (int i = 0; i < n; ++i)
    block[i] = text[i] < 256 ? static_cast<char>(static_cast<unsigned char>(text[i])) : '?';
  block[n] = 0;
  take(block);
}

void ZString::clear() noexcept {
  take(nullptr);
  reset_format();
}

int ZString::inq_length() const noexcept { return narrow::length(m_text); }

char ZString::inq_char(int index) const noexcept { return narrow::char_at(m_text, index); }

int ZString::compare(const ZString& s) const noexcept {
  return narrow::compare(m_text, s.m_text);
}

int ZString::compare_no_case(const ZString& s) const noexcept {
  return narrow::compare_no_case(m_text, s.m_text);
}

bool ZString::operator==(const char* text) const {
  // The same answer as comparing with ZString(text), without making it.
  return narrow::compare(m_text, text) == 0;
}

ZString ZString::operator+(const ZString& s) const {
  ZString result;
  // The result starts without a block, so the new one is stored directly with nothing to release.
  result.m_text = narrow::concat(m_text, s.m_text);
  return result;
}

ZString ZString::operator+(const char* text) const {
  ZString result;
  result.m_text = narrow::concat(m_text, text);
  return result;
}

ZString ZString::operator+(char c) const {
  // The second element is the terminator the text overload needs; a c of 0 makes the text empty.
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
  if (text != nullptr) take(narrow::concat(m_text, text));
  return *this;
}

ZString& ZString::operator+=(char c) {
  const char text[2] = {c, 0};
  return *this += text;
}

void ZString::append(const char* text, int n) { take(narrow::appended(m_text, text, n)); }

// The join starts at the scanned length, not at the end of the last write. After writing the five
// bytes "ab", 0, "cd", the length is 2, so writing "x" next gives "abx".
bool ZString::write(const void* data, int nbytes) {
  if (nbytes < 1 || data == nullptr) return true;
  take(narrow::joined(m_text, inq_length(), static_cast<const char*>(data), nbytes));
  return true;
}

ZString ZString::inq_substring(int start, int n) const {
  ZString result;
  result.m_text = narrow::window(m_text, start, n);
  return result;
}

ZString ZString::inq_left(int n) const {
  ZString result;
  result.m_text = narrow::left(m_text, n);
  return result;
}

ZString ZString::inq_right(int n) const {
  ZString result;
  result.m_text = narrow::right(m_text, n);
  return result;
}

ZString ZString::inq_mid(int start, int n) const {
  ZString result;
  result.m_text = narrow::mid(m_text, start, n);
  return result;
}

int ZString::find(char c, int from) const noexcept { return narrow::find(m_text, c, from); }

int ZString::find(const char* text, int from) const noexcept {
  return narrow::find(m_text, text, from);
}

int ZString::find_last(char c) const noexcept { return narrow::find_last(m_text, c); }

void ZString::replace(const ZString& search, const ZString& replacement) {
  int search_len = search.inq_length();
  ZASSERT(search_len > 0);
  if (search_len <= 0) return;  // reported; an empty search would match everywhere
  // Both lengths are measured before anything changes, so either argument may be this string.
  replace_bytes(search.m_text, search_len, replacement.m_text, replacement.inq_length());
}

void ZString::replace_bytes(const char* search, int search_len, const char* replacement,
                            int replacement_len) {
  // Search and replacement may be this string itself: the new block is complete before
  // the old one is released.
  if (m_text != nullptr)
    take(narrow::replaced(m_text, search, search_len, replacement, replacement_len));
}

void ZString::trim() noexcept {
  // A false result from the template means no text is left, and the block is then dropped.
  if (m_text != nullptr && !narrow::trim(m_text)) take(nullptr);
}

void ZString::make_upper() noexcept { narrow::make_upper(m_text); }

void ZString::make_lower() noexcept { narrow::make_lower(m_text); }

void ZString::remove_cr() { replace_bytes("\r", 1, "", 0); }

// Each line feed is replaced without looking at the byte before it, so calling this twice doubles
// the carriage returns. Calling remove_cr first gives uniform line ends whatever the mix was.
void ZString::add_cr() { replace_bytes("\n", 1, "\r\n", 2); }

bool ZString::inq_int64(long long& value, int* base) const {
  return narrow::parse_int64(m_text, value, base);
}

bool ZString::inq_int(int& value, int* base) const {
  return narrow::parse_in_range(m_text, value, base, std::numeric_limits<int>::min(),
                                std::numeric_limits<int>::max());
}

// The range test is made on a 64-bit value, so "4294967295" is accepted here though inq_int
// refuses it, and "-1" fails instead of becoming a large number.
bool ZString::inq_uint(unsigned int& value, int* base) const {
  return narrow::parse_in_range(m_text, value, base, 0,
                                std::numeric_limits<unsigned int>::max());
}

bool ZString::inq_double(double& value) const {
  // A string without a block is refused here, so the scan always gets a real text.
  if (m_text == nullptr) return false;
  return zplatform::scan_double(m_text, value);
}
