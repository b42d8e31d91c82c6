#pragma once
#include "ZRaw.h"

class ZFileLocation;

/// Drives the camera SDK through one conversion: open the raw file as a stream
/// (through a temporary copy when the SDK cannot open it in place), decode it, save
/// it as TIFF. Every SDK object made is released, the copy is always deleted and the
/// SDK is terminated on every path, exceptions included.
class ZCanonImageConvertor {
public:
  /// The largest raw file there can be, 2 GiB less one byte: LibRaw takes a raw file's
  /// offsets as signed 32-bit numbers and refuses any larger one (LIBRAW_TOO_BIG), as a
  /// camera never writes one. Larger files are refused (zrawerr_not_converted) before the
  /// SDK is touched, and never copied, whichever LibRaw the SDK is built on.
  static constexpr long long k_largest_raw = 0x7FFFFFFF;

  /// Assumes the raw file exists and has an accepted extension (convert_raw_to_tiff
  /// checks both). Answers zrawerr_ok or zrawerr_not_converted.
  static zrawerr_t convert(const ZFileLocation& raw_path, const ZFileLocation& tiff_path);
};
