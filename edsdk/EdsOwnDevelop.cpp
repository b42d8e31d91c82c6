// Compiled with -ffp-contract=off: every floating-point step below must round where
// LibRaw's does, a fused multiply-add would not.
#include "EdsOwnDevelop.h"
#include "EdsColourTables.h"
#include "EdsLibRawInternals.h"
#include "EdsThreadPool.h"
#include "libraw.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace edsdk {
namespace {

// LibRaw 0.22 rounds some of its colour arithmetic to float where earlier versions
// kept double; each version's results are reproduced as that version computes them.
#if LIBRAW_MAJOR_VERSION > 0 || LIBRAW_MINOR_VERSION >= 22
constexpr bool k_float_colour_arithmetic = true;
#else
constexpr bool k_float_colour_arithmetic = false;
#endif

// Tiles small enough that a thread's working set (rgb, Lab and homogeneity of both
// directions, about 420 kB) stays in its core's L2. The 3-pixel margins and the limits
// at the picture's edges are LibRaw's, which makes the result independent of the size.
constexpr int k_tile = 128;
constexpr int k_border = 5;
constexpr int k_histogram = 0x2000;

// The minimum picture: below it LibRaw's border and tile loops meet cases (colours
// missing from a neighbourhood, unsigned wrap-around) not reproduced here.
constexpr int k_min_side = 32;

// The AHD's passes have two bodies: the plain one, and one for processors with AVX2, the
// same operations on wider registers (no multiply-add, as the target has none and
// -ffp-contract=off forbids them), so the same samples in 10 to 20 % less time. Both
// inline the same pass functions; the AVX2 one is entered only after the processor was
// asked, and calls nothing compiled for AVX2 outside itself.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define EDS_HAVE_AVX2_BODY 1
#define EDS_AHD_PASS __attribute__((always_inline)) inline
#else
#define EDS_HAVE_AVX2_BODY 0
#define EDS_AHD_PASS inline
#endif

inline int lim(int x, int lo, int hi) { return std::max(lo, std::min(x, hi)); }
inline int clip(int x) { return lim(x, 0, 65535); }
inline int ulim(int x, int y, int z) { return y < z ? lim(x, y, z) : lim(x, z, y); }

inline int fc(unsigned filters, int row, int col) {
  return filters >> ((((row) << 1 & 14) | ((col)&1)) << 1) & 3;
}

// Rows split in bands of about this many, a job each.
constexpr int k_band_rows = 32;

// A 2x2 pattern of red (0), blue (2) and two greens (1 and the second, 3) on a
// diagonal, repeated: the layout the single-plane AHD below relies on, and the one for
// which LibRaw's pre-interpolation moves exactly the second greens to green.
bool is_plain_bayer(unsigned filters) {
  if (filters <= 1000 || filters != (filters & 0xff) * 0x01010101u) return false;
  const int a = fc(filters, 0, 0), b = fc(filters, 0, 1), c = fc(filters, 1, 0),
            d = fc(filters, 1, 1);
  int seen = 0;
  for (int v : {a, b, c, d}) seen |= 1 << v;
  if (seen != 0xf) return false;
  const auto green = [](int v) { return v == 1 || v == 3; };
  if (!((green(a) && green(d)) || (green(b) && green(c)))) return false;
  // LibRaw's own walk over the second greens, compared with where they are.
  for (int row = 0; row < 16; ++row)
    for (int col = 0; col < 16; ++col) {
      const bool walked = row % 2 == (fc(filters, 1, 0) >> 1) % 2 &&
                          col % 2 == (fc(filters, row, 1) & 1);
      if (walked != (fc(filters, row, col) == 3)) return false;
    }
  return true;
}

bool options_reproduced(const libraw_output_params_t& o) {
  const bool cropped = ~o.cropbox[2] && ~o.cropbox[3];
  bool user_cblack = false;
  for (int c = 0; c < 4; ++c) user_cblack |= o.user_cblack[c] > -1000000;
  return !cropped && !user_cblack && o.user_black < 0 && o.user_sat <= 0 && !o.half_size &&
         !o.four_color_rgb && o.use_camera_wb && !o.use_auto_wb && o.user_mul[0] == 0 &&
         o.highlight == 0 && o.user_qual < 0 && o.output_color == 1 && o.output_bps == 16 &&
         !o.bad_pixels && !o.dark_frame && o.threshold == 0 && o.aber[0] == 1 &&
         o.aber[2] == 1 && !o.green_matching && !o.no_auto_scale && !o.no_interpolation &&
         o.med_passes <= 0 && o.exp_correc <= 0 && o.fbdd_noiserd <= 0 &&
         !o.camera_profile && !o.no_auto_bright && o.user_flip < 0 && o.bright > 0 &&
         o.adjust_maximum_thr >= 0.00001f && o.adjust_maximum_thr <= 0.99999f;
}

// The camera's white balance is taken as it is only when LibRaw's table of white
// samples does not replace it (that table is empty for the cameras this is for).
bool camera_balance_as_is(const libraw_colordata_t& color, unsigned filters) {
  if (!(color.cam_mul[0] > 0.00001f && color.cam_mul[2] > 0.00001f)) return false;
  if (color.as_shot_wb_applied) return false;
  unsigned sum[4] = {0, 0, 0, 0};
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) {
      const int val = color.white[row][col];
      if (val > 0) sum[fc(filters, row, col)] += val;
    }
  return !(sum[0] && sum[1] && sum[2] && sum[3]);
}

