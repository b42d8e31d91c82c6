/*
 * Drives ZRStream through ZBlockRStream, which hands it prepared blocks of bytes, so a test
 * decides where one block ends and the next begins. Most tests build a stream, read from it, then
 * compare the values with the position, the line count and the error left behind. The first error
 * stays and stops later reads, which is why many tests use a new stream for each case. Program
 * error output goes to a recorder in the fixture while a test runs. The last part cuts texts at
 * many offsets and checks that the results do not depend on the cuts.
 */
#include "ZRStream.h"

#include "ZBlockRStream.h"
#include "ZData.h"
#include "ZRecordedReports.h"
#include "ZString.h"
#include "ZUString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using ztest::ZBlockRStream;
using ztest::ZRecordedReports;

namespace {

using Bytes = std::vector<unsigned char>;

// The sign bit, also of a zero.
bool is_negative(double d) { return d < 0 || (d == 0 && 1 / d < 0); }

// Each test gets its own fixture object and so an empty recorder. SetUp must install it before a
// stream can report, and TearDown must take it out again, because m_reports is destroyed with the
// fixture and the global pointer would be left dangling.
struct ZRStreamTest : ::testing::Test {
  void SetUp() override { set_program_error_output(&m_reports); }
  void TearDown() override { set_program_error_output(nullptr); }

  // Blocks of 3 and 2 bytes: 61 0A 62 | 63 0A.
  static std::vector<ZBlockRStream::Block> two_blocks() {
    // The two line feeds lie at offsets 1 and 4, one in each block, so a wrong line count can be
    // traced to the block it came from.
    return {{0x61, 0x0A, 0x62}, {0x63, 0x0A}};
  }
  static std::string text_of(const ZString& s) {
    // The conversion may give a null pointer, and building a std::string from null is undefined,
    // so null is turned into an empty string here.
    const char* t = s;
    return t ? std::string(t) : std::string();
  }
  static std::string text_of(const ZUString& s) { return ZRecordedReports::to_ascii(s); }
  // The rest of the stream as text, read byte by byte.
  static std::string rest(ZRStream& in) {
    std::string out;
    // Stops at the first negative result. That is the end of the data, but also a stream with an
    // error set, so an empty result alone does not prove that the data was used up.
    for (int c = in.get(); c >= 0; c = in.get()) out += static_cast<char>(c);
    return out;
  }

