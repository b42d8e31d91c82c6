// The CR2 decoder that stands in for LibRaw's lossless-JPEG loader: LibRaw's samples
// and black levels on the real photo and the generated CR2, and LibRaw's own answers
// (the loader's, as before) for every stream it refuses or finds damaged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "EdsLosslessJpeg.h"
#include "EdsOwnLoader.h"
#include "EdsSliceTables.h"
#include "ZCr2Patch.h"
#include "ZFixtureJpeg.h"
#include "ZRawFixtures.h"
#include "ZTestPhoto.h"
#include "libraw.h"

namespace {

using edsdk::LjpegLayout;
using edsdk::LjpegResult;
using edsdk::OwnLoadingRaw;

std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

// What an unpack leaves behind that the develop reads.
struct Unpacked {
  int m_code = 0;
  int m_data_errors = 0;
  bool m_own = false;
  bool m_nothing = false;
  std::string m_decoder;
  std::vector<uint16_t> m_samples;
  unsigned m_black = 0;
  unsigned m_maximum = 0;
  std::vector<unsigned> m_cblack;
  std::vector<unsigned> m_black_stat;
};

template <typename Callback>
struct ErrorCounter;
template <typename Offset>
struct ErrorCounter<void (*)(void*, const char*, Offset)> {
  static void count(void* counter, const char*, Offset) { ++*static_cast<int*>(counter); }
};

// Opens the bytes with our subclass of LibRaw and unpacks them with the own loader on
// threads threads, or with LibRaw's unpack for libraw_unpack.
constexpr int libraw_unpack = 0;
Unpacked unpack(const std::vector<unsigned char>& bytes, int threads) {
  Unpacked result;
  std::unique_ptr<OwnLoadingRaw> raw(new OwnLoadingRaw);
  raw->set_dataerror_handler(&ErrorCounter<data_callback>::count, &result.m_data_errors);
  result.m_code = raw->open_buffer(const_cast<unsigned char*>(bytes.data()), bytes.size());
  if (result.m_code != LIBRAW_SUCCESS) return result;
  result.m_code = threads ? raw->unpack_with_own_loader(threads) : raw->unpack();
  result.m_own = raw->own_loader_decoded();
  result.m_nothing = raw->own_loader_found_nothing();
  libraw_decoder_info_t info;
  if (raw->get_decoder_info(&info) == LIBRAW_SUCCESS) result.m_decoder = info.decoder_name;
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  if (result.m_code == LIBRAW_SUCCESS && raw->imgdata.rawdata.raw_image)
    result.m_samples.assign(
        raw->imgdata.rawdata.raw_image,
        raw->imgdata.rawdata.raw_image + size_t(sizes.raw_width) * sizes.raw_height);
  const libraw_colordata_t& color = raw->imgdata.color;
  result.m_black = color.black;
  result.m_maximum = color.maximum;
  result.m_cblack.assign(std::begin(color.cblack), std::end(color.cblack));
  result.m_black_stat.assign(std::begin(color.black_stat), std::end(color.black_stat));
  return result;
}

// Equal as far as LibRaw's answer goes: without a data error, every sample.
void expect_same(const Unpacked& own, const Unpacked& libraw) {
  EXPECT_EQ(own.m_code, libraw.m_code);
  EXPECT_EQ(own.m_data_errors > 0, libraw.m_data_errors > 0);
  EXPECT_EQ(own.m_decoder, libraw.m_decoder);
  if (libraw.m_code != LIBRAW_SUCCESS || libraw.m_data_errors > 0) return;
  ASSERT_EQ(own.m_samples.size(), libraw.m_samples.size());
  EXPECT_TRUE(own.m_samples == libraw.m_samples);
  EXPECT_EQ(own.m_black, libraw.m_black);
  EXPECT_EQ(own.m_maximum, libraw.m_maximum);
  EXPECT_EQ(own.m_cblack, libraw.m_cblack);
  EXPECT_EQ(own.m_black_stat, libraw.m_black_stat);
}

TEST(OwnLoaderTest, DecodesThePhotoAndTheCr2FixtureAsLibRaw) {
  std::vector<unsigned char> photo = file_bytes(ztest::k_photo);
  ASSERT_FALSE(photo.empty()) << ztest::k_setup_hint;
  const struct {
    const char* m_label;
    std::vector<unsigned char> m_bytes;
  } cases[] = {{"photo", photo}, {"CR2 fixture", make_cr2_fixture()}};
  for (const auto& c : cases) {
    const Unpacked libraw = unpack(c.m_bytes, libraw_unpack);
    // One thread decodes in one pass; more cut the scan into pieces of their own.
    for (int threads : {1, 2, 4, 16}) {
      SCOPED_TRACE(std::string(c.m_label) + ", " + std::to_string(threads) + " threads");
      const Unpacked own = unpack(c.m_bytes, threads);
      EXPECT_TRUE(own.m_own);
      EXPECT_EQ(own.m_data_errors, 0);
      // The loader LibRaw chose is LibRaw's again afterwards: its masked-area black
      // levels and its decoder report depend on it.
      EXPECT_EQ(own.m_decoder, "lossless_jpeg_load_raw()");
      expect_same(own, libraw);
    }
  }
}

// Slice tables whose last width is 0, which the photo's frame never reaches: the own
// decoder takes those whose slices make up the width, LibRaw's loader the rest, and
// both give LibRaw's samples. One that LibRaw's loader would divide by zero with (the
// frame reaches the last slice) fails the unpack before either loader sets a sample.
TEST(OwnLoaderTest, SliceTablesWithALastWidthOfZeroAsLibRaw) {
  const std::vector<unsigned char> photo = file_bytes(ztest::k_photo);
  ASSERT_FALSE(photo.empty()) << ztest::k_setup_hint;
  const struct {
    std::array<uint16_t, 3> m_slices;
    bool m_own;
  } cases[] = {{{2, 1798, 0}, true}, {{1, 3596, 0}, true}, {{3, 1798, 0}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m_slices[0]) + ", " + std::to_string(c.m_slices[1]) + ", 0");
    const std::vector<unsigned char> bytes = ztest::with_slices(photo, c.m_slices);
    ASSERT_FALSE(bytes.empty());
    const Unpacked libraw = unpack(bytes, libraw_unpack);
    ASSERT_EQ(libraw.m_code, LIBRAW_SUCCESS);
    for (int threads : {1, 4}) {
      const Unpacked own = unpack(bytes, threads);
      EXPECT_EQ(own.m_own, c.m_own) << threads << " threads";
      expect_same(own, libraw);
    }
  }
  const Unpacked refused = unpack(ztest::with_slices(photo, {1, 1798, 0}), 4);
  EXPECT_NE(refused.m_code, LIBRAW_SUCCESS);
  EXPECT_FALSE(refused.m_own);
}