// ---- The stages, each as LibRaw computes it ------------------------------------

struct Setup {
  int width = 0, height = 0;
  int raw_width = 0, raw_height = 0, top = 0, left = 0, pitch = 0;
  int flip = 0;
  unsigned filters = 0;          // with the second green, 3
  unsigned merged_filters = 0;   // the second green merged into green
  unsigned short cblack[4] = {0, 0, 0, 0};
  unsigned maximum = 0;          // less the black common to all colours
  float scale_mul[4] = {1, 1, 1, 1};
  float xyz_cam[3][3] = {};
  float out_cam[3][3] = {};
};

// The black level per colour and the maximum that is left, as LibRaw's adjust_bl and
// raw2image_ex leave them when the black has no pattern.
void set_black(const libraw_colordata_t& color, Setup* s) {
  unsigned cblack[4];
  for (int c = 0; c < 4; ++c) cblack[c] = color.cblack[c];
  unsigned black = color.black;
  int common = static_cast<int>(cblack[3]);
  for (int c = 0; c < 3; ++c)
    if (common > static_cast<int>(cblack[c])) common = static_cast<int>(cblack[c]);
  for (int c = 0; c < 4; ++c) cblack[c] -= common;
  black += common;
  for (int c = 0; c < 4; ++c) s->cblack[c] = static_cast<unsigned short>(cblack[c] + black);
  s->maximum = color.maximum - black;
}

// The camera's multipliers scaled to the range, as LibRaw's scale_colors.
void set_scale(const libraw_colordata_t& color, Setup* s) {
  float pre_mul[4];
  std::memcpy(pre_mul, color.cam_mul, sizeof pre_mul);
  if (pre_mul[1] == 0) pre_mul[1] = 1;
  if (pre_mul[3] == 0) pre_mul[3] = pre_mul[1];
  double dmin = DBL_MAX, dmax = 0;
  for (int c = 0; c < 4; ++c) {
    if (dmin > pre_mul[c]) dmin = pre_mul[c];
    if (dmax < pre_mul[c]) dmax = pre_mul[c];
  }
  dmax = dmin;   // no highlight mode
  if (dmax > 0.00001 && s->maximum > 0) {
    for (int c = 0; c < 4; ++c) {
      if (k_float_colour_arithmetic) {
        pre_mul[c] /= static_cast<float>(dmax);
        s->scale_mul[c] = pre_mul[c] * 65535.f / s->maximum;
      } else {
        pre_mul[c] = static_cast<float>(pre_mul[c] / dmax);
        s->scale_mul[c] = static_cast<float>(pre_mul[c] * 65535.0 / s->maximum);
      }
    }
  } else {
    for (float& mul : s->scale_mul) mul = 1.0f;
  }
}

const double k_xyz_rgb[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                {0.2126729, 0.7151522, 0.0721750},
                                {0.0193339, 0.1191920, 0.9503041}};
const float k_d65_white[3] = {0.95047f, 1.0f, 1.08883f};
const double k_rgb_rgb[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

void set_matrices(const libraw_colordata_t& color, Setup* s) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float xyz = 0, out = 0;
      for (int k = 0; k < 3; ++k) {
        const double term = k_xyz_rgb[i][k] * color.rgb_cam[k][j] / k_d65_white[i];
        const double out_term = k_rgb_rgb[i][k] * color.rgb_cam[k][j];
        if (k_float_colour_arithmetic) {
          xyz += static_cast<float>(term);
          out += static_cast<float>(out_term);
        } else {
          xyz = static_cast<float>(xyz + term);
          out = static_cast<float>(out + out_term);
        }
      }
      s->xyz_cam[i][j] = xyz;
      s->out_cam[i][j] = out;
    }
}

