#include "EdsLosslessJpeg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace edsdk {
namespace {

// Reads of a megabyte: few calls into the stream, little memory beside the picture.
constexpr size_t k_chunk = size_t(1) << 20;
// LibRaw gives up on a header after this many segments.
constexpr int k_max_segments = 1024;
constexpr int k_max_components = 4;
// A camera whose loader LibRaw shifts by two columns (and leaves two samples unset).
constexpr int k_shifted_width = 3984;

// The stream in chunks, with the rest of a chunk carried over so that the scan can
// always look at eight bytes in one piece.
class Bytes {
 public:
  explicit Bytes(LjpegInput& input)
      : m_input(input), m_buffer(k_chunk), m_pos(m_buffer.data()), m_end(m_pos) {}

  // Makes at least want bytes available if the input has them; answers how many are.
  size_t available(size_t want) {
    if (size_t(m_end - m_pos) < want && !m_ended) refill();
    return m_end - m_pos;
  }
  [[nodiscard]] const uint8_t* position() const { return m_pos; }
  void skip(size_t count) { m_pos += count; }

  // Copies count bytes out; false when the input ends first.
  bool read(uint8_t* to, size_t count) {
    while (count > 0) {
      const size_t have = available(1);
      if (have == 0) return false;
      const size_t take = std::min(have, count);
      std::memcpy(to, m_pos, take);
      m_pos += take;
      to += take;
      count -= take;
    }
    return true;
  }

 private:
  void refill() {
    const size_t rest = m_end - m_pos;
    std::memmove(m_buffer.data(), m_pos, rest);
    size_t filled = rest;
    while (filled < m_buffer.size()) {
      const size_t got = m_input.read(m_buffer.data() + filled, m_buffer.size() - filled);
      if (got == 0) {
        m_ended = true;
        break;
      }
      filled += got;
    }
    m_pos = m_buffer.data();
    m_end = m_pos + filled;
  }

