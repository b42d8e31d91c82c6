#ifndef ZTOOLTESTSUPPORT_H
#define ZTOOLTESTSUPPORT_H

// What the end-to-end suites of the converter share: shell quoting, the TIFF reader
// and the checks of a TIFF against the raw file it was made from.

#include "ZRawFixtures.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ztooltest {

namespace fs = std::filesystem;

const char* const k_photo = "/usr/share/doc/rawtran/IMG_5952.CR2";
const uint32_t k_photo_width = 3522;
const uint32_t k_photo_height = 2348;

/// The text as one word of a POSIX shell command.
inline std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Image {
  uint32_t m_width = 0, m_height = 0;
  uint16_t m_bits = 0, m_samples = 0;
  std::string m_make, m_model;
  std::vector<uint16_t> m_pixels;
};

/// Reads a 16-bit TIFF whole; false when it cannot be opened or a row cannot be read.
/// With pixels false only the tags are read.
inline bool read_tiff(const fs::path& path, Image& image, bool pixels = true) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) return false;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &image.m_width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &image.m_height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &image.m_bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &image.m_samples);
  char* text = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_MAKE, &text) && text) image.m_make = text;
  text = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_MODEL, &text) && text) image.m_model = text;
  const tmsize_t row_bytes = TIFFScanlineSize(tiff);
  std::vector<uint16_t> row(size_t(row_bytes) / 2 + 1);
  bool ok = image.m_bits == 16;
  for (uint32_t y = 0; pixels && ok && y < image.m_height; ++y) {
    ok = TIFFReadScanline(tiff, row.data(), y, 0) == 1;
    image.m_pixels.insert(image.m_pixels.end(), row.begin(), row.begin() + row_bytes / 2);
  }
  TIFFClose(tiff);
  return ok;
}

inline fs::path write_fixture(const fs::path& path, const std::vector<unsigned char>& bytes) {
  fs::create_directories(path.parent_path());
  EXPECT_TRUE(write_fixture_file(bytes, path.c_str()));
  return path;
}

/// A complete TIFF of the generated picture.
inline void expect_fixture_pattern(const fs::path& tiff) {
  Image image;
  ASSERT_TRUE(read_tiff(tiff, image)) << tiff;
  ASSERT_EQ(image.m_samples, 3);
  std::string why;
  EXPECT_TRUE(check_fixture_pattern(image.m_pixels.data(), int(image.m_width),
                                    int(image.m_height), &why))
      << tiff << ": " << why;
}

}  // namespace ztooltest

#endif
