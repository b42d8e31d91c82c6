// UTF-8 to UTF-16 (from_mb) and back (ZMBString), and the platform conversions under
// them. Valid UTF-8 must come back byte for byte; any other byte string must decode as
// a careful decoder does it (one U+FFFD per maximal bad subpart, nothing read past the
// terminator), and any UTF-16 text, unpaired surrogates included, must encode to valid
// UTF-8 (each unpaired surrogate a U+FFFD). The platform calls must keep their
// sizes-and-terminator contract: a size query that matches the conversion, and a
// destination one unit too small refused without a byte written past it.
//
// Input: the bytes as UTF-8 text up to the first zero byte, and the same bytes as
// little-endian UTF-16 units up to the first zero unit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ZFuzzSupport.h"
#include "ZMBString.h"
#include "ZString.h"
#include "ZUString.h"
#include "ZUtf.h"

namespace {

void append_code_point(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// The decoder of the WHATWG Encoding Standard, which replaces each maximal subpart of
// an ill-formed sequence by one U+FFFD.
std::u16string reference_decode(const std::string& bytes) {
  std::u16string out;
  uint32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        out += static_cast<char16_t>(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        out += u'\uFFFD';
      }
      continue;
    }
    if (b < lower || b > upper) {
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += u'\uFFFD';
      --i;  // the byte starts over
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_code_point(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) out += u'\uFFFD';
  return out;
}

// UTF-8 of UTF-16 units; an unpaired surrogate is U+FFFD.
std::string reference_encode(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string show_bytes(const std::string& bytes) {
  static const char k_hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += k_hex[b >> 4];
    out += k_hex[b & 15];
    out += ' ';
  }
  return out;
}

std::string narrow_of(const ZString& s) {
  const char* p = s;
  return p ? std::string(p) : std::string();
}

// Both platform conversions, on exact heap buffers so that a byte written past the
// size given lands outside the allocation.
void check_platform_utf8_to_utf16(const std::string& text, const std::u16string& expected) {
  int needed = zutf::utf8_to_utf16(text.c_str(), nullptr, 0);
  ZFUZZ_CHECK(needed == static_cast<int>(expected.size()) + 1,
              "utf8_to_utf16 size " << needed << " for " << show_bytes(text));
  std::unique_ptr<char16_t[]> exact(new char16_t[static_cast<size_t>(needed)]);
  ZFUZZ_CHECK(zutf::utf8_to_utf16(text.c_str(), exact.get(), needed) == needed &&
                  std::u16string(exact.get()) == expected && exact[needed - 1] == 0,
              "utf8_to_utf16 into its size for " << show_bytes(text));
  if (needed > 1) {
    std::unique_ptr<char16_t[]> small(new char16_t[static_cast<size_t>(needed - 1)]);
    ZFUZZ_CHECK(
        zutf::utf8_to_utf16(text.c_str(), small.get(), needed - 1) == 0 && small[0] == 0,
        "utf8_to_utf16 into a unit too few for " << show_bytes(text));
  }
}

void check_platform_utf16_to_utf8(const std::u16string& units, const std::string& expected) {
  int needed = zutf::utf16_to_utf8(units.c_str(), nullptr, 0);
  ZFUZZ_CHECK(needed == static_cast<int>(expected.size()) + 1,
              "utf16_to_utf8 size " << needed << " for '" << zfuzz_show(units) << "'");
  std::unique_ptr<char[]> exact(new char[static_cast<size_t>(needed)]);
  ZFUZZ_CHECK(zutf::utf16_to_utf8(units.c_str(), exact.get(), needed) == needed &&
                  std::string(exact.get()) == expected && exact[needed - 1] == 0,
              "utf16_to_utf8 into its size for '" << zfuzz_show(units) << "'");
  if (needed > 1) {
    std::unique_ptr<char[]> small(new char[static_cast<size_t>(needed - 1)]);
    ZFUZZ_CHECK(
        zutf::utf16_to_utf8(units.c_str(), small.get(), needed - 1) == 0 && small[0] == 0,
        "utf16_to_utf8 into a byte too few for '" << zfuzz_show(units) << "'");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ztest::ZRecordedReports& reports = zfuzz_reports();

  // UTF-8 (or anything) in, UTF-16 out, and back.
  const std::string text = zfuzz_narrow_text(data, size);
  const std::u16string decoded = reference_decode(text);
  const ZUString wide = from_mb(text.c_str());
  ZFUZZ_CHECK(static_cast<const char16_t*>(wide) != nullptr, "from_mb gave no block");
  ZFUZZ_CHECK(zfuzz_units(wide) == decoded,
              "from_mb of " << show_bytes(text) << " gave '" << zfuzz_show(zfuzz_units(wide))
                            << "', expected '" << zfuzz_show(decoded) << "'");
  const std::string encoded = reference_encode(decoded);
  const ZString back = ZMBString(wide);
  ZFUZZ_CHECK(static_cast<const char*>(back) != nullptr, "ZMBString of a block gave none");
  ZFUZZ_CHECK(narrow_of(back) == encoded, "ZMBString of from_mb of "
                                              << show_bytes(text) << " gave "
                                              << show_bytes(narrow_of(back)));
  // A valid text is one that the decoder took without a replacement of its own.
  if (encoded == text) ZFUZZ_CHECK(narrow_of(back) == text, "round trip of valid UTF-8");
  check_platform_utf8_to_utf16(text, decoded);

  // Any UTF-16 in, valid UTF-8 out, and back.
  const std::u16string units = zfuzz_wide_text(data, size, true);
  const std::string units_utf8 = reference_encode(units);
  const ZString narrow = ZMBString(ZUString(units.c_str()));
  ZFUZZ_CHECK(narrow_of(narrow) == units_utf8,
              "ZMBString of '" << zfuzz_show(units) << "' gave " << show_bytes(narrow_of(narrow)));
  const std::u16string sanitized = reference_decode(units_utf8);
  ZFUZZ_CHECK(zfuzz_units(from_mb(narrow)) == sanitized,
              "from_mb of ZMBString of '" << zfuzz_show(units) << "'");
  check_platform_utf16_to_utf8(units, units_utf8);

  // The empty forms keep their kind.
  const ZString from_none = ZMBString(ZUString());
  ZFUZZ_CHECK(static_cast<const char*>(from_none) == nullptr &&
                  static_cast<const char16_t*>(from_mb(nullptr)) == nullptr,
              "no block gave a block");

  ZFUZZ_CHECK(reports.inq_count() == 0,
              "the library reported " << zfuzz_show(zfuzz_units(reports.m_reports.back())));
  return 0;
}
