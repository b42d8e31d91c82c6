// FileStream from the inside, on both ways a creating stream makes its file: without a
// name, and as a hidden sibling where that cannot be done (the file system has no
// unnamed files, or /proc/self/fd does not lead to them). The calls table that switches
// between them is not exported by libedsdk.so, so this suite is built from the stand-in's
// sources.

#include "EdsFileStream.h"
#include "EdsErrors.h"
#include "EdsTestSupport.h"

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace edsdk_test;

namespace {

// The old text has 33 characters and the new one 15, so a save that wrote over the old file in
// place without truncating it would leave a tail and fail the exact comparison.
const char* const k_old_picture = "the picture that was there before";
const char* const k_new_picture = "the new picture";

// What the injected calls do; reset for every test.
struct Injected {
  int m_tmpfile_errno = 0;       // unnamed creates fail with it
  bool m_proc_missing = false;   // /proc/self/fd/N does not exist
  int m_names_taken = 0;         // so many exclusive creates and links answer EEXIST first
  // Zero here and in the two fields below lets the real call run. Any other value makes each such
  // call fail with that errno until the field is changed, unlike m_names_taken, which counts down
  // and then gives way.
  int m_link_errno = 0;
  int m_rename_errno = 0;
  int m_fchmod_errno = 0;
};
// The calls table holds plain function pointers that carry no state, so the injected calls read
// their orders from this global.
Injected g_injected;

// On Linux O_TMPFILE contains the O_DIRECTORY bit, so the whole mask has to match. Testing for a
// nonzero result would take a plain O_DIRECTORY open for an unnamed create.
bool is_unnamed_create(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

int injected_open(const char* path, int flags, mode_t mode) {
  if (is_unnamed_create(flags) && g_injected.m_tmpfile_errno != 0) {
    errno = g_injected.m_tmpfile_errno;
    return -1;
  }
  // With m_names_taken at 3, the first three exclusive creates answer EEXIST and the fourth
  // reaches the real open. The counter is shared with injected_linkat, so one setting serves both
  // ways: the named way spends it here, the unnamed one when it links.
  if ((flags & O_EXCL) != 0 && g_injected.m_names_taken > 0) {
    --g_injected.m_names_taken;
    errno = EEXIST;
    return -1;
  }
  return ::open(path, flags, mode);
}

int injected_stat(const char* path, struct stat* st) {
  // Compares the 14 characters of "/proc/self/fd/", so a lookup of any descriptor fails while
  // other paths get the real answer. The unnamed create itself still succeeds in this case; only
  // the path back to it is gone.
  if (g_injected.m_proc_missing && std::strncmp(path, "/proc/self/fd/", 14) == 0) {
    errno = ENOENT;
    return -1;
  }
  return ::stat(path, st);
}

int injected_fchmod(int fd, mode_t mode) {
  if (g_injected.m_fchmod_errno != 0) {
    errno = g_injected.m_fchmod_errno;
    return -1;
  }
  return ::fchmod(fd, mode);
}

int injected_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  // Checked before m_link_errno, so if both were set the link would first report taken names and
  // only then the lasting error.
  if (g_injected.m_names_taken > 0) {
    --g_injected.m_names_taken;
    errno = EEXIST;
    return -1;
  }
  if (g_injected.m_link_errno != 0) {
    errno = g_injected.m_link_errno;
    return -1;
  }
  return ::linkat(from_dir, from, to_dir, to, flags);
}

int injected_rename(const char* from, const char* to) {
  if (g_injected.m_rename_errno != 0) {
    errno = g_injected.m_rename_errno;
    return -1;
  }
  return ::rename(from, to);
}

// One way of making the file, and how the calls are bent to force it.
struct Way {
  const char* m_label;
  int m_tmpfile_errno;
  bool m_proc_missing;
  // Tells the tests which outcome to expect. Either obstacle alone forces the named file:
  // NamedWithoutProc has no create error, yet is not unnamed.
  bool unnamed() const { return m_tmpfile_errno == 0 && !m_proc_missing; }
};

const Way k_ways[] = {
    {"Unnamed", 0, false},
    // What a file system without unnamed files answers, and an old kernel's EISDIR.
    {"NamedWithoutTmpfileSupport", EOPNOTSUPP, false},
    {"NamedOnAnOldKernel", EISDIR, false},
    {"NamedWhereTmpfileIsInvalid", EINVAL, false},
    {"NamedWithoutProc", 0, true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Way.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const Way& way, std::ostream* out) { *out << way.m_label; }

// Names in after that are missing from before. set_difference needs both lists sorted. A name that
// disappeared does not show in the result, so callers that care compare sizes or whole listings as
// well.
std::vector<std::string> added(const std::vector<std::string>& before,
                               const std::vector<std::string>& after) {
  std::vector<std::string> names;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(names));
  return names;
}

// The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky bits.
mode_t mode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A short write counts as failure and is not retried; the texts are only a few bytes long.
bool write_all(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

class FileStreamTest : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    // The table is reached by reference and shared by the streams, so the copy has to be taken
    // before it is overwritten, and TearDown has to put it back for later tests.
    m_saved_calls = edsdk::file_stream_calls();
    g_injected = Injected{};
    g_injected.m_tmpfile_errno = GetParam().m_tmpfile_errno;
    g_injected.m_proc_missing = GetParam().m_proc_missing;
    // unlink keeps its saved entry, so the stream can really remove its hidden files and the
    // listings show whether it did.
    edsdk::file_stream_calls() = edsdk::FileStreamCalls{
        &injected_open,   &injected_stat,   &injected_fchmod,
        &injected_linkat, &injected_rename, m_saved_calls.m_unlink};
    // The umask can only be read by setting it. 022 gives every test the same start, whatever the
    // shell that runs it uses.
    m_saved_umask = umask(022);
    char folder[4096];
    ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
    m_saved_folder = folder;
  }
  void TearDown() override {
    edsdk::file_stream_calls() = m_saved_calls;
    umask(m_saved_umask);
    // TearDown runs even after a failed assertion, which may have left the process inside the
    // scratch folder. The name is empty only if SetUp stopped before storing it.
    if (!m_saved_folder.empty()) {
      EXPECT_EQ(chdir(m_saved_folder.c_str()), 0);
    }
  }