// Where LibRaw's loader would divide by zero or set a sample beyond what it allocates
// for a picture of 8 by 2 (8 rows more: 80 samples), for frames of 16 samples (the
// picture's), more, or of any size (-1).
TEST(SliceTableTest, FaultsAreWhereLibRawsLoaderDividesByZeroOrLeavesItsBuffer) {
  const struct {
    const char* m_label;
    edsdk::SliceTable m_slices;
    int m_width;
    int64_t m_frame;
    bool m_fault;
  } cases[] = {
      {"no slices", {0, 0, 0}, 8, 1000, false},
      {"a first width of 0", {1, 0, 8}, 8, 16, true},
      {"widths that make up the picture", {1, 4, 4}, 8, 16, false},
      {"a last width of 0 the frame never reaches", {2, 4, 0}, 8, 16, false},
      {"a last width of 0 one sample reaches", {2, 4, 0}, 8, 17, true},
      {"a last width of 0, a frame of any size", {2, 4, 0}, 8, -1, true},
      {"widths of the picture, a frame of any size", {1, 4, 4}, 8, -1, false},
      {"a last slice beyond the width, into the spare rows", {1, 8, 8}, 8, 25, false},
      {"a last slice beyond the width, a frame of any size", {1, 8, 8}, 8, -1, false},
      {"a last slice up to the spare rows' end, in the first row only", {1, 8, 72}, 8, 88, false},
      {"a last slice beyond the spare rows, in the last row", {1, 8, 72}, 8, 160, true},
      {"a last slice beyond the spare rows, a frame of any size", {1, 8, 72}, 8, -1, true},
      {"a first slice wider than the picture, within the spare rows", {1, 12, 4}, 8, 24, false},
      {"a first slice beyond the spare rows, in its first row only", {1, 80, 4}, 8, 80, false},
      {"a first slice beyond the spare rows, down to its last row", {1, 80, 4}, 8, 160, true},
      {"more samples than an int counts", {1, 4, 4}, 8, int64_t(1) << 31, true},
      {"the width LibRaw shifts two columns to the left", {1, 3984, 35860}, 3984, 7968 + 35858,
       false},
      {"a column beyond the shift and the spare rows", {1, 3984, 35860}, 3984, 7968 + 35859,
       true},
      {"no samples at all", {1, 0, 0}, 8, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_label);
    EXPECT_EQ(edsdk::slices_fault(c.m_slices, c.m_width, 2, c.m_frame), c.m_fault);
  }
}

