// The colour constants the develop makes without the C library's pow, against the
// values LibRaw computes with glibc's: every entry, bit for bit.

#include "EdsColourTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

#if defined(__GLIBC__)
const char* const k_no_reference = nullptr;
#else
const char* const k_no_reference =
    "the reference values are glibc's; this C library's pow rounds otherwise";
#endif

TEST(ColourTablesTest, CubeRootsAreLibRawsOnGlibcForBothDivisions) {
  if (k_no_reference) GTEST_SKIP() << k_no_reference;
  for (bool float_division : {false, true}) {
    SCOPED_TRACE(float_division ? "divided in float" : "divided in double");
    std::vector<float> table(edsdk::k_cube_roots);
    edsdk::fill_cube_roots(float_division, table.data());
    int differing = 0;
    for (int i = 0; i < edsdk::k_cube_roots; ++i) {
      // As LibRaw's CIELab conversion fills its table.
      float r;
      bool above;
      if (float_division) {
        r = i / 65535.0f;
        above = r > 0.008856f;
      } else {
        r = static_cast<float>(i / 65535.0);
        above = r > 0.008856;
      }
      const float libraw = above ? std::pow(r, 1.f / 3.0f) : 7.787f * r + 16.f / 116.0f;
      if (table[i] != libraw && ++differing <= 5)
        ADD_FAILURE() << "entry " << i << ": " << table[i] << ", LibRaw " << libraw;
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(ColourTablesTest, Bt709ToeIsWhereLibRawsHalvingsEnd) {
  if (k_no_reference) GTEST_SKIP() << k_no_reference;
  // LibRaw's gamma_curve for power 0.45 and toe slope 4.5.
  double g[5] = {0.45, 4.5, 0, 0, 0}, bnd[2] = {0, 1};
  for (int i = 0; i < 48; i++) {
    g[2] = (bnd[0] + bnd[1]) / 2;
    bnd[(std::pow(g[2] / g[1], -g[0]) - 1) / g[0] - 1 / g[2] > -1] = g[2];
  }
  g[3] = g[2] / g[1];
  g[4] = g[2] * (1 / g[0] - 1);
  EXPECT_EQ(edsdk::k_bt709_toe[0], g[2]);
  EXPECT_EQ(edsdk::k_bt709_toe[1], g[3]);
  EXPECT_EQ(edsdk::k_bt709_toe[2], g[4]);
}

}  // namespace
