// The binary value format in both directions: ZWStream's writers, ZRStream's readers
// and the stored forms of ZString.

#include "ZBlockRStream.h"
#include "ZData.h"
#include "ZRStream.h"
#include "ZRecordedReports.h"
#include "ZRecordingWStream.h"
#include "ZString.h"
#include "ZWStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using ztest::ZBlockRStream;
using ztest::ZRecordedReports;
using ztest::ZRecordingWStream;

namespace {

using Bytes = std::vector<unsigned char>;

// The error output is program-wide, so each test points it at its own m_reports and TearDown
// unhooks it before that member is destroyed. Without the reset, a later report would go to a dead
// object.
struct ZBinaryTest : ::testing::Test {
  void SetUp() override { set_program_error_output(&m_reports); }
  void TearDown() override { set_program_error_output(nullptr); }
  // A ZString without a block converts to a null pointer, which std::string must not be built
  // from, so it comes back as empty text. A test that has to tell "no block" from "empty block"
  // must look at the pointer itself.
  static std::string text_of(const ZString& s) {
    const char* t = s;
    return t ? std::string(t) : std::string();
  }
  ZRecordedReports m_reports;
};

// The two top bits of the first byte give the length: 0x for one byte, 10 for two, 11 for four.
// That leaves 7, 14 or 30 bits for the value, high bits first.
TEST_F(ZBinaryTest, PackedIntTakesTheShortestFormAndReadsBack) {
  struct Case {
    unsigned int value;
    Bytes bytes;
  };
  // The cases sit on both sides of each change of form. 300 is 0x012C: the high part 0x01 joins
  // the marker 0x80 to give 0x81, then 0x2C follows. 16383 still fits in 14 bits; 16384 is the
  // first to need four bytes.
  const Case k_cases[] = {
      {0, {0x00}},
      {5, {0x05}},
      {127, {0x7F}},
      {128, {0x80, 0x80}},
      {300, {0x81, 0x2C}},
      {16383, {0xBF, 0xFF}},
      {16384, {0xC0, 0x00, 0x40, 0x00}},
      {1073741823, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.value);
    ZRecordingWStream out;
    EXPECT_TRUE(out.write_packed_int(c.value));
    EXPECT_EQ(out.m_bytes, c.bytes);
    // The whole value must reach the stream in a single write call, whatever its length.
    EXPECT_EQ(out.m_calls, 1);
    ZBlockRStream in({out.m_bytes});
    // The start value is none of the cases, so a reader that answered true without storing
    // anything would be noticed.
    unsigned int v = 12345;
    ASSERT_TRUE(in.read_packed_int(v));
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(in.inq_position(), static_cast<int>(c.bytes.size()));
    EXPECT_TRUE(in.inq_end());
  }
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZBinaryTest, PackedIntOutOfRangeKeepsTheLow30BitsAndWarns) {
  struct Case {
    unsigned int value;
    Bytes bytes;
    unsigned int read_back;
  };
  // These values need more than 30 bits, so the marker overwrites the two top ones. 0x80000005
  // loses its top bit and goes out as C0 00 00 05, in the four-byte form although the 5 that is
  // left would fit in one byte.
  const Case k_cases[] = {
      {1073741824u, {0xC0, 0x00, 0x00, 0x00}, 0},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}, 0x3FFFFFFF},
      {0x80000005u, {0xC0, 0x00, 0x00, 0x05}, 5},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.value);
    // Reports add up within a test, so the list is emptied for each case; otherwise the count of
    // one would fail from the second case on.
    m_reports.clear();
    ZRecordingWStream out;
    EXPECT_TRUE(out.write_packed_int(c.value));  // the bytes went out
    EXPECT_EQ(out.m_bytes, c.bytes);
    ASSERT_EQ(m_reports.inq_count(), 1);
    EXPECT_TRUE(m_reports.contains("PackedInt out of range"));
    // The report carries the path of the source file that raised it, so moving the packed writer
    // to another file means changing this text.
    EXPECT_TRUE(m_reports.contains("base/ZWStreamBinary.cpp"));
    ZBlockRStream in({out.m_bytes});
    unsigned int v = 1;
    ASSERT_TRUE(in.read_packed_int(v));
    EXPECT_EQ(v, c.read_back);
  }
  // The answer tells whether the stream took the bytes, not whether the value was in range: the
  // same kind of value that gave true above gives false here.
  ZRecordingWStream refusing;
  refusing.m_accept = false;
  EXPECT_FALSE(refusing.write_packed_int(1073741824u));
}

