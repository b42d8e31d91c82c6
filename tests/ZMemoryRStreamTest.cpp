/*
 * Runs a ZMemoryRStream over blocks of memory and checks its reads, position, line count and error
 * state. Many tests repeat the same reads with several block sizes, because the size must not show
 * in the results. Reaching the end with get or peek leaves the error at rstream_ok, while asking
 * for more bytes than there are sets rstream_end, and from then on a seek is refused.
 */
#include "ZMemoryRStream.h"

#include "ZData.h"
#include "ZRecordedReports.h"
#include "ZString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ztest::ZRecordedReports;

namespace {

struct ZMemoryRStreamTest : ::testing::Test {
  // The reports go to a member of the fixture, so TearDown has to detach it before the fixture is
  // destroyed.
  void SetUp() override { set_program_error_output(&m_reports); }
  void TearDown() override { set_program_error_output(nullptr); }

  static std::string rest(ZRStream& in) {
    std::string out;
    // The end is tested on the int, before it is narrowed to char.
    for (int c = in.get(); c >= 0; c = in.get()) out += static_cast<char>(c);
    return out;
  }
  static std::string text_of(const ZString& s) {
    const char* t = s;
    return t ? std::string(t) : std::string();
  }

  ZRecordedReports m_reports;
};

TEST_F(ZMemoryRStreamTest, ReadsTheSameWhateverTheBlockSize) {
  const std::string data = "first line\nsecond 42\n0x1F tail";
  // The data is 30 bytes long: sizes 1 to 7 make words and numbers run across block borders, and
  // 1000 is more than the whole text.
  for (int block_size : {0, 1, 2, 3, 7, 1000}) {
    SCOPED_TRACE(block_size);
    ZMemoryRStream in(data.data(), static_cast<int>(data.size()), block_size);
    ZString line, word;
    int number = 0;
    unsigned int hex = 0;
    ASSERT_TRUE(in.read_line(line));
    EXPECT_EQ(text_of(line), "first line");
    in >> word >> number >> hex;
    EXPECT_EQ(text_of(word), "second");
    EXPECT_EQ(number, 42);
    EXPECT_EQ(hex, 31u);
    EXPECT_EQ(rest(in), " tail");
    EXPECT_EQ(in.inq_position(), static_cast<int>(data.size()));
    // Lines count from 0, and two newlines have been passed.
    EXPECT_EQ(in.inq_line(), 2);
    EXPECT_EQ(in.inq_error(), rstream_ok);
  }
}

TEST_F(ZMemoryRStreamTest, ReadAllGivesBackTheWholeBlock) {
  std::string data(100000, '\0');
  // As 7 is odd, k * 7 runs through all 256 byte values, zero and newline included, before it
  // repeats.
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k * 7);
  for (int block_size : {0, 4096, 65536}) {
    SCOPED_TRACE(block_size);
    ZMemoryRStream in(data.data(), static_cast<int>(data.size()), block_size);
    ZData all;
    ASSERT_TRUE(in.read_all(all));
    ASSERT_EQ(all.m_nbytes, static_cast<int>(data.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.m_data), data.size()), data);
    EXPECT_EQ(in.inq_size(), 100000);
  }
}

TEST_F(ZMemoryRStreamTest, ReadsOverABuffer) {
  ZData buffer("abc");
  ZMemoryRStream in(buffer);
  EXPECT_EQ(rest(in), "abc");
  EXPECT_EQ(in.inq_size(), 3);
}

TEST_F(ZMemoryRStreamTest, NoDataEndsAtOnce) {
  struct Case {
    const char* label;
    const void* data;
    int n;
  };
  const char* text = "abc";
  // Each case gives an empty stream, even null data with a positive count.
  const Case k_cases[] = {
      {"null data", nullptr, 5}, {"no bytes", text, 0}, {"negative count", text, -1}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZMemoryRStream in(c.data, c.n);
    EXPECT_EQ(in.peek(), -1);
    EXPECT_EQ(in.inq_size(), 0);
    unsigned char byte = 0;
    EXPECT_FALSE(in.read_binary(byte));
    EXPECT_EQ(in.inq_error(), rstream_end);
  }
}

TEST_F(ZMemoryRStreamTest, SeekMovesAndRecountsTheLines) {
  const std::string data = "a\nb\nc\nd";
  for (int block_size : {0, 3}) {
    SCOPED_TRACE(block_size);
    ZMemoryRStream in(data.data(), static_cast<int>(data.size()), block_size);
    EXPECT_EQ(rest(in), data);
    // Offset 4 is the c, with two newlines before it, so the line goes back from 3 to 2.
    EXPECT_EQ(in.seek(4), 4);
    EXPECT_EQ(in.inq_position(), 4);
    EXPECT_EQ(in.inq_line(), 2);
    EXPECT_EQ(rest(in), "c\nd");
    EXPECT_EQ(in.seek(0), 0);
    EXPECT_EQ(rest(in), data);
    // The offset just past the last byte is still a valid target; one further is not.
    EXPECT_EQ(in.seek(7), 7);
    EXPECT_EQ(in.peek(), -1);
    EXPECT_EQ(in.inq_line(), 3);
    EXPECT_EQ(in.inq_error(), rstream_ok);
  }
}

TEST_F(ZMemoryRStreamTest, SeekOutsideTheDataChangesNothing) {
  const std::string data = "abcdef";
  ZMemoryRStream in(data.data(), 6, 4);
  in.get();
  in.get();
  EXPECT_EQ(in.seek(7), -1);
  EXPECT_EQ(in.seek(-1), -1);
  EXPECT_EQ(in.inq_error(), rstream_ok);
  EXPECT_EQ(in.inq_position(), 2);
  EXPECT_EQ(rest(in), "cdef");
}

TEST_F(ZMemoryRStreamTest, SeekInErrorIsRefused) {
  const std::string data = "ab";
  ZMemoryRStream in(data.data(), 2);
  char buffer[3];
  // Three bytes are asked of two, which sets rstream_end. The seek to 0 doesn't clear it, although
  // 0 is a valid offset.
  EXPECT_FALSE(in.read_bytes(buffer, 3));
  EXPECT_EQ(in.seek(0), -1);
  EXPECT_EQ(in.inq_error(), rstream_end);
  EXPECT_EQ(in.peek(), -1);
}

}  // namespace
