// Holds a PNG that an image editor exported against the reference converter's TIFF of
// the raw photo it opened: a 16-bit RGB PNG of the same size and the very same samples.
//
//     png_matches_reference PNG RAW
//
// RAW must lie in a folder of the caller's own (the reference's TIFF is written beside
// it). Exit status 0 when they match; 1 with the difference on standard error.

#include "ZReferenceConverter.h"
#include "ZTiffPicture.h"

#include <png.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Reads path as it is stored: no gamma, no expansion, samples in the machine's order.
bool read_png(const std::string& path, ztest::ZTiffPicture& picture, std::string& why) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    why = "cannot open " + path;
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    const int bits = png_get_bit_depth(png, info);
    const int colour = png_get_color_type(png, info);
    picture.m_width = png_get_image_width(png, info);
    picture.m_height = png_get_image_height(png, info);
    if (bits != 16 || colour != PNG_COLOR_TYPE_RGB) {
      why = path + " is not 16-bit RGB: " + std::to_string(bits) + " bits, colour type " +
            std::to_string(colour);
    } else {
      png_set_swap(png);
      picture.m_bits = 16;
      picture.m_samples = 3;
      const size_t row_samples = size_t{picture.m_width} * 3;
      picture.m_pixels.resize(row_samples * picture.m_height);
      std::vector<png_bytep> rows(picture.m_height);
      for (uint32_t y = 0; y < picture.m_height; ++y)
        rows[y] = reinterpret_cast<png_bytep>(&picture.m_pixels[y * row_samples]);
      png_read_image(png, rows.data());
      ok = true;
    }
  } else if (why.empty()) {
    why = "libpng cannot read " + path;
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " PNG RAW\n";
    return 2;
  }
  std::string why;
  ztest::ZTiffPicture exported, expected;
  if (!read_png(argv[1], exported, why) || !ztest::reference_picture(argv[2], expected, &why)) {
    std::cerr << why << "\n";
    return 1;
  }
  const std::string difference = ztest::pixel_difference(exported, expected);
  if (!difference.empty()) {
    std::cerr << argv[1] << ": " << difference << "\n";
    return 1;
  }
  std::cout << argv[1] << ": " << exported.m_width << "x" << exported.m_height
            << " 16-bit RGB, every sample the reference's\n";
  return 0;
}
