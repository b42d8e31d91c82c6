// The develop that follows LibRaw's unpack: dcraw_emu's samples on the real photo for
// every number of threads, LibRaw's own on the small raw files in every orientation,
// and every picture it does not cover left to LibRaw's dcraw_process.

#include "EdsDevelop.h"
#include "EdsLibRawInternals.h"
#include "EdsOwnDevelop.h"
#include "ZRawFixtures.h"
#include "ZReferenceConverter.h"
#include "ZScratchFolder.h"
#include "ZTestPhoto.h"
#include "ZTiffPicture.h"
#include "libraw.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using edsdk::OwnDevelopCover;
using ztest::ZTiffPicture;

const int k_thread_counts[] = {1, 2, 4, 16};

std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

// LibRaw set up as the stand-in sets it up, the raw file opened and unpacked. LibRaw is
// far too large for the stack.
std::unique_ptr<LibRaw> unpacked(const std::vector<unsigned char>& bytes) {
  std::unique_ptr<LibRaw> raw(new LibRaw);
  raw->imgdata.params.output_tiff = 1;
  raw->imgdata.params.output_bps = 16;
  raw->imgdata.params.use_camera_wb = 1;
  // LibRaw 0.20 takes the buffer as non-const, though it only reads it.
  EXPECT_EQ(raw->open_buffer(const_cast<unsigned char*>(bytes.data()), bytes.size()),
            LIBRAW_SUCCESS);
  EXPECT_EQ(raw->unpack(), LIBRAW_SUCCESS);
  return raw;
}

ZTiffPicture as_picture(int width, int height, const uint16_t* samples) {
  ZTiffPicture picture;
  picture.m_width = static_cast<uint32_t>(width);
  picture.m_height = static_cast<uint32_t>(height);
  picture.m_samples = 3;
  picture.m_bits = 16;
  picture.m_pixels.assign(samples, samples + size_t(width) * height * 3);
  return picture;
}

// The own develop's picture; a test failure and an empty picture when not covered.
ZTiffPicture own_picture(LibRaw& raw, int threads) {
  edsdk::OwnPicture own;
  EXPECT_EQ(edsdk::own_develop(raw, threads, &own), OwnDevelopCover::covered);
  if (!own.m_samples) return ZTiffPicture();
  return as_picture(own.m_width, own.m_height, own.m_samples.get());
}

// What LibRaw's dcraw_process and its copy of the picture give.
ZTiffPicture libraw_picture(LibRaw& raw) {
  EXPECT_EQ(raw.dcraw_process(), LIBRAW_SUCCESS);
  int width = 0, height = 0, colors = 0, bits = 0;
  raw.get_mem_image_format(&width, &height, &colors, &bits);
  EXPECT_EQ(colors, 3);
  EXPECT_EQ(bits, 16);
  std::vector<uint16_t> samples(size_t(width) * height * 3);
  EXPECT_EQ(raw.copy_mem_image(samples.data(), width * 3 * 2, 0), LIBRAW_SUCCESS);
  return as_picture(width, height, samples.data());
}

// The small raw files carry no white balance of the camera's (LibRaw would take
// another), so the cases that develop them give them one.
void give_camera_balance(LibRaw& raw) {
  const float balance[4] = {2.0f, 1.0f, 1.5f, 1.0f};
  for (int c = 0; c < 4; ++c) raw.imgdata.rawdata.color.cam_mul[c] = balance[c];
}

// ctest runs this suite twice, the second time with ZRAW_SIMD=none, so that the cases
// below pass on both bodies of the AHD passes wherever the processor has AVX2.
TEST(EdsOwnDevelopTest, TheBodyIsTheOneTheEnvironmentAsksFor) {
  struct Case {
    const char* m_setting;
    bool m_cpu_has_avx2;
    const char* m_body;
  };
  const Case cases[] = {
      {nullptr, true, "avx2"},  {"", true, "avx2"},      {"avx2", true, "avx2"},
      {"none", true, "none"},   {"AVX2", true, "avx2"},  {"sse2", true, "avx2"},
      {nullptr, false, "none"}, {"avx2", false, "none"}, {"none", false, "none"},
  };
  const bool built_with_avx2 = std::string(edsdk::simd_body_for(nullptr, true)) == "avx2";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.m_setting ? c.m_setting : "(unset)") +
                 (c.m_cpu_has_avx2 ? ", AVX2" : ", no AVX2"));
    EXPECT_STREQ(edsdk::simd_body_for(c.m_setting, c.m_cpu_has_avx2),
                 built_with_avx2 ? c.m_body : "none");
  }

  // This process's own choice: the plain body when asked for, else the widest.
  const char* setting = std::getenv("ZRAW_SIMD");
  bool cpu_has_avx2 = false;
