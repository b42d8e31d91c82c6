/*
 * Exercises a byte buffer that either owns its block or refers to outside memory, from
 * construction and growth to its stored form of a four-byte count followed by the bytes. The tests
 * read m_data, m_nbytes, m_data_size and m_owner directly, so they pin the bookkeeping as well as
 * the contents. The fixture sends program error reports to a recorder, which lets tests of wrong
 * arguments check that a call was both refused and reported. Failed allocations come from a scoped
 * guard, kept in its own block so that later code allocates normally.
 */
#include "ZData.h"

#include "ZBlockRStream.h"
#include "ZFailingAllocation.h"
#include "ZRecordedReports.h"
#include "ZRecordingWStream.h"
#include "ZString.h"
#include "ZWStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ztest::ZBlockRStream;
using ztest::ZRecordedReports;
using ztest::ZRecordingWStream;
using ztest::ZFailingAllocation;

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the bytes in use and leaves out the spare room. A null block and a block with no bytes in
// use both give an empty vector, so tests that care about the difference look at m_data too.
Bytes bytes_of(const ZData& d) {
  return d.m_data ? Bytes(d.m_data, d.m_data + d.m_nbytes) : Bytes();
}

struct ZDataTest : ::testing::Test {
  void SetUp() override { set_program_error_output(&m_reports); }
  // The recorder dies with the fixture, so the program-wide pointer to it has to be cleared first.
  void TearDown() override { set_program_error_output(nullptr); }
  ZRecordedReports m_reports;
};

TEST_F(ZDataTest, ConstructionOwnsOrHoldsNothing) {
  ZData none;
  EXPECT_EQ(none.m_data, nullptr);
  EXPECT_EQ(none.m_nbytes, 0);
  EXPECT_EQ(none.m_data_size, 0);
  EXPECT_FALSE(none.m_owner);

  // The sized constructor counts its bytes as in use at once, unlike grow, which adds room and
  // leaves m_nbytes alone.
  ZData five(5);
  EXPECT_TRUE(five.m_owner);
  EXPECT_EQ(five.m_nbytes, 5);
  EXPECT_EQ(five.m_data_size, 5);

  ZData text("abc");
  EXPECT_EQ(bytes_of(text), (Bytes{'a', 'b', 'c'}));
  ZData null_text(static_cast<const char*>(nullptr));
  EXPECT_EQ(null_text.m_nbytes, 0);
  ZData from_string(ZString("xy"));
  EXPECT_EQ(bytes_of(from_string), (Bytes{'x', 'y'}));  // no terminator
  // The zero in the middle shows that the given count sets the length, not a terminator.
  const unsigned char raw[] = {1, 0, 2};
  ZData from_bytes(raw, 3);
  EXPECT_EQ(bytes_of(from_bytes), (Bytes{1, 0, 2}));
}

TEST_F(ZDataTest, CopyHoldsExactlyTheBytesInUse) {
  ZData d;
  for (int k = 0; k < 10; ++k) d.append(static_cast<unsigned char>(k));
  // Ten single appends leave d with room for 256 bytes, so a capacity of 10 shows that the copy
  // does not take over the spare room.
  ZData copy(d);
  EXPECT_TRUE(copy.m_owner);
  EXPECT_EQ(copy.m_nbytes, 10);
  EXPECT_EQ(copy.m_data_size, 10);
  EXPECT_NE(copy.m_data, d.m_data);
  EXPECT_TRUE(copy == d);
}

TEST_F(ZDataTest, GrowthStartsAt256AndDoubles) {
  ZData d;
  std::vector<int> capacities;
  // 2049 is one more than 2048, so the last append forces the fifth block. A capacity is noted
  // just when it differs from the one before.
  for (int k = 0; k < 2049; ++k) {
    ASSERT_TRUE(d.append(static_cast<unsigned char>(k)));
    if (capacities.empty() || capacities.back() != d.m_data_size)
      capacities.push_back(d.m_data_size);
  }
  EXPECT_EQ(capacities, (std::vector<int>{256, 512, 1024, 2048, 4096}));
  // The stored values wrap at 256, hence the cast. The loop shows that no growth lost earlier
  // bytes.
  for (int k = 0; k < 2049; ++k) ASSERT_EQ(d.m_data[k], static_cast<unsigned char>(k));

  ZData three_hundred;
  for (int k = 0; k < 300; ++k) three_hundred.append(static_cast<unsigned char>(1));
  EXPECT_EQ(three_hundred.m_nbytes, 300);
  EXPECT_EQ(three_hundred.m_data_size, 512);
}