TEST(OwnLoaderTest, LeavesOtherDecodersToLibRaw) {
  const std::vector<unsigned char> crw = make_crw_fixture();
  const Unpacked own = unpack(crw, 4);
  EXPECT_FALSE(own.m_own);
  expect_same(own, unpack(crw, libraw_unpack));
}

// Where the lossless frame's header (SOF3) starts.
size_t frame_start(const std::vector<unsigned char>& bytes) {
  const unsigned char sof3[] = {0xff, 0xc3};
  return size_t(std::search(bytes.begin(), bytes.end(), std::begin(sof3), std::end(sof3)) -
                bytes.begin());
}

// Where the raw data's scan starts in a CR2: after the lossless frame's SOS segment.
size_t scan_start(const std::vector<unsigned char>& bytes) {
  const unsigned char sos[] = {0xff, 0xda};
  auto scan =
      std::search(bytes.begin() + frame_start(bytes), bytes.end(), std::begin(sos), std::end(sos));
  EXPECT_NE(scan, bytes.end());
  const size_t at = size_t(scan - bytes.begin());
  return at + 2 + (size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
}

TEST(OwnLoaderTest, DamagedOrUnusualStreamsGetLibRawsOwnAnswer) {
  const std::vector<unsigned char> good = make_cr2_fixture();
  const size_t scan = scan_start(good);
  const size_t sof = frame_start(good);
  const unsigned char dht[] = {0xff, 0xc4};
  // The raw data's Huffman tables: the last ones ahead of its scan.
  const size_t tables =
      size_t(std::find_end(good.begin(), good.begin() + scan, std::begin(dht), std::end(dht)) -
             good.begin());
  ASSERT_LT(tables, scan);
  const struct {
    const char* m_label;
    std::function<void(std::vector<unsigned char>&)> m_damage;
  } cases[] = {
      {"cut in the middle of the scan",
       [&](std::vector<unsigned char>& b) { b.resize(scan + 500); }},
      {"cut just after the header", [&](std::vector<unsigned char>& b) { b.resize(scan + 2); }},
      {"an end-of-image marker in the scan",
       [&](std::vector<unsigned char>& b) {
         b[scan + 300] = 0xff;
         b[scan + 301] = 0xd9;
       }},
      {"scan bytes overwritten",
       [&](std::vector<unsigned char>& b) {
         std::fill(b.begin() + scan + 100, b.begin() + scan + 140, 0xa5);
       }},
      {"a difference of 17 bits in the Huffman table",
       [&](std::vector<unsigned char>& b) { b[tables + 5 + 16] = 17; }},
      {"a DCT frame", [&](std::vector<unsigned char>& b) { b[sof + 1] = 0xc0; }},
      {"predictor 7", [&](std::vector<unsigned char>& b) { b[scan - 3] = 7; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_label);
    std::vector<unsigned char> bytes = good;
    c.m_damage(bytes);
    const Unpacked libraw = unpack(bytes, libraw_unpack);
    for (int threads : {1, 3}) {
      const Unpacked own = unpack(bytes, threads);
      EXPECT_FALSE(own.m_own) << threads << " threads";
      expect_same(own, libraw);
    }
  }
  // A flipped bit that still decodes gives wrong samples without a data error: the same
  // wrong samples as LibRaw's, so that what LibRaw would develop is developed.
  int decoded_by_own = 0;
  for (size_t at = scan; at < good.size() - 8; at += (good.size() - scan) / 61) {
    SCOPED_TRACE("bit 2 of byte " + std::to_string(at) + " flipped");
    std::vector<unsigned char> bytes = good;
    bytes[at] ^= 0x04;
    const Unpacked libraw = unpack(bytes, libraw_unpack);
    for (int threads : {1, 3}) {
      const Unpacked own = unpack(bytes, threads);
      decoded_by_own += own.m_own;
      expect_same(own, libraw);
    }
  }
  EXPECT_GT(decoded_by_own, 0);
}

TEST(OwnLoaderTest, AStreamLibRawsLoaderWouldLeaveUndecodedIsAnError) {
  // LibRaw's loader returns without a word when the frame has no Huffman table it
  // takes, and its unpack succeeds with the picture malloc left behind.
  std::vector<unsigned char> bytes = make_cr2_fixture();
  const unsigned char dht[] = {0xff, 0xc4};
  const size_t tables = size_t(std::find_end(bytes.begin(), bytes.begin() + scan_start(bytes),
                                             std::begin(dht), std::end(dht)) -
                               bytes.begin());
  bytes[tables + 4] = 0x20;
  EXPECT_EQ(unpack(bytes, libraw_unpack).m_code, LIBRAW_SUCCESS);
  const Unpacked own = unpack(bytes, 4);
  EXPECT_FALSE(own.m_own);
  EXPECT_TRUE(own.m_nothing);
  EXPECT_NE(own.m_code, LIBRAW_SUCCESS);
}

// A stream in memory, handed out in pieces of an awkward size.
class MemoryInput : public edsdk::LjpegInput {
 public:
  explicit MemoryInput(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}
  size_t read(uint8_t* to, size_t size) override {
    const size_t take = std::min({size, size_t(777), m_bytes.size() - m_pos});
    std::memcpy(to, m_bytes.data() + m_pos, take);
    m_pos += take;
    return take;
  }

 private:
  std::vector<unsigned char> m_bytes;
  size_t m_pos = 0;
};

std::vector<uint16_t> identity_curve() {
  std::vector<uint16_t> curve(0x10000);
  for (size_t i = 0; i < curve.size(); ++i) curve[i] = uint16_t(i);
  return curve;
}

// Samples below 1 << bits with some texture, and some of the extremes.
std::vector<unsigned short> samples(size_t count, int bits) {
  std::vector<unsigned short> values(count);
  const unsigned top = (1u << bits) - 1;
  for (size_t i = 0; i < count; ++i)
    values[i] = static_cast<unsigned short>(i % 97 == 0   ? top
                                            : i % 89 == 0 ? 0
                                                          : (i * 2654435761u >> 7) % (top + 1));
  return values;
}

struct Stream {
  std::vector<unsigned short> m_samples;
  std::vector<unsigned char> m_bytes;
};

Stream stream(int frame_width, int frame_height, int components, int bits) {
  Stream s;
  s.m_samples = samples(size_t(frame_width) * frame_height * components, bits);
  s.m_bytes =
      zfixtures::encode_lossless_jpeg(s.m_samples, frame_width, frame_height, components, bits);
  return s;
}

LjpegResult decode(std::vector<unsigned char> bytes, const LjpegLayout& layout,
                   std::vector<uint16_t>* raw) {
  MemoryInput input(std::move(bytes));
  raw->assign(size_t(layout.m_raw_width) * layout.m_raw_height, 0xbeef);
  return edsdk::decode_lossless_jpeg(input, layout, raw->data());
}

TEST(LosslessJpegTest, DecodesFramesOfTwoAndFourComponents) {
  const std::vector<uint16_t> curve = identity_curve();
  std::vector<uint16_t> halved(0x10000);
  for (size_t i = 0; i < halved.size(); ++i) halved[i] = uint16_t(i / 2);
  const struct {
    int m_components;
    int m_bits;
    const std::vector<uint16_t>* m_curve;
  } cases[] = {{2, 12, &curve}, {4, 12, &curve}, {2, 12, &halved}, {2, 8, &curve}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m_components) + " components, " + std::to_string(c.m_bits) +
                 " bits");
    // Large enough that eight threads cut the scan into pieces.
    const int frame_width = 200, frame_height = 60;
    const Stream s = stream(frame_width, frame_height, c.m_components, c.m_bits);
    LjpegLayout layout;
    layout.m_raw_width = frame_width * c.m_components;
    layout.m_raw_height = frame_height;
    layout.m_curve = c.m_curve->data();
    for (int threads : {1, 8}) {
      layout.m_threads = threads;
      std::vector<uint16_t> raw;
      ASSERT_EQ(decode(s.m_bytes, layout, &raw), LjpegResult::decoded) << threads << " threads";
      for (size_t i = 0; i < raw.size(); ++i) {
        ASSERT_EQ(raw[i], (*c.m_curve)[s.m_samples[i]])
            << "sample " << i << ", " << threads << " threads";
      }
    }
  }
}