// The reader goes by the marker bits alone and does not insist on the shortest form. 80 05 and C0
// 00 00 05 both read as 5.
TEST_F(ZBinaryTest, PackedIntReaderTakesLongerFormsThanNeeded) {
  for (const Bytes& bytes : {Bytes{0x80, 0x05}, Bytes{0xC0, 0x00, 0x00, 0x05}}) {
    SCOPED_TRACE(bytes.size());
    ZBlockRStream in({bytes});
    unsigned int v = 0;
    ASSERT_TRUE(in.read_packed_int(v));
    EXPECT_EQ(v, 5u);
  }
}

TEST_F(ZBinaryTest, PackedIntCutShortFailsWithTheEndAndKeepsTheValue) {
  struct Case {
    const char* label;
    std::vector<ZBlockRStream::Block> blocks;
    int consumed;
  };
  // In each cut case the first byte promises more than arrives: 0x81 announces two bytes and 0xC0
  // four. The bytes that were there count as consumed, even when they came from two blocks.
  const Case k_cases[] = {
      {"no byte", {}, 0},
      {"one byte of two", {{0x81}}, 1},
      {"three bytes of four", {{0xC0, 0x00}, {0x01}}, 3},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZBlockRStream in(c.blocks);
    unsigned int v = 77;
    EXPECT_FALSE(in.read_packed_int(v));
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(in.inq_error(), rstream_end);
    EXPECT_EQ(in.inq_position(), c.consumed);
  }
}

TEST_F(ZBinaryTest, PackedIntAcrossABlockBoundaryCountsNoLines) {
  // Each byte here holds or ends in 0x0A, the line feed code. The second value is 8A 0A: without
  // its marker 0x8A is 0x0A, which gives 0x0A0A. The line counter must stay at 0 because these
  // bytes are numbers, not text.
  ZBlockRStream in({{0x0A, 0x8A}, {0x0A}});
  unsigned int a = 0, b = 0;
  ASSERT_TRUE(in.read_packed_int(a));
  ASSERT_TRUE(in.read_packed_int(b));
  EXPECT_EQ(a, 10u);
  EXPECT_EQ(b, 0x0A0Au);
  EXPECT_EQ(in.inq_line(), 0);
}

TEST_F(ZBinaryTest, ASequenceOfValuesGivesTheDocumentedBytes) {
  ZRecordingWStream out;
  const unsigned char raw[] = {1, 2, 3};
  EXPECT_TRUE(out.write_packed_int(300));
  EXPECT_TRUE(out.write_binary(static_cast<short>(-2)));
  EXPECT_TRUE(out.write_binary(1));
  EXPECT_TRUE(out.write_binary(1.0f));
  EXPECT_TRUE(out.write_binary(ZString("ab")));
  // ZData::write_to puts a four-byte count before the data, here 00 00 00 03, whereas write_binary
  // of a ZData sends the bare bytes.
  EXPECT_TRUE(ZData(raw, 3).write_to(out));
  EXPECT_EQ(out.m_bytes, (Bytes{0x81, 0x2C, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x01, 0x3F, 0x80, 0x00,
                                0x00, 0x61, 0x62, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03}));

  // Read back in the same order, with a block boundary inside most of the values.
  std::vector<ZBlockRStream::Block> blocks;
  // The 22 bytes become seven blocks of three and a last one of a single byte, which is why the
  // end is clamped. The short at offset 2, for example, has 0xFF in the first block and 0xFE in
  // the second.
  for (size_t at = 0; at < out.m_bytes.size(); at += 3)
    blocks.emplace_back(out.m_bytes.begin() + at,
                        out.m_bytes.begin() + std::min(at + 3, out.m_bytes.size()));
  ZBlockRStream in(blocks);
  unsigned int packed = 0;
  short s = 0;
  int i = 0;
  float f = 0;
  ZString text;
  // The buffer starts without a size; read_from takes it from the stored count.
  ZData buffer;
  EXPECT_TRUE(in.read_packed_int(packed));
  EXPECT_TRUE(in.read_binary(s));
  EXPECT_TRUE(in.read_binary(i));
  EXPECT_TRUE(in.read_binary(f));
  EXPECT_TRUE(in.read_binary(text));
  EXPECT_TRUE(buffer.read_from(in));
  EXPECT_EQ(packed, 300u);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(text_of(text), "ab");
  EXPECT_EQ(Bytes(buffer.m_data, buffer.m_data + buffer.m_nbytes), (Bytes{1, 2, 3}));
  EXPECT_TRUE(in.inq_end());
  EXPECT_EQ(in.inq_error(), rstream_ok);
}

