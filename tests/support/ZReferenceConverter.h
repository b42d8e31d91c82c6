#pragma once
// The reference the conversions are held against: LibRaw's own dcraw_emu, run on a
// raw file as `dcraw_emu -T -6 -w`.

#include "ZTiffPicture.h"

#include <string>
#include <vector>

namespace ztest {

/// Runs argv[0], found on PATH, with the arguments argv, without a shell, so that no name
/// is taken apart. Its exit status, or -1 when it could not be started or did not exit.
int run_program(const std::vector<std::string>& argv);

/// What `dcraw_emu -T -6 -w raw` writes, read into picture; options go between -w and
/// raw (`-g 1 1` for linear samples). raw must lie in a folder of the caller's own:
/// dcraw_emu writes raw + ".tiff" beside it, removed again here. False, with the reason
/// in *why, when dcraw_emu fails or its TIFF cannot be read.
bool reference_picture(const std::string& raw, ZTiffPicture& picture, std::string* why,
                       const std::vector<std::string>& options = {});

}  // namespace ztest