// Where a marker's segment starts in a stream.
size_t segment_at(const std::vector<unsigned char>& bytes, unsigned char marker) {
  const unsigned char code[] = {0xff, marker};
  return size_t(std::search(bytes.begin(), bytes.end(), std::begin(code), std::end(code)) -
                bytes.begin());
}

TEST(LosslessJpegTest, RefusesWhatItDoesNotDecodeWithoutTouchingThePicture) {
  const std::vector<uint16_t> curve = identity_curve();
  const Stream s = stream(40, 30, 2, 12);
  LjpegLayout fits;
  fits.m_raw_width = 80;
  fits.m_raw_height = 30;
  fits.m_curve = curve.data();
  const LjpegResult unusual = LjpegResult::unusual, undecodable = LjpegResult::undecodable;
  const struct {
    const char* m_label;
    std::function<void(std::vector<unsigned char>&, LjpegLayout&)> m_change;
    LjpegResult m_expected;  // undecodable: LibRaw's loader would decode nothing either
  } cases[] = {
      {"a frame of another size",
       [](std::vector<unsigned char>&, LjpegLayout& l) { l.m_raw_height = 29; }, unusual},
      {"slices that do not make up the width",
       [](std::vector<unsigned char>&, LjpegLayout& l) {
         l.m_slices[0] = 1;
         l.m_slices[1] = 40;
         l.m_slices[2] = 30;
       },
       unusual},
      {"a last slice of no width that the frame reaches",
       [](std::vector<unsigned char>&, LjpegLayout& l) {
         l.m_slices[0] = 1;
         l.m_slices[1] = 40;
         l.m_slices[2] = 0;
       },
       unusual},
      {"the width LibRaw shifts by two columns",
       [](std::vector<unsigned char>&, LjpegLayout& l) {
         l.m_raw_width = 3984;
         l.m_raw_height = 1;
       },
       unusual},
      {"no start of image", [](std::vector<unsigned char>& b, LjpegLayout&) { b[1] = 0xd9; },
       undecodable},
      {"nothing after the start of image",
       [](std::vector<unsigned char>& b, LjpegLayout&) { b.resize(2); }, undecodable},
      {"a segment length below its own field",
       [](std::vector<unsigned char>& b, LjpegLayout&) {
         b[4] = 0;
         b[5] = 1;
       },
       undecodable},
      {"a scan header without its component count",
       [](std::vector<unsigned char>& b, LjpegLayout&) {
         const size_t at = segment_at(b, 0xda);
         b[at + 2] = 0;
         b[at + 3] = 2;
       },
       unusual},
      {"a Huffman table whose codes run past its segment's end",
       // 100 more codes of 16 bits than the segment has values for.
       [](std::vector<unsigned char>& b, LjpegLayout&) { b[segment_at(b, 0xc4) + 5 + 15] += 100; },
       unusual},
      {"no Huffman table of the first component",
       [](std::vector<unsigned char>& b, LjpegLayout&) { b[segment_at(b, 0xc4) + 4] = 0x20; },
       undecodable},
      {"a precision of 0",
       [](std::vector<unsigned char>& b, LjpegLayout&) { b[segment_at(b, 0xc3) + 4] = 0; },
       undecodable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_label);
    std::vector<unsigned char> bytes = s.m_bytes;
    LjpegLayout layout = fits;
    c.m_change(bytes, layout);
    std::vector<uint16_t> raw;
    EXPECT_EQ(decode(bytes, layout, &raw), c.m_expected);
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](uint16_t v) { return v == 0xbeef; }));
  }
}