#if defined(__GNUC__) && defined(__x86_64__)
  cpu_has_avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
  const bool plain = (setting && std::string(setting) == "none") || !cpu_has_avx2 ||
                     !built_with_avx2;
  EXPECT_STREQ(edsdk::develop_simd_body(), plain ? "none" : "avx2");
}

TEST(EdsOwnDevelopTest, ThePhotoIsDcrawEmusForEveryThreadCount) {
  ztest::ZScratchFolder dir;
  const std::string copy = dir.file("photo.CR2");
  std::error_code ec;
  std::filesystem::copy_file(ztest::k_photo, copy, ec);
  ASSERT_FALSE(ec) << ztest::k_setup_hint;
  ZTiffPicture reference;
  std::string why;
  ASSERT_TRUE(ztest::reference_picture(copy, reference, &why)) << why;
  const std::vector<unsigned char> bytes = file_bytes(copy);
  for (int threads : k_thread_counts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::unique_ptr<LibRaw> raw = unpacked(bytes);
    EXPECT_EQ(ztest::pixel_difference(own_picture(*raw, threads), reference), "");
  }
}

TEST(EdsOwnDevelopTest, EveryOrientationIsLibRawsForEveryThreadCount) {
  struct Case {
    const char* m_label;
    std::vector<unsigned char> m_bytes;
    bool m_needs_balance;
    std::vector<int> m_flips;
  };
  const Case cases[] = {
      {"CR2", make_cr2_fixture(), true, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"CRW, decoder table 0", make_crw_fixture(0), true, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"CRW, decoder table 2", make_crw_fixture(2), true, {0, 3, 5, 6}},
      // Many tiles, and the turned walks across them.
      {"photo", file_bytes(ztest::k_photo), false, {3, 5, 6}},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.m_bytes.empty()) << c.m_label << ": " << ztest::k_setup_hint;
    for (int flip : c.m_flips) {
      SCOPED_TRACE(std::string(c.m_label) + ", orientation " + std::to_string(flip));
      const auto prepared = [&] {
        std::unique_ptr<LibRaw> raw = unpacked(c.m_bytes);
        if (c.m_needs_balance) give_camera_balance(*raw);
        raw->imgdata.rawdata.sizes.flip = flip;
        return raw;
      };
      std::unique_ptr<LibRaw> reference_raw = prepared();
      const ZTiffPicture reference = libraw_picture(*reference_raw);
      reference_raw.reset();
      for (int threads : k_thread_counts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::unique_ptr<LibRaw> raw = prepared();
        EXPECT_EQ(ztest::pixel_difference(own_picture(*raw, threads), reference), "");
      }
    }
  }
}

