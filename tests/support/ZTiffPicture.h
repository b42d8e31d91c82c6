#pragma once
// TIFFs read back with libtiff, for the suites that check what a conversion wrote.

#include <cstdint>
#include <string>
#include <vector>

namespace ztest {

/// A 16-bit contiguous TIFF: the tags the suites check and every sample, row after row.
struct ZTiffPicture {
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint16_t m_samples = 0;
  uint16_t m_bits = 0;
  uint16_t m_photometric = 0;
  std::string m_make, m_model, m_date_time, m_software;
  std::vector<uint16_t> m_pixels;
};

/// Reads path into picture: the tags, and with pixels every row. False, with the reason
/// in *why (when why is given), when libtiff cannot open it, it is not a contiguous
/// 16-bit TIFF, or a row cannot be read; the tags read so far stay in picture.
bool read_tiff(const std::string& path, ZTiffPicture& picture, std::string* why = nullptr,
               bool pixels = true);

/// Empty when both have the same size and samples; otherwise how many samples differ
/// and where the first is, or how the sizes differ: one line instead of one failure
/// per sample.
std::string pixel_difference(const ZTiffPicture& actual, const ZTiffPicture& expected);

}  // namespace ztest