  LjpegInput& m_input;
  std::vector<uint8_t> m_buffer;
  const uint8_t* m_pos;
  const uint8_t* m_end;
  bool m_ended = false;
};

// A Huffman table as LibRaw lays it out: looked up with the next max bits, each entry
// the code's length << 8 | its value (the difference's bit count); unassigned codes
// stay 0, a code of no bits for a difference of 0, as LibRaw reads them.
struct HuffTable {
  int m_max = 0;
  std::vector<uint16_t> m_entries;
  // The same looked up with the next k_fast_bits: for a code whose difference bits
  // fit there too, the bits to skip << 16 | the difference as 16 bits, with
  // k_resolved set; otherwise 0, and the table above decides.
  std::vector<uint32_t> m_fast;
};

constexpr int k_fast_bits = 12;
constexpr uint32_t k_resolved = 1u << 24;

// The difference whose bit count and bits LibRaw's ljpeg_diff reads.
inline int difference_of(int length, int value) {
  if (length == 0) return 0;
  if (length == 16) return -32768;
  return (value & (1 << (length - 1))) ? value : value - ((1 << length) - 1);
}

void make_fast(HuffTable* table) {
  const int fast = std::min(k_fast_bits, table->m_max);
  const int spread = table->m_max - fast;
  table->m_fast.assign(size_t(1) << k_fast_bits, 0);
  for (uint32_t prefix = 0; prefix < (1u << fast); ++prefix) {
    const uint16_t* entries = table->m_entries.data() + (size_t(prefix) << spread);
    const uint16_t entry = entries[0];
    const int code = entry >> 8;
    const int length = entry & 0xff;
    const int extra = length == 16 ? 0 : length;
    if (code > fast || code + extra > fast) continue;
    // Every longer look-up of this prefix must name the same code.
    bool same = true;
    for (size_t i = 1; i < size_t(1) << spread && same; ++i) same = entries[i] == entry;
    if (!same) continue;
    const int value = int(prefix >> (fast - code - extra)) & ((1 << extra) - 1);
    const uint32_t resolved =
        k_resolved | uint32_t(code + extra) << 16 | uint16_t(difference_of(length, value));
    // Looked up with k_fast_bits: the low bits beyond this table's own are free.
    const int below = k_fast_bits - fast;
    for (uint32_t low = 0; low < (1u << below); ++low)
      table->m_fast[prefix << below | low] = resolved;
  }
}

// One table of a DHT segment at *pos, built as LibRaw builds it; false when its
// counts or values run past the segment (LibRaw would read stale bytes there).
bool read_table(const uint8_t* segment, size_t length, size_t* pos, HuffTable* table) {
  if (length - *pos < 16) return false;
  const uint8_t* count = segment + *pos - 1;  // count[1] .. count[16]
  int max = 16;
  while (max > 0 && count[max] == 0) --max;
  size_t values = 0;
  for (int len = 1; len <= max; ++len) values += count[len];
  if (length - *pos - 16 < values) return false;
  const uint8_t* value = segment + *pos + 16;
  table->m_max = max;
  table->m_entries.assign(size_t(1) << max, 0);
  size_t h = 0;
  for (int len = 1; len <= max; ++len) {
    for (int i = 0; i < count[len]; ++i, ++value) {
      for (size_t j = 0; j < size_t(1) << (max - len); ++j) {
        if (h < table->m_entries.size()) table->m_entries[h++] = uint16_t(len << 8 | *value);
      }
    }
  }
  *pos += 16 + values;
  return true;
}

struct Frame {
  int m_bits = 0;
  int m_high = 0;
  int m_wide = 0;
  int m_components = 0;
  int m_predictor = 0;
  std::array<const HuffTable*, k_max_components> m_tables{};
};

// What the markers up to the scan say.
enum class Header {
  decodable,    // one lossless frame of predictor 1 with tables for its components
  unusual,      // another shape, or one this reading cannot tell LibRaw's way
  undecodable,  // LibRaw's ljpeg_start gives up on it: its loader decodes nothing
};

// The markers up to the scan, read as LibRaw's ljpeg_start reads them, as far as that
// can be followed: what LibRaw gives up on is told apart from what is merely unusual.
Header read_header(Bytes& bytes, std::array<HuffTable, k_max_components>* tables, Frame* frame) {
  uint8_t start[2];
  if (!bytes.read(start, 2) || start[1] != 0xd8) return Header::undecodable;
  bool unusual = start[0] != 0xff;
  std::vector<uint8_t> segment;
  std::array<bool, k_max_components> defined{};
  bool table_zero = false;
  int small_raw = 0;
  for (int segments = 0;; ++segments) {
    if (segments > k_max_segments) return Header::undecodable;
    uint8_t marker[4];
    if (!bytes.read(marker, 4)) return Header::undecodable;
    const unsigned tag = unsigned(marker[0]) << 8 | marker[1];
    // LibRaw's length is 16 bits: a field below 2 wraps round to a long segment.
    const size_t length = ((unsigned(marker[2]) << 8 | marker[3]) - 2) & 0xffff;
    if (tag <= 0xff00) return Header::undecodable;
    segment.resize(length);
    if (length > 0 && !bytes.read(segment.data(), length)) return Header::undecodable;
    const uint8_t* data = segment.data();
    switch (tag) {
      case 0xffc3:  // start of frame: lossless, Huffman
      case 0xffc0:  // DCT frames, which LibRaw would still read as lossless ones
      case 0xffc1: {
        // LibRaw reads the frame's fields from bytes an earlier segment left.
        if (length < 8) return Header::unusual;
        // LibRaw's small-RAW case, decoded by another loader; LibRaw counts its
        // components otherwise.
        if (tag == 0xffc3) small_raw = ((data[7] >> 4) * (data[7] & 15) - 1) & 3;
        if (tag != 0xffc3 || small_raw != 0) unusual = true;
        frame->m_bits = data[0];
        frame->m_high = data[1] << 8 | data[2];
        frame->m_wide = data[3] << 8 | data[4];
        frame->m_components = data[5] + small_raw;
        // LibRaw skips one more byte after a frame header of this length.
        if (length == 9) {
          uint8_t skipped;
          (void)bytes.read(&skipped, 1);
        }
        break;
      }
      case 0xffdd:  // restart intervals
        unusual = true;
        break;
      case 0xffc4: {  // Huffman tables
        size_t pos = 0;
        while (pos < length) {
          const unsigned id = data[pos++];
          if (id & ~0x13u) break;  // LibRaw stops at an identifier it does not take
          if (id == 0) table_zero = true;
          HuffTable unused;
          HuffTable* table = id < k_max_components ? &(*tables)[id] : &unused;
          // A table past the segment's end: LibRaw reads on into bytes left there.
          if (!read_table(data, length, &pos, table)) {
            unusual = true;
            break;
          }
          if (id < k_max_components) defined[id] = true;
        }
        break;
      }
      case 0xffda: {  // start of scan
        const size_t selection = 1 + size_t(length > 0 ? data[0] : 0) * 2;
        if (length == 0 || selection + 2 >= length) return Header::unusual;
        frame->m_predictor = data[selection];
        frame->m_bits -= data[selection + 2] & 15;  // the point transform
        break;
      }
      default:
        break;
    }
    if (tag == 0xffda) break;
  }
  // LibRaw's own checks (its precision is an int: one below zero passes them).
  if (frame->m_bits > 16 || frame->m_bits == 0 || frame->m_high < 1 || frame->m_wide < 1 ||
      frame->m_components < 1 || frame->m_components > 6 || !table_zero)
    return Header::undecodable;
  if (unusual || frame->m_bits < 1 || frame->m_components > k_max_components ||
      frame->m_predictor != 1 || !defined[0])
    return Header::unusual;
  // A component without a table of its own uses the one before it.
  HuffTable* table = nullptr;
  for (int c = 0; c < frame->m_components; ++c) {
    if (defined[c]) table = &(*tables)[c];
    // Lengths above 16 take a path of LibRaw's getbits this decoder does not follow.
    if (table->m_max < 1) return Header::unusual;
    for (uint16_t entry : table->m_entries)
      if ((entry & 0xff) > 16) return Header::unusual;
    if (table->m_fast.empty()) make_fast(table);
    frame->m_tables[c] = table;
  }
  return Header::decodable;
}

#if defined(__GNUC__)
#define EDS_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define EDS_ALWAYS_INLINE inline
#endif

inline uint64_t big_endian_64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
#if defined(__GNUC__)
  return __builtin_bswap64(word);
#else
  uint64_t swapped = 0;
  for (int i = 0; i < 8; ++i) swapped = swapped << 8 | p[i];
  return swapped;
#endif
}

