/*
 * Checks a string class whose whole state is one pointer to zero-terminated 16-bit units, and so
 * must tell two empty forms apart: no block (a null pointer) and an empty block. Most tests run a
 * table of cases, name the current one with SCOPED_TRACE, and check both the text and whether a
 * block exists, because the two empty forms compare equal. Where it matters they also compare the
 * pointer itself, to prove that a change worked in place, that a move handed the block over or
 * that a failed change left the string alone. The fixture catches the assertion reports of the
 * program, so tests can demand one report or none.
 */
#include "ZUString.h"

#include "ZFailingAllocation.h"
#include "ZRecordedReports.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <string>

using ztest::ZRecordedReports;
using ztest::ZFailingAllocation;

namespace {

// Turns a null pointer into empty text, since building a std::u16string from null is undefined.
// That hides the difference between the two empty forms, so tests that care about it call
// has_block as well.
std::u16string text_of(const ZUString& s) {
  const char16_t* p = s;
  return p == nullptr ? std::u16string() : std::u16string(p);
}

// The conversion to a pointer is the test: it gives null for a string without a block and a
// pointer to a terminator for an empty block.
bool has_block(const ZUString& s) { return static_cast<const char16_t*>(s) != nullptr; }

// A null with the type of wide text, so that overload resolution picks the const char16_t* form; a
// bare nullptr could match narrow text too.
const char16_t* const k_null_text = nullptr;

struct ZUStringTest : ::testing::Test {
  // Reports go to the fixture's own recorder, and TearDown must take it out again: gtest calls
  // TearDown before it destroys the fixture, so the global output does not keep a pointer to a
  // dead member.
  void SetUp() override { set_program_error_output(&m_reports); }
  void TearDown() override { set_program_error_output(nullptr); }
  ZRecordedReports m_reports;
};

}  // namespace

// One pointer leaves no room for a stored length, a capacity or a virtual table. Adding a field or
// a virtual function to ZUString stops the build here.
static_assert(sizeof(ZUString) == sizeof(char16_t*), "a host hands strings over by layout");

// The form depends on the constructor: a null wide pointer, a count of 0 or an empty window gives
// no block, while an empty text taken whole, a repeat of zero copies and narrow text, even null,
// give an empty block.
TEST_F(ZUStringTest, EmptyFormsDifferOnlyInThePointerTheyHandOut) {
  struct Case {
    const char* label;
    ZUString value;
    // Whether the pointer handed out must be non-null.
    bool block;
  };
  const Case k_cases[] = {
      {"default", ZUString(), false},
      {"null text", ZUString(k_null_text), false},
      {"nullptr", ZUString(nullptr), false},
      {"empty text, count 0", ZUString(u"", 0), false},
      {"text, count 0", ZUString(u"abc", 0), false},
      {"null text, count 5", ZUString(k_null_text, 5), false},
      {"empty window", ZUString(u"abc", 1, 0), false},
      {"empty text", ZUString(u""), true},
      {"empty text, count -1", ZUString(u"", -1), true},
      {"zero copies", ZUString(0, u'x'), true},
      {"null narrow text", ZUString(static_cast<const char*>(nullptr)), true},
      {"empty narrow text", ZUString(""), true},
      {"the constant", ZUString::empty, true},
  };
  for (const Case& a : k_cases) {
    SCOPED_TRACE(a.label);
    EXPECT_EQ(has_block(a.value), a.block);
    EXPECT_EQ(a.value.inq_length(), 0);
    EXPECT_EQ(a.value.inq_char(0), 0);
    EXPECT_TRUE(a.value == k_null_text);
    EXPECT_TRUE(a.value == u"");
    // Pairs each form with each other one, in both orders and with itself, so a comparison that
    // looked at the pointer before the text would fail here.
    for (const Case& b : k_cases) {
      EXPECT_EQ(a.value.compare(b.value), 0) << b.label;
      EXPECT_TRUE(a.value.equals_no_case(b.value)) << b.label;
    }
  }
}

// Copying the constant must give a block of its own, not share the constant's: a change to the
// copy would otherwise reach it.
TEST_F(ZUStringTest, EmptyConstantHasABlockBeforeAnyoneAsks) {
  EXPECT_TRUE(has_block(ZUString::empty));
  EXPECT_EQ(ZUString::empty.inq_length(), 0);
  ZUString copy(ZUString::empty);
  EXPECT_TRUE(has_block(copy));
  EXPECT_NE(static_cast<const char16_t*>(copy), static_cast<const char16_t*>(ZUString::empty));
}

