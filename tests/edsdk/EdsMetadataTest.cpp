// What a TIFF tells beside its pixels: the photo's exposure from the raw file's EXIF,
// read back by exiftool and compared with what LibRaw reads from the raw file, and the
// sRGB profile, in a file that exiftool finds well formed.

#include "EdsTestSupport.h"

#include <cmath>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <tiffio.h>

#include "libraw.h"

#ifdef EDSDK_TESTS_HAVE_FIXTURES
#include "ZRawFixtures.h"
#endif

using namespace edsdk_test;

namespace {

const char* const k_exiftool_hint = "run scripts/setup.sh (Debian package libimage-exiftool-perl)";

class EdsMetadataTest : public ::testing::Test {
 protected:
  ZScratchFolder m_dir;
};

/// What exiftool prints for tags of path, one field per tag ("-" where the file has
/// none); numeric gives the values as numbers rather than as exiftool shows them.
std::vector<std::string> exiftool(const ZScratchFolder& dir, const std::string& path,
                                  const std::vector<std::string>& tags, bool numeric) {
  std::vector<std::string> argv{"exiftool", "-T"};
  if (numeric) argv.push_back("-n");
  for (const std::string& tag : tags) argv.push_back("-" + tag);
  argv.push_back(path);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  const std::string out = dir.file("exiftool.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  std::string text = read_file(out);
  std::remove(out.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "exiftool cannot read " << path << "; " << k_exiftool_hint;

  std::vector<std::string> fields;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::istringstream line(text);
  for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
  EXPECT_EQ(fields.size(), tags.size()) << "exiftool printed: " << text;
  fields.resize(tags.size());
  return fields;
}

/// What LibRaw reads from the raw file's own metadata.
libraw_imgother_t libraw_metadata(const std::string& raw) {
  auto reader = std::make_unique<LibRaw>();
  EXPECT_EQ(reader->open_file(raw.c_str()), LIBRAW_SUCCESS) << "LibRaw cannot open " << raw;
  return reader->imgdata.other;
}

struct Input {
  const char* m_label;
  std::string m_path;
};

// The inputs: the real photo, and the generated files (a CR2 with an exposure in its
// EXIF, a CRW with only the time).
std::vector<Input> inputs(const ZScratchFolder& dir) {
  std::vector<Input> all{{"the photo", photo_copy(dir)}};
#ifdef EDSDK_TESTS_HAVE_FIXTURES
  all.push_back({"generated CR2", dir.file("small.CR2")});
  EXPECT_TRUE(write_fixture_file(make_cr2_fixture(), all.back().m_path.c_str()));
  all.push_back({"generated CRW", dir.file("small.CRW")});
  EXPECT_TRUE(write_fixture_file(make_crw_fixture(), all.back().m_path.c_str()));
#endif
  return all;
}

TEST_F(EdsMetadataTest, TheExposureOfTheRawFileIsInTheTiffsExif) {
  // The tags as the TIFF's EXIF directory holds them, and as exiftool names them in any
  // raw file.
  const std::vector<std::string> tiff_tags{"ExifIFD:ExposureTime", "ExifIFD:FNumber",
                                           "ExifIFD:ISO", "ExifIFD:FocalLength",
                                           "ExifIFD:DateTimeOriginal"};
  const std::vector<std::string> raw_tags{"ExposureTime", "FNumber", "ISO", "FocalLength",
                                          "DateTimeOriginal"};
  for (const Input& input : inputs(m_dir)) {
    SCOPED_TRACE(input.m_label);
    ASSERT_FALSE(input.m_path.empty());
    const std::string tiff = input.m_path + ".tiff";
    ASSERT_EQ(convert(input.m_path, tiff), EDS_ERR_OK);

    // Every number LibRaw found, as LibRaw has it; none where it found none.
    const libraw_imgother_t libraw = libraw_metadata(input.m_path);
    const float numbers[] = {libraw.shutter, libraw.aperture, libraw.iso_speed, libraw.focal_len};
    const std::vector<std::string> written = exiftool(m_dir, tiff, tiff_tags, true);
    for (size_t i = 0; i < std::size(numbers); ++i) {
      SCOPED_TRACE(tiff_tags[i]);
      if (numbers[i] > 0) {
        EXPECT_NEAR(std::atof(written[i].c_str()), numbers[i], numbers[i] * 1e-6);
      } else {
        EXPECT_EQ(written[i], "-") << "made up: LibRaw found no value";
      }
    }
    EXPECT_EQ(written[4] != "-", libraw.timestamp > 0) << "DateTimeOriginal";

    // Shown as exiftool shows the raw file's own ("1/400", "22.0 mm", the camera's clock),
    // wherever the raw file has the tag.
    const std::vector<std::string> shown = exiftool(m_dir, tiff, tiff_tags, false);
    const std::vector<std::string> in_raw = exiftool(m_dir, input.m_path, raw_tags, false);
    for (size_t i = 0; i < raw_tags.size(); ++i) {
      if (in_raw[i] != "-") {
        EXPECT_EQ(shown[i], in_raw[i]) << raw_tags[i];
      }
    }
  }
}

TEST_F(EdsMetadataTest, ThePhotosExposureIsWhatTheCameraRecorded) {
  // The real photo's values as a reader of its EXIF finds them: an end-to-end check
  // that no step on the way (LibRaw, the helper, libtiff) lost or rounded one.
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  const std::string tiff = m_dir.file("photo.tiff");
  ASSERT_EQ(convert(raw, tiff), EDS_ERR_OK);
  EXPECT_EQ(exiftool(m_dir, tiff,
                     {"ExposureTime", "FNumber", "ISO", "FocalLength", "DateTimeOriginal"},
                     false),
            (std::vector<std::string>{"1/400", "22.0", "640", "22.0 mm", "2009:07:21 13:03:20"}));
}

TEST_F(EdsMetadataTest, EveryTiffIsWellFormedAndCarriesAnSrgbProfile) {
  for (const Input& input : inputs(m_dir)) {
    SCOPED_TRACE(input.m_label);
    ASSERT_FALSE(input.m_path.empty());
    const std::string tiff = input.m_path + ".tiff";
    ASSERT_EQ(convert(input.m_path, tiff), EDS_ERR_OK);
    // exiftool's validation finds overlapping or dangling directories and missing
    // required tags, in the picture's directory and in the EXIF one.
    EXPECT_EQ(exiftool(m_dir, tiff,
                       {"Validate", "ICC_Profile:ProfileDescription",
                        "ICC_Profile:ColorSpaceData", "ICC_Profile:ProfileConnectionSpace",
                        "ExifIFD:ColorSpace"},
                       false),
              (std::vector<std::string>{"OK", "sRGB built-in", "RGB", "XYZ", "sRGB"}));

    // The picture's directory is written twice (once more with the EXIF offset), but
    // the file holds one picture.
    TIFF* read = TIFFOpen(tiff.c_str(), "r");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(read), 1u);
    TIFFClose(read);
  }
}

}  // namespace