  // A creating stream on name, as the converter opens its TIFF (access 1).
  std::unique_ptr<edsdk::FileStream> create(const std::string& name) {
    // The caller owns the stream. A failed open is recorded here without stopping the test, so
    // callers still assert that the pointer is not null.
    edsdk::FileStream* stream = nullptr;
    EXPECT_EQ(edsdk::FileStream::open(name.c_str(), 1, 1, &stream), EDS_ERR_OK) << name;
    return std::unique_ptr<edsdk::FileStream>(stream);
  }

  ZScratchFolder m_dir;
  edsdk::FileStreamCalls m_saved_calls{};
  mode_t m_saved_umask = 0;
  std::string m_saved_folder;
};

TEST_P(FileStreamTest, CompletedSaveReplacesTheTargetAndKeepsItsPermissionBits) {
  struct Case {
    const char* m_label;
    int m_old_mode;   // -1: no target yet
    mode_t m_umask;
    mode_t m_expected_mode;
    int m_names_taken;
    bool m_bare_name;   // a name without a folder: the current one
  };
  // A new target gets 0666 less the umask: 022 gives 0644 and 077 gives 0600. An existing target
  // keeps its own bits whatever the umask, so 0664 stays 0664 under 077.
  const Case cases[] = {
      {"new target, umask 022", -1, 022, 0644, 0, false},
      {"new target, umask 077", -1, 077, 0600, 0, false},
      {"target of mode 0640", 0640, 022, 0640, 0, false},
      {"target of mode 0600, umask 0", 0600, 0, 0600, 0, false},
      {"target of mode 0755", 0755, 022, 0755, 0, false},
      {"target of mode 0664, umask 077", 0664, 077, 0664, 0, false},
      {"the first hidden names drawn are taken", 0640, 022, 0640, 3, false},
      {"a bare name in the current folder", 0640, 022, 0640, 0, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    const std::string leaf = "out" + std::to_string(round++) + ".tiff";
    const std::string target = m_dir.file(leaf);
    if (c.m_old_mode >= 0) {
      write_file(target, k_old_picture);
      // chmod ignores the umask, so the old file has exactly the mode of the case.
      ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.m_old_mode)), 0);
    }
    const std::vector<std::string> before = m_dir.listing();
    umask(c.m_umask);
    // Set before the stream is created, because the named way draws its hidden name at creation
    // and the unnamed way only in finish_save.
    g_injected.m_names_taken = c.m_names_taken;
    if (c.m_bare_name) {
      ASSERT_EQ(chdir(m_dir.root().c_str()), 0);
    }

    std::unique_ptr<edsdk::FileStream> stream = create(c.m_bare_name ? leaf : target);
    ASSERT_TRUE(stream && stream->can_save());
    EXPECT_EQ(fcntl(stream->descriptor(), F_GETFL) & O_ACCMODE, O_RDWR)
        << "libtiff reads back what it wrote";
    ASSERT_TRUE(write_all(stream->descriptor(), k_new_picture));
    if (c.m_old_mode >= 0) {
      EXPECT_EQ(read_file(target), k_old_picture) << "replaced before the save completed";
    }
    EXPECT_TRUE(stream->finish_save(true));
    EXPECT_FALSE(stream->can_save());
    stream.reset();
    umask(022);
    // Only now, after the save and the release: a stream opened on a bare name may still resolve
    // it against the current folder until then.
    ASSERT_EQ(chdir(m_saved_folder.c_str()), 0);

    EXPECT_EQ(read_file(target), k_new_picture);
    EXPECT_EQ(mode_of(target), c.m_expected_mode);
    const std::vector<std::string> expected_new =
        c.m_old_mode >= 0 ? std::vector<std::string>{} : std::vector<std::string>{leaf};
    EXPECT_EQ(added(before, m_dir.listing()), expected_new) << "only the target is new";
    // Together with the check above this rules out a lost neighbour, which added() alone would not
    // report.
    EXPECT_EQ(m_dir.listing().size(), before.size() + expected_new.size())
        << "something was removed";
  }
}