// The cube-root table of LibRaw's CIELab conversion, made the way LibRaw makes it.
struct CubeRoots {
  float m_value[k_cube_roots];
  CubeRoots() { fill_cube_roots(k_float_colour_arithmetic, m_value); }
};

const CubeRoots& cube_roots() {
  static const CubeRoots table;
  return table;
}

// The camera's colours to sRGB, counted in the histogram the white point comes from.
inline void to_output(const Setup& s, const uint16_t in[3], uint16_t* out, int* histogram) {
  for (int i = 0; i < 3; ++i) {
    const float v = s.out_cam[i][0] * in[0] + s.out_cam[i][1] * in[1] + s.out_cam[i][2] * in[2];
    out[i] = static_cast<uint16_t>(clip(static_cast<int>(v)));
    ++histogram[i * k_histogram + (out[i] >> 3)];
  }
}

struct Scratch {
  uint16_t rgb[2][k_tile][k_tile][3];
  short lab[2][k_tile][k_tile][3];
  char homo[k_tile][k_tile][2];
};

class Developer {
 public:
  Developer(const Setup& s, const uint16_t* cfa, uint16_t* rgb)
      : m_s(s), m_cfa(cfa), m_rgb(rgb), m_cbrt(cube_roots().m_value) {}

  // LibRaw's border_interpolate(5) for one pixel, then its conversion.
  void border_pixel(int row, int col, int* histogram) const {
    const int width = m_s.width, height = m_s.height;
    unsigned sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (unsigned y = row - 1; y != unsigned(row + 2); ++y)
      for (unsigned x = col - 1; x != unsigned(col + 2); ++x)
        if (y < unsigned(height) && x < unsigned(width)) {
          const int f = fc(m_s.merged_filters, y, x);
          sum[f] += m_cfa[size_t(y) * width + x];
          sum[f + 4]++;
        }
    const int f = fc(m_s.merged_filters, row, col);
    uint16_t pixel[3];
    for (int c = 0; c < 3; ++c) {
      if (c == f)
        pixel[c] = m_cfa[size_t(row) * width + col];
      else
        pixel[c] = sum[c + 4] ? static_cast<uint16_t>(sum[c] / sum[c + 4]) : 0;
    }
    to_output(m_s, pixel, m_rgb + (size_t(row) * width + col) * 3, histogram);
  }

  void border_rows(int first, int last, int* histogram) const {
    for (int row = first; row < last; ++row) {
      const bool inner = row >= k_border && row < m_s.height - k_border;
      for (int col = 0; col < m_s.width; ++col) {
        if (inner && col == k_border) col = m_s.width - k_border;
        border_pixel(row, col, histogram);
      }
    }
  }

  void tile(int top, int left, Scratch& t, int* histogram) const {
    passes(top, left, t, histogram);
  }

#if EDS_HAVE_AVX2_BODY
  __attribute__((target("avx2"))) void tile_avx2(int top, int left, Scratch& t,
                                                 int* histogram) const {
    passes(top, left, t, histogram);
  }
#endif

 private:
  [[nodiscard]] int at(int row, int col) const { return m_cfa[size_t(row) * m_s.width + col]; }

  EDS_AHD_PASS void passes(int top, int left, Scratch& t, int* histogram) const {
    green(top, left, t);
    for (int d = 0; d < 2; ++d) red_blue(top, left, t.rgb[d], t.lab[d]);
    homogeneity(top, left, t);
    combine(top, left, t, histogram);
  }

  EDS_AHD_PASS void green(int top, int left, Scratch& t) const {
    const unsigned filters = m_s.merged_filters;
    const int width = m_s.width;
    const int rowlimit = std::min(top + k_tile, m_s.height - 2);
    const int collimit = std::min(left + k_tile, width - 2);
    for (int row = top; row < rowlimit; ++row) {
      int col = left + (fc(filters, row, left) & 1);
      const uint16_t* p = m_cfa + size_t(row) * width;
      for (; col < collimit; col += 2) {
        const int h1 = p[col - 1], h2 = p[col + 1];
        const int v1 = p[col - width], v2 = p[col + width];
        int val = ((h1 + p[col] + h2) * 2 - p[col - 2] - p[col + 2]) >> 2;
        t.rgb[0][row - top][col - left][1] = static_cast<uint16_t>(ulim(val, h1, h2));
        val = ((v1 + p[col] + v2) * 2 - p[col - 2 * width] - p[col + 2 * width]) >> 2;
        t.rgb[1][row - top][col - left][1] = static_cast<uint16_t>(ulim(val, v1, v2));
      }
    }
  }

