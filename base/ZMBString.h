#pragma once
// UTF-8 forms of wide strings, and back.

#include "ZString.h"

class ZUString;

/// The UTF-8 form of a ZUString, held as a ZString with default stream settings.
/// Unpaired surrogates become U+FFFD. Empty without a block when the wide string has no
/// block (or the conversion fails); empty with a block for an empty block. Running out
/// of memory throws std::bad_alloc.
class ZMBString {
  ZString m_string;

 public:
  explicit ZMBString(const ZUString& text);
  /// The held text; valid while this object lives, so copy it to keep it.
  operator const ZString&() const noexcept { return m_string; }
};

/// The UTF-16 form of a zero-terminated UTF-8 text. Empty without a block for a null
/// text, empty with a block for an empty one. Malformed bytes become U+FFFD; nothing
/// past the terminator is read.
[[nodiscard]] ZUString from_mb(const char* text);
