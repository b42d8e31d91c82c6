#pragma once
// Exact conversion between UTF-16 and UTF-8, with the sizes-and-terminator contract of
// the system's own converters. Portable, so it stands beside the platform folders rather
// than in them: it calls nothing, so every platform layer converts its path texts with
// it, as base does its strings.

namespace zutf {

/// The UTF-8 form of the zero-terminated UTF-16 text src, terminator included.
/// With dst null or dst_size 0 nothing is written and the answer is the number of bytes
/// needed, terminator included. Otherwise converts into dst and answers the number of
/// bytes written, terminator included. 0 for a null src or a dst too small (then dst
/// holds no partial text: its first byte is 0 when dst_size > 0).
/// An unpaired surrogate becomes U+FFFD (three bytes); nothing past the terminator is
/// read.
int utf16_to_utf8(const char16_t* src, char* dst, int dst_size);

/// The UTF-16 form of the zero-terminated UTF-8 text src, terminator included; the same
/// sizes-and-terminator contract as utf16_to_utf8, counted in code units.
/// Malformed input (a stray continuation byte, a truncated or overlong sequence, an
/// encoded surrogate, a value above U+10FFFF) becomes one U+FFFD per maximal bad
/// subpart; a sequence cut off by the terminator never reads past it.
int utf8_to_utf16(const char* src, char16_t* dst, int dst_units);

/// True when the zero-terminated UTF-16 text src is well formed: every high surrogate
/// is followed by a low one, and no low surrogate stands alone. False for a null src.
/// A path that is not must never be converted by replacement: U+FFFD names another
/// file.
[[nodiscard]] bool is_well_formed_utf16(const char16_t* src);

/// The length in bytes (1 to 4) of the well-formed UTF-8 sequence that starts at p, or 0
/// when none does there: a continuation byte, C0, C1, F5 to FF, an overlong form, an
/// encoded surrogate, a value above U+10FFFF, or a sequence that end cuts off. Reads
/// nothing at or past end; a 0 byte is a sequence of 1, as the text need not end at it.
/// p < end.
[[nodiscard]] int utf8_sequence_length(const char* p, const char* end);

}  // namespace zutf