TEST(LosslessJpegTest, OneComponentFramesMeetLibRawsSkippedByte) {
  // LibRaw skips a byte after a one-component frame header and then finds no marker:
  // its loader decodes nothing, which is no picture at all.
  const std::vector<uint16_t> curve = identity_curve();
  const Stream s = stream(64, 8, 1, 12);
  LjpegLayout layout;
  layout.m_raw_width = 64;
  layout.m_raw_height = 8;
  layout.m_curve = curve.data();
  std::vector<uint16_t> raw;
  EXPECT_EQ(decode(s.m_bytes, layout, &raw), LjpegResult::undecodable);
}

TEST(LosslessJpegTest, FindsTheDataErrorsLibRawWouldReport) {
  const std::vector<uint16_t> curve = identity_curve();
  const Stream s = stream(200, 60, 2, 12);
  LjpegLayout layout;
  layout.m_raw_width = 400;
  layout.m_raw_height = 60;
  layout.m_curve = curve.data();
  std::vector<unsigned char> cut = s.m_bytes;
  cut.resize(cut.size() - 200);
  // The samples need 12 bits; a frame that claims 11 has values beyond its precision.
  std::vector<unsigned char> narrow = s.m_bytes;
  narrow[frame_start(narrow) + 4] = 11;
  for (int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    layout.m_threads = threads;
    std::vector<uint16_t> raw;
    EXPECT_EQ(decode(cut, layout, &raw), LjpegResult::damaged);
    EXPECT_EQ(decode(narrow, layout, &raw), LjpegResult::damaged);
  }
}

}  // namespace
