#pragma once
// The develop that follows LibRaw's unpack for the pictures it covers: the same samples
// as LibRaw's dcraw_process and its writer's brightness curve, computed on a pool of
// threads over small tiles. It reads only LibRaw's public data and changes none of it,
// so a picture it does not cover can still go through dcraw_process afterwards.

#include <cstddef>
#include <cstdint>
#include <memory>

class LibRaw;

namespace edsdk {

/// Why a picture is left to LibRaw's dcraw_process, or that it is not.
enum class OwnDevelopCover {
  covered,
  not_bayer,           // no 2x2 Bayer pattern of R, two greens and B on a diagonal
  not_three_colours,   // four-colour sensors, monochrome
  unusual_layout,      // Fuji's rotated sensors, non-square pixels, tiny pictures
  unusual_black,       // a black pattern beyond one level per colour
  no_camera_balance,   // no usable camera white balance, or one LibRaw takes elsewhere
  raw_colour,          // no camera matrix: LibRaw leaves the colours as they are
  unusual_decoder,     // a decoder whose maximum LibRaw keeps, damaged pixels to mend
  unusual_options,     // LibRaw parameters other than those this develop reproduces
  black_picture,       // nothing above black: LibRaw takes another way for that
};

/// Frees what make_samples allocated.
struct SamplesFree {
  void operator()(uint16_t* samples) const;
};
using Samples = std::unique_ptr<uint16_t[], SamplesFree>;

/// count uninitialised samples, large ones in the system's large pages where it has them.
/// Throws std::bad_alloc.
[[nodiscard]] Samples make_samples(size_t count);

/// The developed picture, turned the camera's way, through the brightness curve: rows
/// of width pixels of three 16-bit samples.
struct OwnPicture {
  int m_width = 0;
  int m_height = 0;
  Samples m_samples;   // null: no picture
};

/// Whether own_develop covers the picture LibRaw has opened and unpacked.
[[nodiscard]] OwnDevelopCover own_develop_cover(LibRaw& raw);

/// Develops the unpacked picture with threads threads (at least one). Answers covered
/// with *out filled, or the reason it is not covered (black_picture is known only
/// here), with *out left empty. May throw std::bad_alloc.
[[nodiscard]] OwnDevelopCover own_develop(LibRaw& raw, int threads, OwnPicture* out);

/// The body the AHD passes run on, "avx2" or "none", chosen at the first call: the
/// widest the processor has, unless ZRAW_SIMD=none asks for the plain one (ZRAW_SIMD=avx2
/// or any other value asks for the widest, which is the default).
[[nodiscard]] const char* develop_simd_body();

/// The body for the setting of ZRAW_SIMD (null: unset) on a processor with or without
/// AVX2, where this build has an AVX2 body.
[[nodiscard]] const char* simd_body_for(const char* setting, bool cpu_has_avx2);

/// The share of the machine's cores this process was given: OMP_NUM_THREADS, which the
/// library sets for its helper, else every core.
[[nodiscard]] int own_develop_threads();

}  // namespace edsdk
