// The driver against the scripted SDK: every failure path, what is called, what is
// released, and that no temporary copy survives.

#include "ZCanonImageConvertor.h"
#include "ZDeepPath.h"
#include "ZFakeSdk.h"
#include "ZFile.h"
#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZPlatformCalls.h"
#include "ZPlatformTestHooks.h"
#include "ZRaw.h"
#include "ZScratchFolder.h"
#include "ZString.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

ZFileLocation location_of(const fs::path& path) {
  return ZFileLocation(from_mb(path.u8string().c_str()), false);
}

// Where the library takes its temporary folder from.
#ifdef _WIN32
const char* const k_temp_variable = "TMP";
#else
const char* const k_temp_variable = "TMPDIR";
#endif

std::string sdk_name(const ZFileLocation& location) {
  const ZString text = ZFile::inq_system_path(location);
  return text.inq_length() ? std::string(static_cast<const char*>(text)) : std::string();
}

struct ConverterFixture : ::testing::Test {
  ztest::ZScratchFolder m_scratch{"zraw-driver"};
  fs::path m_root;
  fs::path m_tmp;
  std::string m_old_tmpdir;
  bool m_had_tmpdir = false;

  void SetUp() override {
    ASSERT_FALSE(m_scratch.path().empty());
    m_root = m_scratch.path();
    m_tmp = m_root / "tmp";
    fs::create_directory(m_tmp);
    if (const char* old = ztest::inq_environment(k_temp_variable)) {
      m_had_tmpdir = true;
      m_old_tmpdir = old;
    }
    point_tmpdir_at(m_tmp);
  }
  void TearDown() override {
    zplatform::platform_calls() = zplatform::system_calls();
    ztest::set_environment(k_temp_variable, m_had_tmpdir ? m_old_tmpdir.c_str() : nullptr);
  }
  void point_tmpdir_at(const fs::path& dir) {
    ztest::set_environment(k_temp_variable, dir.u8string().c_str());
  }

  fs::path make_file(const std::string& name, const std::string& bytes = "raw bytes") {
    const fs::path path = m_root / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  bool tmp_is_empty() const { return !fs::exists(m_tmp) || fs::is_empty(m_tmp); }
  // Everything below the temporary folder, for messages.
  std::string tmp_listing() const {
    std::string names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(m_tmp, ec))
      names += entry.path().lexically_relative(m_tmp).u8string() + " ";
    return names;
  }
};

using Calls = std::vector<std::string>;

const Calls k_full_success = {"init",          "open raw 2 2",   "image",
                              "release input", "open tiff 1 1",  "save 8",
                              "release output", "release image", "terminate"};

struct DriverCase {
  const char* label;
  zfake::Script script;
  bool copy_fails;   // the temporary directory does not exist
  bool empty_tiff;   // the TIFF location composes to an empty path text
  zrawerr_t result;
  Calls calls;
};