TEST_P(FileStreamTest, SaveThatFailsOrNeverCompletesLeavesTheTargetAsItWas) {
  enum class End { released_unsaved, written_not_ok, written_ok };
  struct Case {
    const char* m_label;
    End m_end;
    int m_names_taken;
    int m_link_errno;
    int m_rename_errno;
    int m_fchmod_errno;
    bool m_unnamed_only;     // a call only the unnamed file makes
    bool m_existing_only;    // a call only a replacement makes
  };
  // The link cases are for the unnamed way only, since the named file already has its name when
  // the errors are injected. The 1000 taken names must outnumber the stream's attempts, or the
  // link would succeed in the end.
  const Case cases[] = {
      {"released without a save", End::released_unsaved, 0, 0, 0, 0, false, false},
      {"save ended as failed", End::written_not_ok, 0, 0, 0, 0, false, false},
      {"every hidden name is taken", End::written_ok, 1000, 0, 0, 0, true, false},
      {"the link fails", End::written_ok, 0, EIO, 0, 0, true, false},
      {"the rename fails", End::written_ok, 0, 0, EXDEV, 0, false, false},
      {"the permission bits cannot be set", End::written_ok, 0, 0, 0, EPERM, false, true},
  };
  for (const Case& c : cases) {
    if (c.m_unnamed_only && !GetParam().unnamed()) continue;
    for (bool existing : {true, false}) {
      if (c.m_existing_only && !existing) continue;
      SCOPED_TRACE(std::string(c.m_label) + (existing ? ", existing target" : ", new target"));
      const std::string target = m_dir.file("out.tiff");
      if (existing) {
        write_file(target, k_old_picture);
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
      } else {
        // Rounds share one target name and the round before may have left a file. The result is
        // ignored because the file may already be absent.
        std::remove(target.c_str());
      }
      const std::vector<std::string> before = m_dir.listing();
      std::unique_ptr<edsdk::FileStream> stream = create(target);
      ASSERT_TRUE(stream);
      ASSERT_TRUE(write_all(stream->descriptor(), k_new_picture));

      // Injection starts only after the stream exists, so creation works and the end of the save
      // is what fails. The copy keeps the settings of the way under test, which the four
      // assignments leave alone.
      const Injected way = g_injected;
      g_injected.m_names_taken = c.m_names_taken;
      g_injected.m_link_errno = c.m_link_errno;
      g_injected.m_rename_errno = c.m_rename_errno;
      g_injected.m_fchmod_errno = c.m_fchmod_errno;
      if (c.m_end != End::released_unsaved) {
        EXPECT_FALSE(stream->finish_save(c.m_end == End::written_ok));
        EXPECT_FALSE(stream->can_save());
        // Checked before the stream is released, so a failed finish_save has to clean up by itself
        // and not leave that to the destructor.
        EXPECT_EQ(m_dir.listing(), before) << "the target went, or something was left";
        // The real calls are back before the second attempt, so its refusal comes from the stream
        // having ended and not from an injected error.
        g_injected = way;
        EXPECT_FALSE(stream->finish_save(true)) << "a second end saved after all";
      }
      stream.reset();
      g_injected = way;

      EXPECT_EQ(m_dir.listing(), before) << "the target went, or something was left";
      if (existing) {
        EXPECT_EQ(read_file(target), k_old_picture);
        EXPECT_EQ(mode_of(target), 0640u);
      }
    }
  }
}

