#pragma once
// The library's wide string.

/// A wide string that owns one zero-terminated UTF-16 block, or none. Copies are deep;
/// every operation that needs a new block makes it before it releases the old one, so a
/// failed allocation throws std::bad_alloc and leaves the string as it was.
///
/// Empty has two forms, no block and a block whose first unit is zero. Every operation
/// treats them alike; only operator const char16_t* shows the difference (null, or a
/// pointer to a zero unit), so code that hands the pointer on must allow for null.
/// No length is stored: every length is found by scanning, and each append copies the
/// whole text, so building a long text from many pieces is quadratic.
///
/// Counts and indexes are in code units. A null text behaves as an empty one. A window
/// (start, n) takes a negative start from the end and a negative n as "to the end", and
/// is clipped to the text. Negative counts given where none is meaningful are clamped
/// to 0 (see each member). A string must not be changed while another thread uses it.
class ZUString {
 public:
  /// A process-wide empty string with a one-unit block, usable from any static
  /// initialiser (it is constant-initialised).
  static const ZUString empty;

  /// Empty, no block.
  ZUString() noexcept : m_text(nullptr) {}
  /// A copy of text with its terminator; no block for a null text, an empty block for
  /// an empty one.
  ZUString(const char16_t* text);
  /// No block; resolves ZUString(nullptr) between the two text constructors.
  ZUString(decltype(nullptr)) noexcept : m_text(nullptr) {}
  /// At most n units of text, stopping at its terminator; a negative n takes all of it.
  /// No block when text is null or n is 0.
  ZUString(const char16_t* text, int n);
  /// The window (start, n) of text; no block when the window is empty.
  ZUString(const char16_t* text, int start, int n);
  /// A deep copy, in the same empty form as s.
  ZUString(const ZUString& s);
  /// Takes the block of s, which is left empty without a block.
  ZUString(ZUString&& s) noexcept : m_text(s.m_text) { s.m_text = nullptr; }
  /// At most n units of s, as ZUString(const char16_t*, int).
  ZUString(const ZUString& s, int n);
  /// The window (start, n) of s; no block when the window is empty.
  ZUString(const ZUString& s, int start, int n);
  /// n copies of c; a block also for n = 0 (a negative n counts as 0). A c of 0 gives a
  /// block of n + 1 units that reads as empty.
  ZUString(int n, char16_t c);
  /// Each byte of text widened to the unit of the same value (0x80..0xFF become
  /// U+0080..U+00FF); no code page is involved. Always a block, also for a null text.
  ZUString(const char* text);
  ~ZUString();

  /// Copies s in (self-assignment changes nothing); the string takes the form of s.
  ZUString& operator=(const ZUString& s);
  /// Takes the block of s, which is left empty without a block.
  ZUString& operator=(ZUString&& s) noexcept;
  /// Copies text in, then releases the old block, so text may point into this string.
  ZUString& operator=(const char16_t* text);

  /// Releases the block: empty, no block.
  void clear() noexcept;

  /// The block itself, null when there is none. Valid until the string next changes.
  operator const char16_t*() const noexcept { return m_text; }
  [[nodiscard]] int inq_length() const noexcept;
  /// The unit at index, or 0 when index is outside 0 .. length - 1.
  [[nodiscard]] char16_t inq_char(int index) const noexcept;

  /// Three-way comparison by unsigned code unit value: negative, 0 or positive. An
  /// empty string (either form) equals another empty one and gives exactly -1 against a
  /// non-empty one (1 the other way round).
  [[nodiscard]] int compare(const ZUString& s) const noexcept;
  /// compare after lower-casing each unit in the current locale (the C locale folds
  /// A to Z only). Only the sign and 0 mean anything.
  [[nodiscard]] int compare_no_case(const ZUString& s) const noexcept;
  [[nodiscard]] bool operator==(const ZUString& s) const noexcept { return compare(s) == 0; }
  /// A null or empty text equals an empty string.
  [[nodiscard]] bool operator==(const char16_t* text) const;
  // Without these the pointer conversion would turn != into a pointer comparison.
  [[nodiscard]] bool operator!=(const ZUString& s) const noexcept { return compare(s) != 0; }
  [[nodiscard]] bool operator!=(const char16_t* text) const { return !(*this == text); }
  [[nodiscard]] bool operator<(const ZUString& s) const noexcept { return compare(s) < 0; }
  [[nodiscard]] bool operator>(const ZUString& s) const noexcept { return compare(s) > 0; }
  [[nodiscard]] bool equals_no_case(const ZUString& s) const noexcept {
    return compare_no_case(s) == 0;
  }