const DriverCase k_driver_cases[] = {
    {"converts without a copy", {0, {0, 0}, 0, 0}, false, false, zrawerr_ok, k_full_success},
    {"converts through the copy", {0, {34, 0, 0}, 0, 0}, false, false, zrawerr_ok,
     {"init", "open raw 2 2", "open copy 2 2", "image", "release input", "open tiff 1 1",
      "save 8", "release output", "release image", "terminate"}},
    {"initialisation fails", {5, {}, 0, 0}, false, false, zrawerr_not_converted,
     {"init", "terminate"}},
    {"raw open fails with another code", {0, {7}, 0, 0}, false, false, zrawerr_not_converted,
     {"init", "open raw 2 2", "terminate"}},
    {"raw open 34 and the copy fails", {0, {34}, 0, 0}, true, false, zrawerr_not_converted,
     {"init", "open raw 2 2", "terminate"}},
    {"opening the copy fails", {0, {34, 9}, 0, 0}, false, false, zrawerr_not_converted,
     {"init", "open raw 2 2", "open copy 2 2", "terminate"}},
    {"decoding fails", {0, {0}, 3, 0}, false, false, zrawerr_not_converted,
     {"init", "open raw 2 2", "image", "release input", "terminate"}},
    {"decoding the copy fails", {0, {34, 0}, 3, 0}, false, false, zrawerr_not_converted,
     {"init", "open raw 2 2", "open copy 2 2", "image", "release input", "terminate"}},
    {"opening the TIFF fails", {0, {0, 34}, 0, 0}, false, false, zrawerr_not_converted,
     {"init", "open raw 2 2", "image", "release input", "open tiff 1 1", "release image",
      "terminate"}},
    {"saving fails", {0, {0, 0}, 0, 4}, false, false, zrawerr_not_converted,
     {"init", "open raw 2 2", "image", "release input", "open tiff 1 1", "save 8",
      "release output", "release image", "terminate"}},
    {"empty TIFF path is never handed over", {0, {0}, 0, 0}, false, true,
     zrawerr_not_converted,
     {"init", "open raw 2 2", "image", "release input", "release image", "terminate"}},
    // Failing creates that leave a value behind: only handles made are released.
    {"raw open fails and leaves a value", {0, {7}, 0, 0, true}, false, false,
     zrawerr_not_converted, {"init", "open raw 2 2", "terminate"}},
    {"opening the copy fails and leaves a value", {0, {34, 9}, 0, 0, true}, false, false,
     zrawerr_not_converted, {"init", "open raw 2 2", "open copy 2 2", "terminate"}},
    {"decoding fails and leaves a value", {0, {0}, 3, 0, true}, false, false,
     zrawerr_not_converted, {"init", "open raw 2 2", "image", "release input", "terminate"}},
    {"opening the TIFF fails and leaves a value", {0, {0, 34}, 0, 0, true}, false, false,
     zrawerr_not_converted,
     {"init", "open raw 2 2", "image", "release input", "open tiff 1 1", "release image",
      "terminate"}},
};

struct ZCanonImageConvertorTest : ConverterFixture {};

TEST_F(ZCanonImageConvertorTest, WalksEveryFailurePath) {
  const fs::path raw = make_file("IMG_0001.CR2", "the raw photo");
  const ZFileLocation raw_location = location_of(raw);
  for (const DriverCase& c : k_driver_cases) {
    SCOPED_TRACE(c.label);
    point_tmpdir_at(c.copy_fails ? m_root / "missing" : m_tmp);
    const ZFileLocation tiff_location =
        c.empty_tiff ? ZFileLocation() : location_of(m_root / "out.tiff");
    zfake::reset(c.script, sdk_name(raw_location), sdk_name(tiff_location));

    EXPECT_EQ(ZCanonImageConvertor::convert(raw_location, tiff_location), c.result);

    EXPECT_EQ(zfake::call_texts(), c.calls);
    EXPECT_EQ(zfake::live_handles(), 0);
    EXPECT_TRUE(tmp_is_empty());
    EXPECT_TRUE(fs::exists(raw));
  }
}

TEST_F(ZCanonImageConvertorTest, SdkOpensACompleteCopyInTheTemporaryDirectory) {
  const fs::path raw = make_file("IMG_0002.CRW", "bytes of the photo");
  const ZFileLocation raw_location = location_of(raw);
  zfake::reset({0, {34, 0, 0}, 0, 0}, sdk_name(raw_location),
               sdk_name(location_of(m_root / "out.tiff")));

  ASSERT_EQ(ZCanonImageConvertor::convert(raw_location, location_of(m_root / "out.tiff")),
            zrawerr_ok);

  const auto& calls = zfake::calls();
  ASSERT_GE(calls.size(), 3u);
  // The copy lives in a folder of its own that only this user may enter, so no one
  // else can take, replace or swap its name while the SDK opens it.
  const fs::path copy = calls[2].m_name;
  EXPECT_EQ(copy.parent_path().parent_path(), m_tmp);
  EXPECT_EQ(copy.parent_path().filename().string().substr(0, 3), "KW-");
#ifndef _WIN32
  EXPECT_EQ(calls[2].m_folder_mode, 0700u);  // POSIX only: Windows has no mode bits
#endif
  EXPECT_EQ(copy.filename().string().substr(0, 3), "KW-");
  EXPECT_EQ(copy.extension(), ".tiff");
  EXPECT_TRUE(calls[2].m_name_existed);
  EXPECT_EQ(calls[2].m_bytes, "bytes of the photo");
  // Its name went as soon as the SDK held it open.
  EXPECT_FALSE(calls[3].m_name_existed) << calls[3].m_text;
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(tmp_is_empty());
  EXPECT_TRUE(zfake::last_setting_was_zero());
}

