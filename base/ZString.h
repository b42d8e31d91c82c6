#pragma once
// The library's narrow string, which is also its one concrete write stream.

#include "ZWStream.h"

class ZRStream;

/// A narrow string that owns one zero-terminated byte block, or none, and is a write
/// stream whose output is appended to its text. No encoding is assumed: bytes are
/// stored and compared as unsigned values, and a zero byte ends the text wherever it is
/// stored. Copies are deep and carry the text only: a copy, a concatenation or a window
/// has the default stream settings, and an assignment leaves the target's settings
/// alone.
///
/// Every operation that needs a new block makes it (exactly the size it needs) before it
/// releases the old one, so a failed allocation throws std::bad_alloc and leaves the
/// string as it was; this also makes a text that points into the string's own block safe
/// as an argument. Empty has two forms, no block and a block whose first byte is zero;
/// every operation treats them alike and only operator const char* shows the difference
/// (null, or a pointer to a zero byte), so code that hands the pointer on must allow for
/// null. Lengths are found by scanning and each append copies the whole text.
///
/// Counts and indexes are in bytes. A null text behaves as an empty one. A window
/// (start, n) takes a negative start from the end and a negative n as "to the end", and
/// is clipped to the text. Negative counts given where none is meaningful are clamped to
/// 0 (see each member). A string must not be changed while another thread uses it.
class ZString : public ZWStream {
 public:
  /// A process-wide empty string with a one-byte block, usable from any static
  /// initialiser (it is constant-initialised).
  static const ZString empty;

  /// Empty, no block.
  ZString() noexcept : m_text(nullptr) {}
  /// A copy of text with its terminator; no block for a null text, an empty block for an
  /// empty one.
  ZString(const char* text);
  /// No block; resolves ZString(nullptr) between the text and string constructors.
  ZString(decltype(nullptr)) noexcept : m_text(nullptr) {}
  /// At most n bytes of text, stopping at its terminator; a negative n takes all of it.
  /// No block when text is null or n is 0.
  ZString(const char* text, int n);
  /// The window (start, n) of text; no block when the window is empty.
  ZString(const char* text, int start, int n);
  /// The text of s in the same empty form; the stream settings are the defaults.
  ZString(const ZString& s);
  /// Takes the block of s, which is left empty without a block; default settings.
  ZString(ZString&& s) noexcept : ZWStream(), m_text(s.m_text) { s.m_text = nullptr; }
  /// At most n bytes of s, as ZString(const char*, int).
  ZString(const ZString& s, int n);
  /// The window (start, n) of s; no block when the window is empty.
  ZString(const ZString& s, int start, int n);
  /// n copies of c; a block also for n = 0 (a negative n counts as 0). A c of 0 gives a
  /// block of n + 1 bytes that reads as empty.
  ZString(int n, char c);
  ~ZString() override;

  /// Copies the text of s (self-assignment changes nothing); the string takes the empty
  /// form of s and keeps its own stream settings.
  ZString& operator=(const ZString& s);
  /// Takes the block of s, which is left empty without a block; settings stay.
  ZString& operator=(ZString&& s) noexcept;
  /// Copies text in, then releases the old block, so text may point into this string.
  ZString& operator=(const char* text);
  /// Exactly n bytes (zero bytes included, no terminator looked for) and a zero byte;
  /// always a block, an empty one for n = 0 (a negative n or null bytes count as 0).
  void assign(const char* bytes, int n);
  /// A narrowed copy of a wide text, one byte per code unit: units below 256 become the
  /// byte of the same value, every other unit "?". Always a block, also for a null text.
  void assign_wide(const char16_t* text);
  /// Releases the block (no block) and puts the format settings back to their defaults;
  /// the stream's error code stays.
  void clear() noexcept;

  /// The block itself, null when there is none. Valid until the string next changes.
  operator const char*() const noexcept { return m_text; }
  [[nodiscard]] int inq_length() const noexcept;
  /// length + 1: the size of the stored form, one zero byte for an empty string.
  [[nodiscard]] int inq_nbytes() const noexcept { return inq_length() + 1; }
  /// The byte at index, or 0 when index is outside 0 .. length - 1.
  [[nodiscard]] char inq_char(int index) const noexcept;

  /// Three-way comparison by unsigned byte value: negative, 0 or positive. An empty
  /// string (either form) equals another empty one and gives exactly -1 against a
  /// non-empty one (1 the other way round).
  [[nodiscard]] int compare(const ZString& s) const noexcept;
  /// compare after lower-casing each byte in the current locale (the C locale folds
  /// A to Z only). Only the sign and 0 mean anything.
  [[nodiscard]] int compare_no_case(const ZString& s) const noexcept;
  [[nodiscard]] bool operator==(const ZString& s) const noexcept { return compare(s) == 0; }
  /// A null or empty text equals an empty string.
  [[nodiscard]] bool operator==(const char* text) const;
  // Without these the pointer conversion would turn != into a pointer comparison.
  [[nodiscard]] bool operator!=(const ZString& s) const noexcept { return compare(s) != 0; }
  [[nodiscard]] bool operator!=(const char* text) const { return !(*this == text); }
  [[nodiscard]] bool operator<(const ZString& s) const noexcept { return compare(s) < 0; }
  [[nodiscard]] bool operator>(const ZString& s) const noexcept { return compare(s) > 0; }
  [[nodiscard]] bool equals_no_case(const ZString& s) const noexcept {
    return compare_no_case(s) == 0;
  }