  /// This text followed by s. When this string has no block the result is a copy of s
  /// in its form; when s has no block, a copy of this string.
  [[nodiscard]] ZUString operator+(const ZUString& s) const;
  [[nodiscard]] ZUString operator+(const char16_t* text) const;
  /// c as a one-unit text; a c of 0 is an empty text.
  [[nodiscard]] ZUString operator+(char16_t c) const;
  /// Appends s (also s itself: the text is then doubled). With no block of its own the
  /// string becomes a copy of s in its form; an s without a block changes nothing.
  ZUString& operator+=(const ZUString& s);
  ZUString& operator+=(const char16_t* text);
  ZUString& operator+=(char16_t c);
  ZUString& operator<<(const ZUString& s) { return *this += s; }
  ZUString& operator<<(const char16_t* text) { return *this += text; }
  /// Appends the narrow text widened byte by byte, as ZUString(const char*) does.
  ZUString& operator<<(const char* text);
  /// Appends value in decimal: a minus sign when negative, no leading zeros, no fill.
  /// A char16_t promotes to int here and is appended as a number, not as a character.
  ZUString& operator<<(int value);
  /// Appends at most n units of text, stopping at its terminator; a negative n appends
  /// all of it. Always leaves a block.
  void append(const char16_t* text, int n);

  /// The window (start, n); no block when it is empty.
  [[nodiscard]] ZUString inq_substring(int start, int n) const;
  /// The first n units, or the whole text when n exceeds the length; always a block.
  /// A negative n counts as 0.
  [[nodiscard]] ZUString inq_left(int n) const;
  /// The last n units when n <= length (a new block); a copy of the whole string in its
  /// own form when n exceeds the length. A negative n counts as 0.
  [[nodiscard]] ZUString inq_right(int n) const;
  /// The n units from start when start + n <= length (a new block); otherwise a copy
  /// of the whole string, not clipped: unlike inq_substring, a window running past the
  /// end gives the whole text. A negative start or n counts as 0.
  [[nodiscard]] ZUString inq_mid(int start, int n) const;
  /// Index of the first c at or after from, or -1 (also without a block, or with from
  /// at or past the end). A negative from counts as 0.
  [[nodiscard]] int find(char16_t c, int from = 0) const noexcept;
  /// Index of the first whole occurrence of text at or after from, or -1. An empty
  /// text is found at from when from is inside the string. A null text is never found;
  /// a negative from counts as 0.
  [[nodiscard]] int find(const char16_t* text, int from = 0) const noexcept;
  /// Index of the last c, or -1.
  [[nodiscard]] int find_last(char16_t c) const noexcept;
  /// Replaces every occurrence of search, left to right and without overlap, by
  /// replacement; the replacement is never searched again. An empty search is
  /// reported ("search_len > 0") and changes nothing. A result of length 0 leaves no
  /// block.
  void replace(const ZUString& search, const ZUString& replacement);

  /// Removes white space (iswspace) at both ends in the same block; an empty or all
  /// white text is left with no block, a string without a block is left alone.
  void trim() noexcept;
  /// towupper / towlower on each unit, in the same block.
  void make_upper() noexcept;
  void make_lower() noexcept;
  /// Removes every carriage return; a text of carriage returns only leaves no block.
  void remove_cr();
  /// Puts a carriage return before every line feed, also one already preceded by one.
  void add_cr();

  /// Parses a signed 64-bit integer after leading white space: an optional "-", then
  /// "0x"/"0X" (base 16), "0b"/"0B" (base 2) or base 10 (no octal), then the digits of
  /// the base up to the first other character. Overflow wraps silently. True when at
  /// least one digit was read; value and *base (2, 10 or 16; base may be null) are
  /// written only then.
  [[nodiscard]] bool inq_int64(long long& value, int* base = nullptr) const;
  /// inq_int64 limited to -2147483648 .. 2147483647; out of range gives false.
  [[nodiscard]] bool inq_int(int& value, int* base = nullptr) const;
  /// inq_int64 limited to 0 .. 4294967295; a negative text gives false, nothing wraps.
  [[nodiscard]] bool inq_uint(unsigned int& value, int* base = nullptr) const;
  /// The "%lf" scan: leading white space skipped, anything after the number ignored.
  /// The text ends at the first unit above 0x7F (no number uses one). value is written
  /// only on success; false without a block.
  [[nodiscard]] bool inq_double(double& value) const;

 private:
  struct static_block_t {};
  // Only for `empty`: points at a static zero unit, so the constant needs no
  // allocation and exists before any dynamic initialiser runs.
  constexpr explicit ZUString(static_block_t) noexcept : m_text(s_static_zero) {}
  void take(char16_t* block) noexcept;

  static char16_t s_static_zero[1];

  char16_t* m_text;
};

/// text followed by s.
[[nodiscard]] ZUString operator+(const char16_t* text, const ZUString& s);
[[nodiscard]] inline bool operator==(const char16_t* text, const ZUString& s) {
  return s == text;
}
[[nodiscard]] inline bool operator!=(const char16_t* text, const ZUString& s) {
  return !(s == text);
}
