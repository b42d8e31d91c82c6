/*
 * Checks ZString against its two kinds of emptiness: a string without a block, whose conversion to
 * const char* gives null, and an empty block holding just the terminator. Many tests walk a table
 * of labelled cases and hand the results to expect_text, which tells the two forms apart. The
 * fixture routes program error output into a recorder, so a test can require a report or require
 * that there was none. Other tests compare block addresses before and after a call, to prove that
 * a change stayed in place or that a refused change touched nothing.
 */
#include "ZString.h"

#include "ZFailingAllocation.h"
#include "ZRecordedReports.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <new>
#include <string>

using ztest::ZRecordedReports;
using ztest::ZFailingAllocation;

namespace {

// The text of s for messages, with the block-less form shown apart from the empty block.
std::string shown(const ZString& s) {
  // The conversion gives null for a block-less string, and building a std::string from null is
  // undefined, so the pointer is tested before it is used.
  const char* p = s;
  return p == nullptr ? std::string("<no block>") : "\"" + std::string(p) + "\"";
}

// GoogleTest builds a new fixture object for each test, so the recorder starts fresh every time.
// TearDown detaches it while the member still exists, which leaves no pointer to a destroyed
// recorder behind.
struct ZStringTest : ::testing::Test {
  void SetUp() override { set_program_error_output(&m_reports); }
  void TearDown() override { set_program_error_output(nullptr); }
  ZRecordedReports m_reports;
};

// A block-less string is expected as nullptr, an empty block as "".
void expect_text(const ZString& s, const char* expected) {
  // With a null expectation just the pointer is compared, so an empty block fails here even though
  // its text and length are the same as those of a block-less string.
  if (expected == nullptr) {
    EXPECT_EQ(static_cast<const char*>(s), nullptr) << shown(s);
  } else {
    // ASSERT_NE returns from this helper and not from the calling test, so a missing block skips
    // the two checks below while the caller goes on to its next case.
    ASSERT_NE(static_cast<const char*>(s), nullptr);
    EXPECT_STREQ(static_cast<const char*>(s), expected);
    // The expected length is counted up to the first zero byte, so a string with bytes behind a
    // zero has to be checked by other means, as the assign test does.
    EXPECT_EQ(s.inq_length(), static_cast<int>(std::string(expected).size()));
  }
}

TEST_F(ZStringTest, ConstructionGivesTheDocumentedEmptyForms) {
  // The zero at index 2 lies inside the count of 5 that the case below passes, so the constructed
  // text has to end at "ab" with length 2, although more bytes were offered.
  const char k_zero_inside[] = {'a', 'b', 0, 'c', 'd', 0};
  struct Case {
    const char* label;
    ZString made;
    const char* text;  // nullptr: no block
  };
  // Two rules are easy to confuse here: a count of 0 on a text gives no block, while zero or
  // negative copies of a character give an empty block. A negative count on a text means all of
  // it, and copying keeps whichever empty form the source had.
  const Case k_cases[] = {
      {"default", ZString(), nullptr},
      {"null text", ZString(static_cast<const char*>(nullptr)), nullptr},
      {"nullptr", ZString(nullptr), nullptr},
      {"empty text", ZString(""), ""},
      {"empty text, count 0", ZString("", 0), nullptr},
      {"text, count 0", ZString("abc", 0), nullptr},
      {"null text, count 3", ZString(nullptr, 3), nullptr},
      {"empty text, count 2", ZString("", 2), ""},
      {"count cuts", ZString("abcdef", 3), "abc"},
      {"count past the end", ZString("ab", 10), "ab"},
      {"count stops at a zero byte", ZString(k_zero_inside, 5), "ab"},
      {"negative count takes all", ZString("abc", -1), "abc"},
      {"three copies", ZString(3, 'x'), "xxx"},
      {"zero copies", ZString(0, 'x'), ""},
      {"negative copies count as zero", ZString(-2, 'x'), ""},
      {"copy of an empty block", ZString(ZString("")), ""},
      {"copy of no block", ZString(ZString()), nullptr},
      {"copy of the empty constant", ZString(ZString::empty), ""},
      {"string, count", ZString(ZString("abcdef"), 2), "ab"},
      {"string without a block, count", ZString(ZString(), 2), nullptr},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    expect_text(c.made, c.text);
    // This holds for block-less strings too: they report length 0 and a byte count of 1, as if the
    // terminator were there.
    EXPECT_EQ(c.made.inq_nbytes(), c.made.inq_length() + 1);
  }
}

TEST_F(ZStringTest, EmptyConstantHasAOneByteBlock) {
  const char* p = ZString::empty;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0);
  EXPECT_EQ(ZString::empty.inq_length(), 0);
  // Equality looks at the text and not at the block, so the constant equals a default string
  // although one has a pointer and the other has none.
  EXPECT_TRUE(ZString::empty == ZString());
  EXPECT_EQ(ZString::empty.inq_base(), 10);
}

