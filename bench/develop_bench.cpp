// The develop helper's two stages on the real photo, each beside LibRaw's own in the
// same run: the raw decode (our lossless-JPEG decoder in LibRaw's unpack, against
// LibRaw's loader) and the develop from the unpacked raw to the 16-bit picture through
// the writer's curve and the camera's orientation (ours, against dcraw_process with
// dcraw_make_mem_image, the same steps LibRaw's TIFF writer takes). Both sides use
// OMP_NUM_THREADS threads (every core without it), as in the helper. Before anything is
// timed the program checks that both sides give the same samples.

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "EdsOwnDevelop.h"
#include "EdsOwnLoader.h"
#include "ZTestPhoto.h"

namespace {

const std::vector<unsigned char>& photo() {
  static const std::vector<unsigned char> bytes = [] {
    std::ifstream in(ztest::k_photo, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// LibRaw as the stand-in sets it up (dcraw_emu -T -6 -w), the photo opened.
std::unique_ptr<edsdk::OwnLoadingRaw> opened() {
  std::unique_ptr<edsdk::OwnLoadingRaw> raw(new edsdk::OwnLoadingRaw);
  raw->imgdata.params.output_tiff = 1;
  raw->imgdata.params.output_bps = 16;
  raw->imgdata.params.use_camera_wb = 1;
  if (photo().empty() || raw->open_buffer(const_cast<unsigned char*>(photo().data()),
                                          photo().size()) != LIBRAW_SUCCESS)
    return nullptr;
  return raw;
}

std::unique_ptr<edsdk::OwnLoadingRaw> unpacked() {
  std::unique_ptr<edsdk::OwnLoadingRaw> raw = opened();
  if (raw && raw->unpack() != LIBRAW_SUCCESS) raw.reset();
  return raw;
}

// Empty when both sides agree, else what differs.
std::string mismatch() {
  std::unique_ptr<edsdk::OwnLoadingRaw> libraw = unpacked();
  std::unique_ptr<edsdk::OwnLoadingRaw> own = opened();
  if (!libraw || !own ||
      own->unpack_with_own_loader(edsdk::own_develop_threads()) != LIBRAW_SUCCESS)
    return std::string("cannot unpack ") + ztest::k_photo + ": " + ztest::k_setup_hint;
  if (!own->own_loader_decoded()) return "our decoder did not take the photo";
  const libraw_image_sizes_t& sizes = libraw->imgdata.sizes;
  if (std::memcmp(libraw->imgdata.rawdata.raw_image, own->imgdata.rawdata.raw_image,
                  size_t(sizes.raw_width) * sizes.raw_height * 2) != 0)
    return "the decoded raw samples differ from LibRaw's";
  edsdk::OwnPicture picture;
  if (edsdk::own_develop(*own, edsdk::own_develop_threads(), &picture) !=
      edsdk::OwnDevelopCover::covered)
    return "our develop does not cover the photo";
  if (libraw->dcraw_process() != LIBRAW_SUCCESS) return "dcraw_process failed";
  int code = 0;
  libraw_processed_image_t* image = libraw->dcraw_make_mem_image(&code);
  if (!image) return "dcraw_make_mem_image failed";
  const bool same = image->width == picture.m_width && image->height == picture.m_height &&
                    image->colors == 3 && image->bits == 16 &&
                    std::memcmp(image->data, picture.m_samples.get(),
                                size_t(picture.m_width) * picture.m_height * 6) == 0;
  LibRaw::dcraw_clear_mem(image);
  return same ? std::string() : "the developed samples differ from LibRaw's";
}

bool checked(benchmark::State& state) {
  static const std::string problem = mismatch();
  if (!problem.empty()) state.SkipWithError(problem.c_str());
  return problem.empty();
}

// The unpack of a freshly opened photo; the open and the clean-up are not timed.
template <typename Unpack>
void time_unpack(benchmark::State& state, Unpack unpack) {
  if (!checked(state)) return;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<edsdk::OwnLoadingRaw> raw = opened();
    state.ResumeTiming();
    benchmark::DoNotOptimize(unpack(*raw));
    state.PauseTiming();
    raw.reset();
    state.ResumeTiming();
  }
}

void BM_LibRawUnpack(benchmark::State& state) {
  time_unpack(state, [](edsdk::OwnLoadingRaw& raw) { return raw.unpack(); });
}

void BM_OwnUnpack(benchmark::State& state) {
  const int threads = edsdk::own_develop_threads();
  time_unpack(state, [threads](edsdk::OwnLoadingRaw& raw) {
    return raw.unpack_with_own_loader(threads);
  });
}

void BM_LibRawDevelop(benchmark::State& state) {
  if (!checked(state)) return;
  std::unique_ptr<edsdk::OwnLoadingRaw> raw = unpacked();
  for (auto _ : state) {
    int code = raw->dcraw_process();
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&code);
    benchmark::DoNotOptimize(image);
    LibRaw::dcraw_clear_mem(image);
  }
}

void BM_OwnDevelop(benchmark::State& state) {
  if (!checked(state)) return;
  std::unique_ptr<edsdk::OwnLoadingRaw> raw = unpacked();
  const int threads = edsdk::own_develop_threads();
  for (auto _ : state) {
    edsdk::OwnPicture picture;
    benchmark::DoNotOptimize(edsdk::own_develop(*raw, threads, &picture));
  }
}

}  // namespace

BENCHMARK(BM_LibRawUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OwnUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibRawDevelop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OwnDevelop)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
