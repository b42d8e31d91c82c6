#include "EdsOwnLoader.h"

#include <cstdio>
#include <cstring>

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
  libraw_decoder_info_t info;
  const bool lossless_jpeg = load_raw && get_decoder_info(&info) == LIBRAW_SUCCESS &&
                             info.decoder_name &&
                             std::strcmp(info.decoder_name, "lossless_jpeg_load_raw()") == 0;
  if (!lossless_jpeg) return unpack();
  m_libraw_loader = load_raw;
  const Loader own = static_cast<Loader>(&OwnLoadingRaw::own_load_raw);
  load_raw = own;
  const int code = unpack();
  // The loader puts LibRaw's back as it starts, for LibRaw's own checks of its loader
  // (the masked areas, the decoder's name); unpack may fail before it gets there. A
  // failed unpack that cleared the loader keeps it cleared.
  if (load_raw == own) load_raw = m_libraw_loader;
  return code;
}

void OwnLoadingRaw::own_load_raw() {
  load_raw = m_libraw_loader;
  const libraw_internal_data_t& internal = libraw_internal_data;
  LibRaw_abstract_datastream* input = internal.internal_data.input;
  const libraw_image_sizes_t& sizes = imgdata.sizes;
  const unsigned short* cr2_slice = internal.unpacker_data.cr2_slice;
  // A slice table LibRaw's loader would divide by zero with, or set samples by beyond
  // the picture, ends the decode as damaged data before either loader starts. Whether
  // it would depends on the frame's size, read here as LibRaw's loader will read it
  // (the frame of a DNG, whose header LibRaw reads a little otherwise, counts as one of
  // any size).
  if (input && cr2_slice[0] != 0) {
    const INT64 start = input->tell();
    DatastreamInput stream(*input);
    const int64_t samples =
        imgdata.idata.dng_version == 0 ? ljpeg_frame_samples(stream) : k_unknown_frame;
    input->seek(start, SEEK_SET);
    if (slices_fault({cr2_slice[0], cr2_slice[1], cr2_slice[2]}, sizes.raw_width,
                     sizes.raw_height, samples))
      throw LIBRAW_EXCEPTION_IO_CORRUPT;
  }
  // LibRaw's loader reads the frame's rows in another order for these, and DNG's
  // -32768 rule differs; neither is a CR2 this decoder is for.
  if (input && imgdata.rawdata.raw_image && !(internal.unpacker_data.load_flags & 1) &&
      imgdata.idata.dng_version == 0) {
    const INT64 start = input->tell();
    LjpegLayout layout;
    layout.m_raw_width = sizes.raw_width;
    layout.m_raw_height = sizes.raw_height;
    for (int i = 0; i < 3; ++i) layout.m_slices[i] = cr2_slice[i];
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
      throw LIBRAW_EXCEPTION_IO_CORRUPT;
    }
    // Refused or damaged: LibRaw's loader reads it again from the start and answers
    // as it always has (a damaged stream with its data-error report).
    input->seek(start, SEEK_SET);
  }
  (this->*m_libraw_loader)();
}

}  // namespace edsdk
