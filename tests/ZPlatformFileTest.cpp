// Failures of single system calls, injected through the call table, and what the file
// layer and the file class make of them: a real disk seldom shows any of these.

#include "ZException.h"
#include "ZFile.h"
#include "ZFilesTestSupport.h"
#include "platform/ZPlatformFile.h"
#include "platform/ZPlatformTime.h"
#include "ZPlatformCalls.h"
#include "ZPlatformTestHooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;
using ztest::location_of;
using ztest::pattern;
using ztest::read_file;
using ztest::write_file;
using zplatform::platform_calls;
using zplatform::system_calls;
using zplatform::ZFileFacts;

namespace {

// The unit of the path texts the layer hands to the system: UTF-8 on POSIX, the wide
// calls' UTF-16 on Windows.
#ifdef _WIN32
using system_char = wchar_t;
#else
using system_char = char;
#endif

// The calls of a faked entry numbered from 0; those from m_first on, m_times of them,
// fail with m_code. The others go to the system.
struct Fault {
  // A default Fault injects nothing: m_first is 1 << 30, a number no test's call count comes near,
  // so the wrappers only count and pass on.
  int m_code = 0;
  int m_first = 1 << 30;
  int m_times = 1 << 30;
  int m_calls = 0;
};
// One fault and one counter serve whichever faulty wrappers are installed. If two entries are
// faulty at once, their calls are numbered together, so a test normally makes one entry faulty and
// leaves the rest alone.
Fault g_fault;

// Descriptors opened and closed through the table, so that a leak on an error path shows.
int g_opened = 0;
int g_closed = 0;

// Decides for the current call and counts it either way. With m_first 1 and m_times 2, call 0
// passes, calls 1 and 2 fail, and call 3 passes again. Each wrapper must ask exactly once per
// call, or the numbers in the tests shift.
bool fails() {
  int n = g_fault.m_calls++;
  // The window is tested by a difference because m_first + m_times would overflow an int with the
  // defaults, 2^30 + 2^30. The subtraction runs only once n has reached m_first, so it is not
  // negative.
  if (n < g_fault.m_first || n - g_fault.m_first >= g_fault.m_times) return false;
  zplatform::set_last_error(g_fault.m_code);
  return true;
}

// Restarts the numbering at 0 and sets the window, by default each call from the first on. It
// installs nothing: the entry under test has to be pointed at its faulty wrapper separately,
// before or after this call.
void inject(int code, int first = 0, int times = 1 << 30) {
  g_fault = Fault();
  g_fault.m_code = code;
  g_fault.m_first = first;
  g_fault.m_times = times;
}

// Calls through system_calls(), not platform_calls(): the latter's entry is this very function
// while it is installed, and would recurse. Only a successful open is counted, since only that one
// needs a close.
int counted_open(const system_char* path, int flags, int mode) {
  int fd = system_calls().m_open(path, flags, mode);
  if (fd >= 0) ++g_opened;
  return fd;
}
// Counts the attempt and not the result, so a close that reports an error still balances its open.
int counted_close(int fd) {
  ++g_closed;
  return system_calls().m_close(fd);
}

// An injected failure opens nothing and is not counted, which keeps g_opened and g_closed
// comparable on the error paths.
int faulty_open(const system_char* path, int flags, int mode) {
  return fails() ? -1 : counted_open(path, flags, mode);
}
// The descriptor goes as on Linux, whatever the answer.
int faulty_close(int fd) {
  // The real close comes first, so the descriptor is gone and counted even when the caller is told
  // -1. Asking fails() afterwards also keeps the injected code from being overwritten by the
  // system's own close.
  int r = counted_close(fd);
  return fails() ? -1 : r;
}
// A write that is not failed comes up short, so the caller has to continue it.
long faulty_write(int fd, const void* buffer, long n) {
  if (fails()) return -1;
  // Half of the request is written: a caller with 8 bytes left gets 4, 2, 1 and 1 through. A
  // single byte goes as it is, because 1 / 2 would be 0 and the caller would make no progress.
  return system_calls().m_write(fd, buffer, n > 1 ? n / 2 : n);
}
// On an injected failure facts is left untouched, so a caller that reads it without looking at the
// result gets whatever it held before.
int faulty_fstat(int fd, ZFileFacts* facts) {
  return fails() ? -1 : system_calls().m_fstat(fd, facts);
}
int faulty_unlink(const system_char* path) { return fails() ? -1 : system_calls().m_unlink(path); }
int faulty_rmdir(const system_char* path) { return fails() ? -1 : system_calls().m_rmdir(path); }

#ifdef _WIN32
int faulty_attributes(const wchar_t* path, unsigned int* attributes) {
  return fails() ? -1 : system_calls().m_attributes(path, attributes);
}
int faulty_move(const wchar_t* from, const wchar_t* to, unsigned int flags) {
  return fails() ? -1 : system_calls().m_move(from, to, flags);
}
int faulty_mkdir(const wchar_t* path) { return fails() ? -1 : system_calls().m_mkdir(path); }
int faulty_identity(void* handle, zplatform::ZFileIdentity* identity) {
  return fails() ? -1 : system_calls().m_identity(handle, identity);
}
// Handles are counted with the descriptors: a probe that leaks either shows.
void* counted_open_handle(const wchar_t* path, unsigned int access, unsigned int share,
                          unsigned int flags) {
  // Failure is a null handle here, not a negative number as with descriptors, hence the different
  // test before counting.
  void* h = system_calls().m_open_handle(path, access, share, flags);
  if (h) ++g_opened;
  return h;
}
void* faulty_open_handle(const wchar_t* path, unsigned int access, unsigned int share,
                         unsigned int flags) {
  return fails() ? nullptr : counted_open_handle(path, access, share, flags);
}
int counted_close_handle(void* handle) {
  ++g_closed;
  return system_calls().m_close_handle(handle);
}
// Overwrites the open and close entries of both kinds, so a test that wants one of them faulty has
// to install its wrapper after this has run.
void install_counters() {
  platform_calls().m_open = counted_open;
  platform_calls().m_close = counted_close;
  platform_calls().m_open_handle = counted_open_handle;
  platform_calls().m_close_handle = counted_close_handle;
}
// The renames of the layer, to a free name and replacing, are one MoveFileExW each.
void fail_rename_to_a_free_name() { platform_calls().m_move = faulty_move; }
void fail_mkdir() { platform_calls().m_mkdir = faulty_mkdir; }
#else
int faulty_stat(const char* path, ZFileFacts* facts) {
  return fails() ? -1 : system_calls().m_stat(path, facts);
}
int faulty_lstat(const char* path, ZFileFacts* facts) {
  return fails() ? -1 : system_calls().m_lstat(path, facts);
}
// Getting and setting the flags share this entry and so the numbering: in a probe, call 0 gets the
// flags and call 1 sets them.
int faulty_fcntl(int fd, int command, int argument) {
  return fails() ? -1 : system_calls().m_fcntl(fd, command, argument);
}
int faulty_flock(int fd, int operation) {
  return fails() ? -1 : system_calls().m_flock(fd, operation);
}
int faulty_rename(const char* from, const char* to) {
  return fails() ? -1 : system_calls().m_rename(from, to);
}
int faulty_renameat2(int from_directory, const char* from, int to_directory, const char* to,
                     unsigned int flags) {
  return fails() ? -1 : system_calls().m_renameat2(from_directory, from, to_directory, to, flags);
}
int faulty_link(const char* from, const char* to) {
  return fails() ? -1 : system_calls().m_link(from, to);
}
int faulty_mkdir(const char* path, int mode) {
  return fails() ? -1 : system_calls().m_mkdir(path, mode);
}
int faulty_chmod(const char* path, int mode) {
  return fails() ? -1 : system_calls().m_chmod(path, mode);
}

// A file system that does not know the no-replace flag.
int g_renameat2_code = 0;
// Leaves fails() alone on purpose of numbering: the calls of the fallback that follow are then
// counted from 0, and g_fault remains free to fail one of them.
int renameat2_unsupported(int, const char*, int, const char*, unsigned int) {
  zplatform::set_last_error(g_renameat2_code);
  return -1;
}
int g_links = 0;
// Counts the attempts, failed ones included. Under a default Fault the link is really made, so the
// counter shows only that the fallback was taken.
int counted_link(const char* from, const char* to) {
  ++g_links;
  return faulty_link(from, to);
}
// Overwrites the two descriptor entries, so a test that wants a faulty open or close has to
// install it after this has run.
void install_counters() {
  platform_calls().m_open = counted_open;
  platform_calls().m_close = counted_close;
}
// Chooses only which entry can fail; the code and the calls that do fail come from inject().
void fail_rename_to_a_free_name() { platform_calls().m_renameat2 = faulty_renameat2; }
void fail_mkdir() { platform_calls().m_mkdir = faulty_mkdir; }
#endif

struct ZPlatformFileTest : ::testing::Test {
  ztest::ZScratchFolder m_dir;
  ztest::SystemCallsGuard m_calls;