  EDS_AHD_PASS void red_blue(int top, int left, uint16_t (*rgb)[k_tile][3],
                             short (*lab)[k_tile][3]) const {
    const unsigned filters = m_s.merged_filters;
    const int rowlimit = std::min(top + k_tile - 1, m_s.height - 3);
    const int collimit = std::min(left + k_tile - 1, m_s.width - 3);
    for (int row = top + 1; row < rowlimit; ++row) {
      for (int col = left + 1; col < collimit; ++col) {
        uint16_t(*rix)[3] = &rgb[row - top][col - left];
        int c = 2 - fc(filters, row, col);
        int val;
        if (c == 1) {
          c = fc(filters, row + 1, col);
          const int t1 = 2 - c;
          val = at(row, col) + ((at(row, col - 1) + at(row, col + 1) - rix[-1][1] - rix[1][1]) >> 1);
          rix[0][t1] = static_cast<uint16_t>(clip(val));
          val = at(row, col) +
                ((at(row - 1, col) + at(row + 1, col) - rix[-k_tile][1] - rix[k_tile][1]) >> 1);
        } else {
          val = rix[0][1] + ((at(row - 1, col - 1) + at(row - 1, col + 1) + at(row + 1, col - 1) +
                              at(row + 1, col + 1) - rix[-k_tile - 1][1] - rix[-k_tile + 1][1] -
                              rix[+k_tile - 1][1] - rix[+k_tile + 1][1] + 1) >>
                             2);
        }
        rix[0][c] = static_cast<uint16_t>(clip(val));
        c = fc(filters, row, col);
        rix[0][c] = static_cast<uint16_t>(at(row, col));
      }
      cielab_row(&rgb[row - top][1], &lab[row - top][1], collimit - left - 1);
    }
  }

  // LibRaw's cielab for n pixels of a row, in passes simple enough for the compiler to
  // do several pixels at once; each pixel's operations and their order stay LibRaw's.
  EDS_AHD_PASS void cielab_row(const uint16_t (*rgb)[3], short (*lab)[3], int n) const {
    float xyz[3][k_tile];
    int index[3][k_tile];
    const float(*m)[3] = m_s.xyz_cam;
    int i = 0;
#ifdef __SSE2__
    // Four pixels at a time: the same single-precision operations per pixel.
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(65535.0f);
    for (; i + 4 <= n; i += 4) {
      const __m128 r = _mm_set_ps(rgb[i + 3][0], rgb[i + 2][0], rgb[i + 1][0], rgb[i][0]);
      const __m128 g = _mm_set_ps(rgb[i + 3][1], rgb[i + 2][1], rgb[i + 1][1], rgb[i][1]);
      const __m128 b = _mm_set_ps(rgb[i + 3][2], rgb[i + 2][2], rgb[i + 1][2], rgb[i][2]);
      for (int k = 0; k < 3; ++k) {
        __m128 v = _mm_set1_ps(0.5f);
        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(m[k][0]), r));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(m[k][1]), g));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(m[k][2]), b));
        v = _mm_min_ps(_mm_max_ps(v, zero), top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&index[k][i]), _mm_cvttps_epi32(v));
      }
    }
