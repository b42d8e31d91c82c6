#pragma once
// The ICC profile every TIFF of the stand-in carries, as the suites of each platform
// know it: the same bytes on all of them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ztest {

/// The profile's size and its FNV-1a hash. LittleCMS lays the profile out, so a release
/// of it that writes its tags otherwise changes both; a platform never may.
inline constexpr size_t k_profile_size = 628;
inline constexpr uint64_t k_profile_hash = 0x98129d8cf5fc55e7ull;

/// Where the header holds the platform the profile was made for (bytes 40 to 43): zero
/// for none, as the profile is for every platform alike.
inline constexpr size_t k_profile_platform_at = 40;

inline uint64_t fnv1a(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace ztest