TEST_F(ZDataTest, GrowthGivesAtLeastWhatIsAsked) {
  ZData d;
  std::vector<unsigned char> block(1000, 7);
  // 1000 is above the starting 256, so the block gets exactly 1000 bytes. The next single byte
  // finds it full and doubles it to 2000, though 1001 would do.
  ASSERT_TRUE(d.append(block.data(), 1000));
  EXPECT_EQ(d.m_data_size, 1000);
  ASSERT_TRUE(d.append(static_cast<unsigned char>(8)));
  EXPECT_EQ(d.m_data_size, 2000);
  EXPECT_EQ(d.m_nbytes, 1001);

  ZData g;
  ASSERT_TRUE(g.grow(10));
  EXPECT_EQ(g.m_data_size, 256);
  EXPECT_EQ(g.m_nbytes, 0);
}

TEST_F(ZDataTest, AppendOfItsOwnBytesSurvivesGrowth) {
  ZData d("abcd");  // full: the append must grow and free the block it copies from
  ASSERT_TRUE(d.append(d));
  EXPECT_EQ(bytes_of(d), (Bytes{'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd'}));
  // The source may also be a part of the buffer's own block, here the 'b' and 'c' at offsets 1 and
  // 2.
  ASSERT_TRUE(d.append(d.m_data + 1, 2));
  EXPECT_EQ(bytes_of(d), (Bytes{'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'b', 'c'}));
}

TEST_F(ZDataTest, AppendForms) {
  ZData d;
  d += "ab";
  d += ZString("cd");
  d += ZData("ef");
  d.append(static_cast<const char*>(nullptr), 0);
  EXPECT_EQ(bytes_of(d), (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
}

TEST_F(ZDataTest, ResizeKeepsTheLeadingBytes) {
  const unsigned char raw[] = {1, 2, 3, 4, 5};
  ZData d(raw, 5);
  // resize fits the capacity to the count in both directions, whereas truncate keeps the memory.
  ASSERT_TRUE(d.resize(3));
  EXPECT_EQ(bytes_of(d), (Bytes{1, 2, 3}));
  EXPECT_EQ(d.m_data_size, 3);
  ASSERT_TRUE(d.resize(6));
  EXPECT_EQ(d.m_nbytes, 6);
  EXPECT_EQ(d.m_data_size, 6);
  // Just the three old bytes are compared; the value of the three added ones is left open.
  EXPECT_EQ(Bytes(d.m_data, d.m_data + 3), (Bytes{1, 2, 3}));
  ASSERT_TRUE(d.resize(0));
  EXPECT_EQ(d.m_nbytes, 0);
  EXPECT_EQ(d.m_data, nullptr);

  EXPECT_FALSE(d.resize(-1));
  EXPECT_TRUE(m_reports.contains("n >= 0"));
}

TEST_F(ZDataTest, TruncateBeyondTheCountIsReportedAndChangesNothing) {
  ZData d("12345");
  d.truncate(10);
  EXPECT_EQ(m_reports.inq_count(), 1);
  EXPECT_TRUE(m_reports.contains("n <= m_nbytes"));
  EXPECT_EQ(d.m_nbytes, 5);
  d.truncate(2);
  // The count of reports stays at 1 because a valid truncate adds none.
  EXPECT_EQ(m_reports.inq_count(), 1);
  EXPECT_EQ(bytes_of(d), (Bytes{'1', '2'}));
  EXPECT_EQ(d.m_data_size, 5);  // memory is kept
  d.set_empty();
  EXPECT_EQ(d.m_nbytes, 0);
  EXPECT_EQ(d.m_data_size, 5);
}

TEST_F(ZDataTest, CommitCountsBytesWrittenIntoTheSpareRoom) {
  ZData d;
  // The order for writing directly into the block is grow, write, commit: grow makes the room, and
  // the bytes do not count until commit adds them to m_nbytes.
  ASSERT_TRUE(d.grow(4));
  d.m_data[0] = 'h';
  d.m_data[1] = 'i';
  EXPECT_TRUE(d.commit(2));
  EXPECT_EQ(bytes_of(d), (Bytes{'h', 'i'}));
  EXPECT_EQ(m_reports.inq_count(), 0);

  EXPECT_FALSE(d.commit(d.m_data_size));  // one byte too many
  EXPECT_EQ(m_reports.inq_count(), 1);
  EXPECT_TRUE(m_reports.contains("m_nbytes <= m_data_size"));
  EXPECT_EQ(d.m_nbytes, 2);
}

TEST_F(ZDataTest, ReleaseHandsOverTheBlockOrACopy) {
  ZData owner("abc");
  unsigned char* block = owner.m_data;
  unsigned char* got = owner.release();
  EXPECT_EQ(got, block);
  EXPECT_EQ(owner.m_data, nullptr);
  EXPECT_EQ(owner.m_nbytes, 0);
  delete[] got;

  unsigned char outside[] = {9, 8, 7};
  ZData referrer;
  referrer.refer(outside, 3);
  EXPECT_FALSE(referrer.m_owner);
  // A referred block is not the buffer's to give away, so release returns a fresh copy. The caller
  // can therefore use delete[] on the result in both cases.
  unsigned char* copy = referrer.release();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, outside);
  EXPECT_EQ(Bytes(copy, copy + 3), (Bytes{9, 8, 7}));
  EXPECT_EQ(referrer.m_data, nullptr);
  delete[] copy;

  ZData none;
  EXPECT_EQ(none.release(), nullptr);
}

TEST_F(ZDataTest, AReferredBlockIsNeverFreedOrChanged) {
  // Under the sanitizer a free of the stack block would be caught at once.
  unsigned char outside[] = {1, 2, 3};
  {
    ZData d;
    d.refer(outside, 3);
    d = ZData("xyz");
    EXPECT_TRUE(d.m_owner);
    d.refer(outside, 3);
    ASSERT_TRUE(d.append(static_cast<unsigned char>(4)));  // full: grows into its own block
    EXPECT_TRUE(d.m_owner);
    EXPECT_EQ(bytes_of(d), (Bytes{1, 2, 3, 4}));
    // The buffer goes from its own block back to the outside one, so the destructor at the end of
    // this scope runs on memory it must leave alone.
    d.refer(outside, 3);
  }
  EXPECT_EQ(Bytes(outside, outside + 3), (Bytes{1, 2, 3}));
}

TEST_F(ZDataTest, AttachAndTakeOver) {
  ZData a;
  a.attach(new unsigned char[2]{5, 6}, 2);
  EXPECT_TRUE(a.m_owner);
  ZData b("old");
  // The source ends up empty and without ownership, so the block has one owner and is freed once.
  b.take_over(a);
  EXPECT_EQ(bytes_of(b), (Bytes{5, 6}));
  EXPECT_TRUE(b.m_owner);
  EXPECT_EQ(a.m_data, nullptr);
  EXPECT_EQ(a.m_nbytes, 0);
  EXPECT_FALSE(a.m_owner);
  // Taking over from itself must change nothing; clearing the source after the move would lose the
  // bytes.
  b.take_over(b);
  EXPECT_EQ(bytes_of(b), (Bytes{5, 6}));
}

TEST_F(ZDataTest, AssignmentsCopyAndSelfAssignmentKeepsTheBytes) {
  ZData d("abc");
  const ZData& alias = d;
  // Freeing the old block before copying would destroy the very bytes to be copied.
  d = alias;
  EXPECT_EQ(bytes_of(d), (Bytes{'a', 'b', 'c'}));
  d = ZString("q");
  EXPECT_EQ(bytes_of(d), (Bytes{'q'}));
  d = static_cast<const char*>(nullptr);
  EXPECT_EQ(d.m_nbytes, 0);
  d = "longer text";
  EXPECT_EQ(d.m_nbytes, 11);
  EXPECT_EQ(d.m_data_size, 11);
}

TEST_F(ZDataTest, EqualPrefixFallsBackToWholeComparison) {
  struct Case {
    const char* label;
    Bytes a;
    Bytes b;
    int n;
    bool equal;
  };
  // With n = 3, {1,2,3,4} and {1,2,3,5} are equal because index 3 is not looked at. When a side
  // has fewer than n bytes the whole buffers are compared, so {1,2} and {1,2,3} differ by length.
  const Case k_cases[] = {
      {"first three equal", {1, 2, 3, 4}, {1, 2, 3, 5}, 3, true},
      {"first three differ", {1, 2, 0, 4}, {1, 2, 3, 4}, 3, false},
      {"both shorter, equal", {1, 2}, {1, 2}, 3, true},
      {"one shorter", {1, 2}, {1, 2, 3}, 3, false},
      {"nothing compared", {1}, {2}, 0, true},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZData a(c.a.data(), static_cast<int>(c.a.size()));
    ZData b(c.b.data(), static_cast<int>(c.b.size()));
    EXPECT_EQ(a.equal_prefix(b, c.n), c.equal);
    // The comparison has to give the same answer with the sides swapped.
    EXPECT_EQ(b.equal_prefix(a, c.n), c.equal);
  }
  EXPECT_TRUE(ZData() == ZData(""));
  EXPECT_FALSE(ZData("a") == ZData("b"));
}

TEST_F(ZDataTest, ZeroClearsOnlyTheBytesInUse) {
  ZData d("abcd");
  d.truncate(2);
  d.zero();
  // truncate lowered just the count, so 'c' and 'd' are still in the block, and reading four bytes
  // stays within the capacity of 4.
  EXPECT_EQ(Bytes(d.m_data, d.m_data + 4), (Bytes{0, 0, 'c', 'd'}));
}

TEST_F(ZDataTest, FailedAllocationAnswersFalseAndKeepsTheContents) {
  ZData d("abcd");
  {
    // The block is full at 4 bytes, so the append has to allocate and meets the failure.
    ZFailingAllocation fail(1);
    EXPECT_FALSE(d.append(static_cast<unsigned char>('e')));
  }
  EXPECT_EQ(bytes_of(d), (Bytes{'a', 'b', 'c', 'd'}));
  {
    ZFailingAllocation fail(1);
    EXPECT_FALSE(d.resize(10));
  }
  EXPECT_EQ(bytes_of(d), (Bytes{'a', 'b', 'c', 'd'}));
  {
    ZFailingAllocation fail(1);
    EXPECT_FALSE(d.grow(1));
  }
  {
    ZFailingAllocation fail(1);
    EXPECT_FALSE(d.append("xyz", 3));
  }
  EXPECT_EQ(bytes_of(d), (Bytes{'a', 'b', 'c', 'd'}));
  // The capacity is unchanged as well: after a failed append, resize or grow the buffer is as it
  // was.
  EXPECT_EQ(d.m_data_size, 4);
  {
    ZFailingAllocation fail(1);
    EXPECT_FALSE(d.set("xy", 2));  // set has emptied the buffer before it allocates
  }
  EXPECT_EQ(d.m_data, nullptr);
  EXPECT_EQ(d.m_nbytes, 0);
}

TEST_F(ZDataTest, FailedCopyLeavesAnEmptyBuffer) {
  ZData source("abc");
  ZData target("old");
  {
    ZFailingAllocation fail(1);
    // Unlike a failed append, a failed assignment does not keep the old contents: "old" is gone
    // and the target is empty.
    target = source;
  }
  EXPECT_EQ(target.m_data, nullptr);
  EXPECT_EQ(target.m_nbytes, 0);
  {
    ZFailingAllocation fail(1);
    ZData copy(source);
    EXPECT_EQ(copy.m_data, nullptr);
    ZData sized(8);
    EXPECT_EQ(sized.m_nbytes, 8);  // only the first allocation was made to fail
  }
}

TEST_F(ZDataTest, ReleaseOfAReferredBlockWithoutMemoryLosesNothing) {
  unsigned char outside[] = {1, 2};
  ZData d;
  d.refer(outside, 2);
  {
    ZFailingAllocation fail(1);
    // Null is also the answer of an empty buffer; here m_data, still set afterwards, tells the
    // failure apart.
    EXPECT_EQ(d.release(), nullptr);
  }
  EXPECT_EQ(d.m_data, outside);
  EXPECT_EQ(d.m_nbytes, 2);
}

TEST_F(ZDataTest, WriteToGivesCountThenBytes) {
  ZRecordingWStream out;
  const unsigned char raw[] = {1, 2, 3};
  EXPECT_TRUE(ZData(raw, 3).write_to(out));
  EXPECT_EQ(out.m_bytes, (Bytes{0, 0, 0, 3, 1, 2, 3}));
  // One call writes the count and one the bytes. The refusal test below depends on this numbering.
  EXPECT_EQ(out.m_calls, 2);

  ZRecordingWStream empty_out;
  EXPECT_TRUE(ZData().write_to(empty_out));
  EXPECT_EQ(empty_out.m_bytes, (Bytes{0, 0, 0, 0}));
}

TEST_F(ZDataTest, WriteToReportsAFailureOfEitherWrite) {
  const unsigned char raw[] = {1, 2, 3};
  ZData d(raw, 3);
  struct Case {
    const char* label;
    int refuse_call;
    Bytes written;
  };
  const Case k_cases[] = {
      {"count refused: the bytes are not written either", 1, {}},
      {"bytes refused", 2, {0, 0, 0, 3}},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZRecordingWStream out;
    out.m_refuse_call = c.refuse_call;
    EXPECT_FALSE(d.write_to(out));
    EXPECT_EQ(out.m_bytes, c.written);
  }
}

TEST_F(ZDataTest, ReadFromTakesTheStoredForm) {
  ZBlockRStream in({{0, 0}, {0, 3, 'a'}, {'b', 'c', 'z'}});  // the count itself is split
  ZData d("previous");
  ASSERT_TRUE(d.read_from(in));
  EXPECT_EQ(bytes_of(d), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(d.m_data_size, 3);
  // Four count bytes and three data bytes make 7; the 'z' stays unread in the stream.
  EXPECT_EQ(in.inq_position(), 7);
}

TEST_F(ZDataTest, ReadFromAcceptsAnEmptyBufferAtTheEndOfTheData) {
  // The data ends right after the count, and reading zero bytes there must not be taken for a
  // premature end.
  ZBlockRStream in({{0, 0, 0, 0}});
  ZData d("previous");
  EXPECT_TRUE(d.read_from(in));
  EXPECT_EQ(d.m_nbytes, 0);
  EXPECT_EQ(in.inq_error(), rstream_ok);
}

TEST_F(ZDataTest, ReadFromRefusesBadCounts) {
  struct Case {
    const char* label;
    Bytes data;
    rstreamerr_t error;
    Bytes left;  // the buffer afterwards
  };
  // A count that is cut short or out of range is refused before the buffer is touched, so "old"
  // survives. Once a count is accepted the buffer takes that size, so data cut short leaves 4
  // bytes with just 'a' and 'b' filled in; '?' marks bytes that are not checked. 0x00989680 is
  // 10,000,000, the first count refused.
  const Case k_cases[] = {
      {"count cut short", {0, 0, 1}, rstream_end, {'o', 'l', 'd'}},
      {"count of 10,000,000", {0x00, 0x98, 0x96, 0x80, 1, 2}, rstream_range, {'o', 'l', 'd'}},
      {"count of 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 1}, rstream_range, {'o', 'l', 'd'}},
      {"bytes cut short", {0, 0, 0, 4, 'a', 'b'}, rstream_end, {'a', 'b', '?', '?'}},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZBlockRStream in({c.data});
    ZData d("old");
    EXPECT_FALSE(d.read_from(in));
    EXPECT_EQ(in.inq_error(), c.error);
    ASSERT_EQ(d.m_nbytes, static_cast<int>(c.left.size()));
    for (size_t k = 0; k < c.left.size(); ++k) {
      if (c.left[k] != '?') {
        EXPECT_EQ(d.m_data[k], c.left[k]) << k;
      }
    }
  }
}

TEST_F(ZDataTest, ReadFromTakesTheLargestCountAllowed) {
  Bytes data = {0x00, 0x98, 0x96, 0x7F};  // 9,999,999
  // The four count bytes stay in front and the rest is filled with 0x5A, so the check of index
  // 9999998 below looks at the very last byte read.
  data.resize(4 + 9999999, 0x5A);
  ZBlockRStream in({data});
  ZData d;
  ASSERT_TRUE(d.read_from(in));
  EXPECT_EQ(d.m_nbytes, 9999999);
  EXPECT_EQ(d.m_data[9999998], 0x5A);
}

}  // namespace