#ifndef _WIN32
// Where other users may rename and plant names, a name checked a moment ago may be
// theirs now: the photo is not copied there at all. POSIX only: mode bits and the
// sticky bit (a Windows user's own temporary folder is private by its access list).
TEST_F(ZCanonImageConvertorTest, TemporaryDirectoryOthersMayChangeIsNotUsed) {
  const fs::path raw = make_file("IMG_0004.CR2", "bytes of the photo");
  const ZFileLocation raw_location = location_of(raw);
  for (fs::perms mode : {fs::perms::all, fs::perms::owner_all | fs::perms::group_all}) {
    fs::permissions(m_tmp, mode);
    zfake::reset({0, {34, 0, 0}, 0, 0}, sdk_name(raw_location), "");
    EXPECT_EQ(ZCanonImageConvertor::convert(raw_location, location_of(m_root / "o.tiff")),
              zrawerr_not_converted);
    EXPECT_EQ(zfake::call_texts(), (Calls{"init", "open raw 2 2", "terminate"}));
    EXPECT_TRUE(tmp_is_empty());
  }
  // The sticky bit keeps others from renaming what is not theirs: usable.
  fs::permissions(m_tmp, fs::perms::all | fs::perms::sticky_bit);
  zfake::reset({0, {34, 0, 0}, 0, 0}, sdk_name(raw_location), "");
  EXPECT_EQ(ZCanonImageConvertor::convert(raw_location, location_of(m_root / "o.tiff")),
            zrawerr_ok);
  EXPECT_TRUE(tmp_is_empty());
}

// A device or pipe named like a raw file has no end: it is never copied. POSIX only:
// /dev/zero and FIFOs.
TEST_F(ZCanonImageConvertorTest, OnlyARegularFileIsCopied) {
  fs::create_symlink("/dev/zero", m_root / "zero.cr2");
  ASSERT_EQ(mkfifo((m_root / "pipe.cr2").c_str(), 0600), 0);
  for (const char* name : {"zero.cr2", "pipe.cr2"}) {
    SCOPED_TRACE(name);
    const ZFileLocation raw_location = location_of(m_root / name);
    zfake::reset({0, {34, 0, 0}, 0, 0}, sdk_name(raw_location), "");
    EXPECT_EQ(ZCanonImageConvertor::convert(raw_location, location_of(m_root / "o.tiff")),
              zrawerr_not_converted);
    EXPECT_EQ(zfake::call_texts(), (Calls{"init", "open raw 2 2", "terminate"}));
    EXPECT_TRUE(tmp_is_empty());
  }
}
#endif

// A copy that the SDK kept from being removed, as Windows lets an SDK do that opens the
// file without delete sharing, goes once the SDK has released its stream: at the end of
// the call, before the session ends. On POSIX an open file can always lose its name, so
// the first removal is failed through the call table there.
#ifndef _WIN32
namespace {
int g_unlinks_to_fail = 0;
int unlink_fails_at_first(const char* path) {
  if (g_unlinks_to_fail > 0) {
    --g_unlinks_to_fail;
    zplatform::set_last_error(ztest::k_error_busy);
    return -1;
  }
  return zplatform::system_calls().m_unlink(path);
}
}  // namespace
#endif

