#pragma once
// The text algorithms of ZString and ZUString, written once over the code unit. Internal
// to base/: the two classes' sources are its users, and neither class's header includes
// it, so nothing here is part of their interface.

#include <cstring>
#include <new>
#include <type_traits>

namespace ztext {

/// Scans of zero-terminated texts: one loop for any code unit, and for bytes the C
/// library's, which look at many bytes a step. Every pointer is non-null.
template <class C>
struct units {
  [[nodiscard]] static int length(const C* p) noexcept {
    const C* q = p;
    while (*q != 0) ++q;
    return static_cast<int>(q - p);
  }
  /// The first c among the n units at p, or null.
  [[nodiscard]] static const C* find(const C* p, int n, C c) noexcept {
    for (const C* end = p + n; p != end; ++p)
      if (*p == c) return p;
    return nullptr;
  }
  /// The last c (not 0) before the terminator, or null.
  [[nodiscard]] static const C* find_last(const C* p, C c) noexcept {
    const C* hit = nullptr;
    for (; *p != 0; ++p)
      if (*p == c) hit = p;
    return hit;
  }
  /// The first occurrence of needle (p itself for an empty needle), or null.
  [[nodiscard]] static const C* find_text(const C* p, const C* needle) noexcept {
    for (;; ++p) {
      const C* h = p;
      const C* n = needle;
      while (*n != 0 && *h == *n) ++h, ++n;
      if (*n == 0) return p;
      if (*h == 0) return nullptr;  // what is left of p is shorter than needle
    }
  }
  /// By unsigned unit value: exactly -1, 0 or 1.
  [[nodiscard]] static int compare(const C* a, const C* b) noexcept {
    using U = std::make_unsigned_t<C>;
    for (;; ++a, ++b) {
      if (*a != *b) return static_cast<U>(*a) < static_cast<U>(*b) ? -1 : 1;
      if (*a == 0) return 0;
    }
  }
};

template <>
struct units<char> {
  [[nodiscard]] static int length(const char* p) noexcept {
    return static_cast<int>(std::strlen(p));
  }
  [[nodiscard]] static const char* find(const char* p, int n, char c) noexcept {
    return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(n)));
  }
  [[nodiscard]] static const char* find_last(const char* p, char c) noexcept {
    return std::strrchr(p, c);
  }
  [[nodiscard]] static const char* find_text(const char* p, const char* needle) noexcept {
    return std::strstr(p, needle);
  }
  /// strcmp's own value: its sign is that of the unsigned byte comparison.
  [[nodiscard]] static int compare(const char* a, const char* b) noexcept {
    return std::strcmp(a, b);
  }
};

/// The rules that the two strings share, on their blocks: a null pointer is the empty
/// string without a block, and every function that answers a block answers a new one
/// (or null for "no block"), never releasing anything, so the caller makes the new block
/// before it gives up the old one and an argument may point into the caller's own block.
///
/// Text says what differs between the strings:
///   unit                    the code unit
///   k_max_length            the longest text a block may hold; a longer one throws
///                           std::bad_alloc before anything changes
///   is_space(unit)          the white-space test of trim and the number parse
///   to_upper, to_lower      the case mappings
///   compare_no_case(a, b)   both texts non-empty; the value is handed on as it is
template <class Text>
struct algorithms {
  using C = typename Text::unit;
  using scan = units<C>;

  [[nodiscard]] static C* new_block(long long length) {
    if (length < 0 || length > Text::k_max_length) throw std::bad_alloc();
    return new C[static_cast<size_t>(length) + 1];
  }

  [[nodiscard]] static int length(const C* p) noexcept {
    return p != nullptr ? scan::length(p) : 0;
  }

  [[nodiscard]] static bool is_empty(const C* p) noexcept { return p == nullptr || *p == 0; }

  /// The units of p before its terminator, but at most max (no limit when max < 0).
  [[nodiscard]] static int bounded_length(const C* p, int max) noexcept {
    if (p == nullptr) return 0;
    if (max < 0) return scan::length(p);
    int n = 0;
    while (n < max && p[n] != 0) ++n;
    return n;
  }

  /// Exactly n units of p and a terminator (an empty block for n 0, when p may be null).
  [[nodiscard]] static C* block_of(const C* p, int n) { return joined(p, n, nullptr, 0); }

