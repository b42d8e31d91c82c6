#include "EdsLosslessJpeg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "EdsThreadPool.h"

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
  // Whether the size above is the one LibRaw's ljpeg_start reads.
  bool m_as_libraw = false;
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
  frame->m_as_libraw = false;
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
  frame->m_as_libraw = true;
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

// The scan's entropy-coded bits with the stuffing taken out (0xFF 0x00 is 0xFF), up
// to the marker or the end of the input that stops them, then zero bytes: LibRaw reads
// zero bits past the end, and reports a data error once it has used one.
struct Scan {
  std::vector<uint8_t> m_bytes;
  uint64_t m_bits = 0;  // of data, before the zeros
};

// Enough zeros that the symbols read after the end of the data (up to four, of 31 bits
// at most, before the decode looks) stay inside the buffer.
constexpr size_t k_scan_padding = 64;

void read_scan(Bytes& bytes, Scan* scan) {
  std::vector<uint8_t>& out = scan->m_bytes;
  out.reserve(k_chunk);
  for (;;) {
    const size_t have = bytes.available(1);
    if (have == 0) break;
    const uint8_t* p = bytes.position();
    const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(p, 0xff, have));
    const size_t run = ff ? size_t(ff - p) : have;
    out.insert(out.end(), p, p + run);
    bytes.skip(run);
    if (!ff) continue;
    bytes.skip(1);
    // LibRaw stops at a marker, and at a last byte of 0xFF.
    if (bytes.available(1) == 0 || *bytes.position() != 0) break;
    bytes.skip(1);
    out.push_back(0xff);
  }
  scan->m_bits = uint64_t(out.size()) * 8;
  out.resize(out.size() + k_scan_padding, 0);
}

// The scan's bits from a given bit on, most significant first, at least 57 of them in
// a 64-bit buffer ahead of each symbol. The refill puts whole bytes in as far as they
// fit; the part of the next byte that lands below them is the same byte that the next
// refill puts there.
class ScanBits {
 public:
  ScanBits(const Scan& scan, uint64_t pos)
      : m_data(scan.m_bytes.data()), m_next(size_t(pos >> 3)), m_skip(int(pos & 7)) {
    refill();
    m_buffer <<= m_skip;
    m_count -= m_skip;
  }

  // The bit the next symbol starts at.
  [[nodiscard]] uint64_t position() const { return uint64_t(m_next) * 8 - uint64_t(m_count); }

  EDS_ALWAYS_INLINE void ensure() {
    if (m_count < 32) refill();
  }
  [[nodiscard]] EDS_ALWAYS_INLINE uint64_t word() const { return m_buffer; }
  EDS_ALWAYS_INLINE void skip(int bits) {
    m_buffer <<= bits;
    m_count -= bits;
  }

 private:
  EDS_ALWAYS_INLINE void refill() {
    m_buffer |= big_endian_64(m_data + m_next) >> m_count;
    m_next += size_t((63 - m_count) >> 3);
    m_count |= 56;
  }

  const uint8_t* m_data;
  size_t m_next;
  int m_skip;
  uint64_t m_buffer = 0;
  int m_count = 0;
};

// One difference of the scan: how many bits it takes and its value, as LibRaw's
// ljpeg_diff reads it. An unassigned code takes no bit and gives 0, as LibRaw's table
// has it.
struct Symbol {
  int m_bits;
  int m_difference;
};

EDS_ALWAYS_INLINE Symbol next_symbol(ScanBits& bits, const HuffTable& table) {
  bits.ensure();
  const uint64_t word = bits.word();
  const uint32_t fast = table.m_fast[word >> (64 - k_fast_bits)];
  if (fast & k_resolved) {
    const int taken = int(fast >> 16) & 0xff;
    bits.skip(taken);
    return {taken, int16_t(fast & 0xffff)};
  }
  const uint16_t entry = table.m_entries[word >> (64 - table.m_max)];
  const int code = entry >> 8;
  const int length = entry & 0xff;
  const int extra = length == 16 ? 0 : length;
  const int value = extra ? int((word << code) >> (64 - extra)) : 0;
  bits.skip(code + extra);
  return {code + extra, difference_of(length, value)};
}