  // Tests also call this by hand between cases, to clear the fault, zero the counts and put the
  // counting entries back. It resets only those entries: another faulty wrapper stays installed
  // until the whole table is assigned from system_calls().
  void SetUp() override {
    g_fault = Fault();
    g_opened = g_closed = 0;
#ifndef _WIN32
    g_links = 0;
#endif
    install_counters();
  }
  fs::path path(const std::string& name) const { return m_dir / name; }
  ZFileLocation at(const std::string& name) const { return location_of(path(name)); }
  void make(const std::string& name, const std::string& bytes) const {
    write_file(path(name), bytes);
  }
  // Compares totals since the last SetUp(). It means something only if the counting entries, or
  // wrappers that end in them, were installed while the code under test ran.
  void expect_no_descriptor_left() const { EXPECT_EQ(g_opened, g_closed); }
};

// Codes for the tests that loop over several causes: the outcome must be the same for each of
// them, and only the reported code may differ.
const int k_failures[] = {ztest::k_error_access, zplatform::k_error_io,
                          zplatform::k_error_no_space};

}  // namespace

// --- existence ----------------------------------------------------------------------------

namespace {
int g_status_error = 0;
// Fails on each call with g_status_error, without the window of g_fault, so it does not matter how
// many status queries one question takes.
int status_fails(const system_char*, unsigned int*) {
  zplatform::set_last_error(g_status_error);
  return -1;
}
}  // namespace

// Only the system's own "no such entry" means that nothing is there; a status query
// that could not be made leaves it unknown, and inq_exists false as before.
TEST_F(ZPlatformFileTest, ExistenceIsMissingOnlyWhenTheSystemSaysThereIsNone) {
  make("photo.cr2", "raw");
  struct Case {
    const char* label;
    std::errc error;
    ZFile::existence_t existence;
  };
  const Case k_cases[] = {
      {"no such entry", std::errc::no_such_file_or_directory, ZFile::existence_missing},
      {"a part of the path is not a folder", std::errc::not_a_directory,
       ZFile::existence_missing},
      {"the path is longer than the system takes", std::errc::filename_too_long,
       ZFile::existence_unknown},
      {"too many links", std::errc::too_many_symbolic_link_levels, ZFile::existence_unknown},
      {"a folder on the way may not be searched", std::errc::permission_denied,
       ZFile::existence_unknown},
      {"the disk fails", std::errc::io_error, ZFile::existence_unknown},
  };
  // Both plain answers are checked against the real system first; after the next assignment no
  // status query gets through any more.
  EXPECT_EQ(ZFile::inq_existence(at("photo.cr2")), ZFile::existence_present);
  EXPECT_EQ(ZFile::inq_existence(at("missing.cr2")), ZFile::existence_missing);
  platform_calls().m_status = status_fails;
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // The enumerators of std::errc have the values of the errno macros, so the cast gives a code
    // that set_last_error can take.
    g_status_error = static_cast<int>(c.error);
    EXPECT_EQ(ZFile::inq_existence(at("photo.cr2")), c.existence);
    // The same code must give the same answer for a folder's location as for a file's.
    EXPECT_EQ(ZFile::inq_existence(location_of(m_dir.path(), true)), c.existence);
    // The file is there all the time. inq_exists has no third answer, so unknown comes out as
    // false just like missing.
    EXPECT_FALSE(ZFile::inq_exists(at("photo.cr2")));
  }
}

