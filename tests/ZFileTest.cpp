#include "ZFile.h"
#include "ZException.h"
#include "ZDeepPath.h"
#include "ZFilesTestSupport.h"
#include "platform/ZPlatformFile.h"
#include "ZPlatformCalls.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;
using ztest::location_of;
using ztest::pattern;
using ztest::read_file;
using ztest::u8;
using ztest::write_file;

namespace {

int errc(std::errc e) { return static_cast<int>(e); }

struct ZFileTest : ::testing::Test {
  ztest::ZScratchFolder m_dir;
  ztest::SystemCallsGuard m_calls;

  fs::path path(const std::string& name) const { return m_dir / name; }
  ZFileLocation at(const std::string& name) const { return location_of(path(name)); }
  fs::path make(const std::string& name, const std::string& bytes) const {
    write_file(path(name), bytes);
    return path(name);
  }
};

// --- fakes of system calls, for the faults a real disk seldom shows -------------------

struct Faults {
  int calls = 0;          // calls of the faked entry so far
  long written = 0;       // bytes the fake let through
  long limit = 0;         // for the failing writer: bytes before the failure
};
Faults g_faults;

long write_in_small_pieces(int fd, const void* buffer, long n) {
  ++g_faults.calls;
  return zplatform::system_calls().m_write(fd, buffer, n < 7 ? n : 7);
}

long write_interrupted_every_other_call(int fd, const void* buffer, long n) {
  if (g_faults.calls++ % 2 == 0) {
    zplatform::set_last_error(zplatform::k_error_interrupted);
    return -1;
  }
  return zplatform::system_calls().m_write(fd, buffer, n);
}

long read_interrupted_every_other_call(int fd, void* buffer, long n) {
  if (g_faults.calls++ % 2 == 0) {
    zplatform::set_last_error(zplatform::k_error_interrupted);
    return -1;
  }
  return zplatform::system_calls().m_read(fd, buffer, n);
}

long write_until_disk_full(int fd, const void* buffer, long n) {
  long room = g_faults.limit - g_faults.written;
  if (room <= 0) {
    zplatform::set_last_error(zplatform::k_error_no_space);
    return -1;
  }
  long done = zplatform::system_calls().m_write(fd, buffer, n < room ? n : room);
  if (done > 0) g_faults.written += done;
  return done;
}

long write_nothing(int, const void*, long) { return 0; }

long read_fails_second_time(int fd, void* buffer, long n) {
  if (g_faults.calls++ == 1) {
    zplatform::set_last_error(zplatform::k_error_io);
    return -1;
  }
  return zplatform::system_calls().m_read(fd, buffer, n);
}

// A file that keeps growing while it is read: every read finds a full buffer.
long read_without_end(int, void* buffer, long n) {
  std::memset(buffer, 'z', static_cast<size_t>(n));
  return n;
}

long read_in_small_pieces(int fd, void* buffer, long n) {
  return zplatform::system_calls().m_read(fd, buffer, n < 1000 ? n : 1000);
}

// The descriptor is released as Linux does, but the call reports an I/O error.
int close_fails_first_time(int fd) {
  int r = zplatform::system_calls().m_close(fd);
  if (g_faults.calls++ == 0) {
    zplatform::set_last_error(zplatform::k_error_io);
    return -1;
  }
  return r;
}

}  // namespace

// --- queries -----------------------------------------------------------------------

TEST_F(ZFileTest, ExistsAndKindFollowTheEntry) {
  make("plain.txt", "x");
  make("with space \xc3\xa9\xe6\x97\xa5.cr2", "x");
  fs::create_directory(path("photo.cr2"));
#ifndef _WIN32
  // POSIX only: Wine makes no symbolic links.
  fs::create_symlink(path("plain.txt"), path("link"));
  fs::create_symlink(path("nowhere"), path("dangling"));
#endif
  struct Case {
    const char* label;
    ZFileLocation location;
    bool exists, is_file, is_directory;
  };
  const Case k_cases[] = {
      {"regular file", at("plain.txt"), true, true, false},
      {"spaces and non-ASCII", at("with space \xc3\xa9\xe6\x97\xa5.cr2"), true, true, false},
      {"directory named like a file", at("photo.cr2"), true, false, true},
      {"directory as a location without name", location_of(path("photo.cr2"), true), true,
       false, true},
#ifndef _WIN32
      {"link to a file", at("link"), true, true, false},
      {"dangling link", at("dangling"), false, false, false},
#endif
      {"missing", at("missing.txt"), false, false, false},
      {"file below a file", location_of(path("plain.txt") / "x"), false, false, false},
      {"system root", ZFileLocation(u"/", true), true, false, true},
      {"empty location", ZFileLocation(), false, false, false},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ZFile::inq_exists(c.location), c.exists);
    EXPECT_EQ(ZFile::inq_is_file(c.location), c.is_file);
    EXPECT_EQ(ZFile::inq_is_directory(c.location), c.is_directory);
    ZFile file(c.location);
    EXPECT_EQ(file.inq_exists(), c.exists);
    EXPECT_EQ(file.inq_is_file(), c.is_file);
    EXPECT_EQ(file.inq_is_directory(), c.is_directory);
  }
}