TEST_F(ZUStringTest, CopyInTakesAtMostCountUnitsAndStopsAtTheTerminator) {
  // A count of 5 spans a, b, the zero, c and d, yet the copy must end at the zero and hold "ab".
  const char16_t k_embedded_zero[] = {u'a', u'b', 0, u'c', u'd', 0};
  struct Case {
    const char* label;
    const char16_t* text;
    int n;
    const char16_t* expected;
  };
  const Case k_cases[] = {
      {"shorter count", u"abcdef", 3, u"abc"},
      {"count beyond the text", u"ab", 10, u"ab"},
      {"zero inside the count", k_embedded_zero, 5, u"ab"},
      {"negative count takes all", u"abcdef", -1, u"abcdef"},
      {"any negative count takes all", u"abcdef", -7, u"abcdef"},
      {"largest count", u"abc", INT_MAX, u"abc"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(text_of(ZUString(c.text, c.n)), c.expected);
    // The same count applied to a ZUString source. For the embedded zero the inner string already
    // holds just "ab", so this row then acts as a count beyond the text.
    EXPECT_EQ(text_of(ZUString(ZUString(c.text), c.n)), c.expected);
  }
}

// A negative start counts from the end, a negative count means up to the end, and the window is
// clipped to the text after it has been placed. With six units, start -8 lies at -2; four units
// from there cover -2 to 1, and clipping leaves 0 and 1, "ab".
TEST_F(ZUStringTest, WindowsFollowTheWindowRuleInEveryForm) {
  struct Case {
    const char* label;
    int start;
    int n;
    const char16_t* expected;  // null: empty without a block
  };
  // The extreme rows guard the arithmetic: 3 + INT_MAX does not fit an int. For INT_MIN with
  // INT_MAX the window ends at 6 + INT_MIN + INT_MAX = 5, so units 0 to 4 remain, "abcde".
  const Case k_cases[] = {
      {"inside", 1, 3, u"bcd"},
      {"clipped at the end", 4, 10, u"ef"},
      {"from the end, to the end", -2, -1, u"ef"},
      {"partly before the text", -8, 4, u"ab"},
      {"wholly before the text", -10, 3, nullptr},
      {"touching the text from before", -8, 2, nullptr},
      {"at the end", 6, 1, nullptr},
      {"past the end, to the end", 9, -1, nullptr},
      {"zero count", 2, 0, nullptr},
      {"whole text", 0, -1, u"abcdef"},
      {"far before, to the end", -100, -1, u"abcdef"},
      {"largest start", INT_MAX, 5, nullptr},
      {"largest count", 3, INT_MAX, u"def"},
      {"smallest start", INT_MIN, 3, nullptr},
      {"smallest start, to the end", INT_MIN, -1, u"abcdef"},
      {"smallest start, largest count", INT_MIN, INT_MAX, u"abcde"},
  };
  const ZUString source(u"abcdef");
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // The two constructors and inq_substring must agree on text and on form, so a change to the
    // window rule has to reach all three.
    const ZUString results[] = {ZUString(u"abcdef", c.start, c.n),
                                ZUString(source, c.start, c.n),
                                source.inq_substring(c.start, c.n)};
    for (const ZUString& r : results) {
      EXPECT_EQ(has_block(r), c.expected != nullptr);
      EXPECT_EQ(text_of(r), c.expected != nullptr ? c.expected : u"");
    }
  }
  // A window that selects nothing leaves no block, even when it asks for the whole of a source
  // that has an empty block.
  EXPECT_FALSE(has_block(ZUString(k_null_text, 0, -1)));
  EXPECT_FALSE(has_block(ZUString().inq_substring(0, -1)));
  EXPECT_FALSE(has_block(ZUString(u"").inq_substring(0, -1)));
}

TEST_F(ZUStringTest, NarrowTextWidensByteByByteAsUnsigned) {
  // The byte E9 must become 00E9. Widened through a signed char it would become FFE9.
  EXPECT_EQ(text_of(ZUString("a\xE9\xFF\x80")), u"a\u00E9\u00FF\u0080");
  ZUString s(u"x");
  s << "\xE9" << "" << static_cast<const char*>(nullptr);
  EXPECT_EQ(text_of(s), u"x\u00E9");
  // Appending narrow text creates a block even when the pointer is null and nothing is added, in
  // line with the narrow constructor.
  ZUString none;
  none << static_cast<const char*>(nullptr);
  EXPECT_TRUE(has_block(none));
}

// A count of zero or below gives an empty block, unlike the copying constructor, where 0 gives no
// block and a negative count takes everything.
TEST_F(ZUStringTest, RepeatedCharacterCountsFromZero) {
  struct Case {
    const char* label;
    int n;
    const char16_t* expected;
  };
  const Case k_cases[] = {{"three", 3, u"xxx"}, {"none", 0, u""}, {"negative", -5, u""}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZUString s(c.n, u'x');
    EXPECT_TRUE(has_block(s));
    EXPECT_EQ(text_of(s), c.expected);
  }
}