// --- removing and renaming --------------------------------------------------------------

TEST_F(ZPlatformFileTest, DeleteFileIsFalseAndKeepsTheFileWhenUnlinkFails) {
  make("photo.cr2", "raw");
  platform_calls().m_unlink = faulty_unlink;
  for (int code : {ztest::k_error_access, zplatform::k_error_io, ztest::k_error_busy}) {
    SCOPED_TRACE(code);
    // With the default window each unlink fails, so a second attempt inside delete_file could not
    // hide the first failure.
    inject(code);
    EXPECT_FALSE(ZFile::delete_file(at("photo.cr2")));
    // Checked before read_file, whose own system calls could change the last error. It also shows
    // that delete_file does nothing on its way out that loses the code.
    EXPECT_EQ(zplatform::last_error(), code);
    EXPECT_EQ(read_file(path("photo.cr2")), "raw");
  }
}

TEST_F(ZPlatformFileTest, RemoveDirectoryIsFalseAndKeepsItWhenRmdirFails) {
  fs::create_directory(path("dir"));
  platform_calls().m_rmdir = faulty_rmdir;
  for (int code : {ztest::k_error_access, ztest::k_error_busy, zplatform::k_error_io}) {
    SCOPED_TRACE(code);
    // Resets the count for this code; the faulty rmdir installed above stays in place for all
    // rounds. One directory is enough for them, since no round may remove it.
    inject(code);
    EXPECT_FALSE(ZFile::remove_directory(location_of(path("dir"), true)));
    EXPECT_TRUE(fs::is_directory(path("dir")));
  }
}

TEST_F(ZPlatformFileTest, RenameToIsFalseAndChangesNothingWhenTheRenameFails) {
  make("a", "source");
  fail_rename_to_a_free_name();
  for (int code : k_failures) {
    SCOPED_TRACE(code);
    inject(code);
    ZFile file(at("a"));
    EXPECT_FALSE(file.rename_to(at("b")));
    // The object must go on naming the file that still exists. Had m_location moved to b, later
    // calls on it would look for a file that was never made.
    EXPECT_TRUE(file.m_location == at("a"));
    EXPECT_EQ(zplatform::last_error(), code);
    EXPECT_EQ(read_file(path("a")), "source");
    EXPECT_FALSE(fs::exists(path("b")));
  }
}

#ifndef _WIN32
// POSIX only: renameat2 and its fallback.
// Without the no-replace flag a file is moved by a hard link and the removal of the old
// name; a directory by a check and a plain rename.
TEST_F(ZPlatformFileTest, RenameWithoutTheNoReplaceFlagLinksAndUnlinks) {
  // Both entries stay installed for the two codes. No inject() is needed: the Fault from SetUp()
  // lets the links through.
  platform_calls().m_renameat2 = renameat2_unsupported;
  platform_calls().m_link = counted_link;
  for (int code : {ztest::k_error_invalid, ztest::k_error_not_supported}) {
    SCOPED_TRACE(code);
    g_renameat2_code = code;
    // The count starts over for each code because exactly one link per round is expected below.
    g_links = 0;
    make("a", "source");
    make("taken", "someone else's");
    ZFile file(at("a"));
    ASSERT_TRUE(file.rename_to(at("b")));
    // A single link shows that the move went through the fallback and was not tried twice.
    EXPECT_EQ(g_links, 1);
    EXPECT_TRUE(file.m_location == at("b"));
    EXPECT_FALSE(fs::exists(path("a")));
    EXPECT_EQ(read_file(path("b")), "source");

    // link(2) refuses a name that exists, so the fallback keeps the no-replace promise: the
    // foreign file stays and the object still names b.
    EXPECT_FALSE(file.rename_to(at("taken")));
    EXPECT_EQ(zplatform::last_error(), ztest::k_error_exists);
    EXPECT_TRUE(file.m_location == at("b"));
    EXPECT_EQ(read_file(path("b")), "source");
    EXPECT_EQ(read_file(path("taken")), "someone else's");

    fs::create_directory(path("dir"));
    // Directories cannot be hard-linked on Linux, so this takes the other branch. Its check has to
    // refuse a taken name with the same error as the link does.
    ZFile folder(location_of(path("dir")));
    EXPECT_FALSE(folder.rename_to(at("taken")));
    EXPECT_EQ(zplatform::last_error(), ztest::k_error_exists);
    EXPECT_TRUE(folder.rename_to(at("dir2")));
    EXPECT_TRUE(fs::is_directory(path("dir2")));
    EXPECT_EQ(read_file(path("taken")), "someone else's");
    // The names are freed so that the second code starts from the same state; a dir2 or b left
    // over would make its renames fail as taken.
    fs::remove_all(path("dir2"));
    fs::remove(path("b"));
    fs::remove(path("taken"));
  }
}

