// The CR2 decoder that replaces LibRaw's lossless-JPEG loader, on mutated raw files,
// against LibRaw itself: the same file unpacked by LibRaw and by our subclass with its
// own loader must give the same answer and the same data-error verdict, and wherever
// our decoder produced the samples, the very samples LibRaw's loader produced. The one
// difference allowed: a stream LibRaw's loader leaves undecoded (its unpack succeeds
// with a picture of nothing) fails with us. Our decoder runs with the sanitizers;
// LibRaw (the system's) does not.
//
// Input: the raw file's bytes (a CR2; anything LibRaw opens is tried).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "EdsOwnLoader.h"
#include "ZFuzzSupport.h"

namespace {

// Enough for the seeds and their mutations, far below the memory limit.
constexpr unsigned long long k_max_pixels = 1ull << 22;

template <typename Callback>
struct ErrorCounter;
template <typename Offset>
struct ErrorCounter<void (*)(void*, const char*, Offset)> {
  static void count(void* counter, const char*, Offset) { ++*static_cast<int*>(counter); }
};

struct Result {
  bool m_opened = false;
  int m_code = 0;
  int m_errors = 0;
  bool m_own = false;
  bool m_nothing = false;
  std::vector<uint16_t> m_samples;
};

// LibRaw divides by the slice widths and the raw height before it looks at them (the
// stand-in refuses such files before unpacking), and allocates what the header claims.
bool unpackable(LibRaw& raw) {
  const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
  const unsigned short* slice = raw.get_internal_data_pointer()->unpacker_data.cr2_slice;
  if (slice[0] && (!slice[1] || !slice[2] || !sizes.raw_height)) return false;
  return static_cast<unsigned long long>(sizes.raw_width) * sizes.raw_height <= k_max_pixels;
}

Result unpack(const uint8_t* data, size_t size, bool own) {
  Result result;
  std::unique_ptr<edsdk::OwnLoadingRaw> raw(new edsdk::OwnLoadingRaw);
  raw->set_dataerror_handler(&ErrorCounter<data_callback>::count, &result.m_errors);
  if (raw->open_buffer(const_cast<uint8_t*>(data), size) != LIBRAW_SUCCESS || !unpackable(*raw))
    return result;
  result.m_opened = true;
  // Three threads: the generated CR2 is just large enough for the parallel decode.
  result.m_code = own ? raw->unpack_with_own_loader(3) : raw->unpack();
  result.m_own = raw->own_loader_decoded();
  result.m_nothing = raw->own_loader_found_nothing();
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  if (result.m_own && result.m_code == LIBRAW_SUCCESS && raw->imgdata.rawdata.raw_image)
    result.m_samples.assign(
        raw->imgdata.rawdata.raw_image,
        raw->imgdata.rawdata.raw_image + size_t(sizes.raw_width) * sizes.raw_height);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Result own = unpack(data, size, true);
  if (!own.m_opened) return 0;
  const Result libraw = unpack(data, size, false);
  ZFUZZ_CHECK(libraw.m_opened, "LibRaw opened the file once only");
  if (own.m_nothing) {
    ZFUZZ_CHECK(own.m_code != LIBRAW_SUCCESS, "a stream of nothing unpacked");
    return 0;
  }
  ZFUZZ_CHECK(own.m_code == libraw.m_code, "own " << own.m_code << ", LibRaw " << libraw.m_code);
  ZFUZZ_CHECK((own.m_errors > 0) == (libraw.m_errors > 0),
              "data errors: own " << own.m_errors << ", LibRaw " << libraw.m_errors);
  if (own.m_own) {
    // LibRaw's samples of the same unpack, taken again with its own loader.
    std::unique_ptr<LibRaw> raw(new LibRaw);
    int errors = 0;
    raw->set_dataerror_handler(&ErrorCounter<data_callback>::count, &errors);
    ZFUZZ_CHECK(raw->open_buffer(const_cast<uint8_t*>(data), size) == LIBRAW_SUCCESS, "reopened");
    ZFUZZ_CHECK(raw->unpack() == LIBRAW_SUCCESS && errors == 0,
                "our decoder took a stream LibRaw's loader reports as damaged");
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    ZFUZZ_CHECK(own.m_samples.size() == size_t(sizes.raw_width) * sizes.raw_height, "picture size");
    ZFUZZ_CHECK(std::memcmp(own.m_samples.data(), raw->imgdata.rawdata.raw_image,
                            own.m_samples.size() * sizeof(uint16_t)) == 0,
                "samples differ from LibRaw's");
  }
  return 0;
}
