#include "EdsSliceTables.h"
#include "EdsRawSource.h"
#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

namespace {

using edsdk::RawSource;
using edsdk::SliceTable;

const uint16_t k_tag_sub_ifds = 0x014A;
const uint16_t k_tag_slices = 0xC640;
// LibRaw gives up on a directory of more entries than this, and on its chain with it.
const uint32_t k_max_entries = 512;
// A CR2 has four directories and a few sub-directories; anything beyond this is damage.
const size_t k_max_directories = 64;
const uint32_t k_max_sub_ifds = 64;

class TiffReader {
 public:
  TiffReader(RawSource& source, bool little_endian)
      : m_source(source), m_little_endian(little_endian) {}

  // Bytes the file does not have read as 0xFF, as LibRaw's get2 and get4 leave them.
  void read(uint64_t offset, unsigned char* dst, size_t n) {
    if (n == 0) return;   // a directory of no entries has no table (dst may be null)
    std::memset(dst, 0xFF, n);
    if (offset <= static_cast<uint64_t>(INT64_MAX))
      m_source.read_at(static_cast<INT64>(offset), dst, n);
  }
  [[nodiscard]] uint32_t value(const unsigned char* bytes, int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | bytes[m_little_endian ? n - 1 - i : i];
    return v;
  }
  uint32_t get(uint64_t offset, int n) {
    unsigned char bytes[4];
    read(offset, bytes, static_cast<size_t>(n));
    return value(bytes, n);
  }

 private:
  RawSource& m_source;
  bool m_little_endian;
};

// The greatest index row * raw_width + col that LibRaw gives one of count samples
// placed row by row into a slice width wide whose first column is first_col. Within a
// row the index grows with the column, so the last sample or the last full row's end
// holds it.
int64_t last_index(int64_t first_col, int64_t width, int64_t count, int64_t raw_width) {
  const int64_t k = count - 1;
  int64_t last = k / width * raw_width + first_col + k % width;
  if (k >= width) last = std::max(last, (k / width - 1) * raw_width + first_col + width - 1);
  return last;
}

// A camera whose samples LibRaw's loader moves two columns to the left.
const int k_shifted_width = 3984;

// The size of one value of a TIFF type, as LibRaw's table has it (unknown types: 1).
uint32_t unit_size(uint32_t type) {
  static const unsigned char sizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 2, 8, 8, 8, 8};
  return type < sizeof sizes ? sizes[type] : sizes[0];
}

}  // namespace

namespace edsdk {

std::vector<SliceTable> cr2_slice_tables(RawSource& source) {
  std::vector<SliceTable> tables;
  unsigned char header[14];
  std::memset(header, 0, sizeof header);
  source.read_at(0, header, sizeof header);
  const bool little = header[0] == 'I' && header[1] == 'I';
  const bool big = header[0] == 'M' && header[1] == 'M';
  // LibRaw reads a CIFF heap (a CRW) as such and never as TIFF.
  if ((!little && !big) || std::memcmp(header + 6, "HEAPCCDR", 8) == 0) return tables;
  TiffReader tiff(source, little);

  std::vector<uint64_t> pending{tiff.value(header + 4, 4)};
  std::set<uint64_t> seen;
  while (!pending.empty() && seen.size() < k_max_directories) {
    uint64_t at = pending.back();
    pending.pop_back();
    // Offset 0 ends a chain; one already walked is a loop.
    if (at == 0 || !seen.insert(at).second) continue;
    const uint32_t entries = tiff.get(at, 2);
    if (entries > k_max_entries) continue;
    std::vector<unsigned char> table(size_t{entries} * 12);
    tiff.read(at + 2, table.data(), table.size());
    for (uint32_t i = 0; i < entries; ++i) {
      const unsigned char* entry = &table[size_t{i} * 12];
      const uint32_t tag = tiff.value(entry, 2);
      if (tag != k_tag_slices && tag != k_tag_sub_ifds) continue;
      const uint32_t count = tiff.value(entry + 4, 4);
      const uint64_t inline_at = at + 2 + uint64_t{i} * 12 + 8;
      const uint64_t values_at = uint64_t{count} * unit_size(tiff.value(entry + 2, 2)) > 4
                                     ? tiff.value(entry + 8, 4)
                                     : inline_at;
      if (tag == k_tag_slices) {
        // Three values whatever the count says: LibRaw reads three.
        unsigned char bytes[6];
        tiff.read(values_at, bytes, sizeof bytes);
        tables.push_back({static_cast<uint16_t>(tiff.value(bytes, 2)),
                          static_cast<uint16_t>(tiff.value(bytes + 2, 2)),
                          static_cast<uint16_t>(tiff.value(bytes + 4, 2))});
      } else {
        const uint32_t subs = count < k_max_sub_ifds ? count : k_max_sub_ifds;
        for (uint32_t s = 0; s < subs; ++s) pending.push_back(tiff.get(values_at + 4 * s, 4));
      }
    }
    pending.push_back(tiff.get(at + 2 + uint64_t{entries} * 12, 4));
  }
  return tables;
}

// LibRaw's loader, for the sample at stream index jidx: slice i = jidx / (w * raw_height)
// of the first n, or the last one past them; row and column from the index within the
// slice and the slice's own width. Samples of a row beyond raw_height are not set
// (LibRaw stops at the first one past it).
bool slices_fault(const SliceTable& slices, int raw_width, int raw_height,
                  int64_t frame_samples) {
  const int64_t n = slices[0], w = slices[1], last = slices[2];
  const int64_t width = raw_width, height = raw_height;
  if (n == 0 || frame_samples == 0) return false;   // unsliced, or nothing read
  const int64_t per_slice = w * height;
  if (per_slice == 0 || per_slice > INT_MAX || frame_samples > INT_MAX) return true;
  const int64_t shift = raw_width == k_shifted_width ? 2 : 0;
  // What LibRaw allocates for the picture: 8 rows more than it has, which a column
  // beyond a row's end of the last rows may reach without harm.
  const int64_t allocated = width * (height + 8);
  if (frame_samples == k_unknown_frame) {
    // A frame may reach the last slice and all its rows.
    return last == 0 || (height - 1) * width + n * w + last - 1 - shift >= allocated;
  }
  const int64_t in_first = n * per_slice;
  int64_t top;   // the greatest index set
  if (frame_samples <= in_first) {
    const int64_t slice = (frame_samples - 1) / per_slice;
    top = last_index(slice * w, w, frame_samples - slice * per_slice, width);
    if (slice > 0) top = std::max(top, last_index((slice - 1) * w, w, per_slice, width));
  } else {
    if (last == 0) return true;
    top = std::max(last_index((n - 1) * w, w, per_slice, width),
                   last_index(n * w, last, std::min(frame_samples - in_first, last * height),
                              width));
  }
  return top - shift >= allocated;
}

}  // namespace edsdk