TEST_F(ZCanonImageConvertorTest, CopyTheSdkKeptFromBeingRemovedGoesOnceReleased) {
  const fs::path raw = make_file("IMG_0007.CR2", "bytes of the photo");
  const ZFileLocation raw_location = location_of(raw);
  const ZFileLocation tiff_location = location_of(m_root / "out.tiff");
  zfake::Script script{0, {34, 0, 0}, 0, 0};
  script.m_hold_copy = true;
  zfake::reset(script, sdk_name(raw_location), sdk_name(tiff_location));
#ifndef _WIN32
  g_unlinks_to_fail = 1;
  zplatform::platform_calls().m_unlink = unlink_fails_at_first;
#endif

  EXPECT_EQ(ZCanonImageConvertor::convert(raw_location, tiff_location), zrawerr_ok);

  const auto& calls = zfake::calls();
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[3].m_text, "image");
  EXPECT_TRUE(calls[3].m_copy_existed) << "the first removal fails while the SDK holds it";
  EXPECT_EQ(calls[8].m_text, "release image");
  EXPECT_EQ(calls[9].m_text, "terminate");
  EXPECT_FALSE(calls[9].m_copy_existed) << "gone before the session ends";
  EXPECT_TRUE(tmp_is_empty()) << tmp_listing();
}

#ifndef _WIN32
// The copy of a photo of gigabytes takes seconds. Written without a name, it goes with
// the process that is killed while it copies: nothing is left, not even the private
// folder, which is made only once the copy is complete. POSIX only: O_TMPFILE.
namespace {
int g_write_pipe = -1;
int g_writes = 0;
long write_then_wait(int fd, const void* buffer, long n) {
  long done = zplatform::system_calls().m_write(fd, buffer, n);
  if (++g_writes == 2) {
    const char byte = 'w';
    if (::write(g_write_pipe, &byte, 1) == 1)
      for (;;) ::pause();
  }
  return done;
}
}  // namespace

TEST_F(ZCanonImageConvertorTest, KillDuringTheCopyLeavesNothing) {
  const std::string bytes(3 * 65536 + 17, 'r');
  const fs::path raw = make_file("IMG_0008.CR2", bytes);
  const ZFileLocation raw_location = location_of(raw);
  zfake::reset({0, {34, 0, 0}, 0, 0}, sdk_name(raw_location), "");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    g_write_pipe = pipe_fds[1];
    zplatform::platform_calls().m_write = write_then_wait;
    ZCanonImageConvertor::convert(raw_location, location_of(m_root / "o.tiff"));
    ::_exit(3);   // the copy never reached its second write
  }
  ::close(pipe_fds[1]);
  char byte = 0;
  const bool copying = ::read(pipe_fds[0], &byte, 1) == 1;
  ::close(pipe_fds[0]);
  // Half-way through the copy: nothing in the temporary folder has a name.
  EXPECT_TRUE(copying);
  EXPECT_TRUE(tmp_is_empty()) << tmp_listing();
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(tmp_is_empty()) << tmp_listing();
}

// Where no file without a name can be made or named, the copy is written under its name
// in the private folder, as before. A failure of another kind is no reason to try that.
namespace {
int g_unnamed_error = 0;
int open_without_unnamed_files(const char* path, int flags, int mode) {
  if (zplatform::asks_for_unnamed(flags)) {
    zplatform::set_last_error(g_unnamed_error);
    return -1;
  }
  return zplatform::system_calls().m_open(path, flags, mode);
}
int stat_without_proc(const char* path, zplatform::ZFileFacts* facts) {
  if (std::string(path).rfind("/proc/", 0) == 0) {
    zplatform::set_last_error(ENOENT);
    return -1;
  }
  return zplatform::system_calls().m_stat(path, facts);
}
}  // namespace

