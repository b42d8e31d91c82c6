#include "platform/ZPlatformText.h"
#include "ZUtf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

// The contract the string conversions rely on: with no destination, the size needed
// including the terminator; with one, the count written including the terminator, or
// 0 when it is too small, the source is null or a size is negative.

TEST(ZPlatformTextTest, Utf8SizesIncludeTheTerminator) {
  // Five UTF-16 units before the terminator, as the last character is a surrogate pair; it becomes
  // a single 4-byte sequence. With the terminator the UTF-8 takes 11 bytes.
  const char16_t* text = u"a\u00C4\u20AC\U0001F600";  // 1 + 2 + 3 + 4 bytes
  EXPECT_EQ(zutf::utf16_to_utf8(text, nullptr, 0), 11);
  // Without a destination the size passed has no influence on the answer.
  EXPECT_EQ(zutf::utf16_to_utf8(text, nullptr, 100), 11);
  char buffer[16];
  EXPECT_EQ(zutf::utf16_to_utf8(text, buffer, 0), 11);  // size 0 only asks
  EXPECT_EQ(zutf::utf16_to_utf8(u"", nullptr, 0), 1);
  EXPECT_EQ(zutf::utf16_to_utf8(nullptr, nullptr, 0), 0);
  EXPECT_EQ(zutf::utf16_to_utf8(nullptr, buffer, 16), 0);
  EXPECT_EQ(zutf::utf16_to_utf8(text, buffer, -1), 0);

  struct Case {
    const char* label;
    int size;
    int expected;
  };
  // Size 5 ends inside the euro sign: the first two characters take 3 bytes and the third would
  // need bytes 4 to 6. Size 10 has room for the text but not for the terminator.
  const Case k_cases[] = {
      {"exact", 11, 11}, {"roomy", 16, 11}, {"one short", 10, 0}, {"cuts a sequence", 5, 0},
      {"room for the terminator only", 1, 0}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    char out[16];
    // A known filler lets the last loop detect any write at or after the size passed.
    for (char& b : out) b = '#';
    EXPECT_EQ(zutf::utf16_to_utf8(text, out, c.size), c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(std::string(out), "a\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80");
    } else {
      EXPECT_EQ(out[0], 0);  // no partial text is left behind
    }
    // Checking starts at the size, not at the count, because the contents between the terminator
    // and the size are left open here.
    for (int i = c.size; i < 16; ++i) EXPECT_EQ(out[i], '#') << "written past the size";
  }
}

TEST(ZPlatformTextTest, Utf16SizesIncludeTheTerminator) {
  const char* text = "a\xC3\x84\xF0\x9F\x98\x80";  // 1 + 1 + 2 units
  EXPECT_EQ(zutf::utf8_to_utf16(text, nullptr, 0), 5);
  EXPECT_EQ(zutf::utf8_to_utf16("", nullptr, 0), 1);
  EXPECT_EQ(zutf::utf8_to_utf16(nullptr, nullptr, 0), 0);
  char16_t buffer[8];
  EXPECT_EQ(zutf::utf8_to_utf16(nullptr, buffer, 8), 0);
  EXPECT_EQ(zutf::utf8_to_utf16(text, buffer, -3), 0);
  // Neither byte can start or continue a sequence here, so each becomes one U+FFFD: 2 units and
  // the terminator.
  EXPECT_EQ(zutf::utf8_to_utf16("\xFF\x80", nullptr, 0), 3);  // replacements counted

  struct Case {
    const char* label;
    int size;
    int expected;
  };
  // Size 3 has room for the first two characters and only half of the surrogate pair. The result
  // must be 0 and an empty text, not a lone high surrogate.
  const Case k_cases[] = {{"exact", 5, 5}, {"roomy", 8, 5}, {"one short", 4, 0},
                          {"splits the pair", 3, 0}, {"terminator only", 1, 0}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    char16_t out[8];
    for (char16_t& u : out) u = u'#';
    EXPECT_EQ(zutf::utf8_to_utf16(text, out, c.size), c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(std::u16string(out), u"a\u00C4\U0001F600");
    } else {
      EXPECT_EQ(out[0], 0);
    }
    for (int i = c.size; i < 8; ++i) EXPECT_EQ(out[i], u'#') << "written past the size";
  }
}