#endif
    for (; i < n; ++i) {
      const float r = rgb[i][0], g = rgb[i][1], b = rgb[i][2];
      for (int k = 0; k < 3; ++k) {
        float v = 0.5f;
        v += m[k][0] * r;
        v += m[k][1] * g;
        v += m[k][2] * b;
        // Clamped before truncation: the same as LibRaw's CLIP((int)v).
        index[k][i] = static_cast<int>(std::min(std::max(v, 0.0f), 65535.0f));
      }
    }
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < n; ++j) xyz[k][j] = m_cbrt[index[k][j]];
    for (i = 0; i < n; ++i) {
      lab[i][0] = static_cast<short>(64 * (116 * xyz[1][i] - 16));
      lab[i][1] = static_cast<short>(64 * 500 * (xyz[0][i] - xyz[1][i]));
      lab[i][2] = static_cast<short>(64 * 200 * (xyz[1][i] - xyz[2][i]));
    }
  }

  // How far apart two Lab pixels are in lightness and in colour.
  static inline void lab_difference(const short* a, const short* b, unsigned* l, unsigned* ab) {
    *l = static_cast<unsigned>(std::abs(a[0] - b[0]));
    // Unsigned, so that the extreme colours wrap as LibRaw's int sums do.
    const unsigned d1 = static_cast<unsigned>(a[1] - b[1]);
    const unsigned d2 = static_cast<unsigned>(a[2] - b[2]);
    *ab = d1 * d1 + d2 * d2;
  }

  // Differences of one kind between neighbours, per direction and tile column.
  struct Differences {
    unsigned l[2][k_tile];
    unsigned ab[2][k_tile];
  };

  // LibRaw's homogeneity map. A difference concerns two pixels, so each is computed
  // once: across (tc, tc + 1) on the row, and down to the next row, which becomes the
  // difference above for that row.
  EDS_AHD_PASS void homogeneity(int top, int left, Scratch& t) const {
    const int rows = std::min(top + k_tile - 2, m_s.height - 4) - top;   // tile rows [2, rows)
    const int cols = std::min(left + k_tile - 2, m_s.width - 4) - left;  // tile cols [2, cols)
    std::memset(t.homo, 0, sizeof t.homo);
    Differences across, first, second;
    Differences* above = &first;
    Differences* below = &second;
    for (int d = 0; d < 2; ++d)
      for (int tc = 2; tc < cols; ++tc)
        lab_difference(t.lab[d][1][tc], t.lab[d][2][tc], &above->l[d][tc], &above->ab[d][tc]);
    for (int tr = 2; tr < rows; ++tr) {
      for (int d = 0; d < 2; ++d) {
        const short(*lab)[3] = t.lab[d][tr];
        const short(*next)[3] = t.lab[d][tr + 1];
        for (int tc = 1; tc < cols; ++tc)
          lab_difference(lab[tc], lab[tc + 1], &across.l[d][tc], &across.ab[d][tc]);
        for (int tc = 2; tc < cols; ++tc)
          lab_difference(lab[tc], next[tc], &below->l[d][tc], &below->ab[d][tc]);
      }
      char(*homo)[2] = t.homo[tr];
      for (int tc = 2; tc < cols; ++tc) {
        // Left, right, above, below, as LibRaw orders them.
        unsigned ldiff[2][4], abdiff[2][4];
        for (int d = 0; d < 2; ++d) {
          ldiff[d][0] = across.l[d][tc - 1];
          ldiff[d][1] = across.l[d][tc];
          ldiff[d][2] = above->l[d][tc];
          ldiff[d][3] = below->l[d][tc];
          abdiff[d][0] = across.ab[d][tc - 1];
          abdiff[d][1] = across.ab[d][tc];
          abdiff[d][2] = above->ab[d][tc];
          abdiff[d][3] = below->ab[d][tc];
        }
        const unsigned leps =
            std::min(std::max(ldiff[0][0], ldiff[0][1]), std::max(ldiff[1][2], ldiff[1][3]));
        const unsigned abeps =
            std::min(std::max(abdiff[0][0], abdiff[0][1]), std::max(abdiff[1][2], abdiff[1][3]));
        for (int d = 0; d < 2; ++d) {
          int homogeneity = 0;
          for (int i = 0; i < 4; ++i)
            homogeneity += (ldiff[d][i] <= leps) & (abdiff[d][i] <= abeps);
          homo[tc][d] = static_cast<char>(homogeneity);
        }
      }
      std::swap(above, below);
    }
  }

  EDS_AHD_PASS void combine(int top, int left, const Scratch& t, int* histogram) const {
    const int rowlimit = std::min(top + k_tile - 3, m_s.height - 5);
    const int collimit = std::min(left + k_tile - 3, m_s.width - 5);
    const int last = collimit - left;   // tile columns [3, last)
    int column[2][k_tile];              // the homogeneity of three rows, per column
    for (int row = top + 3; row < rowlimit; ++row) {
      const int tr = row - top;
      for (int tc = 2; tc <= last; ++tc)
        for (int d = 0; d < 2; ++d)
          column[d][tc] = t.homo[tr - 1][tc][d] + t.homo[tr][tc][d] + t.homo[tr + 1][tc][d];
      uint16_t* out = m_rgb + (size_t(row) * m_s.width + left + 3) * 3;
      for (int tc = 3; tc < last; ++tc, out += 3) {
        const int hm0 = column[0][tc - 1] + column[0][tc] + column[0][tc + 1];
        const int hm1 = column[1][tc - 1] + column[1][tc] + column[1][tc + 1];
        uint16_t pixel[3];
        if (hm0 != hm1) {
          const uint16_t* chosen = t.rgb[hm1 > hm0][tr][tc];
          pixel[0] = chosen[0];
          pixel[1] = chosen[1];
          pixel[2] = chosen[2];
        } else {
          for (int c = 0; c < 3; ++c)
            pixel[c] = static_cast<uint16_t>((t.rgb[0][tr][tc][c] + t.rgb[1][tr][tc][c]) >> 1);
        }
        to_output(m_s, pixel, out, histogram);
      }
    }
  }

  const Setup& m_s;
  const uint16_t* m_cfa;
  uint16_t* m_rgb;
  const float* m_cbrt;
};