  ZRecordedReports m_reports;
};

// --- byte access ---------------------------------------------------------------------

TEST_F(ZRStreamTest, GetWalksAcrossBlocksAndCountsBytesAndLines) {
  ZBlockRStream in(two_blocks());
  std::vector<int> got;
  // Six reads for five bytes: the sixth gives -1 and must leave the position at 5 and the line
  // count at 2.
  for (int k = 0; k < 6; ++k) got.push_back(in.get());
  EXPECT_EQ(got, (std::vector<int>{0x61, 0x0A, 0x62, 0x63, 0x0A, -1}));
  EXPECT_EQ(in.inq_position(), 5);
  EXPECT_EQ(in.inq_line(), 2);
  EXPECT_EQ(in.inq_error(), rstream_ok);  // the end of the data is no error for byte access
  EXPECT_TRUE(in.inq_end());
}

TEST_F(ZRStreamTest, PeekConsumesNothingAndAsksForBlocksOnlyWhenNeeded) {
  ZBlockRStream in(two_blocks());
  EXPECT_EQ(in.m_calls, 0);  // a new stream has no block yet
  EXPECT_EQ(in.peek(), 0x61);
  EXPECT_EQ(in.peek(), 0x61);
  EXPECT_EQ(in.m_calls, 1);
  EXPECT_EQ(in.inq_position(), 0);
  // Three steps use up the 3-byte block exactly. The index then stands at the end of the block,
  // and the second block is fetched by the next peek, not by the last advance.
  in.advance();
  in.advance();
  in.advance();
  EXPECT_EQ(in.m_calls, 1);  // used up, but not asked again until looked at
  EXPECT_EQ(in.peek(), 0x63);
  EXPECT_EQ(in.m_calls, 2);
  EXPECT_FALSE(in.m_saw_loaded_data);  // byte access unloads before it asks
}

TEST_F(ZRStreamTest, AdvanceWithoutAByteIsReportedAndConsumesNothing) {
  ZBlockRStream in;
  in.advance();
  EXPECT_EQ(m_reports.inq_count(), 1);
  EXPECT_TRUE(m_reports.contains("m_index < m_size"));
  EXPECT_EQ(in.inq_position(), 0);

  ZBlockRStream one(ZBlockRStream::of_text({"x"}));
  one.get();
  one.advance();  // the block is used up: nothing left to consume
  // Both streams report to the one recorder of the fixture, so the count goes on from 1 to 2.
  EXPECT_EQ(m_reports.inq_count(), 2);
  EXPECT_EQ(one.inq_position(), 1);
}

TEST_F(ZRStreamTest, InqLocationGivesPositionOrLineAndNothingInError) {
  ZBlockRStream in(two_blocks());
  rest(in);
  // The position is shown as it is, but the line is shown counting from 1: five bytes read give
  // [5], and two line feeds passed give :3. A fresh stream with no line feed passed gives :1.
  EXPECT_EQ(text_of(in.inq_location(true)), "[5]");
  EXPECT_EQ(text_of(in.inq_location(false)), ":3");
  ZBlockRStream fresh(two_blocks());
  EXPECT_EQ(text_of(fresh.inq_location(false)), ":1");
  // The failed seek serves only to set an error. From then on both forms of the location are
  // empty, so a caller who wants it in a message must ask before the error is set.
  fresh.seek(0);
  EXPECT_EQ(text_of(fresh.inq_location(true)), "");
  EXPECT_EQ(text_of(fresh.inq_location(false)), "");
}

TEST_F(ZRStreamTest, SeekOfTheBaseIsNotSupportedAndStopsReading) {
  ZBlockRStream in(two_blocks());
  EXPECT_EQ(in.seek(2), -1);
  EXPECT_EQ(in.inq_error(), rstream_not_supported);
  EXPECT_EQ(in.peek(), -1);
  EXPECT_EQ(in.get(), -1);
  // The error is tested before a block is requested, so a stream that failed before its first read
  // does not touch its source at all.
  EXPECT_EQ(in.m_calls, 0);
}

TEST_F(ZRStreamTest, ErrorIsStickyForEveryKindOfRead) {
  ZBlockRStream in(ZBlockRStream::of_text({"12 ab\nline\n"}));
  // Seek is the shortest way to put a fresh stream into error. The text holds a number, words and
  // lines that the reads below could take, so targets left unchanged are due to the error and not
  // to missing data.
  in.seek(0);
  unsigned char byte = 7;
  unsigned int packed = 7;
  char buffer[4] = {'k', 'k', 'k', 'k'};
  ZString token("kept");
  ZData all("kept");
  int n = 7;
  EXPECT_FALSE(in.read_binary(byte));
  EXPECT_FALSE(in.read_packed_int(packed));
  EXPECT_FALSE(in.read_bytes(buffer, 2));
  EXPECT_EQ(in.peek_bytes(buffer, 2), -1);
  EXPECT_FALSE(in.skip_bytes(1));
  EXPECT_FALSE(in.read_all(all));
  in >> n >> token;
  EXPECT_EQ(in.read_until(",", token), -1);
  EXPECT_EQ(in.read_words(token), -1);
  EXPECT_FALSE(in.read_line(token));
  // This call returns its value directly, so 0 stands for nothing read; inq_error is what tells it
  // from a real zero.
  EXPECT_EQ(in.read_unsigned(), 0u);
  EXPECT_EQ(in.peek_next(), -1);
  EXPECT_EQ(byte, 7);
  EXPECT_EQ(packed, 7u);
  EXPECT_EQ(buffer[0], 'k');
  EXPECT_EQ(n, 7);
  EXPECT_EQ(text_of(token), "kept");
  EXPECT_EQ(in.inq_position(), 0);
  EXPECT_EQ(in.m_calls, 0);
  EXPECT_EQ(in.inq_error(), rstream_not_supported);
}

TEST_F(ZRStreamTest, AFalseNextBlockIsAskedAgainAndStaysFalse) {
  ZBlockRStream in(ZBlockRStream::of_text({"a"}));
  EXPECT_EQ(in.get(), 'a');
  EXPECT_EQ(in.peek(), -1);
  EXPECT_EQ(in.peek(), -1);
  // The first peek after 'a' gets the false answer, and the second asks once more. That repeated
  // question is the one call counted here: the stream does not remember the end of the data.
  EXPECT_EQ(in.m_calls_after_end, 1);
}

TEST_F(ZRStreamTest, SetErrorKeepsTheFirstError) {
  ZBlockRStream in(two_blocks());
  // Setting rstream_ok on a stream without an error does not take the place of the first error:
  // the range error set next is still accepted, and only the one after it is refused.
  in.set_error(rstream_ok);
  EXPECT_EQ(in.inq_error(), rstream_ok);
  in.set_error(rstream_range);
  in.set_error(rstream_no_memory);
  EXPECT_EQ(in.inq_error(), rstream_range);
}

TEST_F(ZRStreamTest, SetLocationAndSetBlockAreRefusedInError) {
  // Static storage outlives the stream, so the bytes stay valid for as long as the stream may
  // point to them.
  static const unsigned char k_other[] = {'z', 'y'};
  ZBlockRStream in(two_blocks());
  in.set_block(k_other, 2);
  in.set_location(0, 10, 4);
  EXPECT_EQ(in.get(), 'z');
  EXPECT_EQ(in.inq_position(), 11);
  EXPECT_EQ(in.inq_line(), 4);
  in.seek(0);
  // Ignored because of the error: the position stays 11 instead of going back to 0.
  in.set_location(0, 0, 0);
  EXPECT_EQ(in.inq_position(), 11);
}

// --- runs and bulk reads --------------------------------------------------------------

TEST_F(ZRStreamTest, ReadBytesAcrossABlockBoundaryCountsLinesOnlyWhenAsked) {
  for (bool count : {false, true}) {
    SCOPED_TRACE(count ? "counting lines" : "not counting lines");
    ZBlockRStream in(two_blocks());
    unsigned char buffer[4] = {};
    int nread = -1;
    // Four bytes need the whole first block and one byte of the second. The line feed at offset 1
    // is passed either way, but it raises the line count only when count is true. The next get
    // must then continue inside the second block, at its 0A.
    ASSERT_TRUE(in.read_bytes(buffer, 4, count, &nread));
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x61, 0x0A, 0x62, 0x63}));
    EXPECT_EQ(nread, 4);
    EXPECT_EQ(in.inq_position(), 4);
    EXPECT_EQ(in.inq_line(), count ? 1 : 0);
    EXPECT_EQ(in.get(), 0x0A);
  }
}