// Every boundary of the well-formed ranges, and each sequence cut off by its end: the
// bytes past end are valid continuations, so a length that read them would show.
TEST(ZPlatformTextTest, Utf8SequenceLengthTakesOnlyWellFormedSequences) {
  struct Case {
    const char* bytes;
    int size;       // the bytes before end
    int expected;
  } cases[] = {
      {"a", 1, 1},            {"\0", 1, 1},            {"\x7F", 1, 1},
      {"\x80", 1, 0},         {"\xBF", 1, 0},          {"\xC0\x80", 2, 0},
      {"\xC1\xBF", 2, 0},     {"\xC2\x80", 2, 2},      {"\xDF\xBF", 2, 2},
      {"\xC2\x7F", 2, 0},     {"\xC2\xC0", 2, 0},      {"\xC2\x80", 1, 0},
      {"\xE0\x9F\x80", 3, 0}, {"\xE0\xA0\x80", 3, 3},  {"\xED\x9F\xBF", 3, 3},
      {"\xED\xA0\x80", 3, 0}, {"\xEF\xBF\xBF", 3, 3},  {"\xE1\x80\x7F", 3, 0},
      {"\xE1\x80\x80", 2, 0}, {"\xF0\x8F\x80\x80", 4, 0}, {"\xF0\x90\x80\x80", 4, 4},
      {"\xF4\x8F\xBF\xBF", 4, 4}, {"\xF4\x90\x80\x80", 4, 0}, {"\xF1\x80\x80\xC0", 4, 0},
      {"\xF1\x80\x80\x80", 3, 0}, {"\xF5\x80\x80\x80", 4, 0}, {"\xFF", 1, 0},
  };
  for (const Case& c : cases) {
    std::vector<char> text(c.bytes, c.bytes + c.size);
    // A copy that ends where end is, so that ASan sees any read past it.
    EXPECT_EQ(zutf::utf8_sequence_length(text.data(), text.data() + text.size()), c.expected)
        << "case of " << c.size << " bytes starting " << std::hex
        << unsigned(static_cast<unsigned char>(c.bytes[0]));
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
  // In the default "C" locale, case mapping covers the ASCII letters alone, so the accented letter
  // and the surrogate must come back unchanged.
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
    // The byte versions get the same expectations, but only where one byte holds the whole
    // character.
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
  // In the unsigned case 0xE9 is 233 and sorts after 'z' at 122; taken as a signed char it would
  // be -23 and sort before.
  const Case k_cases[] = {
      {"folded equal", ".CR2", ".cr2", 0}, {"less", "abc", "ABD", -1},
      {"prefix first", "ab", "ABC", -1},   {"unsigned bytes", "\xE9", "z", 1},
      {"null is empty", nullptr, "", 0},   {"null before text", nullptr, "a", -1},
      {"underscore after capitals fold", "_", "A", -1},  // 'a' is 0x61, '_' is 0x5F
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    int r = zplatform::compare_no_case(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only its sign is compared and not its size.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    std::u16string wa, wb;
    // Going through unsigned char widens 0xE9 to U+00E9; a signed char would give 0xFFE9. A null
    // pointer yields an empty string here.
    for (const char* p = c.a; p != nullptr && *p != 0; ++p) wa += static_cast<unsigned char>(*p);
    for (const char* p = c.b; p != nullptr && *p != 0; ++p) wb += static_cast<unsigned char>(*p);
    // A null first argument is passed on as null, so the wide comparison meets it too. The table
    // has no null second argument.
    int w = zplatform::wcompare_no_case(c.a == nullptr ? nullptr : wa.c_str(), wb.c_str());
    EXPECT_EQ((w > 0) - (w < 0), c.sign);
  }
}

namespace {

// A copy in a block of exactly its size, terminator included, so that the sanitized
// build catches any read past the terminator.
template <typename Unit>
std::unique_ptr<Unit[]> exact_copy(const std::basic_string<Unit>& text) {
  std::unique_ptr<Unit[]> copy(new Unit[text.size() + 1]);
  std::copy(text.begin(), text.end(), copy.get());
  copy[text.size()] = 0;
  return copy;
}

}  // namespace

// ASCII runs are passed over in bulk; whatever follows a run of any length, and
// whatever runs up to the end of the destination, must convert as unit by unit.
TEST(ZPlatformTextTest, TextAfterAsciiRunsOfEveryLengthConvertsTheSame) {
  struct Case {
    const char* label;
    std::string utf8;
    std::u16string utf16;  // what the UTF-8 gives
  };
  // A broken sequence gives one U+FFFD for each longest valid beginning: E2 82 could still become
  // a character and counts once, whereas C0 can start nothing, so C0 AF counts twice. The literals
  // split before "b" and "c" keep those letters from being read as further hex digits.
  const Case cases[] = {
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
      {"a lone continuation byte", "\x80" "b", u"\uFFFDb"},
      {"an overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a three-byte form cut by ASCII", "\xE2\x82" "c", u"\uFFFDc"},
      {"F5 and FF", "\xF5\xFF", u"\uFFFD\uFFFD"},
      {"a DEL between letters", "\x7F\xC3\xA9\x7F", u"\x7F\u00E9\x7F"},
  };
  const std::string letters = "abcdefghij";
  for (const Case& c : cases) {
    // Lengths 0 to 10 move the sequence through different offsets, so that the change from bulk to
    // single steps happens at different places.
    for (size_t k = 0; k <= letters.size(); ++k) {
      for (bool at_end : {false, true}) {
        SCOPED_TRACE(std::string(c.label) + ", after " + std::to_string(k) + " letters" +
                     (at_end ? ", at the end" : ", before more"));
        const std::string prefix = letters.substr(0, k);
        const std::string suffix = at_end ? "" : "xyz12";
        const std::string in = prefix + c.utf8 + suffix;
        // Copying the bytes one by one is a correct widening here, because prefix and suffix are
        // pure ASCII.
        const std::u16string want =
            std::u16string(prefix.begin(), prefix.end()) + c.utf16 +
            std::u16string(suffix.begin(), suffix.end());
        const int need = static_cast<int>(want.size()) + 1;

        std::unique_ptr<char[]> src = exact_copy(in);
        EXPECT_EQ(zutf::utf8_to_utf16(src.get(), nullptr, 0), need);
        // Four units beyond the needed size serve as a guard zone.
        std::vector<char16_t> out(static_cast<size_t>(need) + 4, u'#');
        EXPECT_EQ(zutf::utf8_to_utf16(src.get(), out.data(), need), need);
        EXPECT_EQ(std::u16string(out.data()), want);
        for (size_t i = static_cast<size_t>(need); i < out.size(); ++i) EXPECT_EQ(out[i], u'#');
        std::fill(out.begin(), out.end(), u'#');
        // One unit short must fail as a whole. The guard check then starts one unit earlier, at
        // need - 1, since that was the size passed.
        EXPECT_EQ(zutf::utf8_to_utf16(src.get(), out.data(), need - 1), 0);
        EXPECT_EQ(out[0], 0);
        for (size_t i = static_cast<size_t>(need) - 1; i < out.size(); ++i) EXPECT_EQ(out[i], u'#');

        // And back: the replacements and letters give the same UTF-8 as converting the
        // expected text unit by unit.
        std::unique_ptr<char16_t[]> wide = exact_copy(want);
        // For malformed input this is not the original UTF-8: each U+FFFD is now written as the
        // three bytes EF BF BD.
        int bytes = zutf::utf16_to_utf8(wide.get(), nullptr, 0);
        std::vector<char> back(static_cast<size_t>(bytes) + 4, '#');
        // Has to stop the test on failure, because the next conversion reads this buffer as
        // terminated text.
        ASSERT_EQ(zutf::utf16_to_utf8(wide.get(), back.data(), bytes), bytes);
        // The byte count is a sufficient size, as no UTF-8 byte yields more than one UTF-16 unit.
        // The call must still return the count written, not this larger size.
        std::u16string again(static_cast<size_t>(bytes), u'#');
        EXPECT_EQ(zutf::utf8_to_utf16(back.data(), &again[0], bytes), need);
        EXPECT_EQ(std::u16string(again.c_str()), want);
        EXPECT_EQ(zutf::utf16_to_utf8(wide.get(), back.data(), bytes - 1), 0);
        EXPECT_EQ(back[0], 0);
      }
    }
  }
  // Unpaired surrogates after runs, also as the last unit before the terminator.
  for (size_t k = 0; k <= letters.size(); ++k) {
    SCOPED_TRACE("surrogates after " + std::to_string(k) + " letters");
    const std::u16string prefix(letters.begin(), letters.begin() + static_cast<long>(k));
    // The low surrogate has no high one before it, and the high one is followed by the terminator.
    // Looking for its partner must not carry the converter past the end of the block.
    std::unique_ptr<char16_t[]> lone = exact_copy(prefix + u"\xDC00x\xD800");
    // Each lone surrogate becomes 3 bytes, so with k letters the text has k + 7 bytes, and k + 8
    // with the terminator.
    const std::string want = letters.substr(0, k) + "\xEF\xBF\xBDx\xEF\xBF\xBD";
    int bytes = zutf::utf16_to_utf8(lone.get(), nullptr, 0);
    EXPECT_EQ(bytes, static_cast<int>(want.size()) + 1);
    std::vector<char> out(want.size() + 1);
    EXPECT_EQ(zutf::utf16_to_utf8(lone.get(), out.data(), bytes), bytes);
    EXPECT_EQ(std::string(out.data()), want);
  }
}
