#pragma once
// What the SDK stand-in's suites share beside tests/support: handles that release
// themselves, the call sequence of one conversion, the photo's reference picture and a
// look at standard error. The suites use the six operations only, as the converter
// does.

#include "EDSDK.h"
#include "EdsErrors.h"
#include "ZReferenceConverter.h"
#include "ZScratchFolder.h"
#include "ZTestPhoto.h"
#include "ZTiffPicture.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace edsdk_test {

using ztest::k_photo;
using ztest::k_setup_hint;
using ztest::ZTiffPicture;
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

/// Reads path into picture; false (with a test failure) when it is not a readable
/// contiguous 16-bit TIFF.
inline bool read_picture(const std::string& path, ZTiffPicture& picture) {
  std::string why;
  const bool ok = ztest::read_tiff(path, picture, &why);
  EXPECT_TRUE(ok) << why;
  return ok;
}

/// Compares every sample; on a difference, says where the first one is and how many
/// there are, instead of one failure per sample.
inline ::testing::AssertionResult same_pixels(const ZTiffPicture& actual,
                                              const ZTiffPicture& expected) {
  const std::string difference = ztest::pixel_difference(actual, expected);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference;
}

/// Reads what `dcraw_emu -T -6 -w raw` writes; raw must lie in a scratch folder. False,
/// with a test failure, when it cannot.
inline bool dcraw_emu_picture(const std::string& raw, ZTiffPicture& picture) {
  std::string why;
  const bool ok = ztest::reference_picture(raw, picture, &why);
  EXPECT_TRUE(ok) << why;
  return ok;
}

/// What `dcraw_emu -T -6 -w` writes for the photo, run on a copy in dir.
inline bool dcraw_emu_reference(const ZScratchFolder& dir, ZTiffPicture& reference) {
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
