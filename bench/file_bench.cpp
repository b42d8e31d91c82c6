// ZFile::copy_to beside std::filesystem::copy_file: one 256 MiB file copied within a
// scratch directory under the system's temporary directory (TMPDIR, else /tmp), so
// source and copy share one disk. The directory is removed when the program ends.
// Both copies read the source from the page cache, and neither waits for the disk.

#include "ZFile.h"
#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZScratchFolder.h"
#include "ZUString.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t k_file_bytes = 256u << 20;

ZFileLocation location_of(const fs::path& path) { return ZFileLocation(from_mb(path.c_str()), false); }

// The scratch folder with its source file, made on first use.
class Scratch {
 public:
  static Scratch& get() {
    static Scratch scratch;
    return scratch;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool ok() const { return m_ok; }
  const fs::path& source() const { return m_source; }
  const fs::path& target() const { return m_target; }

 private:
  Scratch() : m_dir("zbase-bench") {
    if (m_dir.path().empty()) return;
    m_source = m_dir / "source.bin";
    m_target = m_dir / "copy.bin";
    m_ok = write_source();
  }

  // Bytes that no layer could store more cheaply than they are.
  bool write_source() {
    std::ofstream out(m_source, std::ios::binary);
    std::vector<std::uint64_t> piece((1u << 20) / sizeof(std::uint64_t));
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (std::uintmax_t done = 0; out && done < k_file_bytes; done += 1u << 20) {
      for (std::uint64_t& w : piece) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        w = x;
      }
      out.write(reinterpret_cast<const char*>(piece.data()), 1 << 20);
    }
    out.close();
    std::error_code ec;
    return out && fs::file_size(m_source, ec) == k_file_bytes;
  }

  ztest::ZScratchFolder m_dir;
  fs::path m_source;
  fs::path m_target;
  bool m_ok = false;
};

// The copy just made holds the source's bytes; the check is outside the timing.
void check_copy(benchmark::State& state, const Scratch& scratch) {
  ZFile source(location_of(scratch.source()));
  if (!source.inq_same_contents(location_of(scratch.target())))
    state.SkipWithError("the copy differs from its source");
  std::error_code ec;
  fs::remove(scratch.target(), ec);
}

// Each copy starts with no target, so neither side pays for removing or truncating the
// previous one while timed.
void BM_ZFileCopyTo(benchmark::State& state) {
  Scratch& scratch = Scratch::get();
  if (!scratch.ok()) {
    state.SkipWithError("cannot make the 256 MiB source file");
    return;
  }
  ZFile source(location_of(scratch.source()));
  ZFileLocation target = location_of(scratch.target());
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove(scratch.target(), ec);
    state.ResumeTiming();
    if (!source.copy_to(target)) {
      state.SkipWithError("copy_to failed");
      break;
    }
  }
  check_copy(state, scratch);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(k_file_bytes));
}

void BM_FilesystemCopyFile(benchmark::State& state) {
  Scratch& scratch = Scratch::get();
  if (!scratch.ok()) {
    state.SkipWithError("cannot make the 256 MiB source file");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove(scratch.target(), ec);
    state.ResumeTiming();
    if (!fs::copy_file(scratch.source(), scratch.target(), fs::copy_options::overwrite_existing, ec)) {
      state.SkipWithError("copy_file failed");
      break;
    }
  }
  check_copy(state, scratch);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(k_file_bytes));
}

}  // namespace

BENCHMARK(BM_ZFileCopyTo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilesystemCopyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