TEST_F(ZCanonImageConvertorTest, WithoutUnnamedFilesTheCopyIsNamedInThePrivateFolder) {
  const std::string bytes = "bytes of the photo";
  const fs::path raw = make_file("IMG_0009.CR2", bytes);
  const ZFileLocation raw_location = location_of(raw);
  struct Case {
    const char* label;
    int open_error;   // of the O_TMPFILE open; 0: the open works, /proc is missing
    bool copied;
  };
  const Case k_cases[] = {
      {"the file system cannot", zplatform::k_error_no_unnamed, true},
      {"the kernel does not know the flag", zplatform::k_error_is_directory, true},
      {"the file system refuses the flags", ztest::k_error_invalid, true},
      {"no /proc to name it through", 0, true},
      {"no permission", ztest::k_error_access, false},
      {"no space", zplatform::k_error_no_space, false},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    zplatform::platform_calls() = zplatform::system_calls();
    g_unnamed_error = c.open_error;
    if (c.open_error) zplatform::platform_calls().m_open = open_without_unnamed_files;
    else zplatform::platform_calls().m_stat = stat_without_proc;
    zfake::reset({0, {34, 0, 0}, 0, 0}, sdk_name(raw_location), "");

    EXPECT_EQ(ZCanonImageConvertor::convert(raw_location, location_of(m_root / "o.tiff")),
              c.copied ? zrawerr_ok : zrawerr_not_converted);

    const auto& calls = zfake::calls();
    ASSERT_GE(calls.size(), 2u);
    if (c.copied) {
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(calls[2].m_text, "open copy 2 2");
      EXPECT_EQ(calls[2].m_bytes, bytes);
      EXPECT_EQ(calls[2].m_folder_mode, 0700u);
    } else {
      EXPECT_EQ(zfake::call_texts(), (Calls{"init", "open raw 2 2", "terminate"}));
    }
    EXPECT_TRUE(tmp_is_empty()) << tmp_listing();
  }
}
#endif