TEST_F(ZBinaryTest, FixedWidthIntegersAreBigEndianInOneWrite) {
  struct Case {
    const char* label;
    bool (*write)(ZWStream&);
    Bytes bytes;
  };
  // The type of the argument picks the overload, hence the casts. Each lambda captures nothing,
  // which lets it convert to the plain function pointer in Case. A long is stored in four bytes
  // whatever its width in memory, so the format is the same on all platforms.
  const Case k_cases[] = {
      {"char", [](ZWStream& s) { return s.write_binary('A'); }, {0x41}},
      {"signed char",
       [](ZWStream& s) { return s.write_binary(static_cast<signed char>(-1)); },
       {0xFF}},
      {"unsigned char",
       [](ZWStream& s) { return s.write_binary(static_cast<unsigned char>(0x80)); },
       {0x80}},
      {"short -2",
       [](ZWStream& s) { return s.write_binary(static_cast<short>(-2)); },
       {0xFF, 0xFE}},
      {"unsigned short",
       [](ZWStream& s) { return s.write_binary(static_cast<unsigned short>(0x1234)); },
       {0x12, 0x34}},
      {"int", [](ZWStream& s) { return s.write_binary(-0x12345678); }, {0xED, 0xCB, 0xA9, 0x88}},
      {"unsigned int",
       [](ZWStream& s) { return s.write_binary(0xDEADBEEFu); },
       {0xDE, 0xAD, 0xBE, 0xEF}},
      {"long: 4 bytes",
       [](ZWStream& s) { return s.write_binary(static_cast<long>(-3)); },
       {0xFF, 0xFF, 0xFF, 0xFD}},
#if LONG_MAX > INT_MAX
      // Only where long is wider than 32 bits (not on Windows, where it is 32).
      {"long beyond 32 bits: the low bits",
       [](ZWStream& s) { return s.write_binary(0x1200000034l); },
       {0x00, 0x00, 0x00, 0x34}},
#endif
      {"unsigned long",
       [](ZWStream& s) { return s.write_binary(0xCAFEF00Dul); },
       {0xCA, 0xFE, 0xF0, 0x0D}},
      {"float 1.0", [](ZWStream& s) { return s.write_binary(1.0f); }, {0x3F, 0x80, 0x00, 0x00}},
      {"float -0.0", [](ZWStream& s) { return s.write_binary(-0.0f); }, {0x80, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZRecordingWStream out;
    out.set_width(10);  // binary output neither uses nor consumes the width
    EXPECT_TRUE(c.write(out));
    EXPECT_EQ(out.m_bytes, c.bytes);
    EXPECT_EQ(out.m_calls, 1);
    EXPECT_EQ(out.inq_width(), 10);
    // A refused write must come back as false from each overload.
    ZRecordingWStream refusing;
    refusing.m_accept = false;
    EXPECT_FALSE(c.write(refusing));
  }
}

TEST_F(ZBinaryTest, FixedWidthReadersTakeSignedAndUnsignedForms) {
  // The same two bytes FF FE are read first as a signed short, -2, and then as an unsigned one,
  // 65534. The first boundary cuts the unsigned short and the second cuts the long.
  ZBlockRStream in({{0xFF, 0xFE, 0xFF},
                   {0xFE, 0xED, 0xCB, 0xA9, 0x88, 0xFF, 0xFF, 0xFF},
                   {0xFD, 0xDE, 0xAD, 0xBE, 0xEF, 0x3F, 0x80, 0x00, 0x00, 0x41}});
  short s = 0;
  unsigned short us = 0;
  int i = 0;
  long l = 0;
  unsigned long ul = 0;
  float f = 0;
  unsigned char c = 0;
  ASSERT_TRUE(in.read_binary(s));
  ASSERT_TRUE(in.read_binary(us));
  ASSERT_TRUE(in.read_binary(i));
  ASSERT_TRUE(in.read_binary(l));
  ASSERT_TRUE(in.read_binary(ul));
  ASSERT_TRUE(in.read_binary(f));
  ASSERT_TRUE(in.read_binary(c));
  EXPECT_EQ(s, -2);
  EXPECT_EQ(us, 65534);
  EXPECT_EQ(i, -0x12345678);
  EXPECT_EQ(l, -3);  // sign-extended although long is wider
  // An unsigned long must be widened with zeros: sign extension would fill the upper half with
  // ones where long has 64 bits.
  EXPECT_EQ(ul, 0xDEADBEEFul);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(c, 0x41);
  EXPECT_EQ(in.inq_position(), 21);
  unsigned int u = 0;
  ZBlockRStream high(std::vector<ZBlockRStream::Block>{{0x80, 0, 0, 1}});
  ASSERT_TRUE(high.read_binary(u));
  EXPECT_EQ(u, 0x80000001u);
}

TEST_F(ZBinaryTest, FloatBitPatternsRoundTrip) {
  const float k_values[] = {0.0f,
                            -0.0f,
                            1.5f,
                            -3.25e-10f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::infinity()};
  for (float value : k_values) {
    SCOPED_TRACE(value);
    ZRecordingWStream out;
    out.write_binary(value);
    ZBlockRStream in({out.m_bytes});
    float back = 42;
    ASSERT_TRUE(in.read_binary(back));
    // The bytes are compared because 0.0f == -0.0f holds, so a lost sign would pass a comparison
    // by value.
    EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0);
  }
}

TEST_F(ZBinaryTest, ReadersAtTheEndFailAndLeaveTheDestination) {
  ZBlockRStream in({{0x12, 0x34, 0x56}});
  int i = 9;
  EXPECT_FALSE(in.read_binary(i));
  EXPECT_EQ(i, 9);
  EXPECT_EQ(in.inq_error(), rstream_end);
  EXPECT_EQ(in.inq_position(), 3);  // what was consumed stays consumed
  short s = 9;
  EXPECT_FALSE(in.read_binary(s));  // and nothing reads after the end
  EXPECT_EQ(s, 9);

  ZBlockRStream empty;
  unsigned char c = 9;
  EXPECT_FALSE(empty.read_binary(c));
  EXPECT_EQ(c, 9);
  EXPECT_EQ(empty.inq_error(), rstream_end);
}

TEST_F(ZBinaryTest, EightBitReaderCountsNoLines) {
  ZBlockRStream in(std::vector<ZBlockRStream::Block>{{0x0A}});
  unsigned char c = 0;
  ASSERT_TRUE(in.read_binary(c));
  EXPECT_EQ(c, 0x0A);
  EXPECT_EQ(in.inq_line(), 0);
  EXPECT_EQ(in.inq_position(), 1);
}

TEST_F(ZBinaryTest, StringsAreStoredWithOneZeroByte) {
  struct Case {
    const char* label;
    ZString s;
    Bytes bytes;
  };
  // An empty block and no block are stored alike, as one zero byte, so the difference does not
  // survive storing.
  const Case k_cases[] = {
      {"ab", ZString("ab"), {0x61, 0x62, 0x00}},
      {"empty block", ZString(""), {0x00}},
      {"no block", ZString(), {0x00}},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZRecordingWStream binary;
    EXPECT_TRUE(binary.write_binary(c.s));
    EXPECT_EQ(binary.m_bytes, c.bytes);
    EXPECT_EQ(binary.m_calls, 1);
    ZRecordingWStream stored;
    c.s.write_to(stored);
    EXPECT_EQ(stored.m_bytes, c.bytes);
    EXPECT_EQ(stored.m_calls, 1);
  }
}

TEST_F(ZBinaryTest, StringReaderTakesBytesUpToTheZero) {
  // The zero ends the string and is consumed without becoming part of it: five characters and the
  // zero make position 6. The second zero then reads at once as an empty string. Lines are counted
  // only because true is passed; the default leaves the counter alone, as the last part shows.
  ZBlockRStream in({{'a', 0x0A, 'b'}, {0x0A}, {'c', 0x00, 0x00, 'n'}});
  ZString s("old");
  ASSERT_TRUE(in.read_binary(s, true));
  EXPECT_EQ(text_of(s), "a\nb\nc");
  EXPECT_EQ(in.inq_line(), 2);
  EXPECT_EQ(in.inq_position(), 6);
  ZString empty("old");
  ASSERT_TRUE(in.read_binary(empty));
  EXPECT_EQ(text_of(empty), "");

  ZBlockRStream uncounted({{'a', 0x0A, 0x0A, 0x00}});
  ZString t;
  ASSERT_TRUE(uncounted.read_binary(t));
  EXPECT_EQ(uncounted.inq_line(), 0);
}

// On failure read_binary leaves the old text, though the three bytes are consumed.
// ZString::read_from behaves differently, as the next test shows.
TEST_F(ZBinaryTest, StringReaderWithoutAZeroFailsAndLeavesTheString) {
  ZBlockRStream in({{'a', 'b'}, {'c'}});
  ZString s("old");
  EXPECT_FALSE(in.read_binary(s));
  EXPECT_EQ(text_of(s), "old");
  EXPECT_EQ(in.inq_error(), rstream_end);
  EXPECT_EQ(in.inq_position(), 3);
}

TEST_F(ZBinaryTest, StringReadFromKeepsWhatArrived) {
  struct Case {
    const char* label;
    Bytes data;
    bool ok;
    const char* text;
    bool has_block;
    const char* rest;
  };
  // read_from drops the old text even when it fails: "cut short" answers false yet keeps "ab". A
  // block exists as soon as one byte arrived, be it only the zero, so a string stored without a
  // block comes back with an empty one.
  const Case k_cases[] = {
      {"terminated", {0x61, 0x62, 0x00, 0x63, 0x64}, true, "ab", true, "cd"},
      {"cut short", {0x61, 0x62}, false, "ab", true, ""},
      {"nothing at all", {}, false, "", false, ""},
      {"just the zero", {0x00}, true, "", true, ""},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZBlockRStream in({c.data});
    ZString s("old");
    EXPECT_EQ(s.read_from(in), c.ok);
    EXPECT_EQ(text_of(s), c.text);
    EXPECT_EQ(static_cast<const char*>(s) != nullptr, c.has_block);
    std::string rest;
    // Draining the stream shows that the zero was consumed and nothing after it; get answers a
    // negative number at the end.
    for (int b = in.get(); b >= 0; b = in.get()) rest += static_cast<char>(b);
    EXPECT_EQ(rest, c.rest);
  }
  ZBlockRStream lines({{'a', 0x0A, 0x00}});
  ZString s;
  ASSERT_TRUE(s.read_from(lines));
  EXPECT_EQ(lines.inq_line(), 0);
}

TEST_F(ZBinaryTest, BufferBytesAreWrittenWithoutACount) {
  ZRecordingWStream out;
  // Zero bytes are plain data here and end nothing. An empty ZData succeeds and adds no bytes, so
  // the size stays 3.
  const unsigned char raw[] = {0, 1, 0};
  EXPECT_TRUE(out.write_binary(ZData(raw, 3)));
  EXPECT_EQ(out.m_bytes, (Bytes{0, 1, 0}));
  EXPECT_TRUE(out.write_binary(ZData()));
  EXPECT_EQ(out.m_bytes.size(), 3u);
}

TEST_F(ZBinaryTest, BufferReaderFillsExactlyTheSizeGiven) {
  ZBlockRStream in({{1, 0x0A}, {3, 4}});
  // The size of the buffer decides how much is read, since no count is stored: three of the four
  // bytes go here and one is left for the next read.
  ZData buffer(3);
  ASSERT_TRUE(in.read_binary(buffer, true));
  EXPECT_EQ(Bytes(buffer.m_data, buffer.m_data + 3), (Bytes{1, 0x0A, 3}));
  EXPECT_EQ(in.inq_line(), 1);
  // Unlike the readers of single values, a buffer read that runs out has already changed its
  // destination. The 0x77 makes the change visible.
  ZData too_big(4);
  too_big.m_data[0] = 0x77;
  EXPECT_FALSE(in.read_binary(too_big));
  EXPECT_EQ(too_big.m_data[0], 4);  // the byte that arrived is in place
  EXPECT_EQ(in.inq_error(), rstream_end);
}

}  // namespace