TEST_F(ZStringTest, WindowRule) {
  struct Case {
    const char* label;
    int start;
    int n;
    const char* text;  // nullptr: no block
  };
  // A negative start counts from the end, and the window is clipped to the text afterwards. For
  // start -8 on six characters the window begins at -2, so two of its four places fall before the
  // text and "ab" remains; start -10 with count 3 covers -4 to -2 and leaves nothing. A negative
  // count runs to the end, and an empty window gives no block.
  const Case k_cases[] = {
      {"inside", 1, 3, "bcd"},
      {"clipped at the end", 4, 10, "ef"},
      {"from the end, to the end", -2, -1, "ef"},
      {"starts before the text", -8, 4, "ab"},
      {"wholly before the text", -10, 3, nullptr},
      {"at the end", 6, 1, nullptr},
      {"past the end, to the end", 9, -1, nullptr},
      {"empty count", 2, 0, nullptr},
      {"whole text", 0, -1, "abcdef"},
      {"far before, to the end", -100, -1, "abcdef"},
      {"count that would overflow", 1, std::numeric_limits<int>::max(), "bcdef"},
  };
  // The same table runs through both constructors and inq_substring, so the three must keep one
  // window rule; changing it in one of them fails here under that one's trace name.
  const ZString source("abcdef");
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    {
      SCOPED_TRACE("text constructor");
      expect_text(ZString("abcdef", c.start, c.n), c.text);
    }
    {
      SCOPED_TRACE("string constructor");
      expect_text(ZString(source, c.start, c.n), c.text);
    }
    {
      SCOPED_TRACE("inq_substring");
      expect_text(source.inq_substring(c.start, c.n), c.text);
    }
  }
  expect_text(ZString().inq_substring(0, 3), nullptr);
  expect_text(ZString(static_cast<const char*>(nullptr), 0, -1), nullptr);
}