// The source may be the string itself or point into its block, so the new text must be taken
// before the old block is given up or overwritten.
TEST_F(ZUStringTest, AssignmentCopesWithItsOwnText) {
  ZUString s(u"abcdef");
  const ZUString& same = s;
  s = same;
  EXPECT_EQ(text_of(s), u"abcdef");
  s = static_cast<const char16_t*>(s);
  EXPECT_EQ(text_of(s), u"abcdef");
  // The source starts two units into the block that is being replaced: "abcdef" must turn into
  // "cdef".
  s = static_cast<const char16_t*>(s) + 2;  // a pointer into the own block
  EXPECT_EQ(text_of(s), u"cdef");

  // Assignment carries over the form as well as the text: a string without a block or a null
  // pointer leaves none, an empty block gives one, and clear() ends without one.
  ZUString target(u"old");
  target = ZUString();
  EXPECT_FALSE(has_block(target));
  target = ZUString(u"");
  EXPECT_TRUE(has_block(target));
  target = k_null_text;
  EXPECT_FALSE(has_block(target));
  target = u"new";
  target.clear();
  EXPECT_FALSE(has_block(target));
}

// Equal pointers prove that the units were handed over and not copied, by the move constructor and
// by move assignment onto a string that already had text.
TEST_F(ZUStringTest, MovingHandsTheBlockOver) {
  ZUString source(u"abc");
  const char16_t* block = source;
  ZUString moved(std::move(source));
  EXPECT_EQ(static_cast<const char16_t*>(moved), block);
  EXPECT_FALSE(has_block(source));  // the documented moved-from state
  ZUString target(u"x");
  target = std::move(moved);
  EXPECT_EQ(static_cast<const char16_t*>(target), block);
  EXPECT_EQ(text_of(target), u"abc");
}

// Index 3 is the terminator's own place; the others lie outside the block, so the length has to be
// checked before the read. A string without a block has nothing to read even at 0.
TEST_F(ZUStringTest, CharacterAccessIsZeroOutsideTheText) {
  const ZUString s(u"abc");
  const int k_indexes[] = {-1, 3, 4, 1000000, INT_MAX, INT_MIN};
  for (int i : k_indexes) EXPECT_EQ(s.inq_char(i), 0) << i;
  EXPECT_EQ(s.inq_char(0), u'a');
  EXPECT_EQ(s.inq_char(2), u'c');
  EXPECT_EQ(ZUString().inq_char(0), 0);
}

// Units compare as unsigned 16-bit values: FFFF comes after 'a', where a signed comparison would
// take it for -1 and put it first.
TEST_F(ZUStringTest, CompareOrdersByUnsignedUnitsWithEmptyFirst) {
  struct Case {
    const char* label;
    ZUString a;
    ZUString b;
    int expected;  // the sign
  };
  const Case k_cases[] = {
      {"non-empty against empty", ZUString(u"a"), ZUString(), 1},
      {"empty against non-empty", ZUString(u""), ZUString(u"a"), -1},
      {"last unit differs", ZUString(u"abc"), ZUString(u"abd"), -1},
      {"prefix first", ZUString(u"ab"), ZUString(u"abc"), -1},
      {"equal", ZUString(u"abc"), ZUString(u"abc"), 0},
      {"e acute after z", ZUString(u"\u00E9"), ZUString(u"z"), 1},
      {"high unit is not negative", ZUString(u"\uFFFF"), ZUString(u"a"), 1},
      {"case matters", ZUString(u"A"), ZUString(u"a"), -1},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    int r = c.a.compare(c.b);
    // Reduces the answer to -1, 0 or 1, because for two non-empty texts only the sign is relied
    // on.
    EXPECT_EQ((r > 0) - (r < 0), c.expected);
    EXPECT_EQ(c.a == c.b, c.expected == 0);
    EXPECT_EQ(c.a != c.b, c.expected != 0);
    EXPECT_EQ(c.a < c.b, c.expected < 0);
    EXPECT_EQ(c.a > c.b, c.expected > 0);
    // The raw pointer forms must give the same answer, also in the first row, where c.b has no
    // block and its pointer is null.
    EXPECT_EQ(c.a == static_cast<const char16_t*>(c.b), c.expected == 0);
    EXPECT_EQ(static_cast<const char16_t*>(c.a) == c.b, c.expected == 0);
  }
  // The empty cases answer exactly 1 and -1.
  EXPECT_EQ(ZUString(u"a").compare(ZUString()), 1);
  EXPECT_EQ(ZUString().compare(ZUString(u"a")), -1);
}

TEST_F(ZUStringTest, TextComparisonsCompareTextsNotPointers) {
  const ZUString s(u"abc");
  // A separate array with the same units, so a comparison of addresses would call the two
  // different.
  const char16_t other[] = u"abc";
  EXPECT_TRUE(s == other);
  EXPECT_FALSE(s != other);
  EXPECT_TRUE(other == s);
  EXPECT_FALSE(other != s);
  EXPECT_TRUE(s != u"abd");
  EXPECT_TRUE(u"abd" != s);
}