TEST_F(ZRStreamTest, ReadBytesInsideABlockAndOfNothing) {
  ZBlockRStream in(two_blocks());
  unsigned char buffer[2] = {};
  // A count of 0 succeeds only while there is data to load. On a stream without blocks the same
  // request fails with rstream_end, as the next test shows.
  ASSERT_TRUE(in.read_bytes(buffer, 0));
  EXPECT_EQ(in.m_calls, 1);  // a count of 0 still loads the first block
  ASSERT_TRUE(in.read_bytes(buffer, 2));
  EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{0x61, 0x0A}));
  EXPECT_EQ(in.inq_index(), 2);
  EXPECT_EQ(in.inq_line(), 0);
}

TEST_F(ZRStreamTest, ReadBytesPastTheEndKeepsWhatArrivedAndSetsTheEnd) {
  ZBlockRStream in(two_blocks());
  unsigned char buffer[10] = {};
  int nread = -1;
  EXPECT_FALSE(in.read_bytes(buffer, 10, true, &nread));
  EXPECT_EQ(nread, 5);
  EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{0x61, 0x0A, 0x62, 0x63, 0x0A}));
  // Reading byte by byte to the end leaves rstream_ok, but a bulk read that falls short sets
  // rstream_end. The bytes that did arrive are already in the buffer, and nread tells how many of
  // them are valid.
  EXPECT_EQ(in.inq_error(), rstream_end);
  EXPECT_EQ(in.inq_position(), 5);
  EXPECT_EQ(in.peek(), -1);

  ZBlockRStream empty;
  EXPECT_FALSE(empty.read_bytes(buffer, 0, false, &nread));
  EXPECT_EQ(nread, 0);
  EXPECT_EQ(empty.inq_error(), rstream_end);
}

TEST_F(ZRStreamTest, PeekBytesSeesOnlyTheCurrentBlock) {
  ZBlockRStream in(two_blocks());
  in.get();
  unsigned char buffer[4] = {};
  // After one get the block 61 0A 62 has two bytes left, so a request for four gives 2 although
  // the next block holds two more. A caller has to expect fewer bytes than it asked for, even in
  // the middle of the data.
  EXPECT_EQ(in.peek_bytes(buffer, 4), 2);
  EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{0x0A, 0x62}));
  EXPECT_EQ(in.inq_position(), 1);
  EXPECT_EQ(in.get(), 0x0A);

  ZBlockRStream empty;
  EXPECT_EQ(empty.peek_bytes(buffer, 4), -1);  // no byte: -1, and no error
  EXPECT_EQ(empty.inq_error(), rstream_ok);
  // Skipping past the end sets rstream_end. From here peek_bytes answers 0, where it gives -1 for
  // an empty stream without an error and for one stopped by a failed seek.
  empty.skip_bytes(1);
  EXPECT_EQ(empty.peek_bytes(buffer, 4), 0);  // after rstream_end: 0
}

TEST_F(ZRStreamTest, SkipBytesConsumesAcrossBlocksWithoutCountingLines) {
  // Nearly all of the data is line feeds, so any counting of lines while skipping would show at
  // once. The 40000 bytes end exactly on the second block boundary, and 'x' lies alone behind it.
  std::vector<ZBlockRStream::Block> blocks = {Bytes(20000, 0x0A), Bytes(20000, 0x0A), {'x'}};
  ZBlockRStream in(blocks);
  ASSERT_TRUE(in.skip_bytes(40000));
  EXPECT_EQ(in.inq_position(), 40000);
  EXPECT_EQ(in.inq_line(), 0);
  EXPECT_EQ(in.get(), 'x');
  EXPECT_FALSE(in.skip_bytes(2));
  EXPECT_EQ(in.inq_error(), rstream_end);
  // The failed skip still consumed what there was, here nothing: 'x' was already taken by get, so
  // the position stays at 40001.
  EXPECT_EQ(in.inq_position(), 40001);
}

TEST_F(ZRStreamTest, ReadAllTakesTheRestAndLeavesTheEnd) {
  ZBlockRStream in(two_blocks());
  ZData buffer("old contents");
  // The old contents of the buffer are replaced, not added to. Success is told by the return value
  // alone, since the error is rstream_end afterwards even though everything went well.
  ASSERT_TRUE(in.read_all(buffer));
  EXPECT_EQ(Bytes(buffer.m_data, buffer.m_data + buffer.m_nbytes),
            (Bytes{0x61, 0x0A, 0x62, 0x63, 0x0A}));
  EXPECT_EQ(in.inq_error(), rstream_end);
  EXPECT_EQ(in.inq_position(), 5);
  EXPECT_EQ(in.inq_line(), 0);

  ZData again("x");
  // rstream_end is the one error here with which read_all still succeeds; the result is then
  // empty. A second call is therefore harmless and gives 0 bytes.
  EXPECT_TRUE(in.read_all(again));
  EXPECT_EQ(again.m_nbytes, 0);
}