// LibRaw's gamma_curve in its mode 2, up to imax, for the entries [first, last).
void gamma_curve(double pwr, double ts, int imax, int first, int last, uint16_t* curve) {
  double g[6], bnd[2] = {0, 0};
  g[0] = pwr;
  g[1] = ts;
  g[2] = g[3] = g[4] = 0;
  bnd[g[1] >= 1] = 1;
  if (pwr == 0.45 && ts == 4.5) {
    // The default curve's halvings, done once with glibc's pow.
    g[2] = k_bt709_toe[0];
    g[3] = k_bt709_toe[1];
    g[4] = k_bt709_toe[2];
  } else if (g[1] && (g[1] - 1) * (g[0] - 1) <= 0) {
    for (int i = 0; i < 48; i++) {
      g[2] = (bnd[0] + bnd[1]) / 2;
      if (g[0])
        bnd[(std::pow(g[2] / g[1], -g[0]) - 1) / g[0] - 1 / g[2] > -1] = g[2];
      else
        bnd[g[2] / std::exp(1 - 1 / g[2]) < g[1]] = g[2];
    }
    g[3] = g[2] / g[1];
    if (g[0]) g[4] = g[2] * (1 / g[0] - 1);
  }
  for (int i = first; i < last; i++) {
    curve[i] = 0xffff;
    const double r = static_cast<double>(i) / imax;
    if (r < 1)
      curve[i] = static_cast<uint16_t>(
          0x10000 * (r < g[3] ? r * g[1]
                              : (g[0] ? std::pow(r, g[0]) * (1 + g[4]) - g[4]
                                      : std::log(r) * g[2] + 1)));
  }
}

}  // namespace

OwnDevelopCover own_develop_cover(LibRaw& raw) {
  const libraw_rawdata_t& data = raw.imgdata.rawdata;
  const libraw_iparams_t& iparams = data.iparams;
  const libraw_image_sizes_t& sizes = data.sizes;
  const libraw_colordata_t& color = data.color;
  if (!data.raw_image || data.color3_image || data.color4_image || iparams.is_foveon ||
      !is_plain_bayer(iparams.filters))
    return OwnDevelopCover::not_bayer;
  if (iparams.colors != 3) return OwnDevelopCover::not_three_colours;
  if (data.ioparams.fuji_width || sizes.pixel_aspect != 1 || sizes.width < k_min_side ||
      sizes.height < k_min_side || sizes.raw_pitch < 2u * sizes.raw_width)
    return OwnDevelopCover::unusual_layout;
  if (color.cblack[4] || color.cblack[5]) return OwnDevelopCover::unusual_black;
  if (!options_reproduced(raw.imgdata.params)) return OwnDevelopCover::unusual_options;
  if (!camera_balance_as_is(color, iparams.filters)) return OwnDevelopCover::no_camera_balance;
  if (data.ioparams.raw_color) return OwnDevelopCover::raw_colour;
  libraw_decoder_info_t decoder{};
  const LibRawLoader loader = libraw_loader(raw);
  if (raw.get_decoder_info(&decoder) != LIBRAW_SUCCESS ||
      (decoder.decoder_flags & LIBRAW_DECODER_FIXEDMAXC) || data.ioparams.zero_is_bad ||
      (loader != LibRawLoader::lossless_jpeg && loader != LibRawLoader::canon))
    return OwnDevelopCover::unusual_decoder;
  return OwnDevelopCover::covered;
}

