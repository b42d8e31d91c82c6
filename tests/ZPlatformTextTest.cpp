#include "platform/ZPlatformText.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

// The contract the string conversions rely on: with no destination, the size needed
// including the terminator; with one, the count written including the terminator, or
// 0 when it is too small, the source is null or a size is negative.

TEST(ZPlatformTextTest, Utf8SizesIncludeTheTerminator) {
  const char16_t* text = u"a\u00C4\u20AC\U0001F600";  // 1 + 2 + 3 + 4 bytes
  EXPECT_EQ(zplatform::utf16_to_utf8(text, nullptr, 0), 11);
  EXPECT_EQ(zplatform::utf16_to_utf8(text, nullptr, 100), 11);
  char buffer[16];
  EXPECT_EQ(zplatform::utf16_to_utf8(text, buffer, 0), 11);  // size 0 only asks
  EXPECT_EQ(zplatform::utf16_to_utf8(u"", nullptr, 0), 1);
  EXPECT_EQ(zplatform::utf16_to_utf8(nullptr, nullptr, 0), 0);
  EXPECT_EQ(zplatform::utf16_to_utf8(nullptr, buffer, 16), 0);
  EXPECT_EQ(zplatform::utf16_to_utf8(text, buffer, -1), 0);

  struct Case {
    const char* label;
    int size;
    int expected;
  };
  const Case k_cases[] = {
      {"exact", 11, 11}, {"roomy", 16, 11}, {"one short", 10, 0}, {"cuts a sequence", 5, 0},
      {"room for the terminator only", 1, 0}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    char out[16];
    for (char& b : out) b = '#';
    EXPECT_EQ(zplatform::utf16_to_utf8(text, out, c.size), c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(std::string(out), "a\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80");
    } else {
      EXPECT_EQ(out[0], 0);  // no partial text is left behind
    }
    for (int i = c.size; i < 16; ++i) EXPECT_EQ(out[i], '#') << "written past the size";
  }
}

TEST(ZPlatformTextTest, Utf16SizesIncludeTheTerminator) {
  const char* text = "a\xC3\x84\xF0\x9F\x98\x80";  // 1 + 1 + 2 units
  EXPECT_EQ(zplatform::utf8_to_utf16(text, nullptr, 0), 5);
  EXPECT_EQ(zplatform::utf8_to_utf16("", nullptr, 0), 1);
  EXPECT_EQ(zplatform::utf8_to_utf16(nullptr, nullptr, 0), 0);
  char16_t buffer[8];
  EXPECT_EQ(zplatform::utf8_to_utf16(nullptr, buffer, 8), 0);
  EXPECT_EQ(zplatform::utf8_to_utf16(text, buffer, -3), 0);
  EXPECT_EQ(zplatform::utf8_to_utf16("\xFF\x80", nullptr, 0), 3);  // replacements counted

  struct Case {
    const char* label;
    int size;
    int expected;
  };
  const Case k_cases[] = {{"exact", 5, 5}, {"roomy", 8, 5}, {"one short", 4, 0},
                          {"splits the pair", 3, 0}, {"terminator only", 1, 0}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    char16_t out[8];
    for (char16_t& u : out) u = u'#';
    EXPECT_EQ(zplatform::utf8_to_utf16(text, out, c.size), c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(std::u16string(out), u"a\u00C4\U0001F600");
    } else {
      EXPECT_EQ(out[0], 0);
    }
    for (int i = c.size; i < 8; ++i) EXPECT_EQ(out[i], u'#') << "written past the size";
  }
}

TEST(ZPlatformTextTest, ClassificationFollowsTheDefaultLocale) {
  struct Case {
    const char* label;
    char16_t c;
    bool space;
    char16_t upper;
    char16_t lower;
  };
  const Case k_cases[] = {
      {"blank", u' ', true, u' ', u' '},        {"tab", u'\t', true, u'\t', u'\t'},
      {"line feed", u'\n', true, u'\n', u'\n'}, {"letter", u'q', false, u'Q', u'q'},
      {"capital", u'Q', false, u'Q', u'q'},     {"digit", u'7', false, u'7', u'7'},
      {"e acute", u'\u00E9', false, u'\u00E9', u'\u00E9'},
      {"surrogate", u'\xD800', false, u'\xD800', u'\xD800'},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(zplatform::is_wspace(c.c), c.space);
    EXPECT_EQ(zplatform::to_wupper(c.c), c.upper);
    EXPECT_EQ(zplatform::to_wlower(c.c), c.lower);
    if (c.c < 0x80) {
      char b = static_cast<char>(c.c);
      EXPECT_EQ(zplatform::is_space(b), c.space);
      EXPECT_EQ(zplatform::to_upper(b), static_cast<char>(c.upper));
      EXPECT_EQ(zplatform::to_lower(b), static_cast<char>(c.lower));
    }
  }
  // Bytes are taken as unsigned: no negative index reaches the C library.
  EXPECT_FALSE(zplatform::is_space('\xE9'));
  EXPECT_EQ(zplatform::to_upper('\xE9'), '\xE9');
}

TEST(ZPlatformTextTest, CaseInsensitiveComparisonsFoldAsciiLetters) {
  struct Case {
    const char* label;
    const char* a;
    const char* b;
    int sign;
  };
  const Case k_cases[] = {
      {"folded equal", ".CR2", ".cr2", 0}, {"less", "abc", "ABD", -1},
      {"prefix first", "ab", "ABC", -1},   {"unsigned bytes", "\xE9", "z", 1},
      {"null is empty", nullptr, "", 0},   {"null before text", nullptr, "a", -1},
      {"underscore after capitals fold", "_", "A", -1},  // 'a' is 0x61, '_' is 0x5F
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    int r = zplatform::compare_no_case(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    std::u16string wa, wb;
    for (const char* p = c.a; p != nullptr && *p != 0; ++p) wa += static_cast<unsigned char>(*p);
    for (const char* p = c.b; p != nullptr && *p != 0; ++p) wb += static_cast<unsigned char>(*p);
    int w = zplatform::wcompare_no_case(c.a == nullptr ? nullptr : wa.c_str(), wb.c_str());
    EXPECT_EQ((w > 0) - (w < 0), c.sign);
  }
}
