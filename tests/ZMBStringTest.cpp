/*
 * Checks the conversion between UTF-16 and UTF-8 against tables of literal units and bytes. Going
 * to UTF-8, a ZMBString is built from a ZUString and read through its reference to a ZString;
 * coming back, from_mb turns a UTF-8 pointer into a ZUString. Valid text has to match exactly in
 * both directions, while unpaired surrogates and malformed bytes have to turn into U+FFFD. A
 * string without a block and an empty string are different results, so some tests look at the
 * pointer and not just at the text.
 */
#include "ZMBString.h"

#include "ZString.h"
#include "ZUString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A null pointer is mapped to empty text because a std::u16string may not be built from null. The
// two can't be told apart here, so has_block exists for that.
std::u16string text_of(const ZUString& s) {
  const char16_t* p = s;
  return p == nullptr ? std::u16string() : std::u16string(p);
}

std::string bytes_of(const ZString& s) {
  const char* p = s;
  return p == nullptr ? std::string() : std::string(p);
}

bool has_block(const ZString& s) { return static_cast<const char*>(s) != nullptr; }
bool has_block(const ZUString& s) { return static_cast<const char16_t*>(s) != nullptr; }

}  // namespace

TEST(ZMBStringTest, ValidTextConvertsExactlyBothWays) {
  struct Case {
    const char* label;
    const char16_t* wide;
    const char* utf8;
  };
  // The pair D83D DE00 stands for U+1F600, which takes the four bytes F0 9F 98 80. Its literal is
  // split before the last b because a hex escape swallows every hex digit after it, and b is one.
  const Case k_cases[] = {
      {"ASCII", u"C:\\photos\\IMG_5952.CR2", "C:\\photos\\IMG_5952.CR2"},
      {"two-byte among ASCII", u"C:\\B\u00C4r\\a.cr2", "C:\\B\xC3\x84r\\a.cr2"},
      {"largest two-byte", u"\u07FF", "\xDF\xBF"},
      {"three-byte", u"\u20AC", "\xE2\x82\xAC"},
      {"last unit below the surrogates", u"\uD7FF", "\xED\x9F\xBF"},
      {"first unit above the surrogates", u"\uE000", "\xEE\x80\x80"},
      {"largest BMP unit", u"\uFFFF", "\xEF\xBF\xBF"},
      {"surrogate pair", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
      {"first supplementary", u"\U00010000", "\xF0\x90\x80\x80"},
      {"last code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"the replacement character itself", u"\uFFFD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    const ZMBString mb{ZUString(c.wide)};
    const ZString& narrow = mb;
    EXPECT_EQ(bytes_of(narrow), c.utf8);
    // The length is in UTF-8 bytes: the surrogate pair case has four UTF-16 units but six bytes.
    EXPECT_EQ(narrow.inq_length(), static_cast<int>(std::string(c.utf8).size()));
    EXPECT_EQ(text_of(from_mb(c.utf8)), c.wide);
  }
}

TEST(ZMBStringTest, EmptyFormsSurviveTheConversion) {
  const ZMBString from_none{ZUString()};
  EXPECT_FALSE(has_block(static_cast<const ZString&>(from_none)));
  const ZMBString from_empty{ZUString(u"")};
  EXPECT_TRUE(has_block(static_cast<const ZString&>(from_empty)));
  EXPECT_EQ(static_cast<const ZString&>(from_empty).inq_length(), 0);

  EXPECT_FALSE(has_block(from_mb(nullptr)));
  ZUString empty = from_mb("");
  EXPECT_TRUE(has_block(empty));
  EXPECT_EQ(empty.inq_length(), 0);
}

TEST(ZMBStringTest, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* label;
    const char16_t* wide;
    const char* utf8;
  };
  const Case k_cases[] = {
      {"high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"high surrogate before ASCII", u"\xD83Dx", "\xEF\xBF\xBDx"},
      {"lone low surrogate", u"\xDE00x", "\xEF\xBF\xBDx"},
      {"pair in the wrong order", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two highs then a low", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    const ZMBString mb{ZUString(c.wide)};
    EXPECT_EQ(bytes_of(mb), c.utf8);
  }
}

TEST(ZMBStringTest, MalformedUtf8BecomesOneReplacementPerBadPart) {
  struct Case {
    const char* label;
    const char* utf8;
    const char16_t* wide;
  };
  // A sequence cut short counts as one bad part, so F0 9F 98 before z gives one U+FFFD. A byte
  // that can't follow its lead ends the part at once: after E0 the byte 80 is not allowed, so E0,
  // 80 and AF are replaced separately.
  const Case k_cases[] = {
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"two stray continuation bytes", "\x80\xBF", u"\uFFFD\uFFFD"},
      {"truncated at the end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ASCII", "\xE2\x82z", u"\uFFFDz"},
      {"truncated four-byte", "\xF0\x9F\x98z", u"\uFFFDz"},
      {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"no lead byte F5", "\xF5\x80", u"\uFFFD\uFFFD"},
      {"byte FF", "a\xFF" "b", u"a\uFFFDb"},
      {"lead byte then another lead", "\xC3\xC3\x84", u"\uFFFD\u00C4"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(text_of(from_mb(c.utf8)), c.wide);
  }
}

TEST(ZMBStringTest, TruncatedSequenceNeverReadsPastTheTerminator) {
  // The bytes after the terminator would complete the sequence if they were read.
  const char k_cut[] = {'\xE2', '\x82', 0, '\xAC', 0};
  EXPECT_EQ(text_of(from_mb(k_cut)), u"\uFFFD");
  // On the heap with nothing after the terminator, so the sanitized build catches any
  // read beyond it.
  const char* const k_tails[] = {"\xC3", "\xE2", "\xE2\x82", "\xF0", "\xF0\x9F", "\xF0\x9F\x98"};
  for (const char* tail : k_tails) {
    std::string t(tail);
    char* exact = new char[t.size() + 1];
    t.copy(exact, t.size());
    // std::string::copy writes no terminator, so it is added by hand as the last byte of the
    // block.
    exact[t.size()] = 0;
    EXPECT_EQ(text_of(from_mb(exact)), u"\uFFFD") << t.size();
    delete[] exact;
  }
  char16_t* high_last = new char16_t[2]{0xD83D, 0};
  const ZMBString mb{ZUString(high_last)};
  EXPECT_EQ(bytes_of(mb), "\xEF\xBF\xBD");
  delete[] high_last;
}

TEST(ZMBStringTest, HeldStringCopiesOutIndependently) {
  const ZMBString mb{ZUString(u"\u00C4")};
  ZString copy = mb;  // what the converter and the write stream do with it
  EXPECT_EQ(bytes_of(copy), "\xC3\x84");
  copy += "x";
  EXPECT_EQ(bytes_of(copy), "\xC3\x84x");
  EXPECT_EQ(bytes_of(mb), "\xC3\x84");
  EXPECT_EQ(static_cast<const ZString&>(mb).inq_length(), 2);
}
