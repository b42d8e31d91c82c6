/*
 * Converts between UTF-16 and UTF-8 in two passes: one without a buffer to learn the size, one to
 * fill it.
 */
#include "ZMBString.h"

#include "ZUString.h"
#include "ZUtf.h"

#include <memory>

ZMBString::ZMBString(const ZUString& text) : m_string() {
  const char16_t* units = text;
  // A string without a block hands null, which the conversion refuses: size 0.
  int size = zutf::utf16_to_utf8(units, nullptr, 0);
  // The size counts the closing zero, so an empty block gives 1 and still yields a string with a
  // block.
  if (size == 0) return;
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]);
  if (zutf::utf16_to_utf8(units, buffer.get(), size) > 0) m_string = buffer.get();
}

ZUString from_mb(const char* text) {
  ZUString result;
  int units = zutf::utf8_to_utf16(text, nullptr, 0);
  if (units == 0) return result;
  std::unique_ptr<char16_t[]> buffer(new char16_t[static_cast<size_t>(units)]);
  if (zutf::utf8_to_utf16(text, buffer.get(), units) > 0) result = buffer.get();
  return result;
}