TEST_F(ZPlatformFileTest, RenameWithoutTheNoReplaceFlagFailsWithoutChange) {
  g_renameat2_code = ztest::k_error_invalid;
  struct Case {
    const char* label;
    void (*install)();
  };
  const Case k_cases[] = {
      {"the source cannot be looked at", [] { platform_calls().m_lstat = faulty_lstat; }},
      {"the link is refused", [] { platform_calls().m_link = faulty_link; }},
      // The new name is taken away again.
      {"the old name cannot be removed", [] { platform_calls().m_unlink = faulty_unlink; }},
  };
  for (const Case& c : k_cases) {
    for (int code : k_failures) {
      SCOPED_TRACE(std::string(c.label) + ", errno " + std::to_string(code));
      make("a", "source");
      platform_calls() = system_calls();
      platform_calls().m_renameat2 = renameat2_unsupported;
      // Only the first call fails. That matters for the unlink case: call 0, the removal of the
      // old name a, fails, and call 1, which takes the new name b away again, goes through.
      inject(code, 0, 1);
      c.install();
      ZFile file(at("a"));
      EXPECT_FALSE(file.rename_to(at("b")));
      // In the unlink case a second, successful unlink follows the failure, and the code of the
      // first must survive it.
      EXPECT_EQ(zplatform::last_error(), code);
      EXPECT_TRUE(file.m_location == at("a"));
      EXPECT_EQ(read_file(path("a")), "source");
      EXPECT_FALSE(fs::exists(path("b")));
    }
  }
}
#endif

// The two files are made once and used by all rounds, so a round that damaged either would also
// show in the ones after it.
TEST_F(ZPlatformFileTest, FailedMoveThrowsId5AndKeepsBothFiles) {
  struct Case {
    const char* label;
    bool overwrite;
    void (*install)();
  };
  const Case k_cases[] = {
#ifdef _WIN32
      {"the replacing rename fails", true, [] { platform_calls().m_move = faulty_move; }},
      {"the source cannot be looked at", true,
       [] { platform_calls().m_attributes = faulty_attributes; }},
#else
      {"the replacing rename fails", true, [] { platform_calls().m_rename = faulty_rename; }},
      {"the source cannot be looked at", true, [] { platform_calls().m_lstat = faulty_lstat; }},
#endif
      {"the rename to a free name fails", false, fail_rename_to_a_free_name},
  };
  make("a", "source");
  make("b", "target");
  for (const Case& c : k_cases) {
    for (int code : k_failures) {
      SCOPED_TRACE(std::string(c.label) + ", errno " + std::to_string(code));
      // Clears the wrapper of the previous case before the next is installed, so that each round
      // has one faulty entry.
      platform_calls() = system_calls();
      inject(code);
      c.install();
      ZFile file(at("a"));
      // The replacing cases aim at the existing b. The other needs a free name, since a taken one
      // could be refused before the faulty rename was reached.
      const ZFileLocation target = c.overwrite ? at("b") : at("c");
      try {
        file.move_to(target, c.overwrite);
        ADD_FAILURE() << "no exception";
      } catch (const ZFileException& e) {
        // The id is 5 whatever the system's code was, unlike create_directory, whose exception
        // carries the code itself.
        EXPECT_EQ(e.m_id, 5);
        // The exception names the source, not the target of the move.
        EXPECT_TRUE(e.m_location == at("a"));
      }
      EXPECT_TRUE(file.m_location == at("a"));
      EXPECT_EQ(read_file(path("a")), "source");
      EXPECT_EQ(read_file(path("b")), "target");
      EXPECT_FALSE(fs::exists(path("c")));
    }
  }
}

// --- directories ------------------------------------------------------------------------

TEST_F(ZPlatformFileTest, CreateDirectoryThrowsTheErrorOfTheFailedMkdir) {
  // Installed once for all rounds; the inject() in the loop only changes the code and restarts the
  // count.
  fail_mkdir();
  for (int code : k_failures) {
    SCOPED_TRACE(code);
    inject(code);
    try {
      ZFile::create_directory(location_of(path("new"), true));
      ADD_FAILURE() << "no exception";
    } catch (const ZCrtErrorException& e) {
      // The id of this exception is the system's code, so callers can tell a full disk from a
      // refused access.
      EXPECT_EQ(e.m_id, code);
      EXPECT_EQ(ztest::slashed(e.m_location.inq_path()), path("new").u8string());
    }
    EXPECT_FALSE(fs::exists(path("new")));
  }
}

TEST_F(ZPlatformFileTest, FailedPrivateDirectoryLeavesNothing) {
  struct Case {
    const char* label;
    void (*install)();
  };
  const Case k_cases[] = {
      {"mkdir fails", fail_mkdir},
#ifndef _WIN32
      // Made, but with the umask's mode: it must not stay.
      {"chmod fails", [] { platform_calls().m_chmod = faulty_chmod; }},
#endif
  };
  for (const Case& c : k_cases) {
    for (int code : k_failures) {
      SCOPED_TRACE(std::string(c.label) + ", errno " + std::to_string(code));
      // Without this the mkdir wrapper of the first case would still fail in the second, and chmod
      // would never be reached.
      platform_calls() = system_calls();
      inject(code);
      c.install();
      EXPECT_FALSE(ZFile::create_private_directory(location_of(path("private"), true)));
      // In the chmod case the directory is removed after the failure, and that must not replace
      // the code of chmod.
      EXPECT_EQ(zplatform::last_error(), code);
      EXPECT_FALSE(fs::exists(path("private")));
    }
  }
}

#ifndef _WIN32
// POSIX only: owners and the effective user.
namespace {
unsigned int g_owner = 0;
unsigned int g_user = 0;
// The mode and type are those of the real directory and only the owner is replaced, as a test
// without root rights cannot give a directory to somebody else.
int stat_owned(const char* path, ZFileFacts* facts) {
  int r = system_calls().m_stat(path, facts);
  // The facts are changed only after a successful call; otherwise there is nothing valid to
  // change.
  if (r == 0) facts->m_owner = g_owner;
  return r;
}
unsigned int fixed_user() { return g_user; }
}  // namespace

