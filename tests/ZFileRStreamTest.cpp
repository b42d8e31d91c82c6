/*
 * Checks a stream that reads a file in blocks of 65536 bytes, and how it reports the end of data,
 * failed reads and files it cannot open. The fixture can put recording_read in place of the
 * platform's read call; it logs each request and can shorten or fail it. Its settings are globals
 * because the call is a plain function pointer, so SetUp resets them for each test.
 */
#include "ZFileRStream.h"

#include "ZData.h"
#include "ZFileLocation.h"
#include "ZFilesTestSupport.h"
#include "ZMBString.h"
#include "ZRecordedReports.h"
#include "ZString.h"
#include "ZPlatformCalls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ztest::ZRecordedReports;

namespace {

// What the fake read calls were asked for, and how they behave.
std::vector<long> g_requests;
long g_max_per_read = 0;  // 0: as much as asked
int g_fail_on_call = 0;   // the nth read fails with EIO; 0: none

long recording_read(int fd, void* buffer, long n) {
  // Logged before n is cut down, so the list shows what the stream asked for, not what it got.
  g_requests.push_back(n);
  // The list already includes this call, so a value of 2 lets the first read through and fails the
  // second.
  if (g_fail_on_call != 0 && static_cast<int>(g_requests.size()) == g_fail_on_call) {
    zplatform::set_last_error(zplatform::k_error_io);
    return -1;
  }
  if (g_max_per_read > 0 && n > g_max_per_read) n = g_max_per_read;
  // Goes to the system's table, because the entry in platform_calls() now points to this function
  // and would call it again.
  return zplatform::system_calls().m_read(fd, buffer, n);
}

struct ZFileRStreamTest : ::testing::Test {
  void SetUp() override {
    set_program_error_output(&m_reports);
    g_requests.clear();
    g_max_per_read = 0;
    g_fail_on_call = 0;
  }
  // m_reports dies with the fixture, so the global pointer to it must be cleared first.
  void TearDown() override { set_program_error_output(nullptr); }

  static ZUString path_of(const std::filesystem::path& p) { return from_mb(p.u8string().c_str()); }
  static std::string contents(const ZData& d) {
    // An empty ZData may have a null pointer, which std::string must not be given.
    return d.m_data ? std::string(reinterpret_cast<const char*>(d.m_data), d.m_nbytes)
                    : std::string();
  }
  void record_reads() { zplatform::platform_calls().m_read = recording_read; }