OwnDevelopCover own_develop(LibRaw& raw, int threads, OwnPicture* out) {
  *out = OwnPicture();
  const OwnDevelopCover cover = own_develop_cover(raw);
  if (cover != OwnDevelopCover::covered) return cover;
  const libraw_rawdata_t& data = raw.imgdata.rawdata;
  const libraw_output_params_t& params = raw.imgdata.params;
  Setup s;
  s.width = data.sizes.width;
  s.height = data.sizes.height;
  s.raw_width = data.sizes.raw_width;
  s.raw_height = data.sizes.raw_height;
  s.top = data.sizes.top_margin;
  s.left = data.sizes.left_margin;
  s.pitch = static_cast<int>(data.sizes.raw_pitch / 2);
  switch ((data.sizes.flip + 3600) % 360) {
    case 270: s.flip = 5; break;
    case 180: s.flip = 3; break;
    case 90: s.flip = 6; break;
    default: s.flip = data.sizes.flip;
  }
  s.filters = data.iparams.filters;
  s.merged_filters = s.filters & ~((s.filters & 0x55555555U) << 1);
  set_black(data.color, &s);

  ThreadPool pool(std::max(1, threads));
  const int width = s.width, height = s.height;
  const int bands = (height + k_band_rows - 1) / k_band_rows;
  // Uninitialised: every pass writes all it reads later, and the threads that write a
  // band take its page faults.
  Samples cfa = make_samples(size_t(width) * height);

  // Black subtracted, the largest value left found: LibRaw's copy into its image.
  std::vector<unsigned short> band_max(bands, 0);
  const int copy_rows = std::min(height, s.raw_height - s.top);
  const int copy_cols = std::max(0, std::min(width, s.raw_width - s.left));
  pool.run(bands, [&](int band, int) {
    unsigned short dmax = 0;
    const int last = std::min(height, (band + 1) * k_band_rows);
    for (int row = band * k_band_rows; row < last; ++row) {
      uint16_t* dst = cfa.get() + size_t(row) * width;
      if (row >= copy_rows) {
        std::fill(dst, dst + width, 0);
        continue;
      }
      const uint16_t* src = data.raw_image + size_t(row + s.top) * s.pitch + s.left;
      for (int col = 0; col < copy_cols; ++col) {
        unsigned short val = src[col];
        const unsigned short black = s.cblack[fc(s.filters, row, col)];
        if (val > black) {
          val = static_cast<unsigned short>(val - black);
          if (val > dmax) dmax = val;
        } else {
          val = 0;
        }
        dst[col] = val;
      }
      std::fill(dst + copy_cols, dst + width, 0);
    }
    band_max[band] = dmax;
  });
  const unsigned short data_maximum = *std::max_element(band_max.begin(), band_max.end());
  if (data_maximum == 0) return OwnDevelopCover::black_picture;

  // LibRaw's adjust_maximum, then the white balance scaled to the range.
  const float threshold = params.adjust_maximum_thr;
  if (data_maximum < s.maximum && data_maximum > s.maximum * threshold) s.maximum = data_maximum;
  set_scale(data.color, &s);
  set_matrices(data.color, &s);
  pool.run(bands, [&](int band, int) {
    const int last = std::min(height, (band + 1) * k_band_rows);
    for (int row = band * k_band_rows; row < last; ++row) {
      uint16_t* p = cfa.get() + size_t(row) * width;
      const float even = s.scale_mul[fc(s.filters, row, 0)];
      const float odd = s.scale_mul[fc(s.filters, row, 1)];
      for (int col = 0; col < width; col += 2) {
        p[col] = static_cast<uint16_t>(clip(static_cast<int>(p[col] * even)));
        if (col + 1 < width)
          p[col + 1] = static_cast<uint16_t>(clip(static_cast<int>(p[col + 1] * odd)));
      }
    }
  });

  // AHD over tiles, the border apart; both convert their pixels to sRGB.
  (void)cube_roots();
  Samples rgb = make_samples(size_t(width) * height * 3);
  const int workers = pool.size();
  std::vector<int> histograms(size_t(workers) * 3 * k_histogram, 0);
  std::unique_ptr<Scratch[]> scratch(new Scratch[workers]);
  const Developer developer(s, cfa.get(), rgb.get());
  [[maybe_unused]] const bool avx2 = std::strcmp(develop_simd_body(), "avx2") == 0;
  std::vector<int> tops, lefts;
  for (int top = 2; top < height - 5; top += k_tile - 6) tops.push_back(top);
  for (int left = 2; left < width - 5; left += k_tile - 6) lefts.push_back(left);
  const int tiles = static_cast<int>(tops.size() * lefts.size());
  const int border_jobs = (height + k_band_rows - 1) / k_band_rows;
  pool.run(tiles + border_jobs, [&](int job, int worker) {
    int* histogram = histograms.data() + size_t(worker) * 3 * k_histogram;
    if (job < tiles) {
      const int top = tops[job / lefts.size()], left = lefts[job % lefts.size()];
#if EDS_HAVE_AVX2_BODY
      if (avx2) {
        developer.tile_avx2(top, left, scratch[worker], histogram);
        return;
      }
#endif
      developer.tile(top, left, scratch[worker], histogram);
    } else {
      const int band = job - tiles;
      developer.border_rows(band * k_band_rows, std::min(height, (band + 1) * k_band_rows),
                            histogram);
    }
  });
  scratch.reset();
  cfa.reset();

  // The white point where LibRaw's writer puts it, then its curve.
  std::vector<int> histogram(3 * k_histogram, 0);
  for (int w = 0; w < workers; ++w)
    for (int i = 0; i < 3 * k_histogram; ++i) histogram[i] += histograms[size_t(w) * 3 * k_histogram + i];
  const int perc = static_cast<int>(width * height * params.auto_bright_thr);
  int t_white = 0;
  for (int c = 0; c < 3; c++) {
    int val = 0x2000, total = 0;
    while (--val > 32)
      if ((total += histogram[c * k_histogram + val]) > perc) break;
    if (t_white < val) t_white = val;
  }
  const int imax = static_cast<int>((t_white << 3) / params.bright);
  std::vector<uint16_t> curve(0x10000);
  const int curve_jobs = 16;
  pool.run(curve_jobs, [&](int job, int) {
    gamma_curve(params.gamm[0], params.gamm[1], imax, job * 0x10000 / curve_jobs,
                (job + 1) * 0x10000 / curve_jobs, curve.data());
  });

  // Turned the camera's way: output (row, col) is LibRaw's flip_index(row, col).
  const bool turned = (s.flip & 4) != 0;
  const int out_width = turned ? height : width, out_height = turned ? width : height;
  // Unturned, the curve is applied in place: no second picture in memory.
  Samples samples = s.flip == 0 ? Samples() : make_samples(size_t(width) * height * 3);
  uint16_t* const target = s.flip == 0 ? rgb.get() : samples.get();
  const int out_bands = (out_height + k_band_rows - 1) / k_band_rows;
  pool.run(out_bands, [&](int band, int) {
    const int last = std::min(out_height, (band + 1) * k_band_rows);
    for (int row = band * k_band_rows; row < last; ++row) {
      uint16_t* dst = target + size_t(row) * out_width * 3;
      for (int col = 0; col < out_width; ++col, dst += 3) {
        int r = row, c = col;
        if (turned) std::swap(r, c);
        if (s.flip & 2) r = height - 1 - r;
        if (s.flip & 1) c = width - 1 - c;
        const uint16_t* src = rgb.get() + (size_t(r) * width + c) * 3;
        dst[0] = curve[src[0]];
        dst[1] = curve[src[1]];
        dst[2] = curve[src[2]];
      }
    }
  });
  out->m_width = out_width;
  out->m_height = out_height;
  out->m_samples = s.flip == 0 ? std::move(rgb) : std::move(samples);
  return OwnDevelopCover::covered;
}

