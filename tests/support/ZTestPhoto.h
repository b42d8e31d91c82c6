#pragma once
// The real photo of the end-to-end suites, fuzz seeds and benchmarks, and what to do
// when it is missing.

#include <cstdint>

namespace ztest {

/// A real Canon frame (an EOS 30D CR2) from Debian's rawtran-doc.
inline const char* const k_photo = "/usr/share/doc/rawtran/IMG_5952.CR2";
/// Its developed size, as LibRaw gives it.
inline constexpr uint32_t k_photo_width = 3522;
inline constexpr uint32_t k_photo_height = 2348;

inline const char* const k_setup_hint =
    "run scripts/setup.sh (Debian packages rawtran-doc, libraw-bin)";

}  // namespace ztest