TEST_F(ZRStreamTest, ReadAllStartsWithWhatIsLeftInTheCurrentBlock) {
  ZBlockRStream in(two_blocks());
  in.get();
  ZData buffer;
  ASSERT_TRUE(in.read_all(buffer));
  EXPECT_EQ(Bytes(buffer.m_data, buffer.m_data + buffer.m_nbytes), (Bytes{0x0A, 0x62, 0x63, 0x0A}));
  EXPECT_EQ(in.inq_position(), 5);
  EXPECT_EQ(in.inq_line(), 0);  // only the byte read by get counted, and it was no line feed
}

TEST_F(ZRStreamTest, ReadAllInAnotherErrorFailsWithAnEmptyBuffer) {
  ZBlockRStream in(two_blocks());
  in.seek(0);
  ZData buffer("old");
  EXPECT_FALSE(in.read_all(buffer));
  // The old contents are gone even though the read failed. Token and line reads behave otherwise:
  // stopped by an error, they leave their target as it was.
  EXPECT_EQ(buffer.m_nbytes, 0);
}

// --- text input: skipping, tokens, characters -----------------------------------------

TEST_F(ZRStreamTest, CommentsAreSkippedWhereverSpaceIs) {
  // The first read passes the line feed after note, so the line is 1 at 42. The second passes the
  // one after another and the one that opens the next block, which gives 3 at the 7. The last
  // comment thus begins in one block and ends in the other.
  ZBlockRStream in(ZBlockRStream::of_text({" #note\n42 # another\n# and one more", "\n\t7"}));
  int a = 0, b = 0;
  in >> a;
  EXPECT_EQ(a, 42);
  EXPECT_EQ(in.inq_line(), 1);
  in >> b;
  EXPECT_EQ(b, 7);
  EXPECT_EQ(in.inq_line(), 3);
  EXPECT_EQ(in.peek_next(), -1);
  EXPECT_EQ(in.inq_error(), rstream_ok);
}

TEST_F(ZRStreamTest, SkipLineStopsAfterTheLineFeed) {
  // The line is cut just before its line feed, so skip_line has to go on into the second block to
  // find the end.
  ZBlockRStream in(ZBlockRStream::of_text({"abc", "\ndef"}));
  in.skip_line();
  EXPECT_EQ(rest(in), "def");
  in.skip_line();  // at the end: nothing happens
  EXPECT_EQ(in.inq_error(), rstream_ok);
}

TEST_F(ZRStreamTest, WordTokensAreRunsOrSingleBytes) {
  // Letters, digits and underscores join into one run, also across a block boundary: foo_b and ar1
  // make foo_bar1. Any other byte, such as + or the non-ASCII E9, is a token by itself, so E9 and
  // x come out apart.
  ZBlockRStream in(ZBlockRStream::of_text({"foo_b", "ar1+2  ", "\xE9x"}));
  std::vector<std::string> tokens;
  for (int k = 0; k < 5; ++k) {
    ZString token("unchanged");
    in >> token;
    tokens.push_back(text_of(token));
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"foo_bar1", "+", "2", "\xE9", "x"}));
  // With no data left the target keeps its old value. A caller that loops over tokens needs some
  // other sign of the end than the token itself.
  ZString token("unchanged");
  in >> token;
  EXPECT_EQ(text_of(token), "unchanged");
}

TEST_F(ZRStreamTest, BoolAndCharTakeOneByteAfterSpace) {
  struct Case {
    const char* label;
    const char* text;
    bool value;
  };
  const Case k_cases[] = {{"t", " t", true}, {"T", "T", true},  {"y", "y", true},
                          {"Y", "Y", true},  {"1", "1", true},  {"f", "f", false},
                          {"0", "0", false}, {"n", "no", false}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZBlockRStream in(ZBlockRStream::of_text({c.text}));
    // Starts with the opposite of the expected value, so a read that stores nothing cannot pass.
    bool b = !c.value;
    in >> b;
    EXPECT_EQ(b, c.value);
  }
  ZBlockRStream yes(ZBlockRStream::of_text({"yes"}));
  bool b = false;
  yes >> b;
  EXPECT_TRUE(b);
  // Only the first letter decides and only that letter is consumed. A caller whose data spells out
  // the whole word must skip the remaining "es" itself.
  EXPECT_EQ(rest(yes), "es");

  ZBlockRStream chars(ZBlockRStream::of_text({"  # c\n x#"}));
  char c1 = '?', c2 = '?', c3 = '?';
  chars >> c1 >> c2 >> c3;
  EXPECT_EQ(c1, 'x');
  EXPECT_EQ(c2, '?');  // "#" starts a comment: nothing is left
  bool untouched = true;
  chars >> untouched;
  EXPECT_TRUE(untouched);
}

// --- text input: numbers ----------------------------------------------------------------

