#ifndef ZTOOLTESTSUPPORT_H
#define ZTOOLTESTSUPPORT_H

// What the end-to-end suites of the converter share beside tests/support: shell quoting
// and the checks of a TIFF against the raw file it was made from.

#include "ZRawFixtures.h"
#include "ZTestPhoto.h"
#include "ZTiffPicture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ztooltest {

namespace fs = std::filesystem;

using ztest::k_photo;
using ztest::k_photo_height;
using ztest::k_photo_width;
using ztest::ZTiffPicture;

/// The text as one word of a POSIX shell command.
inline std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline fs::path write_fixture(const fs::path& path, const std::vector<unsigned char>& bytes) {
  fs::create_directories(path.parent_path());
  EXPECT_TRUE(write_fixture_file(bytes, path.c_str()));
  return path;
}

/// A complete TIFF of the generated picture.
inline void expect_fixture_pattern(const fs::path& tiff) {
  ZTiffPicture image;
  std::string why;
  ASSERT_TRUE(ztest::read_tiff(tiff.string(), image, &why)) << why;
  ASSERT_EQ(image.m_samples, 3);
  EXPECT_TRUE(check_fixture_pattern(image.m_pixels.data(), int(image.m_width),
                                    int(image.m_height), &why))
      << tiff << ": " << why;
}

}  // namespace ztooltest

#endif