inline bool has_ff(uint64_t word) {
  const uint64_t inverted = ~word;
  return ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
}

// The entropy-coded data, most significant bit first, a stuffed 0xFF 0x00 read as 0xFF.
// A marker or the end of the input stops the data; LibRaw reads zero bits after it and
// reports a data error once it has used one, which padding_used() tells.
class Bits {
 public:
  explicit Bits(Bytes& bytes) : m_bytes(bytes) {}

  // At least 32 bits in the buffer, ahead of the next difference's code and bits.
  EDS_ALWAYS_INLINE void ensure() {
    if (m_count < 32) fill();
  }
  [[nodiscard]] inline unsigned peek(int count) const { return unsigned(m_buffer >> (64 - count)); }
  inline void skip(int count) {
    m_buffer <<= count;
    m_count -= count;
  }
  [[nodiscard]] bool padding_used() const { return uint64_t(std::max(m_count, 0)) < m_padding; }

 private:
  void fill() {
    while (m_count <= 56) {
      if (m_stopped) {
        m_count += 8;
        m_padding += 8;
        continue;
      }
      if (m_bytes.available(8) >= 8) {
        const uint8_t* p = m_bytes.position();
        std::memcpy(&m_probe, p, 8);
        if (!has_ff(m_probe)) {
          // Whole bytes as far as they fit; the part of the next one that lands below
          // them is the same byte that the next fill puts there.
          const int take = (64 - m_count) >> 3;
          m_buffer |= big_endian_64(p) >> m_count;
          m_count += take * 8;
          m_bytes.skip(take);
          continue;
        }
      }
      if (m_bytes.available(1) == 0) {
        m_stopped = true;
        continue;
      }
      const uint8_t byte = *m_bytes.position();
      m_bytes.skip(1);
      if (byte == 0xff) {
        if (m_bytes.available(1) == 0 || *m_bytes.position() != 0) {
          m_stopped = true;
          continue;
        }
        m_bytes.skip(1);
      }
      m_buffer |= uint64_t(byte) << (56 - m_count);
      m_count += 8;
    }
  }

  Bytes& m_bytes;
  uint64_t m_buffer = 0;
  uint64_t m_probe = 0;
  int m_count = 0;
  uint64_t m_padding = 0;
  bool m_stopped = false;
};

// The next difference of the table's component, as LibRaw's ljpeg_diff gives it.
EDS_ALWAYS_INLINE int next_difference(Bits& bits, const HuffTable& table) {
  bits.ensure();
  const uint32_t fast = table.m_fast[bits.peek(k_fast_bits)];
  if (fast & k_resolved) {
    bits.skip(int(fast >> 16) & 0xff);
    return int16_t(fast & 0xffff);
  }
  const uint16_t entry = table.m_entries[bits.peek(table.m_max)];
  bits.skip(entry >> 8);
  const int length = entry & 0xff;
  const int extra = length == 16 ? 0 : length;
  const int value = extra ? int(bits.peek(extra)) : 0;
  bits.skip(extra);
  return difference_of(length, value);
}