TEST_F(ZStringTest, LeftRightAndMid) {
  const ZString abc("abc");
  struct Case {
    const char* label;
    ZString made;
    const char* text;
  };
  // The three differ at the edges. inq_left gives a block even when called on a block-less string,
  // whereas inq_right with more than the length returns the string as it is, so no block stays no
  // block. inq_mid returns the whole text once start plus count passes the end: 2 + 5 is beyond 3,
  // while 1 + 2 just reaches it and gives "bc". The largest int as count would overflow a plain
  // sum of the two.
  const Case k_cases[] = {
      {"left, more than the length", abc.inq_left(10), "abc"},
      {"left 2", abc.inq_left(2), "ab"},
      {"left 0 has a block", abc.inq_left(0), ""},
      {"left of no block has a block", ZString().inq_left(3), ""},
      {"left, negative count", abc.inq_left(-1), ""},
      {"right 2", abc.inq_right(2), "bc"},
      {"right, more than the length", abc.inq_right(5), "abc"},
      {"right 0 has a block", abc.inq_right(0), ""},
      {"right of no block, more than the length", ZString().inq_right(1), nullptr},
      {"mid 1, 1", abc.inq_mid(1, 1), "b"},
      {"mid past the end is the whole text", abc.inq_mid(2, 5), "abc"},
      {"mid up to the end", abc.inq_mid(1, 2), "bc"},
      {"mid, negative start counts as 0", abc.inq_mid(-1, 2), "ab"},
      {"mid that would overflow", abc.inq_mid(1, std::numeric_limits<int>::max()), "abc"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    expect_text(c.made, c.text);
  }
}

// Any index is allowed: below zero, at the terminator, far beyond it, or on a string without a
// block, the answer is a zero character.
TEST_F(ZStringTest, InqCharOutsideTheTextIsZero) {
  const ZString abc("abc");
  EXPECT_EQ(abc.inq_char(0), 'a');
  EXPECT_EQ(abc.inq_char(2), 'c');
  EXPECT_EQ(abc.inq_char(-1), 0);
  EXPECT_EQ(abc.inq_char(3), 0);
  EXPECT_EQ(abc.inq_char(1000), 0);
  EXPECT_EQ(ZString().inq_char(0), 0);
}

TEST_F(ZStringTest, ComparisonAndEquality) {
  // Reduces a result to -1, 0 or 1: for -5 it computes 0 - 1. Comparisons of two non-empty texts
  // promise a sign and no particular size.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  struct Case {
    const char* label;
    ZString a;
    ZString b;
    int compare;          // exact for the empty cases, a sign otherwise
    int compare_no_case;  // sign
  };
  // Byte 0xE9 is 233 and has to sort after 'z', which is 122; compared as signed characters it
  // would be negative and come first. ".CR2" sorts before ".cr2" because capitals have the lower
  // codes, yet the two are equal when case is ignored.
  const Case k_cases[] = {
      {"text against empty", ZString("a"), ZString(""), 1, 1},
      {"text against no block", ZString("a"), ZString(), 1, 1},
      {"empty against text", ZString(""), ZString("a"), -1, -1},
      {"no block against text", ZString(), ZString("a"), -1, -1},
      {"the two empty forms", ZString(), ZString(""), 0, 0},
      {"abc, abd", ZString("abc"), ZString("abd"), -1, -1},
      {"prefix sorts first", ZString("ab"), ZString("abc"), -1, -1},
      {"bytes are unsigned", ZString("\xE9"), ZString("z"), 1, 1},
      {"case differs", ZString(".CR2"), ZString(".cr2"), -1, 0},
      {"equal", ZString("abc"), ZString("abc"), 0, 0},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    int cmp = c.a.compare(c.b);
    // When either side is empty the result must be exactly -1, 0 or 1, so it is compared without
    // reducing it to a sign.
    if (c.a.inq_length() == 0 || c.b.inq_length() == 0)
      EXPECT_EQ(cmp, c.compare);
    else
      EXPECT_EQ(sign(cmp), c.compare);
    EXPECT_EQ(sign(c.a.compare_no_case(c.b)), c.compare_no_case);
    EXPECT_EQ(c.a.equals_no_case(c.b), c.compare_no_case == 0);
    EXPECT_EQ(c.a == c.b, c.compare == 0);
    EXPECT_EQ(c.a != c.b, c.compare != 0);
    EXPECT_EQ(c.a < c.b, c.compare < 0);
    EXPECT_EQ(c.a > c.b, c.compare > 0);
    // Where b has no block the operators receive a null text here, which must compare just as the
    // block-less string does.
    EXPECT_EQ(c.a == static_cast<const char*>(c.b), c.compare == 0) << "text form";
    EXPECT_EQ(static_cast<const char*>(c.b) == c.a, c.compare == 0) << "text on the left";
    EXPECT_EQ(c.a != static_cast<const char*>(c.b), c.compare != 0);
  }
}