// Values taken straight from the block they lie in must read the same when a block
// boundary cuts them, with the same counters and error. One-byte blocks give the
// reference: no value lies inside one of them.
TEST_F(ZBinaryTest, ValuesCutByABlockBoundaryReadAsFromOneBlock) {
  ZRecordingWStream out;
  out.write_packed_int(5);
  out.write_packed_int(300);
  out.write_packed_int(70000);
  out.write_binary(static_cast<short>(-2));
  out.write_binary(static_cast<unsigned short>(0x0A0B));
  out.write_binary(-7);
  out.write_binary(0x0A0A0A0Au);
  out.write_binary(static_cast<long>(-9));
  out.write_binary(static_cast<unsigned long>(0xFEDCBA98u));
  out.write_binary(1.5f);
  out.write_binary(static_cast<unsigned char>(0x0A));
  const unsigned char run[] = {1, 0x0A, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  out.write(run, sizeof run);
  out.write_packed_int(0x3FFFFFFFu);  // cut short below
  // Dropping two of the 53 bytes leaves FF FF at the end, a four-byte marker with only half its
  // value, so the sequence ends in a failing read.
  const Bytes bytes(out.m_bytes.begin(), out.m_bytes.end() - 2);

  // Runs the same reads on a given stream and puts everything observable into one string, so two
  // block layouts can be compared at once. The reads must keep the order and types of the writes
  // above.
  auto read_all = [](ZRStream& in) {
    std::string log;
    // The answer, the value (read after the answer) and the counters.
    auto note = [&](bool ok, const auto& value) {
      // The third packed value ends after 1 + 2 + 4 bytes, so its entry starts with "1 70000
      // @7:0!" and the error number follows.
      log += std::to_string(ok) + " " + std::to_string(value) + " @" +
             std::to_string(in.inq_position()) + ":" + std::to_string(in.inq_line()) + "!" +
             std::to_string(in.inq_error()) + "\n";
    };
    for (int k = 0; k < 3; ++k) {
      unsigned int v = 0;
      bool ok = in.read_packed_int(v);
      note(ok, v);
    }
    short s = 0;
    unsigned short us = 0;
    int i = 0;
    unsigned int u = 0;
    long l = 0;
    unsigned long ul = 0;
    float f = 0;
    unsigned char b = 0;
    bool ok = in.read_binary(s);
    note(ok, s);
    ok = in.read_binary(us);
    note(ok, us);
    ok = in.read_binary(i);
    note(ok, i);
    ok = in.read_binary(u);
    note(ok, u);
    ok = in.read_binary(l);
    note(ok, l);
    ok = in.read_binary(ul);
    note(ok, ul);
    ok = in.read_binary(f);
    note(ok, f);
    ok = in.read_binary(b);
    note(ok, b);
    unsigned char got[17] = {};
    // The run of 17 bytes is taken in two parts, 3 with line counting and 14 without the argument.
    // The logged elements are the line feed at index 1 and the last byte, 17.
    ok = in.read_bytes(got, 3, true);
    note(ok, got[1]);
    ok = in.read_bytes(got, 14);
    note(ok, got[13]);
    unsigned int cut_short = 1;
    ok = in.read_packed_int(cut_short);
    note(ok, cut_short);
    // A read after the end has been met: it must fail again, and u keeps the value from its
    // earlier read.
    ok = in.read_binary(u);
    note(ok, u);
    return log;
  };

  std::vector<ZBlockRStream::Block> bytewise;
  for (unsigned char c : bytes) bytewise.push_back({c});
  ZBlockRStream reference(bytewise);
  const std::string expected = read_all(reference);
  // All later checks only compare with this log, so two known entries are looked for first;
  // otherwise a reader wrong in the same way for each layout would pass.
  EXPECT_NE(expected.find("1 70000"), std::string::npos) << expected;
  EXPECT_NE(expected.find("0 1 @"), std::string::npos) << expected;  // the cut-short value
  ZBlockRStream whole({bytes});
  EXPECT_EQ(read_all(whole), expected);
  // Tries each cut that leaves both blocks non-empty, 50 for the 51 bytes, so every value longer
  // than one byte is split at each of its inner positions.
  for (size_t at = 1; at < bytes.size(); ++at) {
    SCOPED_TRACE("boundary at " + std::to_string(at));
    ZBlockRStream one_cut({Bytes(bytes.begin(), bytes.begin() + static_cast<long>(at)),
                          Bytes(bytes.begin() + static_cast<long>(at), bytes.end())});
    EXPECT_EQ(read_all(one_cut), expected);
  }
}