  ztest::ZScratchFolder m_scratch;
  ztest::SystemCallsGuard m_calls;
  ZRecordedReports m_reports;
};

TEST_F(ZFileRStreamTest, ReadsAWholeFileIn65536ByteBlocks) {
  // 200000 bytes are three full blocks (196608) and 3392 more: four reads bring data and a fifth
  // finds the end.
  const std::string data = ztest::pattern(200000);
  ztest::write_file(m_scratch / "big.bin", data);
  record_reads();
  ZFileRStream in(path_of(m_scratch / "big.bin"));
  ASSERT_TRUE(in.inq_is_open());
  ZData all;
  ASSERT_TRUE(in.read_all(all));
  EXPECT_EQ(contents(all), data);
  EXPECT_EQ(in.inq_position(), 200000);
  EXPECT_FALSE(in.inq_read_failed());
  ASSERT_FALSE(g_requests.empty());
  for (long n : g_requests) EXPECT_EQ(n, 65536);
  EXPECT_EQ(g_requests.size(), 5u);  // four blocks, then the end
}

TEST_F(ZFileRStreamTest, ShortReadsStillGiveEveryByte) {
  const std::string data = ztest::pattern(10000, 3);
  ztest::write_file(m_scratch / "f.bin", data);
  record_reads();
  // Ten reads of 999 bytes leave 10 for an eleventh, so a short read must not be taken for the
  // end.
  g_max_per_read = 999;
  ZFileRStream in(ztest::location_of(m_scratch / "f.bin"));
  std::string got(10000, '\0');
  ASSERT_TRUE(in.read_bytes(&got[0], 10000));
  EXPECT_EQ(got, data);
  EXPECT_TRUE(in.inq_end());
}

TEST_F(ZFileRStreamTest, ReadsTextAcrossBlocks) {
  // A number that straddles the first block boundary.
  std::string text(65534, ' ');
  // The spaces leave two bytes in the first block, so "12" ends it and "34" starts the second.
  text += "1234\nlast line\n";
  ztest::write_file(m_scratch / "t.txt", text);
  ZFileRStream in(path_of(m_scratch / "t.txt"));
  int number = 0;
  in >> number;
  EXPECT_EQ(number, 1234);
  // The number stops before its newline; without this, read_line would start on the rest of line
  // one.
  in.skip_line();
  ZString line;
  ASSERT_TRUE(in.read_line(line));
  EXPECT_TRUE(line == "last line");
  EXPECT_EQ(in.inq_line(), 2);
  EXPECT_FALSE(in.read_line(line));
}

TEST_F(ZFileRStreamTest, AFileThatCannotBeOpenedReadsAsNoData) {
  ZFileRStream missing(path_of(m_scratch / "missing"));
  EXPECT_FALSE(missing.inq_is_open());
  EXPECT_EQ(missing.peek(), -1);
  // Peeking at the end does not set the error; it is the read below that does.
  EXPECT_EQ(missing.inq_error(), rstream_ok);
  // Old content shows that read_all empties its target even when there is nothing to read.
  ZData all("old");
  EXPECT_TRUE(missing.read_all(all));
  EXPECT_EQ(all.m_nbytes, 0);
  EXPECT_EQ(missing.inq_error(), rstream_end);

  ZFileRStream directory(path_of(m_scratch.path()));
  EXPECT_FALSE(directory.inq_is_open());
}

TEST_F(ZFileRStreamTest, AnEmptyFileEndsAtOnce) {
  ztest::write_file(m_scratch / "empty", "");
  ZFileRStream in(path_of(m_scratch / "empty"));
  EXPECT_TRUE(in.inq_is_open());
  unsigned int v = 5;
  EXPECT_FALSE(in.read_binary(v));
  EXPECT_EQ(in.inq_error(), rstream_end);
  EXPECT_FALSE(in.inq_read_failed());
  EXPECT_EQ(in.inq_size(), -1);
}

TEST_F(ZFileRStreamTest, AFailedReadEndsTheDataAndIsToldApartFromTheEnd) {
  ztest::write_file(m_scratch / "f.bin", ztest::pattern(100000));
  record_reads();
  g_fail_on_call = 2;
  ZFileRStream in(path_of(m_scratch / "f.bin"));
  std::string got(100000, '\0');
  int nread = 0;
  EXPECT_FALSE(in.read_bytes(&got[0], 100000, false, &nread));
  // The first block arrives whole and the second request fails, so 65536 of the 100000 bytes count
  // as read. The error is the same as at a normal end; only inq_read_failed tells them apart.
  EXPECT_EQ(nread, 65536);
  EXPECT_EQ(in.inq_error(), rstream_end);
  EXPECT_TRUE(in.inq_read_failed());
  EXPECT_EQ(g_requests.size(), 2u);  // not asked again after the failure
}

TEST_F(ZFileRStreamTest, CloseEndsTheDataAfterTheCurrentBlock) {
  ztest::write_file(m_scratch / "f.txt", "abc");
  ZFileRStream in(path_of(m_scratch / "f.txt"));
  // This first get brings in the whole three-byte file, which is why closing loses nothing here.
  EXPECT_EQ(in.get(), 'a');
  in.close();
  EXPECT_FALSE(in.inq_is_open());
  EXPECT_EQ(in.get(), 'b');  // the block already read stays readable
  EXPECT_EQ(in.get(), 'c');
  EXPECT_EQ(in.get(), -1);
  in.close();  // a second close does nothing
}

}  // namespace