TEST_F(ZUStringTest, CompareNoCaseFoldsOnlyAsciiLettersInTheDefaultLocale) {
  struct Case {
    const char* label;
    const char16_t* a;
    const char16_t* b;
    bool equal;
  };
  const Case k_cases[] = {
      {"extension in capitals", u".CR2", u".cr2", true},
      {"mixed case", u"aBc", u"AbC", true},
      {"different letters", u".crw", u".cr2", false},
      {"accented letters do not fold", u"\u00C9", u"\u00E9", false},
      {"length differs", u"ab", u"AbC", false},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ZUString(c.a).equals_no_case(ZUString(c.b)), c.equal);
    EXPECT_EQ(ZUString(c.a).compare_no_case(ZUString(c.b)) == 0, c.equal);
  }
  // Folding decides the order here: by plain unit values 'a' (0x61) comes after 'B' (0x42).
  EXPECT_LT(ZUString(u"a").compare_no_case(ZUString(u"B")), 0);
  // Against an empty text the answer is exactly 1 or -1, as with compare.
  EXPECT_EQ(ZUString(u"a").compare_no_case(ZUString(u"")), 1);
  EXPECT_EQ(ZUString().compare_no_case(ZUString(u"A")), -1);
}

TEST_F(ZUStringTest, ConcatenationKeepsTheFormOfWhatItCopies) {
  struct Case {
    const char* label;
    ZUString left;
    ZUString right;
    // The result has a block as soon as either operand has one, even an empty one; only two
    // strings without a block give a sum without one.
    bool block;
    const char16_t* expected;
  };
  const Case k_cases[] = {
      {"no block + no block", ZUString(), ZUString(), false, u""},
      {"no block + empty block", ZUString(), ZUString(u""), true, u""},
      {"empty block + no block", ZUString(u""), ZUString(), true, u""},
      {"no block + text", ZUString(), ZUString(u"b"), true, u"b"},
      {"text + no block", ZUString(u"a"), ZUString(), true, u"a"},
      {"text + text", ZUString(u"ab"), ZUString(u"cd"), true, u"abcd"},
  };
  // The same pair goes through five routes: string + string, string + text, text + string, += and
  // <<. Where an operand has no block, the text routes pass a null pointer and must still keep the
  // form.
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZUString sum = c.left + c.right;
    EXPECT_EQ(has_block(sum), c.block);
    EXPECT_EQ(text_of(sum), c.expected);
    ZUString text_sum = c.left + static_cast<const char16_t*>(c.right);
    EXPECT_EQ(has_block(text_sum), c.block);
    EXPECT_EQ(text_of(text_sum), c.expected);
    ZUString free_sum = static_cast<const char16_t*>(c.left) + c.right;
    EXPECT_EQ(has_block(free_sum), c.block);
    EXPECT_EQ(text_of(free_sum), c.expected);
    ZUString appended = c.left;
    appended += c.right;
    EXPECT_EQ(has_block(appended), c.block);
    EXPECT_EQ(text_of(appended), c.expected);
    ZUString streamed = c.left;
    streamed << c.right;
    EXPECT_EQ(has_block(streamed), c.block);
    EXPECT_EQ(text_of(streamed), c.expected);
  }
}

// A zero unit cannot be stored as a character, since it would read as the terminator. It adds no
// length, but it still counts as a text with a block, so a string without one gains one.
TEST_F(ZUStringTest, CharacterAppendTreatsZeroAsEmptyText) {
  ZUString s(u"ab");
  EXPECT_EQ(text_of(s + u'c'), u"abc");
  s += u'c';
  EXPECT_EQ(text_of(s), u"abc");
  s += char16_t(0);
  EXPECT_EQ(text_of(s), u"abc");
  ZUString none;
  EXPECT_TRUE(has_block(none + char16_t(0)));  // the empty text has a block
  EXPECT_EQ(text_of(none + u'x'), u"x");
}

// Source and target are the same block, so growing the target must not free or overwrite units
// still to be read, nor follow a terminator that moves. The counted append takes three units of
// "abababab" and gives eleven in all.
TEST_F(ZUStringTest, AppendingItselfDoublesTheText) {
  ZUString s(u"ab");
  s += s;
  EXPECT_EQ(text_of(s), u"abab");
  s << s;
  EXPECT_EQ(text_of(s), u"abababab");
  s.append(s, 3);
  EXPECT_EQ(text_of(s), u"abababababa");
  ZUString t(u"xy");
  t += static_cast<const char16_t*>(t);
  EXPECT_EQ(text_of(t), u"xyxy");
}

// Unlike += with a string that has no block, append leaves a block even when it is given null and
// a count of 0. A negative count sets no limit, and a count past the end stops at the terminator.
TEST_F(ZUStringTest, AppendCountsAtMostNUnitsAndAlwaysLeavesABlock) {
  struct Case {
    const char* label;
    ZUString start;
    const char16_t* text;
    int n;
    const char16_t* expected;
  };
  const Case k_cases[] = {
      {"limited", ZUString(u"a"), u"bcd", 2, u"abc"},
      {"limit past the end", ZUString(u"a"), u"bc", 10, u"abc"},
      {"no limit", ZUString(u"a"), u"bcd", -1, u"abcd"},
      {"zero count", ZUString(u"a"), u"bcd", 0, u"a"},
      {"null text", ZUString(u"a"), nullptr, -1, u"a"},
      {"to no block, nothing", ZUString(), nullptr, 0, u""},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZUString s = c.start;
    s.append(c.text, c.n);
    EXPECT_TRUE(has_block(s));
    EXPECT_EQ(text_of(s), c.expected);
  }
}

