// Windows only (the build leaves this file out elsewhere): what files do on Windows
// that POSIX has no counterpart of, through the library's own classes: drive letters,
// the read-only attribute, names outside the ANSI code page.

#include "ZException.h"
#include "ZFile.h"
#include "ZFileLocation.h"
#include "ZFilesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace fs = std::filesystem;
using ztest::location_of;
using ztest::read_file;
using ztest::u8;
using ztest::write_file;

namespace {

struct ZWindowsFilesTest : ::testing::Test {
  ztest::ZScratchFolder m_dir;

  fs::path path(const std::string& name) const { return m_dir.path() / fs::u8path(name); }
  ZFileLocation at(const std::string& name) const { return location_of(path(name)); }
  void make(const std::string& name, const std::string& bytes) const {
    write_file(path(name), bytes);
  }
};

void set_read_only(const fs::path& file) {
  DWORD attributes = ::GetFileAttributesW(file.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << file;
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), attributes | FILE_ATTRIBUTE_READONLY));
}

bool is_read_only(const fs::path& file) {
  DWORD attributes = ::GetFileAttributesW(file.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

std::string with_forward_slashes(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace

// A folder named with its drive letter, written as users write it: every operation
// reaches the same files. Wine maps Z: to the Unix root, so a folder in /tmp is one on
// a second drive.
TEST_F(ZWindowsFilesTest, DriveLetterPathsReachTheFiles) {
  ztest::ZScratchFolder on_z("ztest", "Z:\\tmp");
  const std::string scratch = m_dir.path().u8string();
  std::string lower = scratch;
  lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
  struct Case {
    const char* label;
    std::string folder;   // with its drive letter, no final separator
    char16_t letter;
  };
  std::vector<Case> cases = {
      {"backslashes", scratch, static_cast<char16_t>(scratch[0])},
      {"forward slashes", with_forward_slashes(scratch), static_cast<char16_t>(scratch[0])},
      {"lower-case drive letter", lower, static_cast<char16_t>(lower[0])},
  };
  if (fs::is_directory("Z:\\tmp")) {
    ASSERT_FALSE(on_z.path().empty());
    cases.push_back({"Wine's Z: drive", on_z.path().u8string(), u'Z'});
  }
  ASSERT_GE(scratch.size(), 3u);
  ASSERT_EQ(scratch[1], ':') << scratch;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + (": " + c.folder));
    const std::string dir = c.folder + "\\round" + std::to_string(++round);
    const ZFileLocation folder(from_mb(dir.c_str()), true);
    EXPECT_EQ(folder.inq_drive_letter(), c.letter);
    ASSERT_NO_THROW(ZFile::create_directory(folder));
    EXPECT_TRUE(fs::is_directory(fs::u8path(dir)));
    EXPECT_TRUE(ZFile::inq_is_directory(folder));

    const ZFileLocation photo(from_mb((dir + "\\photo.cr2").c_str()), false);
    const ZFileLocation copy(from_mb((dir + "/copy.cr2").c_str()), false);
    write_file(fs::u8path(dir) / "photo.cr2", "raw bytes");
    EXPECT_TRUE(ZFile::inq_is_file(photo));
    EXPECT_TRUE(ZFile::inq_is_writable(photo));
    EXPECT_TRUE(ZFile(photo).copy_to(copy));
    EXPECT_TRUE(ZFile(photo).inq_same_contents(copy));
    EXPECT_FALSE(ZFile::inq_same_file(photo, copy));
    const ZFileLocation through_dot(from_mb((dir + "\\.\\photo.cr2").c_str()), false);
    EXPECT_TRUE(ZFile::inq_same_file(photo, through_dot));

    ZFile moved(copy);
    EXPECT_TRUE(moved.move_to(photo, true));
    EXPECT_EQ(read_file(fs::u8path(dir) / "photo.cr2"), "raw bytes");
    EXPECT_FALSE(fs::exists(fs::u8path(dir) / "copy.cr2"));
    EXPECT_TRUE(ZFile::delete_file(photo));
    EXPECT_TRUE(ZFile::remove_directory(folder));
    EXPECT_FALSE(fs::exists(fs::u8path(dir)));
  }
}

// Windows refuses to write, replace or delete a file with the read-only attribute, but
// renames it; the layer checks the attribute itself, so it holds under Wine run as
// root too.
TEST_F(ZWindowsFilesTest, ReadOnlyFileIsNeverWrittenReplacedOrDeleted) {
  make("photo.cr2", "raw");
  make("other.cr2", "other");
  set_read_only(path("photo.cr2"));
  EXPECT_TRUE(ZFile::inq_is_readable(at("photo.cr2")));
  EXPECT_FALSE(ZFile::inq_is_writable(at("photo.cr2")));

  EXPECT_FALSE(ZFile::delete_file(at("photo.cr2")));
  EXPECT_FALSE(ZFile(at("other.cr2")).copy_to(at("photo.cr2")));
  EXPECT_FALSE(ZFile(at("other.cr2")).copy_to_new(at("photo.cr2")));
  ZFile other(at("other.cr2"));
  EXPECT_THROW(other.move_to(at("photo.cr2"), true), ZFileException);
  EXPECT_FALSE(other.rename_to(at("photo.cr2")));
  EXPECT_EQ(read_file(path("photo.cr2")), "raw");
  EXPECT_EQ(read_file(path("other.cr2")), "other");

  // It reads and copies as any file does; the copy is a new file, not read-only.
  EXPECT_TRUE(ZFile(at("photo.cr2")).copy_to(at("copy.cr2")));
  EXPECT_EQ(read_file(path("copy.cr2")), "raw");
  EXPECT_FALSE(is_read_only(path("copy.cr2")));

  ZFile photo(at("photo.cr2"));
  ASSERT_TRUE(photo.rename_to(at("renamed.cr2")));
  EXPECT_TRUE(is_read_only(path("renamed.cr2")));
  ASSERT_TRUE(photo.move_to(at("moved.cr2"), false));
  EXPECT_EQ(read_file(path("moved.cr2")), "raw");
  EXPECT_FALSE(fs::exists(path("renamed.cr2")));
}

// Names outside every ANSI code page, one of them beyond the BMP (a surrogate pair),
// reach the system unit for unit and come back from it unchanged.
TEST_F(ZWindowsFilesTest, NonAsciiNamesRoundTrip) {
  make("source", "bytes");
  const std::u16string k_names[] = {u"\u00e9t\u00e9.cr2", u"\u65e5\u672c \u5199\u771f.cr2",
                                    u"\U0001F4F7 camera.cr2", u"\u0391\u03b2\u0446\u05d0.cr2"};
  for (const std::u16string& name : k_names) {
    const std::string utf8 = u8(ZUString(name.c_str()));
    SCOPED_TRACE(utf8);
    ZFileLocation target = location_of(m_dir.path(), true);
    target.set_name(ZUString(name.c_str()));
    ASSERT_TRUE(ZFile(at("source")).copy_to(target));
    EXPECT_TRUE(ZFile::inq_is_file(target));
    EXPECT_EQ(read_file(m_dir.path() / fs::path(name)), "bytes");
    // The narrow form for libraries that open by name is the same text in UTF-8.
    const ZString system_path = ZFile::inq_system_path(target);
    EXPECT_EQ(ztest::u8(static_cast<const char*>(system_path)), u8(target.inq_path()));

    // The name the system lists is the one given.
    std::vector<std::u16string> listed;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_dir.path()))
      listed.push_back(entry.path().filename().u16string());
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end());

    ZFile file(target);
    ZFileLocation renamed = target;
    renamed.set_name(ZUString((u"\u00fc" + name).c_str()));
    ASSERT_TRUE(file.rename_to(renamed));
    EXPECT_TRUE(fs::exists(m_dir.path() / fs::path(u"\u00fc" + name)));
    EXPECT_FALSE(fs::exists(m_dir.path() / fs::path(name)));
    EXPECT_TRUE(file.delete_file());
  }
  const ZFileLocation folder = location_of(m_dir.path() / fs::path(u"\u00e9\U0001F4F7"), true);
  ASSERT_NO_THROW(ZFile::create_directory(folder));
  EXPECT_TRUE(fs::is_directory(m_dir.path() / fs::path(u"\u00e9\U0001F4F7")));
}
