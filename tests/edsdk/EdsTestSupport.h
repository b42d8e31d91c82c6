#pragma once
// What the SDK stand-in's suites share: handles that release
// themselves, the call sequence of one conversion, TIFF reading, the dcraw_emu
// reference picture and a look at standard error. The suites use the six operations
// only, as the converter does.

#include "EDSDK.h"
#include "EdsErrors.h"
#include "ZScratchFolder.h"
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace edsdk_test {

/// The real Canon photo (an EOS 30D frame) from Debian's rawtran-doc.
inline const std::string k_photo = "/usr/share/doc/rawtran/IMG_5952.CR2";

inline const char* const k_setup_hint =
    "run scripts/setup.sh (Debian packages rawtran-doc, libraw-bin)";

using ztest::ZScratchFolder;

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

/// The bytes of the regular file path; empty for anything else.
inline std::string read_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return "";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A copy of the photo in dir, named name: the suites open raw files for reading and
/// writing, which the installed photo only allows root. Empty, with a test failure,
/// when the photo is not installed.
inline std::string photo_copy(const ZScratchFolder& dir, const std::string& name = "photo.CR2") {
  const std::string copy = dir.file(name);
  std::error_code ec;
  std::filesystem::copy_file(k_photo, copy, ec);
  EXPECT_FALSE(ec) << "cannot copy " << k_photo << ": " << ec.message() << "; " << k_setup_hint;
  return ec ? std::string() : copy;
}

/// One initialisation of the SDK, terminated at the end of the scope.
struct Sdk {
  Sdk() { m_err = EdsInitializeSDK(); }
  ~Sdk() { EdsTerminateSDK(); }
  EdsError m_err;
};

/// One handle, released at the end of the scope unless released before.
struct Ref {
  EdsBaseRef m_ref = nullptr;
  EdsError release() {
    EdsError err = m_ref ? EdsRelease(m_ref) : EDS_ERR_OK;
    m_ref = nullptr;
    return err;
  }
  ~Ref() { release(); }
};

inline EdsError open_stream(const std::string& name, uint32_t disposition, uint32_t access,
                            Ref& stream) {
  return EdsCreateFileStream(name.c_str(), static_cast<EdsFileCreateDisposition>(disposition),
                             static_cast<EdsAccess>(access), &stream.m_ref);
}

/// Opens raw (disposition 2, access 2) and decodes it into image; the input stream is
/// released again before returning, as the converter does.
inline EdsError decode(const std::string& raw, Ref& image) {
  Ref input;
  EdsError err = open_stream(raw, 2, 2, input);
  if (err == EDS_ERR_OK) err = EdsCreateImageRef(input.m_ref, &image.m_ref);
  return err;
}

/// Saves image as type into a new stream on tiff (disposition 1, access 1).
inline EdsError save(const Ref& image, const std::string& tiff, uint32_t type = 8) {
  Ref output;
  EdsError err = open_stream(tiff, 1, 1, output);
  if (err == EDS_ERR_OK)
    err = EdsSaveImage(image.m_ref, static_cast<EdsTargetImageType>(type),
                       EdsSaveImageSetting{}, output.m_ref);
  return err;
}

/// The converter's whole sequence for one file; the first failure, or 0.
inline EdsError convert(const std::string& raw, const std::string& tiff) {
  Sdk sdk;
  Ref image;
  EdsError err = decode(raw, image);
  if (err == EDS_ERR_OK) err = save(image, tiff);
  return err;
}

/// A 16-bit contiguous TIFF as read back by libtiff: the tags the suites check and
/// every sample, row after row.
struct Picture {
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint16_t m_samples = 0;
  uint16_t m_bits = 0;
  uint16_t m_photometric = 0;
  std::string m_make, m_model, m_date_time, m_software;
  std::vector<uint16_t> m_pixels;
};

inline std::string text_tag(TIFF* tiff, uint32_t tag) {
  char* text = nullptr;
  return TIFFGetField(tiff, tag, &text) == 1 && text ? text : "";
}

/// Reads path into picture; false (with a test failure) when it is not a readable
/// contiguous 16-bit TIFF.
inline bool read_picture(const std::string& path, Picture& picture) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tiff, nullptr) << "libtiff cannot open " << path;
  if (!tiff) return false;
  uint16_t planar = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &picture.m_width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &picture.m_height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &picture.m_samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &picture.m_bits);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &picture.m_photometric);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  picture.m_make = text_tag(tiff, TIFFTAG_MAKE);
  picture.m_model = text_tag(tiff, TIFFTAG_MODEL);
  picture.m_date_time = text_tag(tiff, TIFFTAG_DATETIME);
  picture.m_software = text_tag(tiff, TIFFTAG_SOFTWARE);
  bool ok = picture.m_bits == 16 && planar == PLANARCONFIG_CONTIG &&
            TIFFScanlineSize(tiff) ==
                static_cast<tmsize_t>(picture.m_width) * picture.m_samples * 2;
  EXPECT_TRUE(ok) << path << " is not a contiguous 16-bit TIFF";
  if (ok) {
    const size_t row_samples = size_t{picture.m_width} * picture.m_samples;
    picture.m_pixels.resize(row_samples * picture.m_height);
    for (uint32_t row = 0; ok && row < picture.m_height; ++row)
      ok = TIFFReadScanline(tiff, picture.m_pixels.data() + row * row_samples, row) == 1;
    EXPECT_TRUE(ok) << "cannot read the rows of " << path;
  }
  TIFFClose(tiff);
  return ok;
}