  /// la units of a, then lb units of b, then a terminator.
  [[nodiscard]] static C* joined(const C* a, int la, const C* b, int lb) {
    C* block = new_block(static_cast<long long>(la) + lb);
    if (la > 0) std::memcpy(block, a, static_cast<size_t>(la) * sizeof(C));
    if (lb > 0) std::memcpy(block + la, b, static_cast<size_t>(lb) * sizeof(C));
    block[la + lb] = 0;
    return block;
  }

  /// The copy-in rule: no block for a null p or an n of 0, else at most n units of p
  /// (all of it for a negative n).
  [[nodiscard]] static C* copy_in(const C* p, int n) {
    if (p == nullptr || n == 0) return nullptr;
    return block_of(p, bounded_length(p, n));
  }

  /// n copies of c (none for a negative n); always a block.
  [[nodiscard]] static C* filled(int n, C c) {
    if (n < 0) n = 0;
    C* block = new_block(n);
    for (int i = 0; i < n; ++i) block[i] = c;
    block[n] = 0;
    return block;
  }

  /// The window rule: a negative start counts from the end, a negative n runs to the
  /// end, and the window is clipped to the text; no block when it is empty.
  [[nodiscard]] static C* window(const C* p, int start, int n) {
    if (p == nullptr) return nullptr;
    const int len = scan::length(p);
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

  /// The first n units, or all of them; always a block. A negative n counts as 0.
  [[nodiscard]] static C* left(const C* p, int n) {
    if (n < 0) n = 0;
    const int len = length(p);
    return block_of(p, n < len ? n : len);
  }

  /// The last n units; a copy of p in its own form when n exceeds the length.
  [[nodiscard]] static C* right(const C* p, int n) {
    if (n < 0) n = 0;
    const int len = length(p);
    if (n > len) return copy_in(p, -1);
    return block_of(p + (len - n), n);
  }

  /// The n units from start; a copy of p in its own form, not clipped, when the window
  /// runs past the end. A negative start or n counts as 0.
  [[nodiscard]] static C* mid(const C* p, int start, int n) {
    if (start < 0) start = 0;
    if (n < 0) n = 0;
    if (static_cast<long long>(start) + n > length(p)) return copy_in(p, -1);
    return block_of(p + start, n);
  }

  /// The concatenation rule: a copy of b in its form when a has no block, a copy of a
  /// when b has none, else a new block with both texts.
  [[nodiscard]] static C* concat(const C* a, const C* b) {
    if (a == nullptr) return copy_in(b, -1);
    if (b == nullptr) return copy_in(a, -1);
    return joined(a, scan::length(a), b, scan::length(b));
  }

  /// p followed by at most n units of text (all of it for a negative n); always a block.
  [[nodiscard]] static C* appended(const C* p, const C* text, int n) {
    const int count = n == 0 ? 0 : bounded_length(text, n);
    return joined(p, length(p), text, count);
  }

  /// Both empty forms are equal, and empty sorts first with exactly -1 / 1; two
  /// non-empty texts give the unit scan's value.
  [[nodiscard]] static int compare(const C* a, const C* b) noexcept {
    if (is_empty(a)) return is_empty(b) ? 0 : -1;
    return is_empty(b) ? 1 : scan::compare(a, b);
  }

  /// compare with the string's own case-insensitive comparison of non-empty texts.
  [[nodiscard]] static int compare_no_case(const C* a, const C* b) {
    if (is_empty(a)) return is_empty(b) ? 0 : -1;
    return is_empty(b) ? 1 : Text::compare_no_case(a, b);
  }

  /// The unit at index, or 0 outside the text. Scans no further than index, so a probe
  /// far past the end of a long text stays short and in bounds.
  [[nodiscard]] static C char_at(const C* p, int index) noexcept {
    if (p == nullptr || index < 0) return 0;
    for (int i = 0; i < index; ++i)
      if (p[i] == 0) return 0;
    return p[index];
  }

  [[nodiscard]] static int find(const C* p, C c, int from) noexcept {
    if (p == nullptr || c == 0) return -1;
    if (from < 0) from = 0;
    const int len = scan::length(p);
    if (from >= len) return -1;
    const C* hit = scan::find(p + from, len - from, c);
    return hit != nullptr ? static_cast<int>(hit - p) : -1;
  }

  [[nodiscard]] static int find(const C* p, const C* text, int from) noexcept {
    if (p == nullptr || text == nullptr) return -1;
    if (from < 0) from = 0;
    if (from >= scan::length(p)) return -1;
    const C* hit = scan::find_text(p + from, text);
    return hit != nullptr ? static_cast<int>(hit - p) : -1;
  }

  [[nodiscard]] static int find_last(const C* p, C c) noexcept {
    if (p == nullptr || c == 0) return -1;
    const C* hit = scan::find_last(p, c);
    return hit != nullptr ? static_cast<int>(hit - p) : -1;
  }

  /// The non-null text p with every occurrence of search (search_len > 0 units), left to
  /// right and without overlap, replaced by replacement; null when nothing is left.
  [[nodiscard]] static C* replaced(const C* p, const C* search, int search_len,
                                   const C* replacement, int replacement_len) {
    long long count = 0;
    for (const C* at = scan::find_text(p, search); at != nullptr;
         at = scan::find_text(at + search_len, search))
      ++count;
    const long long new_len =
        scan::length(p) + (static_cast<long long>(replacement_len) - search_len) * count;
    if (new_len <= 0) return nullptr;
    C* block = new_block(new_len);
    C* out = block;
    const C* in = p;
    for (const C* at = scan::find_text(in, search); at != nullptr;
         at = scan::find_text(in, search)) {
      std::memcpy(out, in, static_cast<size_t>(at - in) * sizeof(C));
      out += at - in;
      if (replacement_len > 0)
        std::memcpy(out, replacement, static_cast<size_t>(replacement_len) * sizeof(C));
      out += replacement_len;
      in = at + search_len;
    }
    std::memcpy(out, in, (static_cast<size_t>(scan::length(in)) + 1) * sizeof(C));
    return block;
  }

  /// Removes white space at both ends of the non-null p, in place. False when nothing
  /// is left (the caller then drops the block).
  [[nodiscard]] static bool trim(C* p) noexcept {
    const C* first = p;
    while (*first != 0 && Text::is_space(*first)) ++first;
    if (*first == 0) return false;
    const C* last = first + scan::length(first) - 1;
    while (Text::is_space(*last)) --last;  // stops at first, which is not white
    const size_t kept = static_cast<size_t>(last - first) + 1;
    if (first != p) std::memmove(p, first, kept * sizeof(C));
    p[kept] = 0;
    return true;
  }

  static void make_upper(C* p) noexcept {
    if (p == nullptr) return;
    for (; *p != 0; ++p) *p = Text::to_upper(*p);
  }

  static void make_lower(C* p) noexcept {
    if (p == nullptr) return;
    for (; *p != 0; ++p) *p = Text::to_lower(*p);
  }

  /// The integer format of inq_int64: leading white space, an optional "-", "0x"/"0X"
  /// or "0b"/"0B" or base 10, then the digits of the base. value and *base are written
  /// only when at least one digit was read.
  [[nodiscard]] static bool parse_int64(const C* p, long long& value, int* base) noexcept {
    if (p == nullptr) return false;
    while (*p != 0 && Text::is_space(*p)) ++p;
    if (*p == 0) return false;
    const bool negative = *p == C('-');
    if (negative) ++p;
    int b = 10;
    if (p[0] == C('0') && (p[1] == C('x') || p[1] == C('X'))) {
      b = 16;
      p += 2;
    } else if (p[0] == C('0') && (p[1] == C('b') || p[1] == C('B'))) {
      b = 2;
      p += 2;
    }
    // Unsigned arithmetic: overflow wraps as the format promises, without undefined
    // behaviour.
    unsigned long long v = 0;
    int ndigits = 0;
    for (;; ++p, ++ndigits) {
      int d;
      if (*p >= C('0') && *p <= C('9'))
        d = *p - C('0');
      else if (*p >= C('a') && *p <= C('f'))
        d = *p - C('a') + 10;
      else if (*p >= C('A') && *p <= C('F'))
        d = *p - C('A') + 10;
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

  /// parse_int64 limited to lo .. hi; out of range gives false and writes nothing.
  template <class T>
  [[nodiscard]] static bool parse_in_range(const C* p, T& value, int* base, long long lo,
                                           long long hi) noexcept {
    long long v = 0;
    int b = 0;
    if (!parse_int64(p, v, &b) || v < lo || v > hi) return false;
    value = static_cast<T>(v);
    if (base != nullptr) *base = b;
    return true;
  }
};

}  // namespace ztext
