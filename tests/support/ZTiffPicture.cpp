/*
 * Loads 16-bit interleaved TIFFs into one flat sample buffer through libtiff, and describes in one
 * line how two such pictures differ. read_tiff collects the tags, then checks the layout, and
 * reads the rows last, if they are wanted. pixel_difference works on the filled structures alone
 * and needs no open file.
 */
#include "ZTiffPicture.h"

#include <tiffio.h>

namespace ztest {

namespace {

// libtiff owns the text it hands out, so it is copied into a string while the TIFF is still open.
// An absent tag gives the empty string.
std::string text_tag(TIFF* tiff, uint32_t tag) {
  char* text = nullptr;
  return TIFFGetField(tiff, tag, &text) == 1 && text ? text : "";
}

bool fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

bool read_tiff(const std::string& path, ZTiffPicture& picture, std::string* why, bool pixels) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) return fail(why, "libtiff cannot open " + path);
  uint16_t planar = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &picture.m_width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &picture.m_height);
  // The Defaulted calls fill in the TIFF standard's value when a file leaves the tag out, such as
  // one sample per pixel.
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &picture.m_samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &picture.m_bits);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &picture.m_photometric);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  picture.m_make = text_tag(tiff, TIFFTAG_MAKE);
  picture.m_model = text_tag(tiff, TIFFTAG_MODEL);
  picture.m_date_time = text_tag(tiff, TIFFTAG_DATETIME);
  picture.m_software = text_tag(tiff, TIFFTAG_SOFTWARE);
  const size_t row_samples = size_t{picture.m_width} * picture.m_samples;
  // TIFFReadScanline writes a whole scanline, so its size must be exactly one row of the buffer:
  // 128 pixels of 3 samples make 768 bytes.
  bool ok = picture.m_bits == 16 && planar == PLANARCONFIG_CONTIG &&
            TIFFScanlineSize(tiff) == static_cast<tmsize_t>(row_samples * 2);
  if (!ok) {
    TIFFClose(tiff);
    return fail(why, path + " is not a contiguous 16-bit TIFF (" +
                         std::to_string(picture.m_bits) + " bits, " +
                         std::to_string(picture.m_samples) + " samples)");
  }
  if (pixels) {
    picture.m_pixels.resize(row_samples * picture.m_height);
    for (uint32_t row = 0; ok && row < picture.m_height; ++row) {
      // The offset counts 16-bit samples, not bytes.
      ok = TIFFReadScanline(tiff, picture.m_pixels.data() + row * row_samples, row) == 1;
      if (!ok) fail(why, "row " + std::to_string(row) + " of " + path + " cannot be read");
    }
  }
  TIFFClose(tiff);
  return ok;
}

std::string pixel_difference(const ZTiffPicture& actual, const ZTiffPicture& expected) {
  if (actual.m_width != expected.m_width || actual.m_height != expected.m_height ||
      actual.m_samples != expected.m_samples || actual.m_pixels.size() != expected.m_pixels.size())
    return "size " + std::to_string(actual.m_width) + "x" + std::to_string(actual.m_height) +
           "x" + std::to_string(actual.m_samples) + ", expected " +
           std::to_string(expected.m_width) + "x" + std::to_string(expected.m_height) + "x" +
           std::to_string(expected.m_samples);
  if (actual.m_pixels == expected.m_pixels) return "";
  size_t first = actual.m_pixels.size();
  size_t count = 0;
  for (size_t i = 0; i < actual.m_pixels.size(); ++i) {
    if (actual.m_pixels[i] == expected.m_pixels[i]) continue;
    if (count++ == 0) first = i;
  }
  // Turns the flat index back into a position: with 4 pixels of 3 samples a row holds 12, so index
  // 17 is row 1, column 1, sample 2.
  const size_t row_samples = size_t{actual.m_width} * actual.m_samples;
  return std::to_string(count) + " samples differ; the first at row " +
         std::to_string(first / row_samples) + ", column " +
         std::to_string(first % row_samples / actual.m_samples) + ", sample " +
         std::to_string(first % actual.m_samples) + ": " +
         std::to_string(actual.m_pixels[first]) + " instead of " +
         std::to_string(expected.m_pixels[first]);
}

}  // namespace ztest