// Where the decoded samples go, in stream order: down each slice, row by row, the
// slices from left to right (one slice of the whole width without a slice table).
class SliceWriter {
 public:
  // From the sample of stream index first on.
  SliceWriter(const LjpegLayout& layout, uint16_t* raw, bool identity_curve, size_t first = 0)
      : m_layout(layout), m_raw(raw), m_identity(identity_curve) {
    m_count = layout.m_slices[0];
    m_width = layout.m_slices[0] ? layout.m_slices[1] : layout.m_raw_width;
    m_last = layout.m_slices[0] ? layout.m_slices[2] : layout.m_raw_width;
    const size_t slice_samples = size_t(m_width) * layout.m_raw_height;
    m_slice = int(std::min<size_t>(first / slice_samples, size_t(m_count)));
    const size_t within = first - size_t(m_slice) * slice_samples;
    const int width = m_slice < m_count ? m_width : m_last;
    m_row = int(within / width);
    m_col = int(within % width);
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
  // Slices that make up the width, the last of them possibly of no width: a frame of
  // the picture's size then never reaches it.
  const uint16_t* slices = layout.m_slices;
  if (slices[0] != 0 &&
      (slices[1] == 0 || long(slices[0]) * slices[1] + slices[2] != layout.m_raw_width))
    return false;
  return int64_t(frame.m_wide) * frame.m_components * frame.m_high ==
         int64_t(layout.m_raw_width) * layout.m_raw_height;
}

// The sequential decode, LibRaw's order of reading: each row's first column predicted
// from the first column of the row above, the rest from the sample to its left.
template <int Components>
void decode_row(ScanBits& bits, uint64_t end, const Frame& frame, int* first, uint16_t* row,
                int samples) {
  const int components = Components ? Components : frame.m_components;
  for (int c = 0; c < components; ++c) {
    const int difference = next_symbol(bits, *frame.m_tables[c]).m_difference;
    const int predicted = first[c];
    first[c] = int(unsigned(first[c]) + unsigned(difference));
    row[c] = uint16_t(predicted + difference);
  }
  for (int i = components; i < samples; i += components) {
    for (int c = 0; c < components; ++c)
      row[i + c] =
          uint16_t(row[i + c - components] + next_symbol(bits, *frame.m_tables[c]).m_difference);
    // Past the end the symbols read zeros: the result is a data error already, and the
    // zeros of the padding must not run out.
    if (bits.position() > end) return;
  }
}

LjpegResult decode_sequentially(const Scan& scan, const Frame& frame, const LjpegLayout& layout,
                                bool identity, uint16_t* raw) {
  const int samples = frame.m_wide * frame.m_components;
  std::vector<uint16_t> row(samples);
  std::array<int, k_max_components> first;
  first.fill(1 << (frame.m_bits - 1));
  SliceWriter writer(layout, raw, identity);
  unsigned beyond = 0;
  ScanBits bits(scan, 0);
  for (int jrow = 0; jrow < frame.m_high && bits.position() <= scan.m_bits; ++jrow) {
    switch (frame.m_components) {
      case 2:
        decode_row<2>(bits, scan.m_bits, frame, first.data(), row.data(), samples);
        break;
      case 4:
        decode_row<4>(bits, scan.m_bits, frame, first.data(), row.data(), samples);
        break;
      default:
        decode_row<0>(bits, scan.m_bits, frame, first.data(), row.data(), samples);
        break;
    }
    unsigned all = 0;
    for (uint16_t sample : row) all |= sample;
    beyond |= all >> frame.m_bits;
    writer.write(row.data(), row.size());
  }
  return beyond != 0 || bits.position() > scan.m_bits ? LjpegResult::damaged : LjpegResult::decoded;
}

// The parallel decode. A Huffman code is read the same way wherever it starts, so a
// parse begun at an arbitrary bit soon meets the true parse at a code boundary and
// follows it from there. The scan is cut into pieces of bits; each is parsed from its
// first bit, then the parse of each piece is carried on into the next until it reaches
// a symbol start the next piece's own parse has: from that symbol on the next piece's
// differences are the true ones. Anything that does not come out that way (no meeting
// within the first symbols, a code of no bits in the true parse, too few symbols, the
// padding reached) leaves the decode to the sequential reading.
constexpr size_t k_sync_window = 1024;
constexpr size_t k_min_piece_samples = 4096;
constexpr size_t k_max_stuck = 64;

struct Piece {
  uint64_t m_from = 0;
  uint64_t m_to = 0;
  // The differences parsed, in a share of one block for all pieces: memory the threads
  // would take from arenas of their own would stay with them after the decode.
  int16_t* m_differences = nullptr;
  size_t m_capacity = 0;
  size_t m_count = 0;
  bool m_full = false;
  std::vector<uint64_t> m_starts;  // of the first k_sync_window symbols
  // Symbols of a code of no bits, after which the parse went on one bit further: only
  // a parse that has not met the true one yet may hold one.
  std::vector<size_t> m_stuck;
  bool m_too_stuck = false;
  uint64_t m_next = 0;  // where the parse stopped: the start of the next symbol
  // The true parse carried on from m_next to the next piece's meeting point.
  std::vector<int16_t> m_onward;
  bool m_met = false;    // the previous piece's parse met this one's
  size_t m_meeting = 0;  // at this symbol
};

void parse_piece(const Scan& scan, const HuffTable& table, Piece* piece) {
  ScanBits bits(scan, piece->m_from);
  for (uint64_t pos = piece->m_from; pos < piece->m_to; pos = bits.position()) {
    if (piece->m_starts.size() < k_sync_window) piece->m_starts.push_back(pos);
    const Symbol symbol = next_symbol(bits, table);
    if (symbol.m_bits == 0) {
      if (piece->m_stuck.size() == k_max_stuck) {
        piece->m_too_stuck = true;
        return;
      }
      piece->m_stuck.push_back(piece->m_count);
      bits = ScanBits(scan, pos + 1);
    }
    if (piece->m_count == piece->m_capacity) {
      piece->m_full = true;
      return;
    }
    piece->m_differences[piece->m_count++] = int16_t(symbol.m_difference);
  }
  piece->m_next = bits.position();
}

// Carries piece's parse on into next until it meets next's own.
void join_pieces(const Scan& scan, const HuffTable& table, Piece* piece, Piece* next) {
  const std::vector<uint64_t>& starts = next->m_starts;
  ScanBits bits(scan, piece->m_next);
  size_t j = 0;
  while (piece->m_onward.size() <= k_sync_window) {
    const uint64_t pos = bits.position();
    while (j < starts.size() && starts[j] < pos) ++j;
    if (j == starts.size()) return;
    if (starts[j] == pos) {
      next->m_met = true;
      next->m_meeting = j;
      return;
    }
    const Symbol symbol = next_symbol(bits, table);
    if (symbol.m_bits == 0) return;
    piece->m_onward.push_back(int16_t(symbol.m_difference));
  }
}

// Where the true differences lie: runs of them in stream order.
struct Run {
  size_t m_first;  // stream index of its first difference
  const int16_t* m_differences;
  size_t m_count;
};

// false: the sequential reading decides.
bool decode_in_parallel(const Scan& scan, const Frame& frame, const LjpegLayout& layout,
                        bool identity, int pieces_wanted, uint16_t* raw, LjpegResult* result) {
  const size_t samples = size_t(frame.m_wide) * frame.m_components * frame.m_high;
  const int pieces_count =
      int(std::min<size_t>(size_t(pieces_wanted), samples / k_min_piece_samples));
  if (pieces_count < 2 || scan.m_bits == 0) return false;
  // One parse serves every component only if they share their code.
  const HuffTable& table = *frame.m_tables[0];
  for (int c = 1; c < frame.m_components; ++c) {
    const HuffTable& other = *frame.m_tables[c];
    if (other.m_max != table.m_max || other.m_entries != table.m_entries) return false;
  }

  // Room for a symbol of two bits on average (a camera's take seven): untouched room
  // costs no memory, and a piece that needs more leaves the decode to the sequential one.
  std::vector<Piece> pieces(pieces_count);
  size_t room = 0;
  for (int k = 0; k < pieces_count; ++k) {
    pieces[k].m_from = scan.m_bits * k / pieces_count;
    pieces[k].m_to = scan.m_bits * (k + 1) / pieces_count;
    pieces[k].m_capacity = size_t((pieces[k].m_to - pieces[k].m_from) / 2) + k_sync_window;
    room += pieces[k].m_capacity;
  }
  std::unique_ptr<int16_t[]> differences(new int16_t[room]);
  size_t at = 0;
  for (Piece& piece : pieces) {
    piece.m_differences = differences.get() + at;
    at += piece.m_capacity;
  }
  ThreadPool pool(pieces_count);
  pool.run(pieces_count, [&](int k, int) { parse_piece(scan, table, &pieces[k]); });
  for (const Piece& piece : pieces)
    if (piece.m_too_stuck || piece.m_full) return false;
  pool.run(pieces_count - 1,
           [&](int k, int) { join_pieces(scan, table, &pieces[k], &pieces[k + 1]); });

  // The true differences, piece by piece, up to the frame's count.
  std::vector<Run> runs;
  size_t total = 0;
  for (int k = 0; k < pieces_count && total < samples; ++k) {
    const Piece& piece = pieces[k];
    if (k > 0 && !piece.m_met) return false;
    const size_t first = k > 0 ? piece.m_meeting : 0;
    const size_t own = std::min(piece.m_count - first, samples - total);
    for (size_t stuck : piece.m_stuck)
      if (stuck >= first && stuck < first + own) return false;
    runs.push_back({total, piece.m_differences + first, own});
    total += own;
    const size_t onward = std::min(piece.m_onward.size(), samples - total);
    if (onward > 0) runs.push_back({total, piece.m_onward.data(), onward});
    total += onward;
  }
  // Symbols beyond the data, or a last one that reads into the padding, are the
  // sequential reading's to report.
  if (total < samples) return false;
  if (pieces.back().m_next > scan.m_bits && runs.back().m_differences + runs.back().m_count ==
                                                pieces.back().m_differences + pieces.back().m_count)
    return false;

  // The first column of every row, down the rows.
  const int components = frame.m_components;
  const size_t row_samples = size_t(frame.m_wide) * components;
  std::vector<uint16_t> firsts(size_t(frame.m_high) * components);
  std::array<int, k_max_components> first;
  first.fill(1 << (frame.m_bits - 1));
  size_t at_run = 0;
  for (int jrow = 0; jrow < frame.m_high; ++jrow) {
    for (int c = 0; c < components; ++c) {
      const size_t index = size_t(jrow) * row_samples + c;
      while (runs[at_run].m_first + runs[at_run].m_count <= index) ++at_run;
      const int difference = runs[at_run].m_differences[index - runs[at_run].m_first];
      const int predicted = first[c];
      first[c] = int(unsigned(first[c]) + unsigned(difference));
      firsts[size_t(jrow) * components + c] = uint16_t(predicted + difference);
    }
  }

  // Then the rows, in bands, each into its place.
  std::vector<unsigned> beyond(pieces_count, 0);
  pool.run(pieces_count, [&](int band, int) {
    const int from = int(int64_t(frame.m_high) * band / pieces_count);
    const int to = int(int64_t(frame.m_high) * (band + 1) / pieces_count);
    std::vector<uint16_t> row(row_samples);
    SliceWriter writer(layout, raw, identity, size_t(from) * row_samples);
    size_t run = 0;
    unsigned all = 0;
    for (int jrow = from; jrow < to; ++jrow) {
      const size_t start = size_t(jrow) * row_samples;
      while (runs[run].m_first + runs[run].m_count <= start) ++run;
      for (int c = 0; c < components; ++c) row[c] = firsts[size_t(jrow) * components + c];
      size_t r = run;
      for (size_t i = components; i < row_samples; ++i) {
        const size_t index = start + i;
        while (runs[r].m_first + runs[r].m_count <= index) ++r;
        row[i] = uint16_t(row[i - components] + runs[r].m_differences[index - runs[r].m_first]);
      }
      for (uint16_t sample : row) all |= sample;
      writer.write(row.data(), row.size());
    }
    beyond[band] = all >> frame.m_bits;
  });
  unsigned any = 0;
  for (unsigned b : beyond) any |= b;
  *result = any != 0 ? LjpegResult::damaged : LjpegResult::decoded;
  return true;
}

}  // namespace

