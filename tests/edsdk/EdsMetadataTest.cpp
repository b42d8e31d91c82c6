// What a TIFF tells beside its pixels: the photo's exposure from the raw file's EXIF,
// read back by exiftool and compared with what LibRaw reads from the raw file, and the
// colour profile of its samples, in a file that exiftool finds well formed.

#include "EdsTestSupport.h"

#include <cmath>
#include <fcntl.h>
#include <lcms2.h>
#include <memory>
#include <spawn.h>
#include <tiffio.h>

#include "ZTiffProfile.h"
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

/// The ICC profile of the TIFF at path; empty when it has none.
std::string embedded_profile(const std::string& path) {
  std::string bytes;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tiff, nullptr) << path;
  if (!tiff) return bytes;
  uint32_t size = 0;
  const void* data = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &data) == 1 && data)
    bytes.assign(static_cast<const char*>(data), size);
  TIFFClose(tiff);
  return bytes;
}

TEST_F(EdsMetadataTest, EveryTiffIsWellFormedAndCarriesTheProfileOfItsSamples) {
  for (const Input& input : inputs(m_dir)) {
    SCOPED_TRACE(input.m_label);
    ASSERT_FALSE(input.m_path.empty());
    const std::string tiff = input.m_path + ".tiff";
    ASSERT_EQ(convert(input.m_path, tiff), EDS_ERR_OK);
    // exiftool's validation finds overlapping or dangling directories and missing
    // required tags, in the picture's directory and in the EXIF one. The samples are
    // not sRGB's (their curve is the develop's), so EXIF calls them uncalibrated and
    // the profile says what they are.
    EXPECT_EQ(exiftool(m_dir, tiff,
                       {"Validate", "ICC_Profile:ProfileDescription",
                        "ICC_Profile:ColorSpaceData", "ICC_Profile:ProfileConnectionSpace",
                        "ExifIFD:ColorSpace"},
                       false),
              (std::vector<std::string>{"OK", "sRGB primaries, gamma 0.45 toe 4.5", "RGB",
                                        "XYZ", "Uncalibrated"}));

    // The same bytes wherever the TIFF is made: no platform in the header, and the
    // profile the Windows suite holds its TIFFs against too.
    const std::string profile = embedded_profile(tiff);
    ASSERT_GE(profile.size(), ztest::k_profile_platform_at + 4);
    EXPECT_EQ(profile.substr(ztest::k_profile_platform_at, 4), std::string(4, '\0'));
    EXPECT_EQ(profile.size(), ztest::k_profile_size);
    EXPECT_EQ(ztest::fnv1a(profile), ztest::k_profile_hash);

    // The picture's directory is written twice (once more with the EXIF offset), but
    // the file holds one picture.
    TIFF* read = TIFFOpen(tiff.c_str(), "r");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(read), 1u);
    TIFFClose(read);
  }
}

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

TEST_F(EdsMetadataTest, ThePhotoThroughItsProfileIsDcrawEmusLinearPicture) {
  // What a colour-managed reader sees: the samples through the TIFF's own profile into
  // linear light of the same primaries, against dcraw_emu's linear picture of the photo
  // (`-g 1 1`: the same white point, no curve).
  const std::string raw = photo_copy(m_dir);
  ASSERT_FALSE(raw.empty());
  const std::string tiff = m_dir.file("photo.tiff");
  ASSERT_EQ(convert(raw, tiff), EDS_ERR_OK);
  ZTiffPicture converted;
  ASSERT_TRUE(read_picture(tiff, converted));
  const std::string embedded = embedded_profile(tiff);
  ZTiffPicture linear;
  std::string why;
  ASSERT_TRUE(ztest::reference_picture(raw, linear, &why, {"-g", "1", "1"})) << why;
  ASSERT_EQ(converted.m_pixels.size(), linear.m_pixels.size());

  const Profile samples(cmsOpenProfileFromMem(embedded.data(),
                                              static_cast<cmsUInt32Number>(embedded.size())));
  ASSERT_TRUE(samples) << "LittleCMS cannot read the TIFF's profile";
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE bt709 = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* straight = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {straight, straight, straight};
  const Profile light(cmsCreateRGBProfile(&d65, &bt709, curves));
  cmsFreeToneCurve(straight);
  ASSERT_TRUE(light);
  // In floating point, so that the transform adds no rounding of its own.
  cmsHTRANSFORM transform = cmsCreateTransform(samples.get(), TYPE_RGB_FLT, light.get(),
                                               TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(transform, nullptr);
  std::vector<float> encoded(converted.m_pixels.begin(), converted.m_pixels.end());
  for (float& value : encoded) value /= 65535.0f;
  std::vector<float> decoded(encoded.size());
  cmsDoTransform(transform, encoded.data(), decoded.data(),
                 static_cast<cmsUInt32Number>(encoded.size() / 3));
  cmsDeleteTransform(transform);

  // Below a few counts in 65535 the 16 bits of either picture hold too little for a
  // relative difference to mean anything (one count of the toe's sample is 0.22 of
  // linear light): those samples are left out.
  const uint16_t k_floor = 32;
  std::vector<double> differences;
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (linear.m_pixels[i] < k_floor) continue;
    differences.push_back(std::fabs(decoded[i] * 65535.0 - linear.m_pixels[i]) /
                          linear.m_pixels[i]);
  }
  ASSERT_GT(differences.size(), decoded.size() / 2);
  std::sort(differences.begin(), differences.end());
  const double median = differences[differences.size() / 2];
  const double p99 = differences[differences.size() * 99 / 100];
  EXPECT_LE(median, 0.005) << "median relative difference";
  EXPECT_LE(p99, 0.02) << "99th percentile of the relative difference";
}

}  // namespace
