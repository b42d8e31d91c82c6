#pragma once
#include "ZRaw.h"

class ZFileLocation;

/// Drives the camera SDK through one conversion: open the raw file as a stream
/// (through a temporary copy when the SDK cannot open it in place), decode it, save
/// it as TIFF. Every SDK object made is released, the copy is always deleted and the
/// SDK is terminated on every path, exceptions included.
class ZCanonImageConvertor {
public:
  /// Assumes the raw file exists and has an accepted extension (convert_raw_to_tiff
  /// checks both). Answers zrawerr_ok or zrawerr_not_converted.
  static zrawerr_t convert(const ZFileLocation& raw_path, const ZFileLocation& tiff_path);
};