TEST_F(ZUStringTest, IntegersAppendInPlainDecimal) {
  struct Case {
    int value;
    const char16_t* expected;
  };
  // INT_MIN is the row to keep: its magnitude does not fit an int, so negating it before writing
  // the digits would overflow.
  const Case k_cases[] = {{0, u"0"},          {7, u"7"},
                          {-7, u"-7"},        {1000, u"1000"},
                          {INT_MAX, u"2147483647"}, {INT_MIN, u"-2147483648"}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.value);
    ZUString s;
    s << c.value;
    EXPECT_EQ(text_of(s), c.expected);
  }
  ZUString chained;
  // Narrow text, a number, wide text and a string in one expression: each << has to return the
  // string for the next one to append to.
  chained << "line " << 96 << u" of " << ZUString(u"W") << ".";
  EXPECT_EQ(text_of(chained), u"line 96 of W.");
}

// These do not follow the window rule. A count that runs over gives the whole text, and negative
// counts act as zero. inq_mid(2, 5) on "abc" needs 7 units, more than 3, and so answers "abc",
// where inq_substring would clip to "c"; inq_mid(1, 2) ends exactly at 3 and gives "bc".
TEST_F(ZUStringTest, LeftRightAndMidTakeWholeTextsWhenTheyRunOver) {
  struct Case {
    const char* label;
    ZUString result;
    // A cut normally has a block, even when empty. The exceptions are inq_right and inq_mid
    // running over on a string without a block: they answer with the whole source, and so in its
    // form.
    bool block;
    const char16_t* expected;
  };
  const ZUString abc(u"abc");
  const ZUString none;
  const Case k_cases[] = {
      {"left within", abc.inq_left(2), true, u"ab"},
      {"left beyond", abc.inq_left(10), true, u"abc"},
      {"left zero", abc.inq_left(0), true, u""},
      {"left negative", abc.inq_left(-3), true, u""},
      {"left of no block", none.inq_left(2), true, u""},
      {"right within", abc.inq_right(2), true, u"bc"},
      {"right beyond", abc.inq_right(5), true, u"abc"},
      {"right zero", abc.inq_right(0), true, u""},
      {"right negative", abc.inq_right(-1), true, u""},
      {"right beyond on no block", none.inq_right(1), false, u""},
      {"right zero on no block", none.inq_right(0), true, u""},
      {"mid within", abc.inq_mid(1, 1), true, u"b"},
      {"mid running over is whole", abc.inq_mid(2, 5), true, u"abc"},
      {"mid to the end", abc.inq_mid(1, 2), true, u"bc"},
      {"mid zero count", abc.inq_mid(1, 0), true, u""},
      {"mid negative start", abc.inq_mid(-1, 2), true, u"ab"},
      {"mid negative count", abc.inq_mid(1, -2), true, u""},
      {"mid huge", abc.inq_mid(INT_MAX, INT_MAX), true, u"abc"},
      {"mid past the end on no block", none.inq_mid(1, 1), false, u""},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(has_block(c.result), c.block);
    EXPECT_EQ(text_of(c.result), c.expected);
  }
}

TEST_F(ZUStringTest, FindAnswersTheFirstPlaceAtOrAfterFrom) {
  // The backslashes stand at 2 and 6, the name starts at 7, and the length is 15.
  const ZUString path(u"C:\\dir\\name.cr2");
  struct Case {
    const char* label;
    int found;
    int expected;
  };
  // The calls run while the table is built, before the loop sets a trace. An empty search text is
  // found at the start position only while that lies inside the text: at 4 of 15 it is, at 15 it
  // is not. Null is not found at all.
  const Case k_cases[] = {
      {"backslash from 2", path.find(u'\\', 2), 2},
      {"backslash from 3", path.find(u'\\', 3), 6},
      {"backslash by default from 0", path.find(u'\\'), 2},
      {"negative from counts as 0", path.find(u'C', -5), 0},
      {"from at the end", path.find(u'2', path.inq_length()), -1},
      {"from far past the end", path.find(u'2', INT_MAX), -1},
      {"missing character", path.find(u'z', 0), -1},
      {"text", path.find(u"name", 0), 7},
      {"text from past its start", path.find(u"name", 8), -1},
      {"text running past the end", path.find(u"cr23", 0), -1},
      {"empty text at from", path.find(u"", 4), 4},
      {"empty text at the end", path.find(u"", path.inq_length()), -1},
      {"null text", path.find(k_null_text, 0), -1},
      {"text, negative from", path.find(u"C:", -1), 0},
      {"last dot", ZUString(u"a.b.c").find_last(u'.'), 3},
      {"last missing", ZUString(u"abc").find_last(u'.'), -1},
      {"character in no block", ZUString().find(u'a', 0), -1},
      {"text in no block", ZUString().find(u"", 0), -1},
      {"text in empty block", ZUString(u"").find(u"", 0), -1},
      {"last in no block", ZUString().find_last(u'a'), -1},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.found, c.expected);
  }
}