// The result lacks a block when neither operand brings one, a null text counting as no block.
// Adding a zero character appends nothing to the text but still gives the result a block.
TEST_F(ZStringTest, ConcatenationKeepsTheFormsOfItsOperands) {
  struct Case {
    const char* label;
    ZString made;
    const char* text;
  };
  const ZString none;
  const ZString empty("");
  const ZString ab("ab");
  const Case k_cases[] = {
      {"no block + empty", none + empty, ""},
      {"empty + no block", empty + none, ""},
      {"no block + no block", none + none, nullptr},
      {"no block + text", none + "cd", "cd"},
      {"text + no block", ab + none, "ab"},
      {"string + string", ab + ZString("cd"), "abcd"},
      {"string + null text", ab + static_cast<const char*>(nullptr), "ab"},
      {"no block + empty text", none + "", ""},
      {"string + char", ab + 'c', "abc"},
      {"string + zero char", ab + '\0', "ab"},
      {"no block + zero char", none + '\0', ""},
      {"text + string", "x" + ab, "xab"},
      {"null text + no block", static_cast<const char*>(nullptr) + none, nullptr},
      {"null text + string", static_cast<const char*>(nullptr) + ab, "ab"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    expect_text(c.made, c.text);
  }
}

TEST_F(ZStringTest, AppendingInPlace) {
  ZString s;
  s += ZString();
  expect_text(s, nullptr);
  // An empty text adds no characters but turns the block-less string into one with an empty block,
  // while appending a block-less string just above did not.
  s += "";
  expect_text(s, "");
  s += 'a';
  s += "bc";
  s += ZString("d");
  s += '\0';
  s += static_cast<const char*>(nullptr);
  expect_text(s, "abcd");
  // The operand is the string being changed, so its bytes must stay readable until they are
  // copied, even if the append moves to a larger block.
  s += s;
  expect_text(s, "abcdabcd");
  // Offset 6 of "abcdabcd" points at "cd", so the source address lies in the very block that the
  // append may replace.
  s += static_cast<const char*>(s) + 6;  // a text inside the own block
  expect_text(s, "abcdabcdcd");

  ZString none;
  none += none;
  expect_text(none, nullptr);

  struct Case {
    const char* label;
    const char* start;
    const char* text;
    int n;
    const char* result;
  };
  // A negative count takes the whole text, and a count beyond the terminator stops at it. Unlike
  // adding a block-less string, append leaves an empty block behind even for a count of 0 or a
  // null text.
  const Case k_cases[] = {
      {"all of it", "ab", "cde", -1, "abcde"},
      {"at most n", "ab", "cde", 2, "abcd"},
      {"n past the terminator", "ab", "c", 9, "abc"},
      {"nothing leaves a block", nullptr, "cde", 0, ""},
      {"null text leaves a block", nullptr, nullptr, 3, ""},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZString t(c.start);
    t.append(c.text, c.n);
    expect_text(t, c.result);
  }
}

TEST_F(ZStringTest, AssignmentCopiesTextNotSettings) {
  ZString source("abc");
  source.set_base(16);
  source.set_width(7);

  ZString copy(source);
  EXPECT_EQ(copy.inq_base(), 10);
  EXPECT_EQ(copy.inq_width(), 0);
  // Printing a number shows which base is really in force: in base 10 the text grows by "255",
  // whereas the source's base 16 would have produced other digits.
  copy << 255;
  expect_text(copy, "abc255");

  ZString target;
  target << justify_left << base8;
  target = source;
  expect_text(target, "abc");
  EXPECT_EQ(target.inq_base(), 8);
  EXPECT_EQ(target.inq_flags(), ZWStream::left_justify);
  // The target kept its own base 8 through the assignment, so 8 is written as "10".
  target << 8;
  expect_text(target, "abc10");

  // Results of operations are new strings with the defaults.
  EXPECT_EQ((source + "x").inq_base(), 10);
  EXPECT_EQ(source.inq_substring(0, 1).inq_width(), 0);
  EXPECT_EQ(source.inq_left(1).inq_base(), 10);

  // Self-assignment and a text from the own block.
  target = target;
  expect_text(target, "abc10");
  // The assigned text starts at offset 3 of the block being replaced, so the old block may be
  // released only after the new text has been taken from it.
  target = static_cast<const char*>(target) + 3;
  expect_text(target, "10");
  target = static_cast<const char*>(target);
  expect_text(target, "10");
  target = ZString();
  expect_text(target, nullptr);
  target = "";
  expect_text(target, "");
  target = static_cast<const char*>(nullptr);
  expect_text(target, nullptr);
}

// A move hands over the text and leaves the source block-less, but format settings stay behind:
// the new string starts with base 10, and an assigned target keeps its own base 2. Reading the
// moved-from strings is deliberate, as their state is part of what is checked.
TEST_F(ZStringTest, MoveLeavesTheSourceWithoutABlock) {
  ZString source("abc");
  source.set_base(16);
  ZString moved(std::move(source));
  expect_text(moved, "abc");
  expect_text(source, nullptr);
  EXPECT_EQ(moved.inq_base(), 10);

  ZString target("x");
  target.set_base(2);
  target = std::move(moved);
  expect_text(target, "abc");
  expect_text(moved, nullptr);
  EXPECT_EQ(target.inq_base(), 2);
}

TEST_F(ZStringTest, AssignTakesExactlyTheBytes) {
  ZString s("old");
  // Four bytes are stored including the zero, yet the length counts up to that zero and is 1. The
  // next check reads five bytes, to see the stored tail and the terminator placed after it.
  s.assign("a\0cd", 4);
  EXPECT_EQ(s.inq_length(), 1);
  EXPECT_EQ(std::string(static_cast<const char*>(s), 5), std::string("a\0cd\0", 5));
  // A count of 0 or below gives an empty block here, unlike the counted constructor, where 0 gives
  // no block and -1 takes the whole text.
  s.assign("xyz", 0);
  expect_text(s, "");
  s.assign("xyz", -3);
  expect_text(s, "");
  s.assign("xyz", 2);
  expect_text(s, "xy");
}

TEST_F(ZStringTest, AssignWideNarrowsUnitByUnit) {
  ZString s;
  // Units up to 0xFF keep their value as one byte, so U+00E9 becomes 0xE9 and U+00FF becomes 0xFF,
  // while U+20AC does not fit and turns into a question mark.
  s.assign_wide(u"a\u00E9\u20AC\u00FFz");
  expect_text(s, "a\xE9?\xFFz");
  s.assign_wide(u"\U0001F600");  // one byte per code unit: a surrogate pair is two
  expect_text(s, "??");
  s.assign_wide(nullptr);
  expect_text(s, "");
}

TEST_F(ZStringTest, ClearReleasesTheBlockAndResetsTheFormat) {
  ZString s("abc");
  s.set_width(5);
  s.set_fill('*');
  s.set_precision(2);
  s << base16 << exponent_on << justify_left;
  // The string is a stream that cannot seek, so the call returns -1 and records an error. It is
  // provoked here so that the last check can show that clear resets the format but not the error.
  EXPECT_EQ(s.seek(0), -1);
  s.clear();
  expect_text(s, nullptr);
  EXPECT_EQ(s.inq_width(), 0);
  EXPECT_EQ(s.inq_fill(), ' ');
  EXPECT_EQ(s.inq_precision(), 6);
  EXPECT_EQ(s.inq_base(), 10);
  EXPECT_EQ(s.inq_flags(), 0);
  EXPECT_EQ(s.inq_error(), ZWStream::error_not_supported) << "the error stays";
}

TEST_F(ZStringTest, WriteAppendsBytesUpToTheFirstZero) {
  ZString s;
  // Writes with nothing to add succeed and do not create a block, whether the count is zero or
  // negative or the data is null.
  EXPECT_TRUE(s.write("abc", 0));
  EXPECT_TRUE(s.write(nullptr, 5));
  EXPECT_TRUE(s.write("abc", -1));
  expect_text(s, nullptr);

  // The bytes from the zero onwards are dropped rather than stored, so the next append lands
  // directly behind the 'a'.
  EXPECT_TRUE(s.write("a\0b", 3));
  expect_text(s, "a");
  s += 'c';
  expect_text(s, "ac");

  EXPECT_TRUE(s.write(static_cast<const char*>(s), s.inq_length()));  // its own bytes
  expect_text(s, "acac");

  // Everything written through the stream arrives as text.
  ZString out;
  out << "n=" << 42 << ' ' << 2.5 << ZString("!");
  expect_text(out, "n=42 2.500000!");
  // The text is 14 characters long, so a width of 10 adds no padding and the output simply
  // doubles. The width of 4 below does pad "ab" on the left, and the source must be read before
  // the string it lives in changes.
  out.set_width(10);
  out << out;  // a padded field of its own text
  expect_text(out, "n=42 2.500000!n=42 2.500000!");
  ZString padded("ab");
  padded.set_width(4);
  padded << padded;
  expect_text(padded, "ab  ab");
}

TEST_F(ZStringTest, FailedAllocationLeavesTheStringAsItWas) {
  using Change = void (*)(ZString&);
  struct Case {
    const char* label;
    Change change;
    int nth;  // which array allocation fails
  };
  // The number picks the allocation that fails. A padded text first builds its field and then
  // appends it, so both steps get a case. For replace the two argument strings use up the first
  // two allocations, which makes the third the one for the result.
  const Case k_cases[] = {
      {"assign a string", [](ZString& s) { s = ZString::empty; }, 1},
      {"assign a text", [](ZString& s) { s = "xyz"; }, 1},
      {"assign bytes", [](ZString& s) { s.assign("xy", 2); }, 1},
      {"assign a wide text", [](ZString& s) { s.assign_wide(u"xy"); }, 1},
      {"append a string", [](ZString& s) { s += ZString::empty; }, 1},
      {"append a text", [](ZString& s) { s += "x"; }, 1},
      {"append a character", [](ZString& s) { s += 'x'; }, 1},
      {"append counted", [](ZString& s) { s.append("xy", 1); }, 1},
      {"write", [](ZString& s) { s.write("xy", 2); }, 1},
      {"stream a number", [](ZString& s) { s << 42; }, 1},
      {"stream a padded text: the field", [](ZString& s) { s << "x"; }, 1},
      {"stream a padded text: the append", [](ZString& s) { s << "x"; }, 2},
      {"replace", [](ZString& s) { s.replace(ZString("b"), ZString("x")); }, 3},
      {"add_cr", [](ZString& s) { s.add_cr(); }, 1},
      {"remove_cr", [](ZString& s) { s.remove_cr(); }, 1},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // The text gives each change something to do: a 'b' to replace, a line feed for add_cr and a
    // carriage return for remove_cr. It is built before the failure is armed, so its own
    // allocation is not counted.
    ZString s("a\r\nbc");
    // The label decides whether a width is set, so the word "padded" in it is part of the case and
    // not just a description.
    if (std::string(c.label).find("padded") != std::string::npos) s.set_width(4);
    const char* block = s;
    {
      // The inner scope ends the forced failure before the checks below, which build strings of
      // their own.
      ZFailingAllocation failing(c.nth);
      EXPECT_THROW(c.change(s), std::bad_alloc);
    }
    // The address is compared first: an equal text in a different block would still mean that the
    // string had been changed halfway.
    EXPECT_EQ(static_cast<const char*>(s), block) << "the old block is still the string's";
    expect_text(s, "a\r\nbc");
  }
}

TEST_F(ZStringTest, TooLongALengthIsRefusedAndChangesNothing) {
  ZString s("abc");
  const char* block = s;
  const char byte = 'x';
  // The byte count is checked before any byte is read, so one byte of data is enough.
  EXPECT_THROW(s.write(&byte, std::numeric_limits<int>::max()), std::bad_alloc);
  EXPECT_EQ(static_cast<const char*>(s), block);
  expect_text(s, "abc");
  EXPECT_THROW(ZString(std::numeric_limits<int>::max(), 'x'), std::bad_alloc);

  // The width alone asks for a field as long as the largest int, so the refusal must come from the
  // padding even though the text is a single character.
  s.set_width(std::numeric_limits<int>::max());
  EXPECT_THROW(s << "x", std::bad_alloc);
  expect_text(s, "abc");
}

TEST_F(ZStringTest, Find) {
  // The backslashes sit at 2 and 6 and the dots at 8 and 10. The start index is included in the
  // search, so from 2 gives 2 and from 3 gives 6; a negative start counts as 0. Searching for a
  // zero character gives -1 and not the position of the terminator.
  const ZString path("C:\\dir\\a.b.c");
  EXPECT_EQ(path.find('\\', 2), 2);
  EXPECT_EQ(path.find('\\', 3), 6);
  EXPECT_EQ(path.find('\\'), 2);
  EXPECT_EQ(path.find('\\', -5), 2);
  EXPECT_EQ(path.find('\\', 100), -1);
  EXPECT_EQ(path.find('\0'), -1);
  EXPECT_EQ(path.find_last('.'), 10);
  EXPECT_EQ(path.find_last('\\'), 6);
  EXPECT_EQ(path.find_last('q'), -1);
  EXPECT_EQ(path.find_last('\0'), -1);

  struct Case {
    const char* label;
    const char* haystack;
    const char* text;
    int from;
    int index;
  };
  // In "a.b.c" the dot at 1 is followed by 'b', so ".c" is first found at 3. An empty text is
  // found at the start index as long as that lies inside the text; at the very end, or on a string
  // without a block, the answer is -1.
  const Case k_cases[] = {
      {"text", "a.b.c", ".c", 0, 3},
      {"from skips a hit", "abab", "ab", 1, 2},
      {"empty text at from", "abc", "", 1, 1},
      {"empty text at the end", "abc", "", 3, -1},
      {"not there", "abc", "bd", 0, -1},
      {"longer than the text", "ab", "abc", 0, -1},
      {"null text", "abc", nullptr, 0, -1},
      {"on an empty block", "", "a", 0, -1},
      {"on no block", nullptr, "a", 0, -1},
      {"empty text on no block", nullptr, "", 0, -1},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ZString(c.haystack).find(c.text, c.from), c.index);
  }
  EXPECT_EQ(ZString().find('a'), -1);
  EXPECT_EQ(ZString("").find_last('a'), -1);
  EXPECT_EQ(ZString().find_last('a'), -1);
}

