#pragma once
// A CR2 with its slice table (tag 0xC640) and the height of its lossless frame changed,
// for the suites that hold LibRaw's reading of such tables against ours.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ztest {

/// cr2 (a little-endian CR2) with every slice table set to slices and, when frame_rows
/// is not 0, the height of its first lossless frame (SOF3) set to frame_rows. Empty
/// when it has no slice table or no such frame.
inline std::vector<unsigned char> with_slices(std::vector<unsigned char> cr2,
                                              const std::array<uint16_t, 3>& slices,
                                              uint16_t frame_rows = 0) {
  auto get = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | (at + i < cr2.size() ? cr2[at + i] : 0);
    return v;
  };
  bool found = false;
  int directories = 0;
  for (size_t ifd = get(4, 4); ifd != 0 && ifd < cr2.size() && directories < 8; ++directories) {
    const uint32_t entries = get(ifd, 2);
    for (uint32_t i = 0; i < entries; ++i) {
      const size_t entry = ifd + 2 + 12 * size_t{i};
      if (get(entry, 2) != 0xC640 || get(entry + 4, 4) != 3) continue;
      const size_t values = get(entry + 8, 4);
      if (values + 6 > cr2.size()) return {};
      for (int k = 0; k < 3; ++k) {
        cr2[values + 2 * k] = static_cast<unsigned char>(slices[k]);
        cr2[values + 2 * k + 1] = static_cast<unsigned char>(slices[k] >> 8);
      }
      found = true;
    }
    ifd = get(ifd + 2 + 12 * size_t{entries}, 4);
  }
  if (!found) return {};
  if (frame_rows != 0) {
    size_t sof = 0;
    while (sof + 7 < cr2.size() && !(cr2[sof] == 0xFF && cr2[sof + 1] == 0xC3)) ++sof;
    if (sof + 7 >= cr2.size()) return {};
    cr2[sof + 5] = static_cast<unsigned char>(frame_rows >> 8);   // big-endian, after the precision
    cr2[sof + 6] = static_cast<unsigned char>(frame_rows);
  }
  return cr2;
}

}  // namespace ztest
