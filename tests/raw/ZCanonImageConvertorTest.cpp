// The driver against the scripted SDK: every failure path, what is called, what is
// released, and that no temporary copy survives.

#include "ZCanonImageConvertor.h"
#include "ZDeepPath.h"
#include "ZFakeSdk.h"
#include "ZFile.h"
#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZPlatformTestHooks.h"
#include "ZRaw.h"
#include "ZScratchFolder.h"
#include "ZString.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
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
#ifdef _WIN32
  const int k_bad_raw = zrawerr_not_converted;
#else
  const int k_bad_raw = zrawerr_raw_missing;
#endif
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
      const ZFileLocation raw_location = at_raw ? bad : location_of(good_raw);
      const ZFileLocation tiff_location = at_raw ? location_of(m_root / "out.tif") : bad;
      zfake::reset({0, {0, 0}, 0, 0}, sdk_name(raw_location), sdk_name(tiff_location));

      EXPECT_EQ(convert_raw_to_tiff(raw_location, tiff_location),
                at_raw ? k_bad_raw : zrawerr_not_converted);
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