// The unnamed file shows in no folder listing until it is complete; the named one is a
// hidden sibling of the target (which also shows that these runs took the other way).
TEST_P(FileStreamTest, UnsavedStreamShowsNoNewNameUnlessTheFileMustHaveOne) {
  const std::string target = m_dir.file("out.tiff");
  write_file(target, k_old_picture);
  const std::vector<std::string> before = m_dir.listing();
  std::unique_ptr<edsdk::FileStream> stream = create(target);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(write_all(stream->descriptor(), k_new_picture));

  const std::vector<std::string> new_names = added(before, m_dir.listing());
  if (GetParam().unnamed()) {
    EXPECT_EQ(new_names, std::vector<std::string>{}) << "the unsaved file has a name";
  } else {
    ASSERT_EQ(new_names.size(), 1u);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(new_names[0].rfind(".edsdk-", 0), 0u) << new_names[0] << " is not hidden";
  }
  EXPECT_EQ(read_file(target), k_old_picture);
  stream.reset();
  EXPECT_EQ(m_dir.listing(), before);
}

TEST_P(FileStreamTest, OpenStillRefusesTargetsThatCannotBeReplaced) {
  write_file(m_dir.file("plain"), "a file, not a folder");
  ASSERT_EQ(mkdir(m_dir.file("dir.tiff").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(m_dir.file("fifo.tiff").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(m_dir.file("rodir").c_str(), 0555), 0);
  // The folder of this file is writable, so a rename could replace it despite mode 0444. The
  // refusal has to come from a check of the target itself; the same holds for the FIFO.
  write_file(m_dir.file("ro.tiff"), k_old_picture);
  ASSERT_EQ(chmod(m_dir.file("ro.tiff").c_str(), 0444), 0);
  struct Case {
    const char* m_label;
    const char* m_name;
    bool m_unprivileged_only;   // root may write anything
  };
  const Case cases[] = {
      {"missing folder", "missing/out.tiff", false},
      {"folder that is a file", "plain/out.tiff", false},
      {"target that is a directory", "dir.tiff", false},
      {"name that ends in a slash", "dir.tiff/", false},
      {"target that is a FIFO", "fifo.tiff", false},
      {"read-only folder", "rodir/out.tiff", true},
      {"read-only target", "ro.tiff", true},
  };
  const std::vector<std::string> before = m_dir.listing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    if (c.m_unprivileged_only && geteuid() == 0) continue;
    // A non-null value that is never dereferenced: the null check below then proves that open
    // cleared the pointer on failure.
    edsdk::FileStream* stream = reinterpret_cast<edsdk::FileStream*>(&stream);
    EXPECT_EQ(edsdk::FileStream::open(m_dir.file(c.m_name).c_str(), 1, 1, &stream),
              EDS_ERR_FILE_OPEN_ERROR);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(m_dir.listing(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, FileStreamTest, ::testing::ValuesIn(k_ways),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           // GoogleTest needs these suffixes to be unique and made of letters,
                           // digits and underscores, which binds every m_label in k_ways.
                           return std::string(info.param.m_label);
                         });

}  // namespace
