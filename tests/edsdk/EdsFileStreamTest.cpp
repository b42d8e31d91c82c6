// EdsCreateFileStream: what opens, what answers 34, and that opening alone never
// changes anything on disk but the temporary file a creating stream keeps until it is
// released.

#include "EdsTestSupport.h"
#include "ZUnprivileged.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace edsdk_test;

namespace {

const char* const k_old_picture = "the picture that was there before";
// Set in the copy of this binary that the root run starts as an unprivileged user.
const char* const k_marker_variable = "EDSDK_TEST_UNPRIVILEGED_MARKER";
const char* const k_table_test = "EdsFileStreamTest.OpenAnswersByFileStateDispositionAndAccess";

struct OpenCase {
  const char* m_label;
  const char* m_name;   // inside the scratch folder unless absolute
  uint32_t m_disposition;
  uint32_t m_access;
  EdsError m_expected;
  bool m_unprivileged_only;   // root may write anything: the row means nothing as root
};

// Files of every kind that matters, built fresh for each test.
class EdsFileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(m_dir.file("raw.cr2"), "raw bytes");
    write_file(m_dir.file("ro.cr2"), "raw bytes");
    chmod(m_dir.file("ro.cr2").c_str(), 0444);
    ASSERT_EQ(mkdir(m_dir.file("dir.cr2").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(m_dir.file("fifo.cr2").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(m_dir.file("rodir").c_str(), 0755), 0);
    write_file(m_dir.file("rodir/inside.cr2"), "raw bytes");
    chmod(m_dir.file("rodir").c_str(), 0555);
    ASSERT_EQ(symlink("raw.cr2", m_dir.file("link.cr2").c_str()), 0);
    ASSERT_EQ(symlink("gone.cr2", m_dir.file("dangling.cr2").c_str()), 0);
    write_file(m_dir.file("existing.tiff"), k_old_picture);
    write_file(m_dir.file("ro.tiff"), k_old_picture);
    chmod(m_dir.file("ro.tiff").c_str(), 0444);
    write_file(m_dir.file("plain"), "a file, not a folder");
  }

  ZScratchFolder m_dir;
};

const OpenCase k_open_cases[] = {
    // Existing files, as the raw file is opened (disposition 2).
    {"regular file, read and write", "raw.cr2", 2, 2, EDS_ERR_OK, false},
    {"regular file, write", "raw.cr2", 2, 1, EDS_ERR_OK, false},
    {"symbolic link to a file", "link.cr2", 2, 2, EDS_ERR_OK, false},
    {"missing file", "nothing.cr2", 2, 2, EDS_ERR_FILE_OPEN_ERROR, false},
    {"missing folder", "missing/x.cr2", 2, 2, EDS_ERR_FILE_OPEN_ERROR, false},
    {"dangling symbolic link", "dangling.cr2", 2, 2, EDS_ERR_FILE_OPEN_ERROR, false},
    {"directory", "dir.cr2", 2, 2, EDS_ERR_FILE_OPEN_ERROR, false},
    {"FIFO, read and write (must not block)", "fifo.cr2", 2, 2, EDS_ERR_FILE_OPEN_ERROR, false},
    {"FIFO, write (must not block)", "fifo.cr2", 2, 1, EDS_ERR_FILE_OPEN_ERROR, false},
    {"character device", "/dev/null", 2, 2, EDS_ERR_FILE_OPEN_ERROR, false},
    {"empty name", "", 2, 2, EDS_ERR_FILE_OPEN_ERROR, false},
    {"read-only file, read and write", "ro.cr2", 2, 2, EDS_ERR_FILE_OPEN_ERROR, true},
    {"read-only file, write", "ro.cr2", 2, 1, EDS_ERR_FILE_OPEN_ERROR, true},
    // Only the file's own permission counts: the raw file is never replaced.
    {"writable file in a read-only folder", "rodir/inside.cr2", 2, 2, EDS_ERR_OK, true},
    // Targets, as the TIFF file is opened (disposition 1).
    {"new file", "new.tiff", 1, 1, EDS_ERR_OK, false},
    {"new file, read and write", "new.tiff", 1, 2, EDS_ERR_OK, false},
    {"existing file", "existing.tiff", 1, 1, EDS_ERR_OK, false},
    {"missing folder (fails at the open, before any save)", "missing/out.tiff", 1, 1,
     EDS_ERR_FILE_OPEN_ERROR, false},
    {"folder that is a file", "plain/out.tiff", 1, 1, EDS_ERR_FILE_OPEN_ERROR, false},
    {"target that is a directory", "dir.cr2", 1, 1, EDS_ERR_FILE_OPEN_ERROR, false},
    {"name that ends in a slash", "dir.cr2/", 1, 1, EDS_ERR_FILE_OPEN_ERROR, false},
    {"target that is a FIFO", "fifo.cr2", 1, 1, EDS_ERR_FILE_OPEN_ERROR, false},
    {"target that is a device", "/dev/null", 1, 1, EDS_ERR_FILE_OPEN_ERROR, false},
    {"empty target name", "", 1, 1, EDS_ERR_FILE_OPEN_ERROR, false},
    {"read-only folder", "rodir/out.tiff", 1, 1, EDS_ERR_FILE_OPEN_ERROR, true},
    {"read-only target", "ro.tiff", 1, 1, EDS_ERR_FILE_OPEN_ERROR, true},
};

TEST_F(EdsFileStreamTest, OpenAnswersByFileStateDispositionAndAccess) {
  if (const char* marker = std::getenv(k_marker_variable)) {
    write_file(marker, "started");
    ASSERT_NE(geteuid(), 0u) << "the unprivileged run is still root";
  }
  const bool root = geteuid() == 0;
  Sdk sdk;
  for (const OpenCase& c : k_open_cases) {
    SCOPED_TRACE(c.m_label);
    if (root && c.m_unprivileged_only) continue;   // ReadOnlyRowsRunAsUnprivilegedUser
    const std::vector<std::string> before = m_dir.listing();
    const std::string name = c.m_name[0] ? m_dir.file(c.m_name) : std::string();
    const bool target_existed = access(name.c_str(), F_OK) == 0;
    const std::string target_before = target_existed ? read_file(name) : "";

    Ref stream;
    EdsError err = open_stream(name, c.m_disposition, c.m_access, stream);
    EXPECT_EQ(err, c.m_expected);
    EXPECT_EQ(stream.m_ref != nullptr, err == EDS_ERR_OK) << "a handle exactly on success";
    if (err == EDS_ERR_OK && c.m_disposition == 1) {
      // The target is not touched at the open: a new one does not exist yet.
      EXPECT_EQ(access(name.c_str(), F_OK) == 0, target_existed);
      if (target_existed) {
        EXPECT_EQ(read_file(name), target_before);
      }
    }
    EXPECT_EQ(stream.release(), EDS_ERR_OK);
    EXPECT_EQ(m_dir.listing(), before) << "the open created or left something";
    EXPECT_EQ(read_file(m_dir.file("existing.tiff")), k_old_picture);
  }
}

// As root every file is writable, so the read-only rows of the table are run by a
// copy of this binary started as nobody (uid 65534).
TEST_F(EdsFileStreamTest, ReadOnlyRowsRunAsUnprivilegedUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "not root: " << k_table_test << " ran the read-only rows itself";
  ZScratchFolder shared;   // nobody's TMPDIR: sticky and writable for all
  ASSERT_EQ(chmod(shared.root().c_str(), 01777), 0);
  const std::string marker = shared.file("started");
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';

  const int status = zunprivileged::run({"TMPDIR=" + shared.root(),
                                         std::string(k_marker_variable) + "=" + marker, self,
                                         std::string("--gtest_filter=") + k_table_test});
  ASSERT_EQ(access(marker.c_str(), F_OK), 0)
      << "the read-only rows did not start as uid 65534 (status " << status << ")";
  EXPECT_EQ(status, 0) << "the read-only rows failed as uid 65534 (their output is above)";
}

TEST_F(EdsFileStreamTest, BadArgumentsAnswerOtherCodesThan34) {
  struct Case {
    const char* m_label;
    bool m_null_name;
    bool m_null_result;
    uint32_t m_disposition;
    uint32_t m_access;
    EdsError m_expected;
  };
  const Case cases[] = {
      {"null name", true, false, 2, 2, EDS_ERR_INVALID_POINTER},
      {"null place for the handle", false, true, 2, 2, EDS_ERR_INVALID_POINTER},
      {"disposition 0", false, false, 0, 2, EDS_ERR_INVALID_PARAMETER},
      {"disposition 3", false, false, 3, 1, EDS_ERR_INVALID_PARAMETER},
      {"access 0", false, false, 2, 0, EDS_ERR_INVALID_PARAMETER},
      {"access 3", false, false, 1, 3, EDS_ERR_INVALID_PARAMETER},
  };
  Sdk sdk;
  const std::string name = m_dir.file("raw.cr2");
  const std::vector<std::string> before = m_dir.listing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    EdsStreamRef stream = reinterpret_cast<EdsStreamRef>(&stream);   // must be overwritten
    EdsError err = EdsCreateFileStream(
        c.m_null_name ? nullptr : name.c_str(),
        static_cast<EdsFileCreateDisposition>(c.m_disposition),
        static_cast<EdsAccess>(c.m_access), c.m_null_result ? nullptr : &stream);
    EXPECT_EQ(err, c.m_expected);
    if (!c.m_null_result) {
      EXPECT_EQ(stream, nullptr);
    }
  }
  EXPECT_EQ(m_dir.listing(), before);
}

// The new file has no name until a save completes, so a process killed before then
// leaves nothing a user could take for a picture.
TEST_F(EdsFileStreamTest, CreatingStreamShowsNothingBesideTheTargetUntilSaved) {
  Sdk sdk;
  const std::vector<std::string> before = m_dir.listing();
  Ref stream;
  ASSERT_EQ(open_stream(m_dir.file("existing.tiff"), 1, 1, stream), EDS_ERR_OK);
  EXPECT_EQ(m_dir.listing(), before) << "the unsaved file has a name";
  EXPECT_EQ(read_file(m_dir.file("existing.tiff")), k_old_picture);

  EXPECT_EQ(stream.release(), EDS_ERR_OK);
  EXPECT_EQ(m_dir.listing(), before);
  EXPECT_EQ(read_file(m_dir.file("existing.tiff")), k_old_picture);
}

}  // namespace
