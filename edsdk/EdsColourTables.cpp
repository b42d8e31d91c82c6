// Compiled with -ffp-contract=off, as every step here must round where it is written.
#include "EdsColourTables.h"
#include <cmath>
#include <cstdint>
#include <cstring>

namespace edsdk {
namespace {

// The natural logarithm from the binary exponent and an odd series in (m-1)/(m+1):
// only the basic operations, so the same bits on every platform. Precise to far more
// than the correction below needs.
double log_of(double x) {
  int exponent = 0;
  double m = std::frexp(x, &exponent);   // exact: [0.5, 1)
  if (m < 0.70710678118654752) {
    m *= 2;
    --exponent;
  }
  const double s = (m - 1) / (m + 1), s2 = s * s;
  double term = s, sum = 0;
  for (int n = 1; n <= 31; n += 2) {
    sum += term / n;
    term *= s2;
  }
  return exponent * 0.69314718055994530942 + 2 * sum;
}

// r^(1/3.f) rounded once to float: the cube root by Newton's steps from above (they
// fall until the double they reach no longer moves), then the exponent's excess over
// a third, 1/3.f - 1/3 = 9.9e-9, as exp(excess * ln r) to second order.
float power_of_a_third(float r) {
  const double x = r;
  double y = 1;
  for (int i = 0; i < 200; ++i) {
    const double next = (2 * y + x / (y * y)) / 3;
    if (next >= y) break;
    y = next;
  }
  const double t = (double(1.f / 3.0f) - 1.0 / 3.0) * log_of(x);
  return float(y * (1 + t + t * t / 2));
}

// The inputs of the table where glibc's powf is not correctly rounded (it promises
// less than one unit in the last place): its result, which LibRaw's table holds there.
// Float bit patterns, input then result; the tests check every entry against powf.
const uint32_t k_glibc_powf[][2] = {
    {0x3c20c0a1, 0x3e5b3831}, {0x3dbd38bd, 0x3ee776cd}, {0x3df580f6, 0x3efc73cb},
    {0x3e031883, 0x3f010612}, {0x3e104c90, 0x3f0537ac}, {0x3e1dc89e, 0x3f093e84},
    {0x3e2304a3, 0x3f0abed3}, {0x3e3504b5, 0x3f0facc6}, {0x3e51c4d2, 0x3f16e92a},
    {0x3e5674d6, 0x3f1806d1}, {0x3e83ea84, 0x3f22e5e7}, {0x3e8d448d, 0x3f26a8ed},
    {0x3e980098, 0x3f2ac751}, {0x3eafdab0, 0x3f3347f0}, {0x3ebb30bb, 0x3f370dab},
    {0x3ebc46bc, 0x3f37681e}, {0x3ed192d2, 0x3f3e13a0}, {0x3ee3a0e4, 0x3f4362ab},
    {0x3f07a088, 0x3f4f253e}, {0x3f085d88, 0x3f4f854a}, {0x3f0a018a, 0x3f50597e},
    {0x3f11dc92, 0x3f543ae8}, {0x3f165c96, 0x3f5663fd}, {0x3f167096, 0x3f566d7e},
    {0x3f1b219b, 0x3f58a248}, {0x3f1eae9f, 0x3f5a463a}, {0x3f1efd9f, 0x3f5a6a6d},
    {0x3f243ba4, 0x3f5cca55}, {0x3f2fb3b0, 0x3f61d08e}, {0x3f31a5b2, 0x3f62a51f},
    {0x3f32e7b3, 0x3f632dbc}, {0x3f3519b5, 0x3f641aa8}, {0x3f3b66bb, 0x3f66b82d},
    {0x3f3bd4bc, 0x3f66e549}, {0x3f3d6bbd, 0x3f678b97}, {0x3f40f1c1, 0x3f68f8df},
    {0x3f4d30cd, 0x3f6dcce4}, {0x3f563ed6, 0x3f713f82}, {0x3f56add7, 0x3f716925},
    {0x3f63dce4, 0x3f764133}, {0x3f63f4e4, 0x3f7649d8}, {0x3f6543e5, 0x3f76c243},
    {0x3f6617e6, 0x3f770e3b}, {0x3f6a8aeb, 0x3f78a34b}, {0x3f73c9f4, 0x3f7bdcf7},
    {0x3f7b20fb, 0x3f7e5daa}, {0x3f7b3ffb, 0x3f7e6821}, {0x3f7cdbfd, 0x3f7ef2e5},
};

float bits_float(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

const double k_bt709_toe[3] = {0x1.4cc54fb6d1bp-4, 0x1.27cbd514489c7p-6, 0x1.96b844fbe3d72p-4};

void fill_cube_roots(bool float_division, float* table) {
  for (int i = 0; i < k_cube_roots; ++i) {
    float r;
    bool above;
    if (float_division) {
      r = i / 65535.0f;
      above = r > 0.008856f;
    } else {
      r = static_cast<float>(i / 65535.0);
      above = r > 0.008856;
    }
    table[i] = above ? power_of_a_third(r) : 7.787f * r + 16.f / 116.0f;
  }
  for (const uint32_t* exception : k_glibc_powf) {
    // Both divisions meet most of these inputs, at the same or a neighbouring entry.
    const float r = bits_float(exception[0]);
    const int near = static_cast<int>(r * 65535.0f + 0.5f);
    for (int i = near - 1; i <= near + 1; ++i) {
      if (i < 0 || i >= k_cube_roots) continue;
      const float at = float_division ? i / 65535.0f : static_cast<float>(i / 65535.0);
      if (at == r) table[i] = bits_float(exception[1]);
    }
  }
}

}  // namespace edsdk