void SamplesFree::operator()(uint16_t* samples) const { std::free(samples); }

Samples make_samples(size_t count) {
  const size_t bytes = std::max<size_t>(count * sizeof(uint16_t), 1);
#if defined(__linux__)
  // A picture of 50 MB written by every thread at once takes 12,000 page faults of
  // 4 kB, which queue on the kernel's page-table locks (a tenth of the develop's time
  // on 16 cores); in pages of 2 MB it takes 25.
  constexpr size_t k_large_page = size_t(2) << 20;
  if (bytes >= k_large_page) {
    const size_t rounded = (bytes + k_large_page - 1) / k_large_page * k_large_page;
    void* samples = std::aligned_alloc(k_large_page, rounded);
    if (!samples) throw std::bad_alloc();
    (void)madvise(samples, rounded, MADV_HUGEPAGE);
    return Samples(static_cast<uint16_t*>(samples));
  }
#endif
  void* samples = std::malloc(bytes);
  if (!samples) throw std::bad_alloc();
  return Samples(static_cast<uint16_t*>(samples));
}

const char* simd_body_for(const char* setting, bool cpu_has_avx2) {
  if (setting && std::strcmp(setting, "none") == 0) return "none";
  return EDS_HAVE_AVX2_BODY && cpu_has_avx2 ? "avx2" : "none";
}

const char* develop_simd_body() {
  static const char* const body = [] {
    bool cpu_has_avx2 = false;
#if EDS_HAVE_AVX2_BODY
    __builtin_cpu_init();
    cpu_has_avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
    return simd_body_for(std::getenv("ZRAW_SIMD"), cpu_has_avx2);
  }();
  return body;
}

int own_develop_threads() {
  const char* share = std::getenv("OMP_NUM_THREADS");
  if (share) {
    char* end = nullptr;
    const long n = std::strtol(share, &end, 10);
    if (end != share && n > 0) return static_cast<int>(std::min(n, 256L));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

}  // namespace edsdk