TEST_F(ZPlatformFileTest, TrustedDirectoryNeedsItsStatusAndAnOwnerOfOurs) {
  fs::create_directory(path("dir"));
  // Sets the mode to 0700, so the umask of the test run has no say and the owner alone decides
  // between the cases.
  fs::permissions(path("dir"), fs::perms::owner_all);
  const ZFileLocation dir = location_of(path("dir"), true);
  platform_calls().m_stat = stat_owned;
  platform_calls().m_geteuid = fixed_user;
  struct Case {
    unsigned int owner;
    unsigned int user;
    bool trusted;
  };
  // The user is 4242 throughout: a directory of their own is accepted, so is one of root's (owner
  // 0), and one of user 4343 is not.
  const Case k_cases[] = {{4242, 4242, true}, {0, 4242, true}, {4343, 4242, false}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(std::to_string(c.owner) + " for " + std::to_string(c.user));
    g_owner = c.owner;
    g_user = c.user;
    EXPECT_EQ(ZFile::inq_is_trusted_directory(dir), c.trusted);
  }
  // A status that cannot be read counts as a refusal, even for a directory with the right mode.
  platform_calls().m_stat = faulty_stat;
  inject(zplatform::k_error_io);
  EXPECT_FALSE(ZFile::inq_is_trusted_directory(dir));
}
#else
namespace {
unsigned int g_added_attributes = 0;
int attributes_with_more(const wchar_t* path, unsigned int* attributes) {
  int r = system_calls().m_attributes(path, attributes);
  // Adds bits to the real attributes, so the directory bit stays set and only the added one can
  // change the answer.
  if (r == 0) *attributes |= g_added_attributes;
  return r;
}
}  // namespace

// Windows has no owners or mode bits to check: a directory is trusted unless it is a
// reparse point, which can lead anywhere, or its attributes cannot be read.
TEST_F(ZPlatformFileTest, TrustedDirectoryIsAnyDirectoryButAReparsePoint) {
  fs::create_directory(path("dir"));
  const ZFileLocation dir = location_of(path("dir"), true);
  platform_calls().m_attributes = attributes_with_more;
  struct Case {
    const char* label;
    unsigned int added;
    bool trusted;
  };
  const Case k_cases[] = {{"plain", 0, true},
                          {"read-only", 0x1 /* FILE_ATTRIBUTE_READONLY */, true},
                          {"junction or link", 0x400 /* FILE_ATTRIBUTE_REPARSE_POINT */, false}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    g_added_attributes = c.added;
    EXPECT_EQ(ZFile::inq_is_trusted_directory(dir), c.trusted);
  }
  // Attributes that cannot be read must refuse the directory, as an unknown reparse point could
  // hide behind the error.
  platform_calls().m_attributes = faulty_attributes;
  inject(zplatform::k_error_io);
  EXPECT_FALSE(ZFile::inq_is_trusted_directory(dir));
}
#endif

// --- queries ----------------------------------------------------------------------------

TEST_F(ZPlatformFileTest, SameFileIsFalseWhenEitherStatusFails) {
  make("a", "x");
#ifdef _WIN32
  platform_calls().m_identity = faulty_identity;
#else
  platform_calls().m_stat = faulty_stat;
#endif
  // Each of the two files takes one query: failing call 0 hits the first, failing call 1 the
  // second. Comparing a with itself makes true the right answer, so a false can only come from the
  // failure.
  for (int first : {0, 1}) {
    SCOPED_TRACE(first);
    inject(zplatform::k_error_io, first, 1);
    EXPECT_FALSE(ZFile::inq_same_file(at("a"), at("a")));
  }
  // The fault now begins at call 2. The answer is true because two queries suffice; a needed third
  // one would fail.
  inject(zplatform::k_error_io, 2);
  EXPECT_TRUE(ZFile::inq_same_file(at("a"), at("a")));
}

TEST_F(ZPlatformFileTest, ProbesAreFalseWhenACallFailsAndCloseWhatTheyOpened) {
  make("photo.cr2", "raw");
  struct Case {
    const char* label;
    int first;   // the call of the entry that fails
    void (*install)();
  };
  const Case k_cases[] = {
#ifdef _WIN32
      // The probe is one look at the attributes and one unshared CreateFileW.
      {"attributes", 0, [] { platform_calls().m_attributes = faulty_attributes; }},
      {"open", 0, [] { platform_calls().m_open_handle = faulty_open_handle; }},
#else
      {"open", 0, [] { platform_calls().m_open = faulty_open; }},
      {"fstat", 0, [] { platform_calls().m_fstat = faulty_fstat; }},
      {"fcntl, getting the flags", 0, [] { platform_calls().m_fcntl = faulty_fcntl; }},
      {"fcntl, setting the flags", 1, [] { platform_calls().m_fcntl = faulty_fcntl; }},
      {"flock", 0, [] { platform_calls().m_flock = faulty_flock; }},
#endif
  };
  // Runs each failing call with each code for both probes. A would-block code, which for flock
  // means that someone else holds the lock, gives false like the others.
  for (const Case& c : k_cases) {
    for (int code : {ztest::k_error_access, zplatform::k_error_io, ztest::k_error_would_block}) {
      for (bool write : {false, true}) {
        SCOPED_TRACE(std::string(c.label) + ", errno " + std::to_string(code) +
                     (write ? ", writable" : ", readable"));
        // Puts back the counting entries that the end of the previous round threw out, and zeroes
        // the counts. It has to come before c.install(), or it would overwrite a faulty open with
        // the plain counting one.
        SetUp();
        inject(code, c.first, 1);
        c.install();
        EXPECT_FALSE(write ? ZFile::inq_is_writable(at("photo.cr2"))
                           : ZFile::inq_is_readable(at("photo.cr2")));
        expect_no_descriptor_left();
        platform_calls() = system_calls();
      }
    }
  }
}