// Where the decoded samples go, in stream order: down each slice, row by row, the
// slices from left to right (one slice of the whole width without a slice table).
class SliceWriter {
 public:
  SliceWriter(const LjpegLayout& layout, uint16_t* raw, bool identity_curve)
      : m_layout(layout), m_raw(raw), m_identity(identity_curve) {
    m_count = layout.m_slices[0];
    m_width = layout.m_slices[0] ? layout.m_slices[1] : layout.m_raw_width;
    m_last = layout.m_slices[0] ? layout.m_slices[2] : layout.m_raw_width;
  }

  void write(const uint16_t* samples, size_t count) {
    while (count > 0) {
      const int width = m_slice < m_count ? m_width : m_last;
      const size_t run = std::min(size_t(width - m_col), count);
      uint16_t* to =
          m_raw + size_t(m_row) * m_layout.m_raw_width + size_t(m_slice) * m_width + m_col;
      if (m_identity) {
        std::memcpy(to, samples, run * sizeof *samples);
      } else {
        for (size_t i = 0; i < run; ++i) to[i] = m_layout.m_curve[samples[i]];
      }
      samples += run;
      count -= run;
      m_col += int(run);
      if (m_col == width) {
        m_col = 0;
        if (++m_row == m_layout.m_raw_height) {
          m_row = 0;
          ++m_slice;
        }
      }
    }
  }

 private:
  const LjpegLayout& m_layout;
  uint16_t* m_raw;
  bool m_identity;
  int m_count = 0;
  int m_width = 0;
  int m_last = 0;
  int m_slice = 0;
  int m_row = 0;
  int m_col = 0;
};

// Whether the frame fills the picture exactly once, so that every sample LibRaw's
// loader would set is set here and none outside it.
bool layout_fits(const LjpegLayout& layout, const Frame& frame) {
  if (layout.m_raw_width < 1 || layout.m_raw_height < 1 || !layout.m_curve ||
      layout.m_raw_width == k_shifted_width)
    return false;
  const uint16_t* slices = layout.m_slices;
  if (slices[0] != 0 && (slices[1] == 0 || slices[2] == 0 ||
                         long(slices[0]) * slices[1] + slices[2] != layout.m_raw_width))
    return false;
  return int64_t(frame.m_wide) * frame.m_components * frame.m_high ==
         int64_t(layout.m_raw_width) * layout.m_raw_height;
}

template <int Components>
void decode_row(Bits& bits, const Frame& frame, int* first, uint16_t* row, int samples) {
  const int components = Components ? Components : frame.m_components;
  // The first column is predicted from the first column of the row above.
  for (int c = 0; c < components; ++c) {
    const int difference = next_difference(bits, *frame.m_tables[c]);
    const int predicted = first[c];
    first[c] = int(unsigned(first[c]) + unsigned(difference));
    row[c] = uint16_t(predicted + difference);
  }
  // The rest from the sample to its left.
  for (int i = components; i < samples; i += components) {
    for (int c = 0; c < components; ++c)
      row[i + c] = uint16_t(row[i + c - components] + next_difference(bits, *frame.m_tables[c]));
  }
}

}  // namespace

LjpegResult decode_lossless_jpeg(LjpegInput& input, const LjpegLayout& layout, uint16_t* raw) {
  Bytes bytes(input);
  std::array<HuffTable, k_max_components> tables;
  Frame frame;
  const Header header = read_header(bytes, &tables, &frame);
  if (header == Header::undecodable) return LjpegResult::undecodable;
  if (header == Header::unusual || !layout_fits(layout, frame)) return LjpegResult::unusual;

  bool identity = true;
  for (unsigned i = 0; i <= 0xffff && identity; ++i) identity = layout.m_curve[i] == i;

  const int samples = frame.m_wide * frame.m_components;
  std::vector<uint16_t> row(samples);
  std::array<int, k_max_components> first;
  first.fill(1 << (frame.m_bits - 1));
  Bits bits(bytes);
  SliceWriter writer(layout, raw, identity);
  unsigned beyond = 0;
  for (int jrow = 0; jrow < frame.m_high; ++jrow) {
    switch (frame.m_components) {
      case 2:
        decode_row<2>(bits, frame, first.data(), row.data(), samples);
        break;
      case 4:
        decode_row<4>(bits, frame, first.data(), row.data(), samples);
        break;
      default:
        decode_row<0>(bits, frame, first.data(), row.data(), samples);
        break;
    }
    unsigned all = 0;
    for (uint16_t sample : row) all |= sample;
    beyond |= all >> frame.m_bits;
    writer.write(row.data(), row.size());
  }
  return beyond != 0 || bits.padding_used() ? LjpegResult::damaged : LjpegResult::decoded;
}

}  // namespace edsdk
