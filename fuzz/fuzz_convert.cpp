// The whole conversion, as a host runs it: mutated raw bytes in a file, then
// convert_raw_to_tiff of libzraw.so over the real SDK stand-in (LibRaw and libtiff).
// The answer must be 0 (a TIFF was written) or 11 (not converted); 10 cannot happen
// for a file that is there. Afterwards the temporary directory must be empty, the
// output folder must hold the TIFF on 0 and nothing at all on 11 (no partial file, no
// leftover of the save), and no descriptor may stay open.
//
// Input: the raw file's bytes. A CIFF heap mark at offset 6 makes it a .crw, anything
// else a .cr2; LibRaw looks at the content either way.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "ZFileLocation.h"
#include "ZFuzzSupport.h"
#include "ZMBString.h"
#include "ZRaw.h"
#include "ZScratchFolder.h"
#include "ZUString.h"

namespace fs = std::filesystem;

namespace {

struct Folders {
  fs::path m_root, m_in, m_out, m_tmp;
};

// One private folder for the run, made before the first input: the raw file, the
// output and the temporary directory each in a folder of its own, so that anything
// left behind is seen at once.
const Folders& folders() {
  static const Folders f = [] {
    // Never destroyed by itself: the removal is left to the exit handler below, which
    // runs after the static folders are gone. A run that ends normally leaves nothing;
    // after a finding the input stays in "in".
    static ztest::ZScratchFolder* scratch = new ztest::ZScratchFolder("zraw-fuzz");
    ZFUZZ_CHECK(!scratch->path().empty(), "cannot make a scratch folder");
    std::atexit([] { delete scratch; });
    Folders made;
    made.m_root = scratch->path();
    made.m_in = made.m_root / "in";
    made.m_out = made.m_root / "out";
    made.m_tmp = made.m_root / "tmp";
    for (const fs::path& p : {made.m_in, made.m_out, made.m_tmp}) fs::create_directory(p);
    // The converter's temporary copies go where this run can see them.
    setenv("TMPDIR", made.m_tmp.c_str(), 1);
    return made;
  }();
  return f;
}

int entries(const fs::path& dir) {
  int n = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

int open_descriptors() { return entries("/proc/self/fd"); }

std::string listing(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::directory_iterator(dir)) out += " " + e.path().filename().string();
  return out;
}

ZFileLocation location(const fs::path& path) { return ZFileLocation(from_mb(path.c_str()), false); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Folders& f = folders();
  const bool ciff = size >= 14 && std::memcmp(data + 6, "HEAPCCDR", 8) == 0;
  const fs::path raw = f.m_in / (ciff ? "input.crw" : "input.cr2");
  const fs::path tiff = f.m_out / "output.tif";
  {
    std::ofstream out(raw, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ZFUZZ_CHECK(out.good(), "cannot write " << raw);
  }

  const int descriptors = open_descriptors();
  const int result = convert_raw_to_tiff(location(raw), location(tiff));
  ZFUZZ_CHECK(result == 0 || result == 11, "convert_raw_to_tiff answered " << result);
  ZFUZZ_CHECK(open_descriptors() == descriptors,
              "descriptors open before " << descriptors << ", after " << open_descriptors());
  ZFUZZ_CHECK(entries(f.m_tmp) == 0, "left in the temporary directory:" << listing(f.m_tmp));
  if (result == 0) {
    std::error_code ec;
    ZFUZZ_CHECK(fs::is_regular_file(tiff) && fs::file_size(tiff, ec) > 0 && entries(f.m_out) == 1,
                "answered 0, output folder holds:" << listing(f.m_out));
  } else {
    ZFUZZ_CHECK(entries(f.m_out) == 0, "answered 11, output folder holds:" << listing(f.m_out));
  }

  std::error_code ignored;
  fs::remove(tiff, ignored);
  fs::remove(raw, ignored);
  return 0;
}