// The scan goes on behind each match and does not look at what it inserted: "aaa" with "aa"
// replaced by "b" gives "ba", and "aa" with "a" replaced by "aa" ends at four units.
TEST_F(ZUStringTest, ReplaceTakesOccurrencesLeftToRightWithoutOverlap) {
  struct Case {
    const char* label;
    ZUString text;
    const char16_t* search;
    const char16_t* replacement;
    // An empty result has no block. That holds even for an empty block in which nothing was found,
    // so replace can change the form without changing the text.
    bool block;
    const char16_t* expected;
  };
  const Case k_cases[] = {
      {"line ends doubled", ZUString(u"a\nb\n"), u"\n", u"\r\n", true, u"a\r\nb\r\n"},
      {"no overlap", ZUString(u"aaa"), u"aa", u"b", true, u"ba"},
      {"replacement not searched again", ZUString(u"aa"), u"a", u"aa", true, u"aaaa"},
      {"shrinks to nothing", ZUString(u"x"), u"x", u"", false, u""},
      {"all removed", ZUString(u"xyxy"), u"xy", u"", false, u""},
      {"removed in the middle", ZUString(u"axb"), u"x", u"", true, u"ab"},
      {"no occurrence", ZUString(u"abc"), u"z", u"y", true, u"abc"},
      {"search longer than text", ZUString(u"ab"), u"abc", u"y", true, u"ab"},
      {"no block", ZUString(), u"a", u"b", false, u""},
      {"empty block", ZUString(u""), u"a", u"b", false, u""},
      {"at both ends", ZUString(u"abca"), u"a", u"XY", true, u"XYbcXY"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZUString s = c.text;
    s.replace(ZUString(c.search), ZUString(c.replacement));
    EXPECT_EQ(has_block(s), c.block);
    EXPECT_EQ(text_of(s), c.expected);
  }
  // An ordinary replace, also on a string without a block, must not report anything.
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZUStringTest, ReplaceWithEmptySearchReportsAndChangesNothing) {
  const ZUString empty_forms[] = {ZUString(), ZUString(u"")};
  for (const ZUString& search : empty_forms) {
    // Forgets the report of the previous form, so that the count of 1 below belongs to this one.
    m_reports.clear();
    ZUString s(u"abc");
    const char16_t* block = s;
    s.replace(search, ZUString(u"x"));
    EXPECT_EQ(static_cast<const char16_t*>(s), block);
    EXPECT_EQ(text_of(s), u"abc");
    ASSERT_EQ(m_reports.inq_count(), 1);
    const std::string report = m_reports.inq_last();
    // The line number is left open, but the path and the asserted expression are matched as text:
    // renaming the source file or the variable search_len breaks this check.
    EXPECT_NE(report.find("(Assertion failure at line "), std::string::npos) << report;
    EXPECT_NE(report.find(" in 'base/ZUString.cpp', search_len > 0)."), std::string::npos)
        << report;
  }
}

TEST_F(ZUStringTest, FailedAllocationLeavesTheStringAsItWas) {
  struct Case {
    const char* label;
    void (*change)(ZUString&);
  };
  // Each change has to allocate at least once, so the operands are chosen to have a block or to
  // alter the text. The lambdas capture nothing, which lets them convert to plain function
  // pointers.
  const Case k_cases[] = {
      {"copy assignment", [](ZUString& s) { s = ZUString::empty; }},
      {"text assignment", [](ZUString& s) { s = u"other"; }},
      {"append string", [](ZUString& s) { s += ZUString::empty; }},
      {"append text", [](ZUString& s) { s += u"tail"; }},
      {"append character", [](ZUString& s) { s += u'!'; }},
      {"append counted", [](ZUString& s) { s.append(u"tail", 2); }},
      {"append narrow", [](ZUString& s) { s << "tail"; }},
      {"append number", [](ZUString& s) { s << 42; }},
      {"replace", [](ZUString& s) { s.replace(ZUString(u"b"), ZUString(u"xx")); }},
      {"add line feeds", [](ZUString& s) { s.add_cr(); }},
      {"remove returns", [](ZUString& s) { s.remove_cr(); }},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // Each allocation in turn is made to fail, those of the arguments included.
    bool any_threw = false;
    for (int nth = 1; nth <= 4; ++nth) {
      // Holds a "b", a return and a line feed, so that replace, add_cr and remove_cr all find
      // something to do.
      ZUString s(u"ab\r\ncd");
      const char16_t* block = s;
      bool threw = false;
      {
        // The inner braces end the failure before the checks below, whose own std::u16string and
        // messages may allocate.
        ZFailingAllocation failing(nth);
        try {
          c.change(s);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
      }
      // No throw means that the change finished in fewer than nth allocations; the string then
      // holds the new text and there is nothing to compare with the old.
      if (threw) {
        any_threw = true;
        EXPECT_EQ(static_cast<const char16_t*>(s), block) << nth;
        EXPECT_EQ(text_of(s), u"ab\r\ncd") << nth;
      }
    }
    // Without this a change that did not allocate would pass with nothing checked.
    EXPECT_TRUE(any_threw);
  }
}

TEST_F(ZUStringTest, TrimKeepsTheBlockOrLeavesNone) {
  struct Case {
    const char* label;
    ZUString text;
    bool block;
    const char16_t* expected;
  };
  const Case k_cases[] = {
      {"both ends", ZUString(u"  ab\t "), true, u"ab"},
      {"start only", ZUString(u"\n\rab"), true, u"ab"},
      {"end only", ZUString(u"ab \v\f"), true, u"ab"},
      {"inner white space stays", ZUString(u" a b "), true, u"a b"},
      {"nothing to trim", ZUString(u"ab"), true, u"ab"},
      {"one character", ZUString(u" x "), true, u"x"},
      {"all blanks", ZUString(u"   "), false, u""},
      {"empty block", ZUString(u""), false, u""},
      {"no block", ZUString(), false, u""},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZUString s = c.text;
    const char16_t* block = s;
    s.trim();
    EXPECT_EQ(has_block(s), c.block);
    EXPECT_EQ(text_of(s), c.expected);
    // Trimming moves the text inside its own block, so the pointer stays the same as long as
    // something is left. If nothing is left the block goes, even when the string began as an empty
    // block.
    if (c.block) {
      EXPECT_EQ(static_cast<const char16_t*>(s), block);
    }
  }
}

// The accented letter stays as it is both ways, while Z, a capital from the start, ends as z. A
// string without a block must not gain one.
TEST_F(ZUStringTest, CaseChangeWorksInPlace) {
  ZUString s(u"a1b\u00E9Z");
  const char16_t* block = s;
  s.make_upper();
  EXPECT_EQ(text_of(s), u"A1B\u00E9Z");  // the default locale maps A to Z only
  EXPECT_EQ(static_cast<const char16_t*>(s), block);
  s.make_lower();
  EXPECT_EQ(text_of(s), u"a1b\u00E9z");
  EXPECT_EQ(static_cast<const char16_t*>(s), block);
  ZUString none;
  none.make_upper();
  none.make_lower();
  EXPECT_FALSE(has_block(none));
}

// The two are not exact opposites. add_cr puts a return before a line feed without looking for one
// already there, so a second call doubles it; remove_cr drops returns wherever they stand. A round
// trip restores only text that had no returns of its own.
TEST_F(ZUStringTest, LineEndConversionsGoBothWays) {
  struct Case {
    const char* label;
    const char16_t* text;
    bool add;
    bool block;
    const char16_t* expected;
  };
  const Case k_cases[] = {
      {"add before a line feed", u"a\nb", true, true, u"a\r\nb"},
      {"add keeps existing returns", u"a\r\nb", true, true, u"a\r\r\nb"},
      {"add to lone line feed", u"\n", true, true, u"\r\n"},
      {"remove restores", u"a\r\nb", false, true, u"a\nb"},
      {"remove everywhere", u"\ra\r\rb\r", false, true, u"ab"},
      {"remove a lone return", u"\r", false, false, u""},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZUString s(c.text);
    if (c.add) s.add_cr();
    else s.remove_cr();
    EXPECT_EQ(has_block(s), c.block);
    EXPECT_EQ(text_of(s), c.expected);
  }
  ZUString none;
  none.add_cr();
  none.remove_cr();
  EXPECT_FALSE(has_block(none));
  EXPECT_EQ(m_reports.inq_count(), 0);
}

// A number is optional white space, an optional minus, then 0x, 0b or plain decimal digits, read
// up to the first unit that does not fit the base. A prefix needs a valid digit after it: "0b102"
// gives 2, but "0b2" fails instead of reading as 0.
TEST_F(ZUStringTest, Int64ParsingDetectsTheBase) {
  struct Case {
    const char* label;
    const char16_t* text;
    bool ok;
    long long value;
    int base;
  };
  // Large values keep their low 64 bits instead of failing: sixteen F digits give -1, and 2 to the
  // 64th plus 1 gives 1.
  const Case k_cases[] = {
      {"negative hexadecimal after blanks", u"  -0x1F", true, -31, 16},
      {"binary", u"0b101", true, 5, 2},
      {"capital prefixes", u"0X1f", true, 31, 16},
      {"capital binary prefix", u"0B11", true, 3, 2},
      {"leading zero is decimal", u"010", true, 10, 10},
      {"trailing text ignored", u"12abc", true, 12, 10},
      {"hex digit ends a decimal", u"1f", true, 1, 10},
      {"binary stops at 2", u"0b102", true, 2, 2},
      {"tab and line feed skipped", u"\t\n7", true, 7, 10},
      {"zero", u"0", true, 0, 10},
      {"largest", u"9223372036854775807", true, LLONG_MAX, 10},
      {"smallest", u"-9223372036854775808", true, LLONG_MIN, 10},
      {"wraps silently", u"0xFFFFFFFFFFFFFFFF", true, -1, 16},
      {"wraps past 64 bits", u"0x10000000000000001", true, 1, 16},
      {"plus sign", u"+5", false, 0, 0},
      {"sign alone", u"-", false, 0, 0},
      {"prefix alone", u"0x", false, 0, 0},
      {"prefix then nothing valid", u"0b2", false, 0, 0},
      {"blank after the sign", u"- 5", false, 0, 0},
      {"white space only", u" \t ", false, 0, 0},
      {"empty", u"", false, 0, 0},
      {"letters", u"abc", false, 0, 0},
      {"full-width digit", u"\uFF11", false, 0, 0},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // Start values that no row expects, so the checks show that a failed parse writes neither
    // output.
    long long value = 12345;
    int base = -1;
    EXPECT_EQ(ZUString(c.text).inq_int64(value, &base), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 12345);
    EXPECT_EQ(base, c.ok ? c.base : -1);
    // The base is optional: a null pointer must not change the outcome.
    long long without_base = 0;
    EXPECT_EQ(ZUString(c.text).inq_int64(without_base, nullptr), c.ok);
  }
  long long value = 7;
  EXPECT_FALSE(ZUString().inq_int64(value, nullptr));
  EXPECT_EQ(value, 7);
}

// The narrower readers refuse what the 64-bit one would hold. "0xFFFFFFFF" is 4294967295, so it
// fits unsigned but is no int, and is not taken as the bit pattern of -1; a negative number is
// refused as unsigned.
TEST_F(ZUStringTest, IntAndUintParsingRejectWhatDoesNotFit) {
  struct Case {
    const char* label;
    const char16_t* text;
    bool int_ok;
    int int_value;
    bool uint_ok;
    unsigned int uint_value;
  };
  const Case k_cases[] = {
      {"above int", u"2147483648", false, 0, true, 2147483648u},
      {"largest int", u"2147483647", true, INT_MAX, true, 2147483647u},
      {"smallest int", u"-2147483648", true, INT_MIN, false, 0},
      {"below int", u"-2147483649", false, 0, false, 0},
      {"eight F digits", u"0xFFFFFFFF", false, 0, true, 4294967295u},
      {"above unsigned", u"4294967296", false, 0, false, 0},
      {"minus one", u"-1", true, -1, false, 0},
      {"zero", u"0", true, 0, true, 0},
      {"not a number", u"x", false, 0, false, 0},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // 99 is not a value of any row, so it shows whether a refused number was stored.
    int iv = 99;
    int ib = -1;
    EXPECT_EQ(ZUString(c.text).inq_int(iv, &ib), c.int_ok);
    EXPECT_EQ(iv, c.int_ok ? c.int_value : 99);
    if (!c.int_ok) {
      EXPECT_EQ(ib, -1);  // nothing written on failure, base included
    }
    unsigned int uv = 99;
    int ub = -1;
    EXPECT_EQ(ZUString(c.text).inq_uint(uv, &ub), c.uint_ok);
    EXPECT_EQ(uv, c.uint_ok ? c.uint_value : 99u);
    if (!c.uint_ok) {
      EXPECT_EQ(ub, -1);
    }
  }
  int base = 0;
  int v = 0;
  EXPECT_TRUE(ZUString(u"0x10").inq_int(v, &base));
  EXPECT_EQ(base, 16);
}

// Reads as far as the text forms a number: " 2.5e3x" gives 2500. A unit beyond ASCII ends the
// number, so "1.5" followed by an accented letter and 2 is still 1.5.
TEST_F(ZUStringTest, DoubleParsingScansTheLeadingNumber) {
  struct Case {
    const char* label;
    ZUString text;
    bool ok;
    double value;
  };
  const Case k_cases[] = {
      {"exponent and trailing text", ZUString(u" 2.5e3x"), true, 2500.0},
      {"negative", ZUString(u"-0.5"), true, -0.5},
      {"ends at a wide unit", ZUString(u"1.5\u00E92"), true, 1.5},
      {"wide unit first", ZUString(u"\u00E91.5"), false, 0},
      {"letters", ZUString(u"abc"), false, 0},
      {"empty block", ZUString(u""), false, 0},
      {"no block", ZUString(), false, 0},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    double value = -7.25;
    EXPECT_EQ(c.text.inq_double(value), c.ok);
    // Exact comparison works because these values, and the start value -7.25, have exact binary
    // forms.
    EXPECT_EQ(value, c.ok ? c.value : -7.25);
  }
}