// An unpaired surrogate has no UTF-8 form; replaced by U+FFFD it would name another
// file, which no operation may then find, open, replace or remove. On Windows the
// system takes the units as they are, so only the narrow path for the SDK is asked
// there.
TEST_F(ZFileTest, NameThatIsNotWellFormedUtf16NamesNoOtherFile) {
  struct Case {
    const char* label;
    const char16_t* name;
    const char* replaced;   // the UTF-8 name its replacement would give
  };
  const Case k_cases[] = {
      {"lone high surrogate", u"a\xD800.cr2", "a\xEF\xBF\xBD.cr2"},
      {"lone low surrogate", u"a\xDC00.cr2", "a\xEF\xBF\xBD.cr2"},
      {"reversed pair", u"a\xDC00\xD800.cr2", "a\xEF\xBF\xBD\xEF\xBF\xBD.cr2"},
      {"high surrogate last", u"a.cr2\xD800", "a.cr2\xEF\xBF\xBD"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    const fs::path beside = fs::u8path(m_dir.path().u8string() + "/" + c.replaced);
    write_file(beside, "the other photo");
    ZFileLocation location = at("x");
    location.set_name(ZUString(c.name));

    EXPECT_EQ(ZFile::inq_system_path(location).inq_length(), 0);
#ifndef _WIN32
    EXPECT_FALSE(ZFile::inq_exists(location));
    EXPECT_FALSE(ZFile::inq_is_file(location));
    EXPECT_FALSE(ZFile::inq_is_readable(location));
    EXPECT_FALSE(ZFile::inq_is_writable(location));
    EXPECT_FALSE(ZFile::inq_same_file(location, location_of(beside)));
    EXPECT_FALSE(ZFile(location).inq_same_contents(location_of(beside)));
    EXPECT_FALSE(ZFile(location).copy_to_new(at("copy")));
    EXPECT_FALSE(ZFile::delete_file(location));
    EXPECT_FALSE(ZFile(location_of(beside)).copy_to(location));
    EXPECT_FALSE(ZFile(location_of(beside)).copy_to_new(location));
    ZFile other(location_of(beside));
    EXPECT_FALSE(other.rename_to(location));
    EXPECT_EQ(read_file(beside), "the other photo");
    EXPECT_FALSE(fs::exists(path("copy")));
#endif
    fs::remove(beside);
  }
}

#ifndef _WIN32
// A file whose path is longer than the system takes in one call may well be there: its
// existence is unknown, not missing. POSIX only: PATH_MAX.
TEST_F(ZFileTest, ExistenceOfAPathLongerThanTheSystemTakesIsUnknown) {
  ztest::ZDeepPath deep(m_dir.path().string(), "photo.cr2", "raw");
  ASSERT_FALSE(deep.path().empty());
  const ZFileLocation location = location_of(deep.path());
  EXPECT_EQ(ZFile::inq_existence(location), ZFile::existence_unknown);
  EXPECT_FALSE(ZFile::inq_exists(location));
  EXPECT_EQ(ZFile::inq_existence(at("missing.cr2")), ZFile::existence_missing);
  EXPECT_EQ(ZFile::inq_existence(location_of(path("missing") / "photo.cr2")),
            ZFile::existence_missing);
  make("plain.txt", "x");
  EXPECT_EQ(ZFile::inq_existence(location_of(path("plain.txt") / "photo.cr2")),
            ZFile::existence_missing);
  EXPECT_EQ(ZFile::inq_existence(at("plain.txt")), ZFile::existence_present);
  EXPECT_EQ(ZFile::inq_existence(location_of(m_dir.path(), true)), ZFile::existence_present);
}
#endif

TEST_F(ZFileTest, ExistsOnADirectoryLocationAsksTheDirectoryPath) {
  fs::create_directory(path("photos"));
  ZFileLocation directory = location_of(path("photos"), true);
  ASSERT_EQ(directory.m_name.inq_length(), 0);
  EXPECT_EQ(ztest::slashed(directory.inq_directory_path()), path("photos").u8string());
  EXPECT_TRUE(ZFile::inq_exists(directory));
  fs::remove(path("photos"));
  EXPECT_FALSE(ZFile::inq_exists(directory));
}

TEST_F(ZFileTest, ProbesAreFalseWhileAnotherHandleHoldsTheFile) {
  make("held.cr2", "data");
  ZFile file(at("held.cr2"));
  EXPECT_TRUE(file.inq_is_readable());
  EXPECT_TRUE(file.inq_is_writable());
  int holder = ztest::open_locked(path("held.cr2").u8string().c_str());
  ASSERT_GE(holder, 0);
  EXPECT_FALSE(file.inq_is_readable());
  EXPECT_FALSE(file.inq_is_writable());
  EXPECT_FALSE(ZFile::inq_is_readable(at("held.cr2")));
  zplatform::close(holder);
  EXPECT_TRUE(file.inq_is_readable());
  EXPECT_TRUE(file.inq_is_writable());
  // The probes leave no lock behind: a holder can take it after them.
  holder = ztest::open_locked(path("held.cr2").u8string().c_str());
  EXPECT_GE(holder, 0);
  if (holder >= 0) zplatform::close(holder);
}

TEST_F(ZFileTest, ProbesAreFalseForWhatCannotBeOpenedAsAFile) {
  fs::create_directory(path("dir"));
  struct Case {
    const char* label;
    ZFileLocation location;
  };
  const Case k_cases[] = {{"missing", at("missing")},
                          {"directory", at("dir")},
                          {"directory location", location_of(path("dir"), true)},
                          {"empty location", ZFileLocation()}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(ZFile::inq_is_readable(c.location));
    EXPECT_FALSE(ZFile::inq_is_writable(c.location));
  }
}

TEST_F(ZFileTest, ProbesFollowPermissions) {
  if (ztest::permissions_are_bypassed(m_dir.path()))
    GTEST_SKIP() << "file permissions do not apply to this user";
  make("read-only", "x");
  fs::permissions(path("read-only"), fs::perms::owner_read);
  make("no-access", "x");
  fs::permissions(path("no-access"), fs::perms::none);
  EXPECT_TRUE(ZFile::inq_is_readable(at("read-only")));
  EXPECT_FALSE(ZFile::inq_is_writable(at("read-only")));
  EXPECT_FALSE(ZFile::inq_is_readable(at("no-access")));
  EXPECT_FALSE(ZFile::inq_is_writable(at("no-access")));
}

// --- delete_file, create_directory ---------------------------------------------------

TEST_F(ZFileTest, DeleteFileRemovesFilesOnly) {
  make("a.txt", "x");
  fs::create_directory(path("dir"));
  EXPECT_TRUE(ZFile(at("a.txt")).delete_file());
  EXPECT_FALSE(fs::exists(path("a.txt")));
  EXPECT_FALSE(ZFile::delete_file(at("a.txt")));
  EXPECT_FALSE(ZFile::delete_file(at("dir")));
  EXPECT_TRUE(fs::is_directory(path("dir")));
  EXPECT_FALSE(ZFile::delete_file(ZFileLocation()));
}

TEST_F(ZFileTest, CreateDirectoryMakesTheLastLevel) {
  struct Case {
    const char* label;
    ZFileLocation location;
    fs::path made;
  };
  const Case k_cases[] = {
      {"directory location", location_of(path("new"), true), path("new")},
      {"directory location with final separator",
       ZFileLocation(from_mb((path("new2").u8string() + "/").c_str()), true), path("new2")},
      {"the name part is not made", location_of(path("new3") / "file.txt"), path("new3")},
      {"non-ASCII and spaces", location_of(path("d\xc3\xa9 x"), true), path("d\xc3\xa9 x")},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NO_THROW(ZFile::create_directory(c.location));
    EXPECT_TRUE(fs::is_directory(c.made));
    EXPECT_FALSE(fs::exists(c.made / "file.txt"));
    // A second call finds it there and changes nothing.
    write_file(c.made / "kept", "k");
    EXPECT_NO_THROW(ZFile(c.location).create_directory());
    EXPECT_EQ(read_file(c.made / "kept"), "k");
  }
  EXPECT_NO_THROW(ZFile::create_directory(ZFileLocation(u"/", true)));
}

TEST_F(ZFileTest, CreateDirectoryWithAMissingParentThrowsTheSystemError) {
  ZFileLocation location = location_of(path("missing") / "child", true);
  try {
    ZFile::create_directory(location);
    FAIL() << "no exception";
  } catch (const ZCrtErrorException& e) {
    EXPECT_EQ(e.m_id, errc(std::errc::no_such_file_or_directory));
    EXPECT_STREQ(e.m_tag, "CRTERROR");
    EXPECT_EQ(ztest::slashed(e.m_location.inq_path()), (path("missing") / "child").u8string());
    EXPECT_EQ(u8(e.inq_message()),
              "ZCrtErrorException: " + std::generic_category().message(e.m_id));
  }
  EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(ZFileTest, CreateDirectoryKeepsAFileThatStandsInTheWay) {
  make("taken", "precious");
  try {
    ZFile::create_directory(location_of(path("taken"), true));
    FAIL() << "no exception";
  } catch (const ZCrtErrorException& e) {
    EXPECT_EQ(e.m_id, errc(std::errc::file_exists));
  }
  EXPECT_EQ(read_file(path("taken")), "precious");
}

TEST_F(ZFileTest, CreateDirectoryOfAnEmptyLocationThrowsId4) {
  try {
    ZFile::create_directory(ZFileLocation());
    FAIL() << "no exception";
  } catch (const ZCrtErrorException&) {
    FAIL() << "the wrong exception";
  } catch (const ZFileException& e) {
    EXPECT_EQ(e.m_id, 4);
    EXPECT_TRUE(e.m_location.inq_is_empty());
    EXPECT_EQ(u8(e.inq_message()), "ZFileException: Unknown error (id=4) with file: ");
  }
}

// --- rename_to, move_to ---------------------------------------------------------------

TEST_F(ZFileTest, RenameToMovesTheFileAndTheLocation) {
  make("old name.txt", "content");
  ZFile file(at("old name.txt"));
  ASSERT_TRUE(file.rename_to(at("n\xc3\xa9w.txt")));
  EXPECT_TRUE(file.m_location == at("n\xc3\xa9w.txt"));
  EXPECT_FALSE(fs::exists(path("old name.txt")));
  EXPECT_EQ(read_file(path("n\xc3\xa9w.txt")), "content");
}

TEST_F(ZFileTest, RenameToNeverReplacesAndFailsWithoutChange) {
  make("a", "source");
  make("b", "target");
  fs::create_directory(path("dir"));
  struct Case {
    const char* label;
    ZFileLocation source;
    ZFileLocation target;
  };
  const Case k_cases[] = {
      {"target file exists", at("a"), at("b")},
      {"target directory exists", at("a"), at("dir")},
      {"source missing", at("missing"), at("c")},
      {"target directory missing", at("a"), location_of(path("no-dir") / "a")},
      {"empty target", at("a"), ZFileLocation()},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZFile file(c.source);
    EXPECT_FALSE(file.rename_to(c.target));
    EXPECT_TRUE(file.m_location == c.source);
    EXPECT_EQ(read_file(path("a")), "source");
    EXPECT_EQ(read_file(path("b")), "target");
    EXPECT_TRUE(fs::is_directory(path("dir")));
  }
}

TEST_F(ZFileTest, MoveToWithOverwriteReplacesTheTarget) {
  make("a", "new");
  make("b", "old");
  ZFile file(at("a"));
  EXPECT_TRUE(file.move_to(at("b"), true));
  EXPECT_TRUE(file.m_location == at("b"));
  EXPECT_FALSE(fs::exists(path("a")));
  EXPECT_EQ(read_file(path("b")), "new");
  // Without a target, overwrite is a plain move.
  EXPECT_TRUE(file.move_to(at("c"), true));
  EXPECT_EQ(read_file(path("c")), "new");
}

TEST_F(ZFileTest, MoveToWithoutOverwriteMovesToAFreeName) {
  make("a", "data");
  ZFile file(at("a"));
  EXPECT_TRUE(file.move_to(at("b"), false));
  EXPECT_TRUE(file.m_location == at("b"));
  EXPECT_EQ(read_file(path("b")), "data");
}

// A failed move throws id 5 with the unchanged own location and, with overwrite too,
// leaves the file at the target as it was: nothing is removed before the rename.
TEST_F(ZFileTest, FailedMoveThrowsAndKeepsBothFiles) {
  make("a", "source");
  make("b", "target");
  fs::create_directory(path("dir"));
  fs::create_hard_link(path("a"), path("a-link"));
  struct Case {
    const char* label;
    ZFileLocation source;
    ZFileLocation target;
    bool overwrite;
  };
  const Case k_cases[] = {
      {"target exists, no overwrite", at("a"), at("b"), false},
      {"source missing, overwrite", at("missing"), at("b"), true},
      {"target is a directory, overwrite", at("a"), at("dir"), true},
      {"target is the same file under another name", at("a"), at("a-link"), true},
      {"target is the source name itself", at("a"), at("a"), true},
      {"target directory missing, overwrite", at("a"), location_of(path("no-dir") / "b"),
       true},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZFile file(c.source);
    try {
      file.move_to(c.target, c.overwrite);
      ADD_FAILURE() << "no exception";
    } catch (const ZFileException& e) {
      EXPECT_EQ(e.m_id, 5);
      EXPECT_TRUE(e.m_location == c.source);
      EXPECT_EQ(u8(e.inq_message()),
                "ZFileException: Unknown error (id=5) with file: " + u8(c.source.inq_path()));
    }
    EXPECT_TRUE(file.m_location == c.source);
    EXPECT_EQ(read_file(path("a")), "source");
    EXPECT_EQ(read_file(path("a-link")), "source");
    EXPECT_EQ(read_file(path("b")), "target");
    EXPECT_TRUE(fs::is_directory(path("dir")));
  }
}

// --- copy_to --------------------------------------------------------------------------

TEST_F(ZFileTest, CopyToCopiesEveryByteAcrossChunkBoundaries) {
  const size_t k_chunk = ZFile::k_chunk_size;
  struct Case {
    const char* label;
    size_t size;
  };
  const Case k_cases[] = {{"empty", 0},
                          {"one byte", 1},
                          {"one short of a chunk", k_chunk - 1},
                          {"exactly one chunk", k_chunk},
                          {"one past a chunk", k_chunk + 1},
                          {"several chunks and a rest", 3 * k_chunk + 5}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = pattern(c.size, static_cast<unsigned>(c.size));
    make("source", bytes);
    ZFile source(at("source"));
    EXPECT_TRUE(source.copy_to(at("copy")));
    EXPECT_EQ(fs::file_size(path("copy")), c.size);
    EXPECT_TRUE(read_file(path("copy")) == bytes);
    EXPECT_TRUE(source.inq_same_contents(at("copy")));
    EXPECT_EQ(read_file(path("source")), bytes);
  }
}

TEST_F(ZFileTest, CopyToReplacesATargetWithAnOwnerOnlyFile) {
  make("source", "new bytes");
  make("target", "an older and longer text");
  fs::permissions(path("target"), fs::perms::all);
  ASSERT_TRUE(ZFile(at("source")).copy_to(at("target")));
  EXPECT_EQ(read_file(path("target")), "new bytes");
#ifndef _WIN32
  // POSIX only: Windows has no mode bits; the folder's access list decides.
  EXPECT_EQ(fs::status(path("target")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(ZFileTest, CopyToNonAsciiNamesWithSpaces) {
  make("s\xc3\xa9 1.cr2", "abc");
  EXPECT_TRUE(ZFile(at("s\xc3\xa9 1.cr2")).copy_to(at("\xe6\x97\xa5 copy.cr2")));
  EXPECT_EQ(read_file(path("\xe6\x97\xa5 copy.cr2")), "abc");
}

#ifndef _WIN32
// POSIX only: Wine makes no symbolic links.
// A link planted at the target is replaced, not followed: the file it points to keeps
// its bytes.
TEST_F(ZFileTest, CopyToReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
  make("source", "copied");
  make("victim", "must stay");
  fs::create_symlink(path("victim"), path("target"));
  ASSERT_TRUE(ZFile(at("source")).copy_to(at("target")));
  EXPECT_FALSE(fs::is_symlink(path("target")));
  EXPECT_EQ(read_file(path("target")), "copied");
  EXPECT_EQ(read_file(path("victim")), "must stay");
}
#endif

TEST_F(ZFileTest, CopyToRefusesTheSourceFileItself) {
  make("source", "original");
  fs::create_hard_link(path("source"), path("hard-link"));
#ifndef _WIN32
  fs::create_symlink(path("source"), path("soft-link"));
#endif
  fs::create_directory(path("dir"));
  struct Case {
    const char* label;
    ZFileLocation target;
  };
  const Case k_cases[] = {
      {"same name", at("source")},
      {"same file through another path", location_of(path("dir") / ".." / "source")},
      {"hard link", at("hard-link")},
#ifndef _WIN32
      {"symbolic link", at("soft-link")},
#endif
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(ZFile(at("source")).copy_to(c.target));
    EXPECT_EQ(read_file(path("source")), "original");
    EXPECT_TRUE(fs::exists(path("hard-link")));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(path("soft-link")));
#endif
  }
}

TEST_F(ZFileTest, CopyToWithoutAReadableSourceKeepsTheTarget) {
  make("target", "keep me");
  fs::create_directory(path("dir"));
  struct Case {
    const char* label;
    ZFileLocation source;
  };
  const Case k_cases[] = {{"missing source", at("missing")},
                          {"directory as source", at("dir")},
                          {"directory location as source", location_of(path("dir"), true)},
                          {"empty source location", ZFileLocation()}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(ZFile(c.source).copy_to(at("target")));
    EXPECT_EQ(read_file(path("target")), "keep me");
  }
}

TEST_F(ZFileTest, CopyToFromAnUnreadableSourceKeepsTheTarget) {
  if (ztest::permissions_are_bypassed(m_dir.path()))
    GTEST_SKIP() << "file permissions do not apply to this user";
  make("secret", "not for you");
  fs::permissions(path("secret"), fs::perms::none);
  make("target", "keep me");
  EXPECT_FALSE(ZFile(at("secret")).copy_to(at("target")));
  EXPECT_EQ(read_file(path("target")), "keep me");
}

TEST_F(ZFileTest, CopyToATargetThatCannotBeMadeFails) {
  make("source", "x");
  fs::create_directory(path("dir"));
  struct Case {
    const char* label;
    ZFileLocation target;
  };
  const Case k_cases[] = {{"missing directory", location_of(path("no-dir") / "t")},
                          {"existing directory", at("dir")},
                          {"directory location", location_of(path("dir"), true)},
                          {"empty location", ZFileLocation()}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(ZFile(at("source")).copy_to(c.target));
  }
  EXPECT_TRUE(fs::is_directory(path("dir")));
  EXPECT_TRUE(fs::is_empty(path("dir")));
}

TEST_F(ZFileTest, CopyToContinuesShortAndInterruptedTransfers) {
  std::string bytes = pattern(2 * ZFile::k_chunk_size + 17);
  make("source", bytes);
  struct Case {
    const char* label;
    long (*read)(int, void*, long);
    long (*write)(int, const void*, long);
  };
  const Case k_cases[] = {
      {"short writes", zplatform::system_calls().m_read, write_in_small_pieces},
      {"short reads", read_in_small_pieces, zplatform::system_calls().m_write},
      {"interrupted writes", zplatform::system_calls().m_read,
       write_interrupted_every_other_call},
      {"interrupted reads", read_interrupted_every_other_call,
       zplatform::system_calls().m_write},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    g_faults = Faults();
    zplatform::platform_calls().m_read = c.read;
    zplatform::platform_calls().m_write = c.write;
    bool copied = ZFile(at("source")).copy_to(at("copy"));
    zplatform::platform_calls() = zplatform::system_calls();
    EXPECT_TRUE(copied);
    EXPECT_TRUE(read_file(path("copy")) == bytes);
  }
}

// A copy whose write, read or close fails answers false and leaves no target behind,
// not even a partial one.
TEST_F(ZFileTest, FailedCopyLeavesNoTarget) {
  std::string bytes = pattern(3 * ZFile::k_chunk_size);
  make("source", bytes);
  struct Case {
    const char* label;
    void (*install)();
  };
  const Case k_cases[] = {
      {"disk full in the second chunk",
       [] {
         g_faults.limit = ZFile::k_chunk_size + 100;
         zplatform::platform_calls().m_write = write_until_disk_full;
       }},
      {"disk full at once",
       [] { zplatform::platform_calls().m_write = write_until_disk_full; }},
      {"write makes no progress", [] { zplatform::platform_calls().m_write = write_nothing; }},
      {"read error", [] { zplatform::platform_calls().m_read = read_fails_second_time; }},
      {"closing the target fails",
       [] { zplatform::platform_calls().m_close = close_fails_first_time; }},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    make("copy", "old target");
    g_faults = Faults();
    c.install();
    bool copied = ZFile(at("source")).copy_to(at("copy"));
    zplatform::platform_calls() = zplatform::system_calls();
    EXPECT_FALSE(copied);
    EXPECT_FALSE(fs::exists(path("copy")));
    EXPECT_TRUE(read_file(path("source")) == bytes);
  }
}

// --- inq_same_contents ------------------------------------------------------------------

// --- the exclusive copy -----------------------------------------------------------------

TEST_F(ZFileTest, CopyToNewCopiesIntoAFreeNameOnly) {
  std::string bytes = pattern(ZFile::k_chunk_size + 5);
  make("source", bytes);
  ASSERT_TRUE(ZFile(at("source")).copy_to_new(at("copy")));
  EXPECT_TRUE(read_file(path("copy")) == bytes);
#ifndef _WIN32
  // POSIX only: mode bits.
  EXPECT_EQ(fs::status(path("copy")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif

  // Whatever stands at the target stays as it was: nothing is removed or replaced.
  make("victim", "must stay");
  make("taken", "someone else's");
#ifndef _WIN32
  // POSIX only: Wine makes no symbolic links.
  fs::create_symlink(path("victim"), path("link"));
  fs::create_symlink(path("nowhere"), path("dangling"));
#endif
  fs::create_directory(path("dir"));
#ifdef _WIN32
  for (const char* target : {"taken", "dir", "source"}) {
#else
  for (const char* target : {"taken", "link", "dangling", "dir", "source"}) {
#endif
    SCOPED_TRACE(target);
    EXPECT_FALSE(ZFile(at("source")).copy_to_new(at(target)));
  }
  EXPECT_EQ(read_file(path("taken")), "someone else's");
  EXPECT_EQ(read_file(path("victim")), "must stay");
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_TRUE(fs::is_symlink(path("dangling")));
#endif
  EXPECT_FALSE(fs::exists(path("nowhere")));
  EXPECT_TRUE(fs::is_empty(path("dir")));
  EXPECT_TRUE(read_file(path("source")) == bytes);
}

// A device or a pipe named like a photo has no end to copy: refused before a byte is
// written, so the temporary directory cannot fill up.
#ifndef _WIN32
// POSIX only: a named pipe and /dev/zero.
TEST_F(ZFileTest, CopyToNewCopiesRegularFilesOnly) {
  ASSERT_EQ(mkfifo(path("pipe.cr2").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", path("zero.cr2"));
  fs::create_directory(path("dir.cr2"));
  for (const char* source : {"pipe.cr2", "zero.cr2", "dir.cr2", "missing.cr2"}) {
    SCOPED_TRACE(source);
    EXPECT_FALSE(ZFile(at(source)).copy_to_new(at("copy")));
    EXPECT_FALSE(fs::exists(path("copy")));
  }
}
#else
TEST_F(ZFileTest, CopyToNewCopiesRegularFilesOnlyWindows) {
  fs::create_directory(path("dir.cr2"));
  struct Case {
    const char* label;
    ZFileLocation source;
  };
  const Case k_cases[] = {{"the null device", ZFileLocation(u"NUL", false)},
                          {"a directory", at("dir.cr2")},
                          {"missing", at("missing.cr2")}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(ZFile(c.source).copy_to_new(at("copy")));
    EXPECT_FALSE(fs::exists(path("copy")));
  }
}
#endif

TEST_F(ZFileTest, CopyToNewStopsAtTheSizeTheSourceHadWhenOpened) {
  make("source", pattern(3 * ZFile::k_chunk_size + 1));
  zplatform::platform_calls().m_read = read_without_end;
  bool copied = ZFile(at("source")).copy_to_new(at("copy"));
  zplatform::platform_calls() = zplatform::system_calls();
  EXPECT_TRUE(copied);
  EXPECT_EQ(fs::file_size(path("copy")), 3u * ZFile::k_chunk_size + 1);
}

TEST_F(ZFileTest, CopyToNewLeavesNoTargetWhenAWriteFails) {
  make("source", pattern(2 * ZFile::k_chunk_size));
  g_faults = Faults();
  g_faults.limit = 1000;
  zplatform::platform_calls().m_write = write_until_disk_full;
  bool copied = ZFile(at("source")).copy_to_new(at("copy"));
  zplatform::platform_calls() = zplatform::system_calls();
  EXPECT_FALSE(copied);
  EXPECT_FALSE(fs::exists(path("copy")));
}

// --- the copy without a name ------------------------------------------------------------

// Until it is given its name the copy is in no folder listing, so a kill leaves nothing;
// the name never replaces anything, and a copy that gets none goes. Windows has no file
// without a name: there every copy is unsupported, and nothing is made.
TEST_F(ZFileTest, UnnamedCopyHasNoNameUntilLinkedAndNeverReplaces) {
  const std::string bytes = pattern(2 * ZFile::k_chunk_size + 3);
  make("source", bytes);
  fs::create_directory(path("into"));
  const ZFileLocation folder = location_of(path("into"), true);
  ZUnnamedCopy copy;
#ifdef _WIN32
  EXPECT_EQ(copy.make(at("source"), folder, 1LL << 40), ZUnnamedCopy::copy_unsupported);
  EXPECT_FALSE(copy.link_to(location_of(path("into") / "named")));
  EXPECT_TRUE(fs::is_empty(path("into")));
#else
  ASSERT_EQ(copy.make(at("source"), folder, 1LL << 40), ZUnnamedCopy::copy_made);
  EXPECT_TRUE(fs::is_empty(path("into")));
  ASSERT_TRUE(copy.link_to(location_of(path("into") / "named")));
  EXPECT_TRUE(read_file(path("into") / "named") == bytes);
  EXPECT_EQ(fs::status(path("into") / "named").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(copy.link_to(location_of(path("into") / "again"))) << "one name only";

  // A name that is taken stays as it was; the copy that could not take it is gone.
  write_file(path("into") / "taken", "someone else's");
  ASSERT_EQ(copy.make(at("source"), folder, 1LL << 40), ZUnnamedCopy::copy_made);
  EXPECT_FALSE(copy.link_to(location_of(path("into") / "taken")));
  EXPECT_EQ(read_file(path("into") / "taken"), "someone else's");

  // Never linked: nothing stays.
  { ZUnnamedCopy dropped;
    EXPECT_EQ(dropped.make(at("source"), folder, 1LL << 40), ZUnnamedCopy::copy_made); }
  EXPECT_EQ(std::distance(fs::directory_iterator(path("into")), fs::directory_iterator()), 2);
#endif
  // Too large, or not a regular file: refused before anything is made.
  EXPECT_EQ(copy.make(at("source"), folder, static_cast<long long>(bytes.size()) - 1),
            ZUnnamedCopy::copy_failed);
  EXPECT_EQ(copy.make(at("missing"), folder, 1LL << 40), ZUnnamedCopy::copy_failed);
  EXPECT_TRUE(ZFile(at("source")).copy_to_new(at("exact"), static_cast<long long>(bytes.size())));
  EXPECT_FALSE(
      ZFile(at("source")).copy_to_new(at("short"), static_cast<long long>(bytes.size()) - 1));
  EXPECT_FALSE(fs::exists(path("short")));
  EXPECT_EQ(ZFile::inq_size(at("source")), static_cast<long long>(bytes.size()));
  EXPECT_EQ(ZFile::inq_size(at("missing")), -1);
  EXPECT_EQ(ZFile::inq_size(location_of(path("into"), true)), -1);
  EXPECT_GE(ZFile::inq_free_space(folder), 0);
}

// --- private directories, trusted directories, the same file ---------------------------

TEST_F(ZFileTest, PrivateDirectoryIsMadeForItsOwnerAloneAndOnlyOnce) {
  const ZFileLocation folder = location_of(path("private"), true);
  ASSERT_TRUE(ZFile::create_private_directory(folder));
#ifndef _WIN32
  // POSIX only: mode bits; on Windows the parent's access list is handed down.
  EXPECT_EQ(fs::status(path("private")).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  EXPECT_FALSE(ZFile::create_private_directory(folder)) << "an existing one is not ours";
  make("plain", "x");
  EXPECT_FALSE(ZFile::create_private_directory(location_of(path("plain"), true)));
  EXPECT_EQ(read_file(path("plain")), "x");

  make("private/inside", "x");
  EXPECT_FALSE(ZFile::remove_directory(folder)) << "only an empty directory goes";
  fs::remove(path("private/inside"));
  EXPECT_TRUE(ZFile::remove_directory(folder));
  EXPECT_FALSE(fs::exists(path("private")));
  EXPECT_FALSE(ZFile::remove_directory(ZFileLocation()));
}

#ifndef _WIN32
// POSIX only: owners, group and other write bits, the sticky bit.
TEST_F(ZFileTest, TrustedDirectoryIsOneNoOtherUserCanChangeNamesIn) {
  struct Case {
    const char* label;
    const char* name;
    unsigned mode;
    bool other_owner;   // owned by another user than the caller and root
    bool trusted;
  };
  const Case k_cases[] = {
      {"private", "private", 0700, false, true},
      {"readable by all", "readable", 0755, false, true},
      {"writable by all, sticky", "sticky", 01777, false, true},
      {"writable by all", "open", 0777, false, false},
      {"writable by the group", "group", 0770, false, false},
      {"writable by the group, sticky", "group-sticky", 01770, false, true},
      {"owned by another user", "foreign", 0755, true, false},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    if (c.other_owner && geteuid() != 0) continue;   // only root can give a folder away
    fs::create_directory(path(c.name));
    ASSERT_EQ(chmod(path(c.name).c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(chown(path(c.name).c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(ZFile::inq_is_trusted_directory(location_of(path(c.name), true)), c.trusted);
    // A location names its directory whether or not it has a name of its own.
    EXPECT_EQ(ZFile::inq_is_trusted_directory(location_of(path(c.name) / "file")), c.trusted);
  }
  make("plain", "x");
  EXPECT_FALSE(ZFile::inq_is_trusted_directory(location_of(path("plain"), true)));
  EXPECT_FALSE(ZFile::inq_is_trusted_directory(location_of(path("missing"), true)));
}
#else
// Windows leaves the decision to access lists: any real directory is trusted.
TEST_F(ZFileTest, TrustedDirectoryIsAnExistingDirectoryWindows) {
  fs::create_directory(path("dir"));
  EXPECT_TRUE(ZFile::inq_is_trusted_directory(location_of(path("dir"), true)));
  EXPECT_TRUE(ZFile::inq_is_trusted_directory(location_of(path("dir") / "file")));
  make("plain", "x");
  EXPECT_FALSE(ZFile::inq_is_trusted_directory(location_of(path("plain"), true)));
  EXPECT_FALSE(ZFile::inq_is_trusted_directory(location_of(path("missing"), true)));
}
#endif

TEST_F(ZFileTest, SameFileSeesThroughNamesAndLinks) {
  make("photo.cr2", "raw");
  make("other.cr2", "raw");
  fs::create_directory(path("dir"));
  fs::create_hard_link(path("photo.cr2"), path("hard.cr2"));
#ifndef _WIN32
  fs::create_symlink(path("photo.cr2"), path("soft.cr2"));
#endif
  struct Case {
    const char* label;
    ZFileLocation other;
    bool same;
  };
  const Case k_cases[] = {
      {"the same name", at("photo.cr2"), true},
      {"through . and ..", location_of(path("dir") / ".." / "." / "photo.cr2"), true},
      {"a hard link", at("hard.cr2"), true},
#ifndef _WIN32
      {"a symbolic link", at("soft.cr2"), true},
#endif
      {"another file with the same bytes", at("other.cr2"), false},
      {"a missing file", at("missing.cr2"), false},
      {"an empty location", ZFileLocation(), false},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ZFile::inq_same_file(at("photo.cr2"), c.other), c.same);
    EXPECT_EQ(ZFile::inq_same_file(c.other, at("photo.cr2")), c.same);
  }
}

TEST_F(ZFileTest, SameContentsComparesEveryByte) {
  const size_t k_chunk = ZFile::k_chunk_size;
  std::string big = pattern(2 * k_chunk + 3);
  std::string big_changed = big;
  big_changed[k_chunk + 10] = static_cast<char>(big_changed[k_chunk + 10] ^ 1);
  struct Case {
    const char* label;
    std::string a, b;
    bool same;
  };
  const Case k_cases[] = {
      {"both empty", "", "", true},
      {"equal", "abc", "abc", true},
      {"same length, different", "abc", "abd", false},
      {"prefix", "abc", "abcd", false},
      {"empty and not", "", "a", false},
      {"exactly one chunk, equal", pattern(k_chunk), pattern(k_chunk), true},
      {"one chunk and one more byte", pattern(k_chunk), pattern(k_chunk) + "x", false},
      {"several chunks, equal", big, big, true},
      {"difference in the second chunk", big, big_changed, false},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    make("a", c.a);
    make("b", c.b);
    EXPECT_EQ(ZFile(at("a")).inq_same_contents(at("b")), c.same);
    EXPECT_EQ(ZFile(at("b")).inq_same_contents(at("a")), c.same);
    EXPECT_TRUE(ZFile(at("a")).inq_same_contents(at("a")));
  }
}

TEST_F(ZFileTest, SameContentsDoesNotDependOnHowReadsAreSplit) {
  std::string bytes = pattern(ZFile::k_chunk_size + 5000);
  make("a", bytes);
  make("b", bytes);
  zplatform::platform_calls().m_read = read_in_small_pieces;
  EXPECT_TRUE(ZFile(at("a")).inq_same_contents(at("b")));
}

TEST_F(ZFileTest, SameContentsIsFalseWhenEitherFileIsMissing) {
  make("a", "");
  fs::create_directory(path("dir"));
  EXPECT_FALSE(ZFile(at("a")).inq_same_contents(at("missing")));
  EXPECT_FALSE(ZFile(at("missing")).inq_same_contents(at("a")));
  EXPECT_FALSE(ZFile(at("missing")).inq_same_contents(at("missing")));
  EXPECT_FALSE(ZFile(at("dir")).inq_same_contents(at("dir")));
}

TEST_F(ZFileTest, AFileCopiesItsLocation) {
  ZFileLocation location = at("x");
  ZFile file(location);
  location.set_name(u"y");
  EXPECT_EQ(u8(file.m_location.m_name), "x");
  ZFile copy(file);
  file.m_location.set_name(u"z");
  EXPECT_EQ(u8(copy.m_location.m_name), "x");
}
