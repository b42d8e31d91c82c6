#pragma once
// What the Windows parts of the stand-in share: names as the system takes them, and
// random words for the names of private files and pipes.

#include <cstdint>
#include <string>

namespace edsdk {
namespace windows {

/// text (UTF-8, as the converter hands names over) in UTF-16 in *out; false for text
/// that is not valid UTF-8 (*out is then unspecified). May throw std::bad_alloc.
[[nodiscard]] bool utf8_to_wide(const std::string& text, std::wstring* out);

/// A word that no other call in any process is likely to draw: from the system's
/// generator, or made of the clock, the process and an address when it fails. For
/// names that an exclusive create claims, so uniqueness matters, not secrecy.
[[nodiscard]] uint64_t random_word();

/// The folder part of path ("\" or "/" separated, or a drive's "C:"), with its last
/// separator: empty for a bare name.
[[nodiscard]] std::wstring folder_prefix(const std::wstring& path);

}  // namespace windows
}  // namespace edsdk