TEST_F(ZRStreamTest, IntegersWithBasePrefixes) {
  struct Case {
    const char* label;
    const char* text;
    long long value;
    const char* rest;
  };
  // A prefix is 0 followed by lower-case x or b, while hex digits above 9 must be upper case. So
  // 0x1F is 16 + 15 = 31, but 0x1f gives 1 and leaves f, and 0X1 gives 0 and leaves X1. Space and
  // comments may stand between the sign and the digits.
  const Case k_cases[] = {
      {"hex", "0x1F", 31, ""},
      {"binary", "0b101", 5, ""},
      {"leading zero is decimal", "012", 12, ""},
      {"lower-case hex digit ends the number", "0x1f", 1, "f"},
      {"binary stops at 2", "0b12", 1, "2"},
      {"negative hex", "-0x10", -16, ""},
      {"sign, blank, digits", "- 7", -7, ""},
      {"sign, comment, digits", "+#c\n7", 7, ""},
      {"plain zero", "0;", 0, ";"},
      {"upper-case X is no prefix", "0X1", 0, "X1"},
      {"no digits", "abc", 0, "abc"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZBlockRStream in(ZBlockRStream::of_text({c.text}));
    // The target is written even when no digit is found: "abc" turns -99 into 0 without an error.
    // Only the unread rest tells that case from a real zero.
    long long v = -99;
    in >> v;
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(in.inq_error(), rstream_ok);
    EXPECT_EQ(rest(in), c.rest);
  }
}

TEST_F(ZRStreamTest, DigitsSplitAcrossBlocksFormOneNumber) {
  ZBlockRStream in(ZBlockRStream::of_text({"  12", "34", "5 6"}));
  int a = 0, b = 0;
  in >> a >> b;
  EXPECT_EQ(a, 12345);
  EXPECT_EQ(b, 6);
}

TEST_F(ZRStreamTest, ValuesOutOfRangeSetTheErrorAndStoreTheLowBits) {
  ZBlockRStream a(ZBlockRStream::of_text({"300 1"}));
  unsigned char u8 = 0;
  int after = -1;
  a >> u8 >> after;
  // 300 is 256 + 44, so the low eight bits are 44. In the same way 40000 - 65536 = -25536 for the
  // short below.
  EXPECT_EQ(u8, 44);
  EXPECT_EQ(a.inq_error(), rstream_range);
  EXPECT_EQ(after, -1);  // the error stops the next read

  ZBlockRStream b(ZBlockRStream::of_text({"40000"}));
  short s16 = 0;
  b >> s16;
  EXPECT_EQ(s16, -25536);
  EXPECT_EQ(b.inq_error(), rstream_range);

  ZBlockRStream c(ZBlockRStream::of_text({"9223372036854775808"}));
  long long s64 = 5;
  c >> s64;
  // The text is 2 to the power 63, one more than the largest long long. The target is set to 0 and
  // the error tells that this is no real value.
  EXPECT_EQ(s64, 0);
  EXPECT_EQ(c.inq_error(), rstream_range);

  ZBlockRStream d(ZBlockRStream::of_text({"18446744073709551616"}));
  unsigned long long u64 = 5;
  d >> u64;
  EXPECT_EQ(u64, 0u);  // wraps without an error
  EXPECT_EQ(d.inq_error(), rstream_ok);
}

// The error that reading text into a T leaves.
template <class T>
rstreamerr_t error_after_reading(const char* text) {
  ZBlockRStream in(ZBlockRStream::of_text({text}));
  T value{};
  in >> value;
  return in.inq_error();
}

TEST_F(ZRStreamTest, IntegerTargetLimits) {
  // Each target takes its last value and refuses the one after it.
  struct Case {
    const char* label;
    // Each type gets its own instance of error_after_reading, and all of them have this one
    // signature, so targets of different types fit into one table.
    rstreamerr_t (*read)(const char*);
    const char* fits;
    const char* too_big;
  };
  // The long and unsigned long rows use 32-bit limits, whatever width the platform gives those
  // types. In the long long row the refused text is negative: a magnitude of 2 to the power 63 is
  // out of range with a minus sign too.
  const Case k_cases[] = {
      {"unsigned char", error_after_reading<unsigned char>, "255", "256"},
      {"short high", error_after_reading<short>, "32767", "32768"},
      {"short low", error_after_reading<short>, "-32768", "-32769"},
      {"unsigned short", error_after_reading<unsigned short>, "65535", "65536"},
      {"int high", error_after_reading<int>, "2147483647", "2147483648"},
      {"int low", error_after_reading<int>, "-2147483648", "-2147483649"},
      {"unsigned int", error_after_reading<unsigned int>, "4294967295", "4294967296"},
      {"long high", error_after_reading<long>, "2147483647", "2147483648"},
      {"long low", error_after_reading<long>, "-2147483648", "-2147483649"},
      {"unsigned long", error_after_reading<unsigned long>, "4294967295", "4294967296"},
      {"long long", error_after_reading<long long>, "9223372036854775807", "-9223372036854775808"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.read(c.fits), rstream_ok);
    EXPECT_EQ(c.read(c.too_big), rstream_range);
  }
}

TEST_F(ZRStreamTest, LongTargetsHold32BitValues) {
  ZBlockRStream in(ZBlockRStream::of_text({"-5 4294967295 4294967296"}));
  long l = 0;
  unsigned long ul = 0, wrapped = 9;
  in >> l >> ul;
  EXPECT_EQ(l, -5);
  EXPECT_EQ(ul, 4294967295ul);
  in >> wrapped;
  // The text is 2 to the power 32, whose low 32 bits are all 0. The limit is the 32-bit one even
  // where unsigned long is wider, hence the range error.
  EXPECT_EQ(wrapped, 0u);
  EXPECT_EQ(in.inq_error(), rstream_range);
}

TEST_F(ZRStreamTest, UnsignedTargetsDoNotTakeASign) {
  ZBlockRStream in(ZBlockRStream::of_text({"-3"}));
  // A minus sign is no digit for an unsigned target, so the read finds no number: it stores 0 in
  // place of 9, sets no error and leaves the sign in the stream.
  unsigned int v = 9;
  in >> v;
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(in.inq_error(), rstream_ok);
  EXPECT_EQ(rest(in), "-3");
}

TEST_F(ZRStreamTest, DoublesAsAtofReadsThem) {
  struct Case {
    const char* label;
    const char* text;
    double value;
    const char* rest;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The read takes the whole run of number characters, even where only its beginning counts. 1e2e3
  // is used up but gives 100, and --5 is used up but gives 0. Text that cannot begin a number,
  // such as abc, is left where it is.
  const Case k_cases[] = {
      {"exponent", "1.5e3xyz", 1500.0, "xyz"},
      {"two minus signs", "--5", 0.0, ""},
      {"plus sign", "+2.5", 2.5, ""},
      {"plus then minus", "+-1", 0.0, ""},
      {"leading point", ".25", 0.25, ""},
      {"unfinished exponent", "7e+", 7.0, ""},
      {"second number glued on", "1e2e3", 100.0, ""},
      {"minus zero", "-0", -0.0, ""},
      {"overflow", "1e999", inf, ""},
      {"underflow", "1e-999", 0.0, ""},
      {"no number", "abc", 0.0, "abc"},
      {"lone point", ".", 0.0, ""},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZBlockRStream in(ZBlockRStream::of_text({c.text}));
    double d = -99;
    in >> d;
    EXPECT_EQ(d, c.value);
    // Minus zero compares equal to zero, so the check above would miss a lost sign.
    EXPECT_EQ(is_negative(d), is_negative(c.value));
    EXPECT_EQ(rest(in), c.rest);
    // Unlike integers, a double out of range sets no error: 1e999 becomes infinity and 1e-999
    // becomes zero.
    EXPECT_EQ(in.inq_error(), rstream_ok);
  }
}

TEST_F(ZRStreamTest, DoubleReadsAtMostAHundredBytes) {
  std::string text(150, '1');
  ZBlockRStream in(ZBlockRStream::of_text({text}));
  double d = in.read_double();
  // One hundred digits of 1 make about 1.11e99. The other 50 digits stay in the stream, where the
  // next read would take them as a new number.
  EXPECT_DOUBLE_EQ(d, 1.1111111111111111e99);
  EXPECT_EQ(in.inq_position(), 100);
}

TEST_F(ZRStreamTest, FloatTakesTheNearestValue) {
  ZBlockRStream in(ZBlockRStream::of_text({"0.1 1e300 -1e300"}));
  float a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  EXPECT_EQ(a, 0.1f);
  // 1e300 fits a double but not a float. The result is infinity with the sign kept, not a
  // conversion of undefined value.
  EXPECT_EQ(b, std::numeric_limits<float>::infinity());
  EXPECT_EQ(c, -std::numeric_limits<float>::infinity());
}

// --- text input: runs and lines -----------------------------------------------------

TEST_F(ZRStreamTest, ReadUntilTakesEscapesAndLeavesTheDelimiter) {
  struct Case {
    const char* label;
    std::string data;
    const char* text;
    int result;
    const char* rest;
  };
  // The backslashes are doubled for C++: the first data is a\,b,c. An escaped delimiter loses its
  // special meaning, an unknown escape such as \q gives the letter itself, and a lone backslash at
  // the end is dropped. A result of -1 means only that no delimiter came; the text read so far is
  // still delivered.
  const Case k_cases[] = {
      {"escaped delimiter", "a\\,b,c", "a,b", ',', ",c"},
      {"other delimiter", "xy;z", "xy", ';', ";z"},
      {"escapes", "\\n\\r\\t\\\\\\q;", "\n\r\t\\q", ';', ";"},
      {"no skipping first", "  a;", "  a", ';', ";"},
      {"the end", "abc", "abc", -1, ""},
      {"backslash at the end", "ab\\", "ab", -1, ""},
      {"delimiter first", ",x", "", ',', ",x"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZBlockRStream in(ZBlockRStream::of_text({c.data}));
    ZString text("old");
    EXPECT_EQ(in.read_until(",;", text), c.result);
    EXPECT_EQ(text_of(text), c.text);
    EXPECT_EQ(rest(in), c.rest);
  }
}

TEST_F(ZRStreamTest, ReadWordsKeepsSpaceAndStopsAtOtherBytes) {
  // The space and the comment in front are skipped, but once the run has begun, space is kept and
  // # no longer opens a comment. It ends the run instead, is returned, and stays in the stream.
  ZBlockRStream in(ZBlockRStream::of_text({"  # c\nword one_2 \t", "x#y, z"}));
  ZString text;
  EXPECT_EQ(in.read_words(text), '#');
  EXPECT_EQ(text_of(text), "word one_2 \tx");
  EXPECT_EQ(rest(in), "#y, z");
  ZString at_end("old");
  EXPECT_EQ(in.read_words(at_end), -1);
  // The end of the data empties the text, whereas a stream in error leaves it as it was.
  EXPECT_EQ(text_of(at_end), "");
}

TEST_F(ZRStreamTest, ReadLineDropsCarriageReturns) {
  // The carriage return is dropped wherever it stands, so x\ry becomes xy and a CR LF split
  // between blocks still ends one line. The result tells an empty line (true) from the end of the
  // data (false); the last line counts although it has no line feed.
  ZBlockRStream in(ZBlockRStream::of_text({"ab\r", "\ncd\n\nx\ry"}));
  std::vector<std::pair<bool, std::string>> lines;
  for (int k = 0; k < 5; ++k) {
    ZString text("old");
    bool any = in.read_line(text);
    lines.emplace_back(any, text_of(text));
  }
  EXPECT_EQ(lines, (std::vector<std::pair<bool, std::string>>{
                       {true, "ab"}, {true, "cd"}, {true, ""}, {true, "xy"}, {false, ""}}));
  EXPECT_EQ(in.inq_line(), 3);
}

TEST_F(ZRStreamTest, ReadWideLineEndsAtEachKindOfLineEnd) {
  struct Case {
    const char* label;
    std::vector<ZBlockRStream::Block> blocks;
    std::vector<std::u16string> lines;
  };
  // Units are two bytes, low byte first. CR LF and LF CR each end one line, even when split
  // between blocks, while LF LF ends two. The bytes 0A 01 are the unit 010A and no line end, so a
  // test of the low byte alone would fail. A single byte left over at the end is discarded.
  const Case k_cases[] = {
      {"CR LF", {{0x61, 0, 0x0D, 0, 0x0A, 0, 0x62, 0}}, {u"a", u"b"}},
      {"LF CR", {{0x61, 0, 0x0A, 0, 0x0D, 0, 0x62, 0}}, {u"a", u"b"}},
      {"CR alone", {{0x61, 0, 0x0D, 0, 0x62, 0}}, {u"a", u"b"}},
      {"LF LF is two lines", {{0x61, 0, 0x0A, 0, 0x0A, 0, 0x62, 0}}, {u"a", u"", u"b"}},
      {"CR LF in the next block", {{0x61, 0, 0x0D, 0}, {0x0A, 0, 0x62, 0}}, {u"a", u"b"}},
      {"a unit above 0xFF", {{0x3B, 0x04, 0x0A, 0x01}}, {u"\u043B\u010A"}},
      {"odd byte at the end", {{0x61, 0, 0x62}}, {u"a"}},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZBlockRStream in(c.blocks);
    std::vector<std::u16string> lines;
    ZUString text;
    while (in.read_wide_line(text)) {
      const char16_t* p = text;
      lines.emplace_back(p ? p : u"");
    }
    EXPECT_EQ(lines, c.lines);
    // The last call, which returns false, must also clear the text. Both forms of empty are
    // accepted: no buffer at all, or one that begins with the terminator.
    const char16_t* p = text;
    EXPECT_TRUE(p == nullptr || *p == 0);
  }
}

TEST_F(ZRStreamTest, LongLinesAndTokensAreReadWhole) {
  // One megabyte in small blocks: each kind of run must come out whole.
  std::string word(1 << 20, 'w');
  std::vector<std::string> pieces;
  // 4093 does not divide the length: 256 full pieces leave 768 bytes for a shorter one. The line
  // feed then gets a block of its own, so the run ends exactly at a block boundary.
  for (size_t at = 0; at < word.size(); at += 4093) pieces.push_back(word.substr(at, 4093));
  pieces.push_back("\n");
  {
    ZBlockRStream in(ZBlockRStream::of_text(pieces));
    ZString token;
    in >> token;
    EXPECT_EQ(token.inq_length(), 1 << 20);
  }
  {
    ZBlockRStream in(ZBlockRStream::of_text(pieces));
    ZString line;
    ASSERT_TRUE(in.read_line(line));
    EXPECT_EQ(line.inq_length(), 1 << 20);
    EXPECT_EQ(in.inq_line(), 1);
  }
  {
    ZBlockRStream in(ZBlockRStream::of_text(pieces));
    ZString text;
    EXPECT_EQ(in.read_until("\n", text), '\n');
    EXPECT_EQ(text.inq_length(), 1 << 20);
  }
}

}  // namespace

// --- block boundaries ----------------------------------------------------------------

namespace {

// The text cut into blocks at the given offsets.
std::vector<ZBlockRStream::Block> cut(const std::string& text, const std::vector<size_t>& at) {
  std::vector<ZBlockRStream::Block> blocks;
  size_t from = 0;
  for (size_t to : at) {
    // Offsets must ascend. One that would make an empty block, or that lies at or past the end of
    // the text, is passed over: a text of 5 bytes cut at 3 and 6 gives blocks of 3 and 2 bytes.
    if (to > from && to < text.size()) {
      blocks.emplace_back(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(to));
      from = to;
    }
  }
  blocks.emplace_back(text.begin() + static_cast<long>(from), text.end());
  return blocks;
}

// Every step's result with the counters and the error after it: what a reader sees.
using Reader = std::string (*)(ZRStream&);

std::string state_of(ZRStream& in) {
  return " @" + std::to_string(in.inq_position()) + ":" + std::to_string(in.inq_line()) + "!" +
         std::to_string(in.inq_error()) + "\n";
}

}  // namespace

// The fast paths take values straight from the block they lie in; a value cut by a
// block boundary must come out the same, with the same counters, as from one block.
// One-byte blocks give the reference: no value ever lies inside one of them.
TEST_F(ZRStreamTest, ValuesCutByABlockBoundaryReadAsFromOneBlock) {
  struct Case {
    const char* label;
    std::string text;
    Reader read;
  };
  const Case cases[] = {
      {"integers, signs, prefixes and comments",
       "  12 -345\n+6 0x1F 0b101 # note\n\t 4294967296 -2147483648 0 007 x",
       [](ZRStream& in) {
         std::string log;
         // The text holds nine numbers. The tenth read meets x, so the case without digits is
         // compared at each cut as well.
         for (int k = 0; k < 10; ++k) {
           long long v = 0;
           in >> v;
           log += std::to_string(v) + state_of(in);
         }
         return log;
       }},
      {"integers out of range",
       "99999999999 300 -40000 18446744073709551616 1",
       [](ZRStream& in) {
         std::string log;
         // The first number is too large for an int. The error it sets stops the second read, so b
         // keeps its 0 and the log also shows where the stream came to a halt.
         int i = 0;
         in >> i;
         log += std::to_string(i) + state_of(in);
         unsigned char b = 0;
         in >> b;
         log += std::to_string(b) + state_of(in);
         return log;
       }},
      {"doubles", "1.5 -2.25e-3\n+.5e+10 1e400 -1e-400 12.5.5 7",
       [](ZRStream& in) {
         std::string log;
         for (int k = 0; k < 7; ++k) {
           double d = -1;
           in >> d;
           char text[40];
           // Seventeen significant digits tell any two different doubles apart, and the sign of a
           // zero is printed too.
           std::snprintf(text, sizeof text, "%.17g", d);
           log += text + state_of(in);
         }
         return log;
       }},
      {"a double of more than a hundred bytes",
       std::string(120, '1') + " 2",
       [](ZRStream& in) {
         std::string log;
         // The limit of 100 bytes splits the 120 digits: the first read takes 100, the second the
         // other 20, and the third takes 2. The limit must fall at the same byte wherever the
         // block ends.
         for (int k = 0; k < 3; ++k) {
           double d = -1;
           in >> d;
           char text[40];
           std::snprintf(text, sizeof text, "%.17g", d);
           log += text + state_of(in);
         }
         return log;
       }},
      {"tokens", " foo_bar1 +2\n\n  # c\n x9_ \xE9word_ end",
       [](ZRStream& in) {
         std::string log;
         // The text has seven tokens. The last two reads find nothing and log "unset", which shows
         // that the target is left alone at the end.
         for (int k = 0; k < 9; ++k) {
           ZString t("unset");
           in >> t;
           log += text_of(t) + state_of(in);
         }
         return log;
       }},
      {"space, comments and lines", " \t\n# one\n  #two\n\n x\nrest of line\nnext",
       [](ZRStream& in) {
         std::string log;
         log += std::to_string(in.peek_next()) + state_of(in);
         in.skip_line();
         log += state_of(in);
         in.skip_line();
         log += std::to_string(in.get()) + state_of(in);
         // Only "ext" is left after the get, with no line feed behind it, so this call runs to the
         // end of the data.
         in.skip_line();
         log += state_of(in);
         return log;
       }},
      {"bytes one at a time", "ab\ncd\n\ne",
       [](ZRStream& in) {
         std::string log;
         for (int c = in.peek(); c >= 0; c = in.peek())
           log += std::to_string(in.get()) + state_of(in);
         return log + std::to_string(in.get()) + state_of(in);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<size_t> every;
    for (size_t k = 1; k < c.text.size(); ++k) every.push_back(k);
    // Cut at every offset from 1 on, the text becomes blocks of one byte each, and the log read
    // from them is what all other cuts must reproduce.
    ZBlockRStream bytewise(cut(c.text, every));
    const std::string expected = c.read(bytewise);
    ZBlockRStream whole(cut(c.text, {}));
    EXPECT_EQ(c.read(whole), expected);
    for (size_t at = 1; at < c.text.size(); ++at) {
      SCOPED_TRACE("boundary at " + std::to_string(at));
      ZBlockRStream one_cut(cut(c.text, {at}));
      EXPECT_EQ(c.read(one_cut), expected);
      // The middle block is three bytes long, so a longer value can spread over three blocks. Near
      // the end of the text cut drops the second offset, and the case equals the single cut.
      ZBlockRStream two_cuts(cut(c.text, {at, at + 3}));
      EXPECT_EQ(c.read(two_cuts), expected);
    }
  }
}

TEST_F(ZRStreamTest, ReadBytesOfEverySmallSizeCopiesExactlyThose) {
  Bytes block(64);
  // The factor 7 is odd, so the 64 values stay distinct after wrapping at 256, and a byte copied
  // from the wrong place shows. The filler 0xEE used below is not among them.
  for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<unsigned char>(k * 7 + 1);
  for (int n = 0; n <= 24; ++n) {
    SCOPED_TRACE("read of " + std::to_string(n) + " bytes");
    ZBlockRStream in({block});
    // Taking one byte first makes the copy start at offset 1 of the block. Even the largest read
    // then ends at offset 25, well inside the 64 bytes.
    ASSERT_EQ(in.get(), block[0]);
    unsigned char out[32];
    for (unsigned char& b : out) b = 0xEE;
    int nread = -1;
    ASSERT_TRUE(in.read_bytes(out, n, false, &nread));
    EXPECT_EQ(nread, n);
    EXPECT_EQ(Bytes(out, out + n), Bytes(block.begin() + 1, block.begin() + 1 + n));
    for (int k = n; k < 32; ++k) EXPECT_EQ(out[k], 0xEE) << "written past the run at " << k;
    EXPECT_EQ(in.inq_position(), 1 + n);
    EXPECT_EQ(in.get(), block[static_cast<size_t>(1 + n)]);
  }
}
