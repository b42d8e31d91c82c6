#pragma once
// The lossless JPEG of a CR2 (one frame, one sequential Huffman scan, predictor 1, no
// restart markers), decoded into the raw picture exactly as LibRaw's own loader fills
// it. Anything outside that shape, and any stream LibRaw would report as damaged, is
// refused rather than guessed at, so that LibRaw's loader can take the file instead
// and answer as it always has.

#include <cstddef>
#include <cstdint>

namespace edsdk {

/// Where the stream's bytes come from, in order.
class LjpegInput {
 public:
  virtual ~LjpegInput() = default;
  /// Up to size bytes into to; fewer only at the end of the input, 0 after it.
  virtual size_t read(uint8_t* to, size_t size) = 0;
};

/// Where the decoded samples go: a raw picture of raw_width by raw_height samples, the
/// CR2's slice table (tag 0xC640: slices of the first width, that width, the last
/// width; all 0 for none) that orders them, the linearisation curve of 0x10000
/// entries that every sample passes through, and the threads the decode may use.
struct LjpegLayout {
  int m_raw_width = 0;
  int m_raw_height = 0;
  uint16_t m_slices[3] = {0, 0, 0};
  const uint16_t* m_curve = nullptr;
  int m_threads = 1;  // the decode may use up to this many
};

enum class LjpegResult {
  decoded,      // every sample of the picture written
  unusual,      // a stream or layout of another shape: not decoded here
  damaged,      // LibRaw would find a data error: values beyond the precision, data short
  undecodable,  // no frame LibRaw can read, or no Huffman table: its loader would leave
                // the picture unwritten and say nothing
};

/// Decodes the stream that input starts with into raw (raw_width * raw_height
/// samples). Samples are written only for decoded and damaged; raw is otherwise
/// untouched. May throw std::bad_alloc.
[[nodiscard]] LjpegResult decode_lossless_jpeg(LjpegInput& input, const LjpegLayout& layout,
                                               uint16_t* raw);

/// How many samples LibRaw's loader places from the stream that input starts with (the
/// frame's width times its components times its height): 0 when LibRaw's ljpeg_start
/// gives up on the header, so that the loader places none; -1 when the header is one
/// whose frame this reading cannot tell LibRaw's way. Reads up to a megabyte.
[[nodiscard]] int64_t ljpeg_frame_samples(LjpegInput& input);

}  // namespace edsdk