  /// This text followed by s. When this string has no block the result is a copy of s
  /// in its form; when s has no block, a copy of this string. Default settings.
  [[nodiscard]] ZString operator+(const ZString& s) const;
  [[nodiscard]] ZString operator+(const char* text) const;
  /// c as a one-byte text; a c of 0 is an empty text.
  [[nodiscard]] ZString operator+(char c) const;
  /// Appends s (also s itself: the text is then doubled). With no block of its own the
  /// string becomes a copy of s in its form; an s without a block changes nothing.
  ZString& operator+=(const ZString& s);
  ZString& operator+=(const char* text);
  ZString& operator+=(char c);
  /// Appends at most n bytes of text, stopping at its terminator; a negative n appends
  /// all of it. Always leaves a block.
  void append(const char* text, int n);

  /// The stream output: appends exactly nbytes bytes (zero bytes included; the text then
  /// ends at the first) and a terminator. Always true; an nbytes below 1 or a null data
  /// changes nothing.
  bool write(const void* data, int nbytes) override;

  /// The stored form: the text and its zero byte in one write; one zero byte when empty.
  void write_to(ZWStream& out) const;
  /// Reads bytes up to a zero byte; the text becomes the bytes before it. False when the
  /// stream fails: the text then holds the bytes read before (no block if none).
  bool read_from(ZRStream& in);

  /// The window (start, n); no block when it is empty.
  [[nodiscard]] ZString inq_substring(int start, int n) const;
  /// The first n bytes, or the whole text when n exceeds the length; always a block.
  /// A negative n counts as 0.
  [[nodiscard]] ZString inq_left(int n) const;
  /// The last n bytes when n <= length (a new block); a copy of the whole string in its
  /// own form when n exceeds the length. A negative n counts as 0.
  [[nodiscard]] ZString inq_right(int n) const;
  /// The n bytes from start when start + n <= length (a new block); otherwise a copy of
  /// the whole string, not clipped: unlike inq_substring, a window running past the end
  /// gives the whole text. A negative start or n counts as 0.
  [[nodiscard]] ZString inq_mid(int start, int n) const;
  /// Index of the first c at or after from, or -1 (also without a block, or with from at
  /// or past the end). A negative from counts as 0.
  [[nodiscard]] int find(char c, int from = 0) const noexcept;
  /// Index of the first whole occurrence of text at or after from, or -1. An empty text
  /// is found at from when from is inside the string. A null text is never found; a
  /// negative from counts as 0.
  [[nodiscard]] int find(const char* text, int from = 0) const noexcept;
  /// Index of the last c, or -1.
  [[nodiscard]] int find_last(char c) const noexcept;
  /// Replaces every occurrence of search, left to right and without overlap, by
  /// replacement; the replacement is never searched again. An empty search is reported
  /// ("search_len > 0") and changes nothing. A result of length 0 leaves no block.
  void replace(const ZString& search, const ZString& replacement);

  /// Removes white space (isspace) at both ends in the same block; an empty or all white
  /// text is left with no block, a string without a block is left alone.
  void trim() noexcept;
  /// toupper / tolower on each byte, in the same block.
  void make_upper() noexcept;
  void make_lower() noexcept;
  /// Removes every carriage return; a text of carriage returns only leaves no block.
  void remove_cr();
  /// Puts a carriage return before every line feed, also one already preceded by one.
  void add_cr();

  /// Parses a signed 64-bit integer after leading white space: an optional "-", then
  /// "0x"/"0X" (base 16), "0b"/"0B" (base 2) or base 10 (no octal), then the digits of the
  /// base up to the first other character. Overflow wraps silently. True when at least
  /// one digit was read; value and *base (2, 10 or 16; base may be null) are written only
  /// then.
  [[nodiscard]] bool inq_int64(long long& value, int* base = nullptr) const;
  /// inq_int64 limited to -2147483648 .. 2147483647; out of range gives false.
  [[nodiscard]] bool inq_int(int& value, int* base = nullptr) const;
  /// inq_int64 limited to 0 .. 4294967295; a negative text gives false, nothing wraps.
  [[nodiscard]] bool inq_uint(unsigned int& value, int* base = nullptr) const;
  /// The "%lf" scan: leading white space skipped, anything after the number ignored.
  /// value is written only on success; false without a block.
  [[nodiscard]] bool inq_double(double& value) const;

 private:
  friend class ZWStream;  // builds a padded field in place in a temporary string

  struct static_block_t {};
  // Only for `empty`: points at a static zero byte, so the constant needs no allocation
  // and exists before any dynamic initialiser runs. The destructor never frees it.
  constexpr explicit ZString(static_block_t) noexcept : ZWStream(), m_text(s_static_zero) {}
  // Keeps block and releases the old one.
  void take(char* block) noexcept;
  // replace without the check of the search text, which the callers have made.
  void replace_bytes(const char* search, int search_len, const char* replacement,
                     int replacement_len);

  static char s_static_zero[1];

  char* m_text;
};

/// text followed by s.
[[nodiscard]] ZString operator+(const char* text, const ZString& s);
[[nodiscard]] inline bool operator==(const char* text, const ZString& s) { return s == text; }
[[nodiscard]] inline bool operator!=(const char* text, const ZString& s) {
  return !(s == text);
}
