#pragma once
// The values of LibRaw's colour steps that it takes from the C library's pow, made
// here without it: every platform gets the values LibRaw computes on glibc, where the
// reference pictures of dcraw_emu come from, whatever its own powf and pow round to.

namespace edsdk {

/// Entries of the cube-root table.
constexpr int k_cube_roots = 0x10000;

/// LibRaw's cube roots for its CIELab conversion into table: entry i for r = i / 65535,
/// divided in float (float_division: LibRaw 0.22 on) or in double and rounded to float
/// (before); powf(r, 1.f / 3) above 0.008856, 7.787 r + 16 / 116 in float below.
void fill_cube_roots(bool float_division, float* table);

/// g[2], g[3] and g[4] of LibRaw's gamma_curve for the BT.709 curve (power 0.45, toe
/// slope 4.5, the default): where the toe ends, its end on the input side, and the
/// offset of the power part, as its 48 halvings with glibc's pow end.
extern const double k_bt709_toe[3];

}  // namespace edsdk
