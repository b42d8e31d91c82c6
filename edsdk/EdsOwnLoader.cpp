#include "EdsOwnLoader.h"

#include <cstdio>

#include "EdsLosslessJpeg.h"
#include "EdsSliceTables.h"

namespace edsdk {
namespace {

class DatastreamInput : public LjpegInput {
 public:
  explicit DatastreamInput(LibRaw_abstract_datastream& stream) : m_stream(stream) {}
  size_t read(uint8_t* to, size_t size) override {
    const int got = m_stream.read(to, 1, size);
    return got > 0 ? size_t(got) : 0;
  }

 private:
  LibRaw_abstract_datastream& m_stream;
};

}  // namespace

int OwnLoadingRaw::unpack_with_own_loader(int threads) {
  m_threads = threads;
  m_own_decoded = false;
  m_found_nothing = false;
  if (!has_libraw_loader() || libraw_loader(*this) != LibRawLoader::lossless_jpeg)
    return unpack();
  return unpack_through_hook();
}

void OwnLoadingRaw::load_raw_hook() {
  LibRaw_abstract_datastream* input = raw_input();
  const libraw_image_sizes_t& sizes = imgdata.sizes;
  const unsigned short* slices = cr2_slice();
  // A slice table LibRaw's loader would divide by zero with, or set samples by beyond
  // the picture, ends the decode as damaged data before either loader starts. Whether
  // it would depends on the frame's size, read here as LibRaw's loader will read it
  // (the frame of a DNG, whose header LibRaw reads a little otherwise, counts as one of
  // any size).
  if (input && slices[0] != 0) {
    const INT64 start = input->tell();
    DatastreamInput stream(*input);
    const int64_t samples =
        imgdata.idata.dng_version == 0 ? ljpeg_frame_samples(stream) : k_unknown_frame;
    input->seek(start, SEEK_SET);
    if (slices_fault({slices[0], slices[1], slices[2]}, sizes.raw_width,
                     sizes.raw_height, samples))
      fail_as_corrupt();
  }
  // LibRaw's loader reads the frame's rows in another order for these, and DNG's
  // -32768 rule differs; neither is a CR2 this decoder is for.
  if (input && imgdata.rawdata.raw_image && !(loader_flags() & 1) &&
      imgdata.idata.dng_version == 0) {
    const INT64 start = input->tell();
    LjpegLayout layout;
    layout.m_raw_width = sizes.raw_width;
    layout.m_raw_height = sizes.raw_height;
    for (int i = 0; i < 3; ++i) layout.m_slices[i] = slices[i];
    layout.m_curve = imgdata.color.curve;
    layout.m_threads = m_threads;
    DatastreamInput stream(*input);
    const LjpegResult result = decode_lossless_jpeg(stream, layout, imgdata.rawdata.raw_image);
    if (result == LjpegResult::decoded) {
      m_own_decoded = true;
      return;
    }
    // LibRaw's loader would return without a word and leave the picture as malloc
    // left it, to be developed into a TIFF of whatever memory held: a damaged file.
    if (result == LjpegResult::undecodable) {
      m_found_nothing = true;
      fail_as_corrupt();
    }
    // Refused or damaged: LibRaw's loader reads it again from the start and answers
    // as it always has (a damaged stream with its data-error report).
    input->seek(start, SEEK_SET);
  }
  run_libraw_loader();
}

}  // namespace edsdk