/// Compares every sample; on a difference, says where the first one is and how many
/// there are, instead of one failure per sample.
inline ::testing::AssertionResult same_pixels(const Picture& actual, const Picture& expected) {
  if (actual.m_width != expected.m_width || actual.m_height != expected.m_height ||
      actual.m_samples != expected.m_samples)
    return ::testing::AssertionFailure()
           << "size " << actual.m_width << "x" << actual.m_height << "x" << actual.m_samples
           << ", expected " << expected.m_width << "x" << expected.m_height << "x"
           << expected.m_samples;
  if (actual.m_pixels == expected.m_pixels) return ::testing::AssertionSuccess();
  size_t first = actual.m_pixels.size();
  size_t count = 0;
  for (size_t i = 0; i < actual.m_pixels.size(); ++i) {
    if (actual.m_pixels[i] == expected.m_pixels[i]) continue;
    if (count++ == 0) first = i;
  }
  const size_t row_samples = size_t{actual.m_width} * actual.m_samples;
  return ::testing::AssertionFailure()
         << count << " samples differ; the first at row " << first / row_samples
         << ", column " << first % row_samples / actual.m_samples << ", sample "
         << first % actual.m_samples << ": " << actual.m_pixels[first] << " instead of "
         << expected.m_pixels[first];
}

/// Runs program with args; its exit status, or -1 when it could not be started or did
/// not exit normally.
inline int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Reads what `dcraw_emu -T -6 -w raw` writes; raw must lie in a scratch folder, since
/// dcraw_emu writes its TIFF beside its input (that TIFF is removed again). False, with
/// a test failure, when it cannot.
inline bool dcraw_emu_picture(const std::string& raw, Picture& picture) {
  int status = run_program({"dcraw_emu", "-T", "-6", "-w", raw});
  EXPECT_EQ(status, 0) << "dcraw_emu -T -6 -w " << raw << " failed; " << k_setup_hint;
  bool ok = status == 0 && read_picture(raw + ".tiff", picture);
  std::error_code ec;
  std::filesystem::remove(raw + ".tiff", ec);
  return ok;
}

/// What `dcraw_emu -T -6 -w` writes for the photo, run on a copy in dir.
inline bool dcraw_emu_reference(const ZScratchFolder& dir, Picture& reference) {
  const std::string copy = photo_copy(dir, "reference.CR2");
  if (copy.empty()) return false;
  bool ok = dcraw_emu_picture(copy, reference);
  std::error_code ec;
  std::filesystem::remove(copy, ec);
  return ok;
}

/// Runs body with standard error sent to a file in dir; what was written there.
template <typename Body>
std::string captured_stderr(const ZScratchFolder& dir, Body&& body) {
  const std::string path = dir.file("stderr.txt");
  std::fflush(stderr);
  int saved = dup(2);
  FILE* sink = std::fopen(path.c_str(), "w+");
  if (saved < 0 || !sink) {
    ADD_FAILURE() << "cannot redirect standard error";
    if (sink) std::fclose(sink);
    if (saved >= 0) close(saved);
    body();
    return "";
  }
  dup2(fileno(sink), 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(sink);
  std::string text = read_file(path);
  std::remove(path.c_str());
  return text;
}

}  // namespace edsdk_test