// No raw file is larger than 2 GiB - 1 byte (LibRaw refuses them), and a copy that does
// not fit in the temporary folder cannot succeed: neither is begun, and nothing is left.
// The sizes are those the system reports, faked through the call table.
namespace {
long long g_fake_size = -1;        // reported for the raw file; -1: its real size
long long g_fake_free = -1;        // reported for every folder; -1: the system cannot say
unsigned long long g_raw_identity = 0;
int g_copy_writes = 0;
int fstat_with_fake_size(int fd, zplatform::ZFileFacts* facts) {
  const int r = zplatform::system_calls().m_fstat(fd, facts);
#ifdef _WIN32
  if (r == 0 && g_fake_size >= 0 && facts->m_size == static_cast<long long>(g_raw_identity))
#else
  if (r == 0 && g_fake_size >= 0 && facts->m_inode == g_raw_identity)
#endif
    facts->m_size = g_fake_size;
  return r;
}
#ifdef _WIN32
int fake_free_space(const wchar_t*, unsigned long long* bytes) {
#else
int fake_free_space(const char*, unsigned long long* bytes) {
#endif
  if (g_fake_free < 0) {
    zplatform::set_last_error(zplatform::k_error_io);
    return -1;
  }
  *bytes = static_cast<unsigned long long>(g_fake_free);
  return 0;
}
long counted_write(int fd, const void* buffer, long n) {
  ++g_copy_writes;
  return zplatform::system_calls().m_write(fd, buffer, n);
}
}  // namespace

TEST_F(ZCanonImageConvertorTest, CopyLargerThanAnyRawOrTheFreeSpaceIsNeverBegun) {
  // 19 bytes; on Windows the layer's facts hold no inode, so the raw is told by its size.
  const std::string bytes = "bytes of the photo.";
  const fs::path raw = make_file("IMG_0010.CR2", bytes);
  const ZFileLocation raw_location = location_of(raw);
#ifdef _WIN32
  g_raw_identity = bytes.size();
#else
  struct stat st;
  ASSERT_EQ(::stat(raw.c_str(), &st), 0);
  g_raw_identity = static_cast<unsigned long long>(st.st_ino);
#endif
  struct Case {
    const char* label;
    long long size;
    long long free;
    bool copied;
  };
  const long long k_largest = 0x7FFFFFFF;
  const Case k_cases[] = {
      {"the largest raw there can be", k_largest, -1, true},
      {"one byte more", k_largest + 1, -1, false},
      {"four gigabytes", 4LL << 30, 1LL << 40, false},
      {"the copy fits exactly", -1, 19, true},
      {"one byte too little room", -1, 18, false},
      {"no room at all", -1, 0, false},
      {"plenty of room", -1, 1LL << 40, true},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    g_fake_size = c.size;
    g_fake_free = c.free;
    g_copy_writes = 0;
    zplatform::platform_calls().m_fstat = fstat_with_fake_size;
    zplatform::platform_calls().m_free_space = fake_free_space;
    zplatform::platform_calls().m_write = counted_write;
    zfake::reset({0, {34, 0, 0}, 0, 0}, sdk_name(raw_location), "");

    EXPECT_EQ(ZCanonImageConvertor::convert(raw_location, location_of(m_root / "o.tiff")),
              c.copied ? zrawerr_ok : zrawerr_not_converted);

    if (c.copied) {
      ASSERT_GE(zfake::calls().size(), 3u);
      EXPECT_EQ(zfake::calls()[2].m_bytes, bytes);   // a shrunk file copies what it holds
    } else {
      EXPECT_EQ(zfake::call_texts(), (Calls{"init", "open raw 2 2", "terminate"}));
      EXPECT_EQ(g_copy_writes, 0) << "not a byte is copied";
    }
    EXPECT_TRUE(tmp_is_empty()) << tmp_listing();
  }
}

#ifndef _WIN32
// The same with a real file system too small for the photo: a tmpfs of 1 MB as the
// temporary folder. Needs root to mount it; POSIX only.
TEST_F(ZCanonImageConvertorTest, CopyLargerThanARealTemporaryFolderIsNeverBegun) {
  const fs::path small = m_root / "small-tmp";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  // Unmounted however the test ends, so that the scratch folder can go.
  struct Unmount {
    const fs::path& m_at;
    ~Unmount() { ::umount2(m_at.c_str(), MNT_DETACH); }
  } unmount{small};
  point_tmpdir_at(small);
  const fs::path raw = make_file("IMG_0011.CR2", std::string(2 << 20, 'r'));
  const ZFileLocation raw_location = location_of(raw);
  g_copy_writes = 0;
  zplatform::platform_calls().m_write = counted_write;
  zfake::reset({0, {34, 0, 0}, 0, 0}, sdk_name(raw_location), "");

  EXPECT_EQ(ZCanonImageConvertor::convert(raw_location, location_of(m_root / "o.tiff")),
            zrawerr_not_converted);

  EXPECT_EQ(zfake::call_texts(), (Calls{"init", "open raw 2 2", "terminate"}));
  EXPECT_EQ(g_copy_writes, 0) << "not a byte is copied";
  EXPECT_TRUE(fs::is_empty(small));
}
#endif

TEST_F(ZCanonImageConvertorTest, OtherOpenFailuresNeverCopy) {
  const fs::path raw = make_file("IMG_0003.CR2");
  const ZFileLocation raw_location = location_of(raw);
  for (uint32_t code : {1u, 33u, 35u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    zfake::reset({0, {code}, 0, 0}, sdk_name(raw_location), "");
    EXPECT_EQ(ZCanonImageConvertor::convert(raw_location, location_of(m_root / "o.tiff")),
              zrawerr_not_converted);
    EXPECT_EQ(zfake::call_texts(), (Calls{"init", "open raw 2 2", "terminate"}));
    EXPECT_TRUE(tmp_is_empty());
  }
}

struct EntryCase {
  const char* label;
  const char* file;        // created under the root; null: nothing is created
  const char* directory;   // created under the root, or null
  const char* raw;         // the raw location handed over, relative to the root
  int result;
  bool sdk_touched;
};

const EntryCase k_entry_cases[] = {
    {"upper-case extension", "a.CR2", nullptr, "a.CR2", zrawerr_ok, true},
    {"mixed-case crw", "b.Crw", nullptr, "b.Crw", zrawerr_ok, true},
    {"only the last dot counts", "c.cr2.bak", nullptr, "c.cr2.bak", zrawerr_not_converted,
     false},
    {"no dot in the name", "shot", nullptr, "shot", zrawerr_not_converted, false},
    {"dot only in the directory", "d.cr2/shot", "d.cr2", "d.cr2/shot",
     zrawerr_not_converted, false},
    {"missing file is missing before its extension", nullptr, nullptr, "gone.txt",
     zrawerr_raw_missing, false},
    {"missing raw file", nullptr, nullptr, "gone.CR2", zrawerr_raw_missing, false},
};

struct ConvertRawToTiffTest : ConverterFixture {};

TEST_F(ConvertRawToTiffTest, ChecksExistenceThenExtension) {
  for (const EntryCase& c : k_entry_cases) {
    SCOPED_TRACE(c.label);
    if (c.directory) fs::create_directories(m_root / c.directory);
    if (c.file) make_file(c.file);
    const ZFileLocation raw_location = location_of(m_root / c.raw);
    zfake::reset({0, {0, 0}, 0, 0}, sdk_name(raw_location), "");

    EXPECT_EQ(convert_raw_to_tiff(raw_location, location_of(m_root / "out.tiff")), c.result);
    EXPECT_EQ(!zfake::calls().empty(), c.sdk_touched);
    EXPECT_EQ(zfake::live_handles(), 0);
  }
}

// A TIFF written over its own raw file would destroy the photo: refused before the SDK
// is touched, under any name the raw file goes by.
TEST_F(ConvertRawToTiffTest, TheRawFileItselfIsNeverTheTarget) {
  const fs::path raw = make_file("IMG_0005.CR2", "the only copy of the photo");
  fs::create_directory(m_root / "dir");
  fs::create_hard_link(raw, m_root / "hard.CR2");
  const fs::path targets[] = {raw, m_root / "." / "IMG_0005.CR2",
                              m_root / "dir" / ".." / "IMG_0005.CR2", m_root / "hard.CR2"};
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target);
    zfake::reset({0, {0, 0}, 0, 0}, sdk_name(location_of(raw)), sdk_name(location_of(target)));
    EXPECT_EQ(convert_raw_to_tiff(location_of(raw), location_of(target)), zrawerr_not_converted);
    EXPECT_TRUE(zfake::calls().empty());
    std::ifstream in(raw, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "the only copy of the photo");
  }
}