TEST_F(ZStringTest, ReplaceAll) {
  struct Case {
    const char* label;
    const char* text;
    const char* search;
    const char* replacement;
    const char* result;  // nullptr: no block
  };
  // The scan goes on behind each hit and does not look at what it inserted: "aaa" gives "b" for
  // the first two and keeps the last 'a'. An empty result has no block, which also holds for an
  // empty block in which nothing was found.
  const Case k_cases[] = {
      {"line ends doubled", "a\nb\n", "\n", "\r\n", "a\r\nb\r\n"},
      {"no overlap, left to right", "aaa", "aa", "b", "ba"},
      {"replacement not searched again", "aa", "a", "aa", "aaaa"},
      {"removing everything leaves no block", "x", "x", "", nullptr},
      {"removing inside", "axbxc", "x", "", "abc"},
      {"replacement without a block", "axb", "x", nullptr, "ab"},
      {"nothing found", "abc", "z", "y", "abc"},
      {"search longer than the text", "ab", "abc", "y", "ab"},
      {"no block", nullptr, "x", "y", nullptr},
      {"empty block, nothing found", "", "x", "y", nullptr},
      {"growing at both ends", "xax", "x", "<>", "<>a<>"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZString s(c.text);
    s.replace(ZString(c.search), ZString(c.replacement));
    expect_text(s, c.result);
  }
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZStringTest, ReplaceWithAnEmptySearchIsReportedAndChangesNothing) {
  const ZString k_empty_forms[] = {ZString(), ZString("")};
  for (const ZString& search : k_empty_forms) {
    // One recorder serves both rounds, so it is emptied first for the count of one report to apply
    // to this call alone.
    m_reports.clear();
    ZString s("abc");
    const char* block = s;
    s.replace(search, ZString("x"));
    EXPECT_EQ(m_reports.inq_count(), 1);
    // The report carries the text of the failed condition and the path of its source, so renaming
    // that variable or moving the source file means changing these two checks as well.
    EXPECT_TRUE(m_reports.contains("search_len > 0"));
    EXPECT_TRUE(m_reports.contains("base/ZString.cpp"));
    EXPECT_EQ(static_cast<const char*>(s), block);
    expect_text(s, "abc");
  }
}

// Both arguments are taken as the live string, so their text must stay intact until the result is
// complete. In the second case 'b' becomes the old "ab", which gives "aab" from "ab".
TEST_F(ZStringTest, ReplaceWithItselfAsSearchOrReplacement) {
  ZString s("abc");
  s.replace(s, ZString("x"));
  expect_text(s, "x");
  ZString t("ab");
  t.replace(ZString("b"), t);
  expect_text(t, "aab");
}

TEST_F(ZStringTest, TrimInTheSameBlock) {
  struct Case {
    const char* label;
    const char* text;
    const char* result;  // nullptr: no block
    bool same_block;
  };
  // White space here covers blank, tab, line feed and carriage return, and goes from the ends
  // only. When characters remain, the block address must be unchanged; when nothing remains the
  // block is given up, even if it was already empty.
  const Case k_cases[] = {
      {"both ends", "  ab\t ", "ab", true},
      {"inner space stays", "\n a b \r", "a b", true},
      {"nothing to trim", "ab", "ab", true},
      {"all white", "   ", nullptr, false},
      {"empty block", "", nullptr, false},
      {"no block", nullptr, nullptr, false},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZString s(c.text);
    const char* block = s;
    s.trim();
    expect_text(s, c.result);
    if (c.same_block) {
      EXPECT_EQ(static_cast<const char*>(s), block);
    }
  }
}

TEST_F(ZStringTest, CaseChangeInTheSameBlock) {
  // The byte 0xE9 is in the text to show that letters outside A to Z pass through both conversions
  // unchanged.
  ZString s("a1b\xE9Z");
  const char* block = s;
  s.make_upper();
  expect_text(s, "A1B\xE9Z");  // the C locale folds A to Z only
  EXPECT_EQ(static_cast<const char*>(s), block);
  s.make_lower();
  expect_text(s, "a1b\xE9z");
  ZString none;
  none.make_upper();
  none.make_lower();
  expect_text(none, nullptr);
}

TEST_F(ZStringTest, LineEnds) {
  struct Case {
    const char* label;
    bool add;
    const char* text;
    const char* result;
  };
  // add_cr puts a carriage return before each line feed without looking at what precedes it, so
  // "a\r\n" gets a second one. remove_cr drops every carriage return, not just those at line ends,
  // and a text emptied that way has no block.
  const Case k_cases[] = {
      {"add", true, "a\nb", "a\r\nb"},
      {"add before an existing carriage return too", true, "a\r\n", "a\r\r\n"},
      {"remove", false, "a\r\nb", "a\nb"},
      {"remove every one", false, "\ra\r\r", "a"},
      {"remove a lone carriage return", false, "\r", nullptr},
      {"add to no block", true, nullptr, nullptr},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZString s(c.text);
    if (c.add)
      s.add_cr();
    else
      s.remove_cr();
    expect_text(s, c.result);
  }
  // Adding and then removing gives back the original because this text has no carriage returns of
  // its own; removal would take those too.
  ZString round("a\nb\n");
  round.add_cr();
  round.remove_cr();
  expect_text(round, "a\nb\n");
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZStringTest, ParseInt64) {
  struct Case {
    const char* label;
    const char* text;
    bool ok;
    long long value;
    int base;
  };
  // The prefix alone picks the base, and at least one digit of that base must follow, so "0b2"
  // fails while "0b1012" stops at the 2 and gives 5. Overflow is no failure: 18446744073709551617
  // is 2 to the 64th plus 1 and wraps to 1, and sixteen F digits give -1.
  const Case k_cases[] = {
      {"negative hexadecimal after blanks", "  -0x1F", true, -31, 16},
      {"binary", "0b101", true, 5, 2},
      {"upper-case prefixes", "0X1f", true, 31, 16},
      {"upper-case binary prefix", "0B11", true, 3, 2},
      {"leading zero is not octal", "010", true, 10, 10},
      {"stops at the first non-digit", "12abc", true, 12, 10},
      {"letters are not decimal digits", "1f", true, 1, 10},
      {"binary stops at 2", "0b1012", true, 5, 2},
      {"zero", "0", true, 0, 10},
      {"tab and line feed are white", "\t\n7", true, 7, 10},
      {"overflow wraps", "18446744073709551617", true, 1, 10},
      {"most negative", "-9223372036854775808", true, std::numeric_limits<long long>::min(),
       10},
      {"all ones in hexadecimal", "0xFFFFFFFFFFFFFFFF", true, -1, 16},
      {"plus sign", "+5", false, 0, 0},
      {"minus alone", "-", false, 0, 0},
      {"space after the sign", "- 5", false, 0, 0},
      {"prefix alone", "0x", false, 0, 0},
      {"prefix without a digit of its base", "0b2", false, 0, 0},
      {"empty", "", false, 0, 0},
      {"white only", "  ", false, 0, 0},
      {"no block", nullptr, false, 0, 0},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // The start values match no expected result, so finding them again after a failure proves that
    // neither output was written.
    long long value = 12345;
    int base = 99;
    ZString s(c.text);
    EXPECT_EQ(s.inq_int64(value, &base), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 12345) << "written only on success";
    EXPECT_EQ(base, c.ok ? c.base : 99);
    if (c.ok) {
      long long again = 0;
      EXPECT_TRUE(s.inq_int64(again));  // the base may be left out
      EXPECT_EQ(again, c.value);
    }
  }
}

TEST_F(ZStringTest, ParseIntAndUintStayInTheirRanges) {
  struct Case {
    const char* label;
    const char* text;
    bool int_ok;
    int int_value;
    bool uint_ok;
    unsigned uint_value;
  };
  // Unlike the 64-bit parse, these refuse a value outside their range instead of wrapping it.
  // "0xFFFFFFFF" is 4294967295 and so fits unsigned but is not read as -1 for int, and "-1" is
  // refused as unsigned.
  const Case k_cases[] = {
      {"one over int", "2147483648", false, 0, true, 2147483648u},
      {"smallest int", "-2147483648", true, std::numeric_limits<int>::min(), false, 0},
      {"eight F digits", "0xFFFFFFFF", false, 0, true, 4294967295u},
      {"one over unsigned", "4294967296", false, 0, false, 0},
      {"minus one", "-1", true, -1, false, 0},
      {"not a number", "x", false, 0, false, 0},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZString s(c.text);
    int i = 77;
    int ibase = 99;
    EXPECT_EQ(s.inq_int(i, &ibase), c.int_ok);
    EXPECT_EQ(i, c.int_ok ? c.int_value : 77);
    if (!c.int_ok) {
      EXPECT_EQ(ibase, 99) << "base written only on success";
    }
    unsigned u = 77;
    int ubase = 99;
    EXPECT_EQ(s.inq_uint(u, &ubase), c.uint_ok);
    EXPECT_EQ(u, c.uint_ok ? c.uint_value : 77u);
    if (!c.uint_ok) {
      EXPECT_EQ(ubase, 99);
    }
  }
  int base = 0;
  unsigned u = 0;
  EXPECT_TRUE(ZString("0x10").inq_uint(u, &base));
  EXPECT_EQ(base, 16);
}

TEST_F(ZStringTest, ParseDouble) {
  struct Case {
    const char* label;
    const char* text;
    bool ok;
    double value;
  };
  // The expected values have exact binary forms, so they can be compared for equality without a
  // tolerance.
  const Case k_cases[] = {
      {"exponent and trailing text", " 2.5e3x", true, 2500.0},
      {"negative", "-0.125", true, -0.125},
      {"integer text", "42", true, 42.0},
      {"letters", "abc", false, 0},
      {"empty", "", false, 0},
      {"white only", "  ", false, 0},
      {"no block", nullptr, false, 0},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    double value = -7.0;
    EXPECT_EQ(ZString(c.text).inq_double(value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : -7.0);
  }
}

TEST_F(ZStringTest, DestroyedThroughTheStreamBase) {
  // The string is held, written to and deleted through its base class, so the output must reach
  // the string's own write and the base destructor must be virtual for the block to be released.
  std::unique_ptr<ZWStream> s(new ZString("abc"));
  *s << 12;
  EXPECT_TRUE(*static_cast<ZString*>(s.get()) == "abc12");
  // The sanitized build reports a leak if the block outlives the string.
}

}  // namespace
