// ZData appends beside std::vector<unsigned char>: single bytes and 4 KiB runs, each
// into a buffer that starts empty, so the growth of the block is part of the figure;
// and single bytes written through the buffer's spare-room interface, beside a vector
// made larger with resize and written through data() in the same way.

#include "ZData.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int k_total = 1 << 20;  // bytes appended per iteration
constexpr int k_run = 4096;

const std::vector<unsigned char>& run_bytes() {
  static const std::vector<unsigned char> run = [] {
    std::vector<unsigned char> r(k_run);
    for (int i = 0; i < k_run; ++i) r[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7);
    return r;
  }();
  return run;
}

void BM_ZDataAppendBytes(benchmark::State& state) {
  for (auto _ : state) {
    ZData d;
    for (int i = 0; i < k_total; ++i)
      if (!d.append(static_cast<unsigned char>(i))) state.SkipWithError("append failed");
    benchmark::DoNotOptimize(d.m_data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * k_total);
}

void BM_VectorAppendBytes(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<unsigned char> v;
    for (int i = 0; i < k_total; ++i) v.push_back(static_cast<unsigned char>(i));
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * k_total);
}

// The bytes that both spare-room writers make.
std::vector<unsigned char> expected_bytes() {
  std::vector<unsigned char> v(k_total);
  for (int i = 0; i < k_total; ++i) v[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
  return v;
}

// The buffer's interface for a producer of many single bytes: room is made with grow,
// the bytes go straight into the spare room, and commit counts them.
bool fill_spare_room(ZData& d) {
  for (int i = 0; i < k_total;) {
    if (d.m_nbytes == d.m_data_size && !d.grow(1)) return false;
    int room = d.m_data_size - d.m_nbytes;
    int n = room < k_total - i ? room : k_total - i;
    unsigned char* p = d.m_data + d.m_nbytes;
    for (int k = 0; k < n; ++k) p[k] = static_cast<unsigned char>(i + k);
    d.commit(n);
    i += n;
  }
  return true;
}

// The vector's way to the same: resize makes the room (in the steps grow takes: 256
// bytes, then doubling), the bytes go through data(), and a last resize trims the
// vector to the bytes written. resize sets the new room to zero first, as it must.
void fill_resized(std::vector<unsigned char>& v) {
  size_t used = 0;
  for (int i = 0; i < k_total;) {
    if (used == v.size()) v.resize(v.size() < 256 ? 256 : 2 * v.size());
    size_t room = v.size() - used;
    int n = room < static_cast<size_t>(k_total - i) ? static_cast<int>(room) : k_total - i;
    unsigned char* p = v.data() + used;
    for (int k = 0; k < n; ++k) p[k] = static_cast<unsigned char>(i + k);
    used += static_cast<size_t>(n);
    i += n;
  }
  v.resize(used);
}

void BM_ZDataCommitBytes(benchmark::State& state) {
  for (auto _ : state) {
    ZData d;
    if (!fill_spare_room(d)) state.SkipWithError("grow failed");
    benchmark::DoNotOptimize(d.m_data);
    benchmark::ClobberMemory();
  }
  ZData check;
  const std::vector<unsigned char> expected = expected_bytes();
  if (!fill_spare_room(check) || check.m_nbytes != k_total ||
      std::memcmp(check.m_data, expected.data(), expected.size()) != 0)
    state.SkipWithError("the spare room holds other bytes than expected");
  state.SetBytesProcessed(state.iterations() * k_total);
}

void BM_VectorResizeBytes(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<unsigned char> v;
    fill_resized(v);
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  std::vector<unsigned char> check;
  fill_resized(check);
  if (check != expected_bytes()) state.SkipWithError("the vector holds other bytes than expected");
  state.SetBytesProcessed(state.iterations() * k_total);
}

void BM_ZDataAppend4KiB(benchmark::State& state) {
  const unsigned char* run = run_bytes().data();
  for (auto _ : state) {
    ZData d;
    for (int i = 0; i < k_total / k_run; ++i)
      if (!d.append(run, k_run)) state.SkipWithError("append failed");
    benchmark::DoNotOptimize(d.m_data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * k_total);
}

void BM_VectorAppend4KiB(benchmark::State& state) {
  const unsigned char* run = run_bytes().data();
  for (auto _ : state) {
    std::vector<unsigned char> v;
    for (int i = 0; i < k_total / k_run; ++i) v.insert(v.end(), run, run + k_run);
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * k_total);
}

}  // namespace

BENCHMARK(BM_ZDataAppendBytes);
BENCHMARK(BM_VectorAppendBytes);
BENCHMARK(BM_ZDataCommitBytes);
BENCHMARK(BM_VectorResizeBytes);
BENCHMARK(BM_ZDataAppend4KiB);
BENCHMARK(BM_VectorAppend4KiB);

BENCHMARK_MAIN();