#ifndef _WIN32
// POSIX only: open(2) and flock(2) can be interrupted; CreateFileW cannot.
TEST_F(ZPlatformFileTest, InterruptedOpensAndLocksAreRetried) {
  make("photo.cr2", "raw");
  platform_calls().m_open = faulty_open;
  // Calls 0, 1 and 2 are interrupted and call 3 opens the file, hence the 4 calls expected below.
  inject(zplatform::k_error_interrupted, 0, 3);
  EXPECT_TRUE(ZFile::inq_is_readable(at("photo.cr2")));
  EXPECT_EQ(g_fault.m_calls, 4);
  expect_no_descriptor_left();

  // The open must stop using fails() before the lock is tested: both would draw from one counter,
  // and the numbers below would no longer be those of flock alone.
  platform_calls().m_open = counted_open;
  platform_calls().m_flock = faulty_flock;
  inject(zplatform::k_error_interrupted, 0, 2);
  EXPECT_TRUE(ZFile::inq_is_writable(at("photo.cr2")));
  // Two interrupted locks and the one that succeeds. The file is opened once and must be closed
  // once, however often the lock is retried.
  EXPECT_EQ(g_fault.m_calls, 3);
  expect_no_descriptor_left();

  // The target's open too: the source opens at call 0, the target from call 1 on.
  std::string bytes = pattern(ZFile::k_chunk_size + 3);
  // Three bytes more than one k_chunk_size, so a copy that ended after the first full chunk would
  // fail the comparison below.
  make("source", bytes);
  SetUp();
  // Call 0 opens the source, calls 1 and 2 are interrupted, and call 3 creates the target.
  inject(zplatform::k_error_interrupted, 1, 2);
  platform_calls().m_open = faulty_open;
  ASSERT_TRUE(ZFile(at("source")).copy_to_new(at("copy")));
  EXPECT_TRUE(read_file(path("copy")) == bytes);
  expect_no_descriptor_left();
}
#else
TEST_F(ZPlatformFileTest, InterruptedCreateOfTheCopyIsRetried) {
  // The source opens at call 0, the target from call 1 on.
  std::string bytes = pattern(ZFile::k_chunk_size + 3);
  make("source", bytes);
  inject(zplatform::k_error_interrupted, 1, 2);
  platform_calls().m_open = faulty_open;
  ASSERT_TRUE(ZFile(at("source")).copy_to_new(at("copy")));
  // One open for the source, two interrupted ones and the final create make 4.
  EXPECT_EQ(g_fault.m_calls, 4);
  EXPECT_TRUE(read_file(path("copy")) == bytes);
  expect_no_descriptor_left();
}
#endif

// --- copies -------------------------------------------------------------------------------

TEST_F(ZPlatformFileTest, FailedCopyToNewLeavesNothingAndClosesBoth) {
  // Two full chunks and a rest of 7 bytes, so the copy has to go beyond one chunk and end on a
  // partial one.
  const std::string bytes = pattern(2 * ZFile::k_chunk_size + 7);
  make("source", bytes);
  struct Case {
    const char* label;
    int first;
    void (*install)();
  };
  const Case k_cases[] = {
      {"the source's size cannot be read", 1, [] { platform_calls().m_fstat = faulty_fstat; }},
      {"the target cannot be created", 1, [] { platform_calls().m_open = faulty_open; }},
      {"the first write fails", 0, [] { platform_calls().m_write = faulty_write; }},
      {"a write fails after short ones", 3, [] { platform_calls().m_write = faulty_write; }},
      {"closing the target fails", 0, [] { platform_calls().m_close = faulty_close; }},
  };
  // The number in each case counts calls of its own entry. For fstat and open, call 0 passes and
  // call 1 fails; for write, 3 lets three halved writes through first; for close, call 0 is the
  // target's and the source's then succeeds.
  for (const Case& c : k_cases) {
    for (int code : k_failures) {
      SCOPED_TRACE(std::string(c.label) + ", errno " + std::to_string(code));
      // Needed in each round, because the table is reset after the copy; the faulty entry goes in
      // after it so that it is not overwritten.
      SetUp();
      inject(code, c.first, 1);
      c.install();
      EXPECT_FALSE(ZFile(at("source")).copy_to_new(at("copy")));
      platform_calls() = system_calls();
      expect_no_descriptor_left();
      // A target that was created and partly written has to be removed again, also when all bytes
      // were written and only its close failed.
      EXPECT_FALSE(fs::exists(path("copy")));
      EXPECT_TRUE(read_file(path("source")) == bytes);
    }
  }
}

#ifndef _WIN32
// POSIX only: naming the file without a name. Whatever fails on the way, no name is left
// and every descriptor is closed.
namespace {
// Fails the step that gives the unnamed file its name. The copying itself does not depend on it,
// so make can succeed and link_to then fail.
int faulty_linkat(int from_directory, const char* from, int to_directory, const char* to,
                  int flags) {
  return fails() ? -1 : system_calls().m_linkat(from_directory, from, to_directory, to, flags);
}
}  // namespace