// The stand-in's develop takes the own develop for the photo, and LibRaw's for a file
// without the camera's white balance, whose picture the other suites hold against
// dcraw_emu's.
TEST(EdsOwnDevelopTest, TheConversionDevelopsWhatIsCoveredItself) {
  ztest::ZScratchFolder dir;
  const std::string fixture = dir.file("small.CR2");
  {
    const std::vector<unsigned char> bytes = make_cr2_fixture();
    std::ofstream out(fixture, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  struct Case {
    std::string m_path;
    bool m_own;
  };
  const Case cases[] = {{ztest::k_photo, true}, {fixture, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_path);
    const int fd = open(c.m_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << ztest::k_setup_hint;
    std::unique_ptr<edsdk::Development> picture;
    const EdsError err = edsdk::Development::develop(fd, c.m_path, &picture);
    close(fd);
    ASSERT_EQ(err, EDS_ERR_OK);
    EXPECT_EQ(picture->own_develop_used(), c.m_own);
  }
  std::unique_ptr<LibRaw> raw = unpacked(file_bytes(fixture));
  EXPECT_EQ(edsdk::own_develop_cover(*raw), OwnDevelopCover::no_camera_balance);
}

// Our decoder and develop are for the LibRaw releases the suites have passed on, each
// exactly: a patch release before or after one of them, or the next minor one, is not.
TEST(EdsOwnDevelopTest, OnlyTestedLibRawReleasesTakeTheOwnStages) {
  struct Case {
    int m_major, m_minor, m_patch;
    bool m_tested;
  };
  const Case cases[] = {
      {0, 20, 2, true},  {0, 21, 5, true},  {0, 22, 2, true},  {0, 19, 5, false},
      {0, 20, 0, false}, {0, 20, 3, false}, {0, 21, 4, false}, {0, 21, 6, false},
      {0, 22, 1, false}, {0, 22, 3, false}, {0, 23, 0, false}, {1, 22, 2, false},
  };
  for (const Case& c : cases) {
    const int version = LIBRAW_MAKE_VERSION(c.m_major, c.m_minor, c.m_patch);
    SCOPED_TRACE(std::to_string(c.m_major) + "." + std::to_string(c.m_minor) + "." +
                 std::to_string(c.m_patch));
    EXPECT_EQ(edsdk::libraw_release_tested(version), c.m_tested);
    edsdk::assume_libraw_release_for_tests(version);
    EXPECT_EQ(edsdk::own_stages_enabled(), c.m_tested);
  }
  edsdk::assume_libraw_release_for_tests(0);
}

// On a release the suites have not passed on, the photo takes LibRaw's own loader and
// dcraw_process, and still converts to dcraw_emu's samples.
TEST(EdsOwnDevelopTest, AnUntestedLibRawConvertsThroughLibRawsOwnPath) {
  struct Untested {
    Untested() { edsdk::assume_libraw_release_for_tests(LIBRAW_MAKE_VERSION(0, 99, 0)); }
    ~Untested() { edsdk::assume_libraw_release_for_tests(0); }
  } untested;
  ztest::ZScratchFolder dir;
  const std::string copy = dir.file("photo.CR2");
  std::error_code ec;
  std::filesystem::copy_file(ztest::k_photo, copy, ec);
  ASSERT_FALSE(ec) << ztest::k_setup_hint;
  std::unique_ptr<edsdk::Development> picture;
  {
    const int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(edsdk::Development::develop(fd, copy, &picture), EDS_ERR_OK);
    close(fd);
  }
  EXPECT_FALSE(picture->own_develop_used());
  const std::string tiff = dir.file("photo.tiff");
  {
    const int fd = open(tiff.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(picture->write_tiff(fd, tiff), EDS_ERR_OK);
    close(fd);
  }
  ZTiffPicture written, reference;
  std::string why;
  ASSERT_TRUE(ztest::read_tiff(tiff, written, &why)) << why;
  ASSERT_TRUE(ztest::reference_picture(copy, reference, &why)) << why;
  EXPECT_EQ(ztest::pixel_difference(written, reference), "");
}

// Each picture the own develop does not reproduce, made from one it does by changing
// what LibRaw read or how it is set up: the reason is the one expected, and no picture
// comes out, so that dcraw_process develops it.
TEST(EdsOwnDevelopTest, WhatIsNotCoveredIsLeftToLibRaw) {
  struct Case {
    const char* m_label;
    std::function<void(LibRaw&)> m_change;
    OwnDevelopCover m_reason;
  };
  const Case cases[] = {
      {"no white balance of the camera's",
       [](LibRaw& r) { r.imgdata.rawdata.color.cam_mul[0] = 0; }, OwnDevelopCover::no_camera_balance},
      {"no blue multiplier", [](LibRaw& r) { r.imgdata.rawdata.color.cam_mul[2] = 0; },
       OwnDevelopCover::no_camera_balance},
      {"white samples that replace the camera's balance",
       [](LibRaw& r) {
         for (auto& row : r.imgdata.rawdata.color.white)
           for (auto& sample : row) sample = 1000;
       },
       OwnDevelopCover::no_camera_balance},
      {"balance already applied", [](LibRaw& r) { r.imgdata.rawdata.color.as_shot_wb_applied = 1; },
       OwnDevelopCover::no_camera_balance},
      {"four colours", [](LibRaw& r) { r.imgdata.rawdata.iparams.colors = 4; },
       OwnDevelopCover::not_three_colours},
      {"no mosaic", [](LibRaw& r) { r.imgdata.rawdata.iparams.filters = 0; },
       OwnDevelopCover::not_bayer},
      {"X-Trans", [](LibRaw& r) { r.imgdata.rawdata.iparams.filters = 9; },
       OwnDevelopCover::not_bayer},
      {"greens side by side", [](LibRaw& r) { r.imgdata.rawdata.iparams.filters = 0x8d8d8d8d; },
       OwnDevelopCover::not_bayer},
      {"a pattern of four rows", [](LibRaw& r) { r.imgdata.rawdata.iparams.filters = 0x94b494b4; },
       OwnDevelopCover::not_bayer},
      {"black pattern",
       [](LibRaw& r) {
         unsigned* cblack = r.imgdata.rawdata.color.cblack;
         cblack[4] = cblack[5] = 2;
         cblack[6] = 3, cblack[7] = 1, cblack[8] = 0, cblack[9] = 2;
       },
       OwnDevelopCover::unusual_black},
      {"Fuji's rotated sensor", [](LibRaw& r) { r.imgdata.rawdata.ioparams.fuji_width = 64; },
       OwnDevelopCover::unusual_layout},
      {"non-square pixels", [](LibRaw& r) { r.imgdata.rawdata.sizes.pixel_aspect = 0.5; },
       OwnDevelopCover::unusual_layout},
      {"a tiny picture", [](LibRaw& r) { r.imgdata.rawdata.sizes.height = 8; },
       OwnDevelopCover::unusual_layout},
      {"no camera matrix", [](LibRaw& r) { r.imgdata.rawdata.ioparams.raw_color = 1; },
       OwnDevelopCover::raw_colour},
      {"zero samples that are damaged", [](LibRaw& r) { r.imgdata.rawdata.ioparams.zero_is_bad = 1; },
       OwnDevelopCover::unusual_decoder},
      {"half size", [](LibRaw& r) { r.imgdata.params.half_size = 1; },
       OwnDevelopCover::unusual_options},
      {"highlight blending", [](LibRaw& r) { r.imgdata.params.highlight = 2; },
       OwnDevelopCover::unusual_options},
      {"another demosaic", [](LibRaw& r) { r.imgdata.params.user_qual = 0; },
       OwnDevelopCover::unusual_options},
      {"another output colour space", [](LibRaw& r) { r.imgdata.params.output_color = 2; },
       OwnDevelopCover::unusual_options},
      {"a user black level", [](LibRaw& r) { r.imgdata.params.user_black = 0; },
       OwnDevelopCover::unusual_options},
      {"nothing above black", [](LibRaw& r) { r.imgdata.rawdata.color.black = 65535; },
       OwnDevelopCover::black_picture},
  };
  const std::vector<unsigned char> bytes = make_cr2_fixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_label);
    std::unique_ptr<LibRaw> raw = unpacked(bytes);
    give_camera_balance(*raw);
    ASSERT_EQ(edsdk::own_develop_cover(*raw), OwnDevelopCover::covered);
    c.m_change(*raw);
    // Only a develop finds that nothing lies above black.
    EXPECT_EQ(edsdk::own_develop_cover(*raw), c.m_reason == OwnDevelopCover::black_picture
                                                  ? OwnDevelopCover::covered
                                                  : c.m_reason);
    edsdk::OwnPicture own;
    EXPECT_EQ(edsdk::own_develop(*raw, 2, &own), c.m_reason);
    EXPECT_EQ(own.m_samples, nullptr);
  }
}

}  // namespace