// A name with an unpaired surrogate has no UTF-8 form. Replaced by U+FFFD it would name
// the file beside it, which must then be neither converted nor written over. On POSIX no
// file can bear such a raw name (10); Windows names files so, but the SDK takes UTF-8
// names only (11). A TIFF of such a name cannot be written (11).
TEST_F(ConvertRawToTiffTest, NameThatIsNotWellFormedUtf16IsNeverReplaced) {
  struct Case {
    const char* label;
    const char16_t* bad;      // the name's last part, after "a" or "o"
    const char* replaced;     // what U+FFFD would make of it, UTF-8
  };
  const Case k_cases[] = {
      {"lone high surrogate", u"\xD800", "\xEF\xBF\xBD"},
      {"lone low surrogate", u"\xDC00", "\xEF\xBF\xBD"},
      {"reversed pair", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  const fs::path good_raw = make_file("good.cr2", "a photo");
  for (const Case& c : k_cases) {
    for (bool at_raw : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (at_raw ? " in the raw name" : " in the TIFF name"));
      const std::string other_name = std::string(at_raw ? "a" : "o") + c.replaced +
                                     (at_raw ? ".cr2" : ".tif");
      const fs::path other = m_root / fs::u8path(other_name);
      std::ofstream(other, std::ios::binary) << "the file beside it";
      ZFileLocation bad = location_of(m_root / "x");
      bad.set_name(ZUString(at_raw ? u"a" : u"o") + ZUString(c.bad) +
                   ZUString(at_raw ? u".cr2" : u".tif"));
      int bad_raw = zrawerr_raw_missing;
#ifdef _WIN32
      // Windows takes the units as they are: a photo of that very name can be there, and
      // the SDK still cannot be given its name (11). Where the system makes no such file
      // (Wine keeps Unix names in UTF-8), there is none: 10.
      const ZUString bad_text = bad.inq_path();
      const wchar_t* bad_units =
          reinterpret_cast<const wchar_t*>(static_cast<const char16_t*>(bad_text));
      if (at_raw) {
        if (FILE* f = _wfopen(bad_units, L"wb")) {
          std::fputs("the photo of that name", f);
          std::fclose(f);
          bad_raw = zrawerr_not_converted;
        }
      }
#endif
      const ZFileLocation raw_location = at_raw ? bad : location_of(good_raw);
      const ZFileLocation tiff_location = at_raw ? location_of(m_root / "out.tif") : bad;
      zfake::reset({0, {0, 0}, 0, 0}, sdk_name(raw_location), sdk_name(tiff_location));

      EXPECT_EQ(convert_raw_to_tiff(raw_location, tiff_location),
                at_raw ? bad_raw : zrawerr_not_converted);
#ifdef _WIN32
      if (at_raw && bad_raw == zrawerr_not_converted) {
        EXPECT_EQ(zfake::call_texts(), (Calls{"init", "terminate"}));
        _wremove(bad_units);
      }
#endif
      for (const zfake::Call& call : zfake::calls()) {
        EXPECT_NE(fs::u8path(call.m_name), other) << call.m_text;
      }
      if (!at_raw) {
        EXPECT_EQ(zfake::call_texts(), (Calls{"init", "open raw 2 2", "image", "release input",
                                              "release image", "terminate"}));
      }
      EXPECT_EQ(zfake::live_handles(), 0);
      EXPECT_TRUE(tmp_is_empty());
      std::ifstream in(other, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                "the file beside it");
      in.close();
      fs::remove(other);
    }
  }
}

#ifndef _WIN32
// A photo the system cannot be asked about is no missing photo: a path longer than the
// system takes gives 11, not 10, and the SDK is not touched. POSIX only: PATH_MAX.
TEST_F(ConvertRawToTiffTest, RawPathLongerThanTheSystemTakesIsNotConvertedNotMissing) {
  ztest::ZDeepPath deep(m_root.string(), "IMG_0006.CR2", "the raw photo");
  ASSERT_FALSE(deep.path().empty());
  const ZFileLocation raw_location = location_of(deep.path());
  zfake::reset({0, {0, 0}, 0, 0}, sdk_name(raw_location), "");
  EXPECT_EQ(convert_raw_to_tiff(raw_location, location_of(m_root / "out.tiff")),
            zrawerr_not_converted);
  EXPECT_TRUE(zfake::calls().empty());
  EXPECT_TRUE(tmp_is_empty());
}
#endif

// A raw file larger than any raw file can be is refused before the SDK is touched, also
// when the SDK could open it in place: whether it converts must not depend on the LibRaw
// release (0.21 and later refuse it, 0.20 converts a padded photo) or on its read-only
// bit (a read-only one is never copied). A sparse file of 3 GiB takes no room.
TEST_F(ConvertRawToTiffTest, RawLargerThanAnyRawFileIsRefusedBeforeTheSdk) {
  const fs::path raw = make_file("IMG_0012.CR2", "a photo, padded");
  std::error_code ec;
  fs::resize_file(raw, 3ULL << 30, ec);
  ASSERT_FALSE(ec) << ec.message();
  const ZFileLocation raw_location = location_of(raw);
  for (uint32_t first_open : {0u, 34u}) {
    SCOPED_TRACE(first_open);
    zfake::reset({0, {first_open, 0, 0}, 0, 0}, sdk_name(raw_location), "");
    EXPECT_EQ(convert_raw_to_tiff(raw_location, location_of(m_root / "out.tiff")),
              zrawerr_not_converted);
    EXPECT_TRUE(zfake::calls().empty());
    EXPECT_TRUE(tmp_is_empty());
  }
  fs::remove(raw);
}

TEST_F(ConvertRawToTiffTest, DirectoryNamedLikeARawFileIsNotConverted) {
  fs::create_directory(m_root / "folder.cr2");
  const ZFileLocation raw_location = location_of(m_root / "folder.cr2");
  // The SDK cannot open a directory; the copy of a directory must fail as well.
  zfake::reset({0, {34, 0, 0}, 0, 0}, sdk_name(raw_location), "");
  EXPECT_EQ(convert_raw_to_tiff(raw_location, location_of(m_root / "out.tiff")),
            zrawerr_not_converted);
  EXPECT_EQ(zfake::call_texts(), (Calls{"init", "open raw 2 2", "terminate"}));
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