TEST_F(ZPlatformFileTest, FailedUnnamedCopyLeavesNothingAndClosesBoth) {
  make("source", pattern(2 * ZFile::k_chunk_size + 7));
  fs::create_directory(path("into"));
  const ZFileLocation folder = location_of(path("into"), true);
  struct Case {
    const char* label;
    int first;
    bool made;   // whether make still succeeds
    void (*install)();
  };
  const Case k_cases[] = {
      {"a write fails", 1, false, [] { platform_calls().m_write = faulty_write; }},
      {"the link fails", 0, true, [] { platform_calls().m_linkat = faulty_linkat; }},
      {"closing the copy fails after the link", 1, true,
       [] { platform_calls().m_close = faulty_close; }},
  };
  // The failure falls in different phases: the write breaks make, while linkat and the second
  // close are reached only in link_to. Call 0 of close happens earlier, with the copy still open.
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    inject(zplatform::k_error_io, c.first, 1);
    c.install();
    {
      // Lives in a block of its own, so it is destroyed before the counts are compared; until then
      // it may rightly hold a descriptor.
      ZUnnamedCopy copy;
      const ZUnnamedCopy::copy_t made = copy.make(at("source"), folder, 1LL << 40);
      EXPECT_EQ(made, c.made ? ZUnnamedCopy::copy_made : ZUnnamedCopy::copy_failed);
      if (made == ZUnnamedCopy::copy_made) {
        // In the close case the name already exists when the error comes, so link_to must take it
        // away again before it answers false.
        EXPECT_FALSE(copy.link_to(location_of(path("into") / "named")));
      }
    }
    platform_calls() = system_calls();
    expect_no_descriptor_left();
    // The folder must be wholly empty, which catches a leftover under any name and not just under
    // "named".
    EXPECT_TRUE(fs::is_empty(path("into")));
  }
}
#endif

// The old target goes before the exclusive open; when it cannot, the open finds it there
// and the copy fails with the old target as it was.
TEST_F(ZPlatformFileTest, CopyToKeepsATargetThatCannotBeRemoved) {
  make("source", "new bytes");
  make("copy", "old target");
  platform_calls().m_unlink = faulty_unlink;
  for (int code : {ztest::k_error_access, zplatform::k_error_io}) {
    SCOPED_TRACE(code);
    // Each unlink fails, so the old target is still in place when the exclusive open runs, for
    // either code.
    inject(code);
    EXPECT_FALSE(ZFile(at("source")).copy_to(at("copy")));
    expect_no_descriptor_left();
    EXPECT_EQ(read_file(path("copy")), "old target");
    EXPECT_EQ(read_file(path("source")), "new bytes");
  }
}

// --- random bits and the clock ------------------------------------------------------------

#ifndef _WIN32
// POSIX only: getrandom(2), its interruptions and short answers.
namespace {
// Claims to have filled all n bytes but copies at most the 4 of k_bits, so a caller asking for
// more would find the rest unchanged.
long random_fixed(void* buffer, long n, unsigned int) {
  if (fails()) return -1;
  const unsigned int k_bits = 0x5EED1234u;
  // The smaller of the two sizes bounds the copy: a request for 2 bytes gets 2, one for 8 gets 4,
  // and neither buffer is overrun.
  std::memcpy(buffer, &k_bits, sizeof k_bits < static_cast<size_t>(n) ? sizeof k_bits
                                                                      : static_cast<size_t>(n));
  return n;
}
long random_short(void* buffer, long n, unsigned int flags) {
  // For a request of 4 bytes it fills 2 and answers 2. An injected failure is passed on as -1.
  return random_fixed(buffer, n > 1 ? n / 2 : n, flags) > 0 ? n / 2 : -1;
}
}  // namespace

TEST_F(ZPlatformFileTest, RandomBitsAreZeroUnlessTheSystemGivesThemAll) {
  platform_calls().m_getrandom = random_fixed;
  for (int code : {zplatform::k_error_io, ztest::k_error_not_supported,
                   ztest::k_error_would_block}) {
    SCOPED_TRACE(code);
    inject(code);
    EXPECT_EQ(zplatform::random_bits(), 0u);
    // One call only: these codes are final, and 0 is the answer at once. Retrying is kept for
    // interruptions.
    EXPECT_EQ(g_fault.m_calls, 1);
  }
  inject(zplatform::k_error_interrupted, 0, 2);
  EXPECT_EQ(zplatform::random_bits(), 0x5EED1234u);
  // Two interrupted calls and the one that delivers the bits.
  EXPECT_EQ(g_fault.m_calls, 3);

  // Call 0 gives its short answer and a later call would fail, so the missing half cannot be had.
  // The result must be 0 and not a half-filled value.
  inject(0, 1);
  platform_calls().m_getrandom = random_short;
  EXPECT_EQ(zplatform::random_bits(), 0u);
}
#else
namespace {
// The value is written only on success, so a caller cannot take it from a failed call.
int random_fixed(unsigned int* value) {
  if (fails()) return -1;
  *value = 0x5EED1234u;
  return 0;
}
}  // namespace

TEST_F(ZPlatformFileTest, RandomBitsAreZeroUnlessTheSystemGivesThem) {
  platform_calls().m_random = random_fixed;
  for (int code : {zplatform::k_error_io, ztest::k_error_invalid}) {
    SCOPED_TRACE(code);
    inject(code);
    EXPECT_EQ(zplatform::random_bits(), 0u);
    EXPECT_EQ(g_fault.m_calls, 1);
  }
  // The window begins at call 1, so the single call that is needed passes and its value comes back
  // unchanged.
  inject(0, 1);
  EXPECT_EQ(zplatform::random_bits(), 0x5EED1234u);
}
#endif

#ifndef _WIN32
// POSIX only: clock_gettime(2) and time(2).
namespace {
long long g_seconds = 0;
long g_nanoseconds = 0;
// Leaves both outputs unwritten when it fails, so the time then has to come from elsewhere.
int clock_fixed(int, long long* seconds, long* nanoseconds) {
  if (fails()) return -1;
  *seconds = g_seconds;
  *nanoseconds = g_nanoseconds;
  return 0;
}
// Does not ask fails(), so it still answers while the clock is failing, and with the same second.
long long time_fixed() { return g_seconds; }
}  // namespace