int64_t ljpeg_frame_samples(LjpegInput& input) {
  Bytes bytes(input);
  std::array<HuffTable, k_max_components> tables;
  Frame frame;
  const Header header = read_header(bytes, &tables, &frame);
  if (header == Header::undecodable) return 0;
  if (!frame.m_as_libraw) return -1;
  return int64_t(frame.m_wide) * frame.m_components * frame.m_high;
}

LjpegResult decode_lossless_jpeg(LjpegInput& input, const LjpegLayout& layout, uint16_t* raw) {
  Bytes bytes(input);
  std::array<HuffTable, k_max_components> tables;
  Frame frame;
  const Header header = read_header(bytes, &tables, &frame);
  if (header == Header::undecodable) return LjpegResult::undecodable;
  if (header == Header::unusual || !layout_fits(layout, frame)) return LjpegResult::unusual;

  bool identity = true;
  for (unsigned i = 0; i <= 0xffff && identity; ++i) identity = layout.m_curve[i] == i;
  Scan scan;
  read_scan(bytes, &scan);
  LjpegResult result = LjpegResult::decoded;
  if (layout.m_threads > 1 &&
      decode_in_parallel(scan, frame, layout, identity, layout.m_threads, raw, &result))
    return result;
  return decode_sequentially(scan, frame, layout, identity, raw);
}

}  // namespace edsdk