// Without the clock the second still comes from time(); the millisecond is then 0.
TEST_F(ZPlatformFileTest, LocalNowFallsBackToTheSecondWhenTheClockFails) {
  // Makes local time equal to UTC, so the fields expected below hold on a machine in any zone.
  ztest::EnvironmentGuard tz("TZ", "UTC0");
  platform_calls().m_clock_gettime = clock_fixed;
  platform_calls().m_time = time_fixed;
  g_seconds = 1000000000;   // 2001-09-09 01:46:40 UTC, a Sunday
  // As milliseconds this is 987.654321: the expected 987 shows that the rest is cut off, where
  // rounding would give 988.
  g_nanoseconds = 987654321;
  struct Case {
    const char* label;
    int first_failure;
    int millisecond;
  };
  const Case k_cases[] = {{"the clock answers", 1 << 30, 987}, {"the clock fails", 0, 0}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    // The window from 1 << 30 is never reached and the clock answers; the one from 0 fails each
    // reading.
    inject(ztest::k_error_invalid, c.first_failure);
    zplatform::ZBrokenDownTime fields;
    // Starts at -1 so that a millisecond left unwritten cannot pass for the 0 expected from the
    // fallback.
    int millisecond = -1;
    zplatform::local_now(&fields, &millisecond);
    EXPECT_EQ(millisecond, c.millisecond);
    // The fields follow struct tm: years since 1900, so 2001 is 101; months from 0, so September
    // is 8; and Sunday is day 0.
    EXPECT_EQ(fields.m_year, 101);
    EXPECT_EQ(fields.m_month, 8);
    EXPECT_EQ(fields.m_day, 9);
    EXPECT_EQ(fields.m_hour, 1);
    EXPECT_EQ(fields.m_minute, 46);
    EXPECT_EQ(fields.m_second, 40);
    EXPECT_EQ(fields.m_day_of_week, 0);
  }
}
#else
namespace {
zplatform::ZClockReading g_reading;
void clock_fixed(zplatform::ZClockReading* reading) { *reading = g_reading; }
}  // namespace

// GetLocalTime's fields, month 1 to 12 and the year itself, become those of struct tm.
TEST_F(ZPlatformFileTest, LocalNowTakesTheFieldsOfTheLocalClock) {
  ztest::EnvironmentGuard tz("TZ", "UTC0");
  platform_calls().m_local_clock = clock_fixed;
  // The weekday, 0 for Sunday, stands third, ahead of the day of the month, as in the system's
  // SYSTEMTIME.
  g_reading = {2001, 9, 0, 9, 1, 46, 40, 987};   // 2001-09-09 01:46:40.987, a Sunday
  zplatform::ZBrokenDownTime fields;
  int millisecond = -1;
  zplatform::local_now(&fields, &millisecond);
  EXPECT_EQ(millisecond, 987);
  EXPECT_EQ(fields.m_year, 101);
  EXPECT_EQ(fields.m_month, 8);
  EXPECT_EQ(fields.m_day, 9);
  EXPECT_EQ(fields.m_hour, 1);
  EXPECT_EQ(fields.m_minute, 46);
  EXPECT_EQ(fields.m_second, 40);
  EXPECT_EQ(fields.m_day_of_week, 0);
  // Not among the values of the reading, so it has to be worked out: January to August 2001 have
  // 243 days, and the 9th, counted from 0, gives 243 + 8 = 251.
  EXPECT_EQ(fields.m_day_of_year, 251);
  EXPECT_EQ(fields.m_is_dst, 0);
}
#endif

namespace {

// The system path text under the codec's sizes-and-terminator rules.
TEST(ZPlatformSystemPathTest, AnswersTheSizeWritesWhatFitsAndNothingElse) {
  // Has separators to convert and two letters outside ASCII, so the size in bytes differs from the
  // number of UTF-16 units.
  const char16_t* path = u"\\photos\\\u00e9t\u00e9.CR2";
#ifdef _WIN32
  // The narrow calls of Windows take "\\" as it is.
  const std::string expected = "\\photos\\\xc3\xa9t\xc3\xa9.CR2";
#else
  const std::string expected = "/photos/\xc3\xa9t\xc3\xa9.CR2";
#endif
  // 8 bytes for the folder part, 5 for the accented name, where each é takes two, and 4 for the
  // extension make 17; the terminator makes 18.
  const int needed = static_cast<int>(expected.size()) + 1;
  EXPECT_EQ(zplatform::system_path(path, nullptr, 0), needed);
  char probe[4] = {'x', 'x', 'x', 'x'};
  // A size of 0 is a question for the size even with a buffer given, and the buffer must not be
  // touched.
  EXPECT_EQ(zplatform::system_path(path, probe, 0), needed);
  EXPECT_EQ(probe[0], 'x') << "a size of 0 writes nothing";

  // Filled with '#', so the comparison succeeds only if the call writes the terminator itself.
  std::string buffer(static_cast<size_t>(needed), '#');
  EXPECT_EQ(zplatform::system_path(path, &buffer[0], needed), needed);
  EXPECT_EQ(std::string(buffer.c_str()), expected);

  // One byte short: the 17 bytes of text would fit but not the terminator. The answer is then 0,
  // and no cut-off path is left that could name another file.
  std::string small(static_cast<size_t>(needed - 1), '#');
  EXPECT_EQ(zplatform::system_path(path, &small[0], needed - 1), 0);
  EXPECT_EQ(small[0], '\0') << "too small leaves the empty text";
  // A negative size is an error with answer 0, not a question for the size.
  EXPECT_EQ(zplatform::system_path(path, probe, -1), 0);

  // A null path counts as the empty text: both need 1 byte for the terminator, and that is what
  // gets written.
  for (const char16_t* empty : {static_cast<const char16_t*>(nullptr), u""}) {
    char one[1] = {'x'};
    EXPECT_EQ(zplatform::system_path(empty, nullptr, 0), 1);
    EXPECT_EQ(zplatform::system_path(empty, one, 1), 1);
    EXPECT_EQ(one[0], '\0');
  }
}

}  // namespace
