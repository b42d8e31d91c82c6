// The read stream's bulk and byte reads beside memcpy from the same 64 KiB blocks, and
// the binary values (PackedInt and 32-bit) written and read beside hand-written loops
// over a byte array and beside the standard streams, one write or read per value.

#include "ZRecordingWStream.h"
#include "ZMemoryRStream.h"
#include "ZRStream.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ztest::ZRecordingWStream;

// ---------------------------------------------------------------------------------------
// Bulk and byte reads

constexpr int k_block = 65536;
// A whole number of blocks, so a pass over the data ends exactly at a block's end; the byte count
// also still fits in an int.
constexpr int k_stream_bytes = 64 * k_block;  // 4 MiB: more than the caches close to the core

// Made on the first call and kept until the program ends. The fixed seed gives the same bytes in
// each run, and the benchmarks call this before their timed loops, so making the data is never
// timed.
const std::vector<unsigned char>& stream_bytes() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(k_stream_bytes);
    std::mt19937 random(1);
    // Only the low eight bits of each 32-bit draw are kept.
    for (unsigned char& c : b) c = static_cast<unsigned char>(random());
    return b;
  }();
  return bytes;
}

// Reads the whole data in pieces of state.range(0) bytes through the stream.
void BM_ZRStreamReadBytes(benchmark::State& state) {
  // The piece size must divide k_stream_bytes, or the last read of a pass would ask for more than
  // is left. With 4096 a pass makes 1024 reads, with 16 it makes 262144.
  const int piece = static_cast<int>(state.range(0));
  const std::vector<unsigned char>& bytes = stream_bytes();
  std::vector<unsigned char> out(static_cast<size_t>(piece));
  for (auto _ : state) {
    // A new stream for each pass starts again at the first byte. Making it is part of the timed
    // work, spread over 4 MiB of reads.
    ZMemoryRStream s(bytes.data(), k_stream_bytes, k_block);
    for (int done = 0; done < k_stream_bytes; done += piece)
      if (!s.read_bytes(out.data(), piece)) state.SkipWithError("read_bytes failed");
    // The buffer's address escapes here and all memory then counts as used, so the compiler cannot
    // drop the copies into out.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Every pass handles the whole data whatever the piece size, so the rates for different pieces
  // can be compared directly.
  state.SetBytesProcessed(state.iterations() * k_stream_bytes);
}

// The same pieces copied straight out of the same blocks. The piece size is only known
// at run time, as it is to read_bytes, so both make the same memcpy calls.
void BM_MemcpyBlocks(benchmark::State& state) {
  const int piece = static_cast<int>(state.range(0));
  const std::vector<unsigned char>& bytes = stream_bytes();
  std::vector<unsigned char> out(static_cast<size_t>(piece));
  for (auto _ : state) {
    for (int block = 0; block < k_stream_bytes; block += k_block) {
      const unsigned char* data = bytes.data() + block;
      // The piece must divide k_block too, or the last memcpy would run over the block's end:
      // 65536 / 4096 gives 16 copies a block, 65536 / 16 gives 4096.
      for (int index = 0; index < k_block; index += piece) {
        std::memcpy(out.data(), data + index, static_cast<size_t>(piece));
        benchmark::DoNotOptimize(out.data());  // each copy is kept, as each read is
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * k_stream_bytes);
}

// One get() call for each of the 4194304 bytes. Each result goes to DoNotOptimize, so no call's
// value can be thrown away or folded into the next.
void BM_ZRStreamGet(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = stream_bytes();
  for (auto _ : state) {
    ZMemoryRStream s(bytes.data(), k_stream_bytes, k_block);
    for (int done = 0; done < k_stream_bytes; ++done) {
      int c = s.get();
      benchmark::DoNotOptimize(c);
    }
  }
  state.SetBytesProcessed(state.iterations() * k_stream_bytes);
}

// One byte at a time out of the same blocks, each byte handed to the same sink.
void BM_MemcpyBlocksByte(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = stream_bytes();
  for (auto _ : state) {
    // The two nested loops keep the block structure that the stream also has, rather than running
    // once over the whole array.
    for (int block = 0; block < k_stream_bytes; block += k_block) {
      const unsigned char* data = bytes.data() + block;
      for (int index = 0; index < k_block; ++index) {
        unsigned char c;
        std::memcpy(&c, data + index, 1);
        benchmark::DoNotOptimize(c);
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * k_stream_bytes);
}

// ---------------------------------------------------------------------------------------
// Binary values

constexpr int k_values = 1 << 18;

// Values of one, two and four bytes in their packed form, evenly mixed.
const std::vector<unsigned int>& packed_values() {
  // Writers and readers share this one list, in the same order, so a reader's result can be
  // checked against what was encoded.
  static const std::vector<unsigned int> values = [] {
    std::vector<unsigned int> v(k_values);
    std::mt19937 random(2);
    for (unsigned int& x : v) {
      unsigned int r = static_cast<unsigned int>(random());
      // The remainder by 3 picks the length, and the same draw gives the value within that
      // length's range. For r = 4 the case is 1 and x = 0x80 + 4 = 0x84, a two-byte value; for r =
      // 5 it is the default and x = 0x4005, a four-byte one. The top of the last range is
      // 0x3FFFFFFF, since the packed form has only 30 bits for the value.
      switch (r % 3) {
        case 0: x = r % 0x80u; break;
        case 1: x = 0x80u + r % (0x4000u - 0x80u); break;
        default: x = 0x4000u + r % (0x40000000u - 0x4000u); break;
      }
    }
    return v;
  }();
  return values;
}

// Any 32-bit pattern may occur here, as the plain binary form has no marked bits and each value
// takes four bytes.
const std::vector<unsigned int>& word_values() {
  static const std::vector<unsigned int> values = [] {
    std::vector<unsigned int> v(k_values);
    std::mt19937 random(3);
    for (unsigned int& x : v) x = static_cast<unsigned int>(random());
    return v;
  }();
  return values;
}

// Writes v at p, high byte first, and returns the place after it. The top bits of the first byte
// give the length: 0 for one byte, 10 for two, 11 for four. So 0x1234 becomes 92 34, and 0x12345
// becomes C0 01 23 45. v must be below 0x40000000, or its upper bits would be lost in the mark,
// and p needs room for up to four bytes.
unsigned char* put_packed(unsigned char* p, unsigned int v) {
  if (v < 0x80u) {
    *p++ = static_cast<unsigned char>(v);
  } else if (v < 0x4000u) {
    *p++ = static_cast<unsigned char>(0x80u | (v >> 8));
    *p++ = static_cast<unsigned char>(v);
  } else {
    *p++ = static_cast<unsigned char>(0xC0u | (v >> 24));
    *p++ = static_cast<unsigned char>(v >> 16);
    *p++ = static_cast<unsigned char>(v >> 8);
    *p++ = static_cast<unsigned char>(v);
  }
  return p;
}

// One byte-swapped word rather than four byte stores: GCC 12 vectorises the byte stores
// into shuffles that run several times slower than even the plain scalar loop, which
// would flatter the stream. (The host is little-endian.)
unsigned char* put_32(unsigned char* p, unsigned int v) {
  // On a little-endian host the swapped word lies in memory with its high byte first: 0x01020304
  // is stored as 01 02 03 04. The memcpy allows p to have any alignment.
  std::uint32_t big = __builtin_bswap32(v);
  std::memcpy(p, &big, 4);
  return p + 4;
}

// The reference encoding: the writers' output is compared with it and the readers take it as
// input. The block starts at the largest possible size, four bytes per value, so put_packed needs
// no bounds check.
std::vector<unsigned char> encode_packed() {
  std::vector<unsigned char> bytes(4 * static_cast<size_t>(k_values));
  unsigned char* p = bytes.data();
  for (unsigned int v : packed_values()) p = put_packed(p, v);
  // The unused end must go: the comparisons include the length, and the readers pass this size on
  // as the length of their data.
  bytes.resize(static_cast<size_t>(p - bytes.data()));
  return bytes;
}

// Each value takes exactly four bytes, so the block is filled to its end and needs no trimming.
std::vector<unsigned char> encode_words() {
  std::vector<unsigned char> bytes(4 * static_cast<size_t>(k_values));
  unsigned char* p = bytes.data();
  for (unsigned int v : word_values()) p = put_32(p, v);
  return bytes;
}

// Encoded once, on the first call, which also makes packed_values() if nothing has asked for it
// yet.
const std::vector<unsigned char>& packed_bytes() {
  static const std::vector<unsigned char> bytes = encode_packed();
  return bytes;
}

// The same arrangement for the 32-bit values: encoded once, then shared by writers and readers.
const std::vector<unsigned char>& word_bytes() {
  static const std::vector<unsigned char> bytes = encode_words();
  return bytes;
}

// The sum cannot overflow: 2^18 values below 2^32 stay below 2^50. Readers add up what they decode
// and compare the total with this one, which costs far less inside the loop than storing and
// comparing each value.
unsigned long long sum_of(const std::vector<unsigned int>& values) {
  unsigned long long sum = 0;
  for (unsigned int v : values) sum += v;
  return sum;
}

void BM_ZWStreamWritePackedInt(benchmark::State& state) {
  const std::vector<unsigned int>& values = packed_values();
  ZRecordingWStream out;
  // Room for the longest possible output is asked for before the timing starts.
  out.set_aside(4 * static_cast<size_t>(k_values));
  for (auto _ : state) {
    // Cleared at the start of a pass, not at its end, so the last pass's bytes are still there for
    // the check after the loop.
    out.clear();
    for (unsigned int v : values) out.write_packed_int(v);
    benchmark::DoNotOptimize(out.m_bytes.data());
    benchmark::ClobberMemory();
  }
  const std::vector<unsigned char>& expected = packed_bytes();
  // Compares both length and content, outside the timed loop.
  if (out.m_bytes != expected)
    state.SkipWithError("write_packed_int wrote other bytes than the hand-written loop");
  state.SetItemsProcessed(state.iterations() * k_values);
}

// The baseline for the packed writers. It has no check of its own, because put_packed is also what
// makes the reference bytes.
void BM_LoopWritePackedInt(benchmark::State& state) {
  const std::vector<unsigned int>& values = packed_values();
  std::vector<unsigned char> block(4 * static_cast<size_t>(k_values));
  for (auto _ : state) {
    unsigned char* p = block.data();
    for (unsigned int v : values) p = put_packed(p, v);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * k_values);
}

// What a user of the standard streams writes: the value's bytes made in a small array,
// then one write call. The stream is made and filled once beforehand, and each pass
// writes over the same characters, so neither side pays for a growing destination.
void BM_OstringstreamWritePackedInt(benchmark::State& state) {
  const std::vector<unsigned int>& values = packed_values();
  std::ostringstream out;
  auto pass = [&] {
    // Going back to the start makes each pass overwrite the last one. The values are the same each
    // time, so the text has the same length and no old tail is left behind it.
    out.seekp(0);
    for (unsigned int v : values) {
      unsigned char bytes[4];
      // put_packed returns the end of what it wrote, so the difference is the value's length: 1, 2
      // or 4.
      out.write(reinterpret_cast<const char*>(bytes),
                static_cast<std::streamsize>(put_packed(bytes, v) - bytes));
    }
  };
  pass();
  for (auto _ : state) {
    pass();
    benchmark::ClobberMemory();
  }
  if (out.str() != std::string(packed_bytes().begin(), packed_bytes().end()))
    state.SkipWithError("ostringstream holds other bytes than the hand-written loop");
  state.SetItemsProcessed(state.iterations() * k_values);
}

void BM_ZRStreamReadPackedInt(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = packed_bytes();
  unsigned long long sum = 0;
  for (auto _ : state) {
    // The int cast is in range, as the packed data is at most 4 * 262144 = 1048576 bytes.
    ZMemoryRStream s(bytes.data(), static_cast<int>(bytes.size()), k_block);
    sum = 0;
    for (int i = 0; i < k_values; ++i) {
      // Set to zero first, so that the sum is well defined even if a read leaves v as it was.
      unsigned int v = 0;
      s.read_packed_int(v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  if (sum != sum_of(packed_values())) state.SkipWithError("read_packed_int read other values");
  state.SetItemsProcessed(state.iterations() * k_values);
}

// The inverse of put_packed, with no bounds checks: it relies on packed_bytes() holding k_values
// complete values.
void BM_LoopReadPackedInt(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = packed_bytes();
  unsigned long long sum = 0;
  for (auto _ : state) {
    const unsigned char* p = bytes.data();
    sum = 0;
    for (int i = 0; i < k_values; ++i) {
      unsigned int b = p[0];
      unsigned int v;
      if ((b & 0x80u) == 0) {
        v = b;
        p += 1;
      } else if ((b & 0x40u) == 0) {
        // The mask takes the length mark off before the bytes are joined: 92 34 gives (0x12 << 8)
        // | 0x34 = 0x1234.
        v = ((b & 0x3Fu) << 8) | p[1];
        p += 2;
      } else {
        v = ((b & 0x3Fu) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
        p += 4;
      }
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  if (sum != sum_of(packed_values())) state.SkipWithError("the loop read other values");
  state.SetItemsProcessed(state.iterations() * k_values);
}

// The first byte tells the length, so a stream user reads it, then the rest.
void BM_IstringstreamReadPackedInt(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = packed_bytes();
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  unsigned long long sum = 0;
  for (auto _ : state) {
    // The flags are cleared before the seek, because seekg does nothing on a stream that has
    // failed.
    in.clear();
    in.seekg(0);
    sum = 0;
    for (int i = 0; i < k_values; ++i) {
      unsigned char p[4];
      in.read(reinterpret_cast<char*>(p), 1);
      unsigned int v;
      if ((p[0] & 0x80u) == 0) {
        v = p[0];
      } else if ((p[0] & 0x40u) == 0) {
        in.read(reinterpret_cast<char*>(p + 1), 1);
        v = ((p[0] & 0x3Fu) << 8) | p[1];
      } else {
        in.read(reinterpret_cast<char*>(p + 1), 3);
        v = ((p[0] & 0x3Fu) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
      }
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  // The reads ask for exactly the bytes that are there, so a stream in a failed state here means
  // that the lengths were decoded wrongly.
  if (!in || sum != sum_of(packed_values())) state.SkipWithError("istringstream read other values");
  state.SetItemsProcessed(state.iterations() * k_values);
}

void BM_ZWStreamWriteBinary32(benchmark::State& state) {
  const std::vector<unsigned int>& values = word_values();
  ZRecordingWStream out;
  out.set_aside(4 * static_cast<size_t>(k_values));
  for (auto _ : state) {
    out.clear();
    for (unsigned int v : values) out.write_binary(v);
    benchmark::DoNotOptimize(out.m_bytes.data());
    benchmark::ClobberMemory();
  }
  // The reference comes from put_32, so this also holds write_binary to the high-byte-first order.
  if (out.m_bytes != word_bytes())
    state.SkipWithError("write_binary wrote other bytes than the hand-written loop");
  state.SetItemsProcessed(state.iterations() * k_values);
}

void BM_LoopWriteBinary32(benchmark::State& state) {
  const std::vector<unsigned int>& values = word_values();
  std::vector<unsigned char> block(4 * static_cast<size_t>(k_values));
  for (auto _ : state) {
    unsigned char* p = block.data();
    for (unsigned int v : values) p = put_32(p, v);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * k_values);
}

void BM_OstringstreamWriteBinary32(benchmark::State& state) {
  const std::vector<unsigned int>& values = word_values();
  std::ostringstream out;
  auto pass = [&] {
    out.seekp(0);
    for (unsigned int v : values) {
      unsigned char bytes[4];
      // The returned end is not needed, as the length is always four.
      put_32(bytes, v);
      out.write(reinterpret_cast<const char*>(bytes), 4);
    }
  };
  // One untimed pass brings the stream's buffer to its full size.
  pass();
  for (auto _ : state) {
    pass();
    benchmark::ClobberMemory();
  }
  if (out.str() != std::string(word_bytes().begin(), word_bytes().end()))
    state.SkipWithError("ostringstream holds other bytes than the hand-written loop");
  state.SetItemsProcessed(state.iterations() * k_values);
}

void BM_ZRStreamReadBinary32(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = word_bytes();
  unsigned long long sum = 0;
  for (auto _ : state) {
    ZMemoryRStream s(bytes.data(), static_cast<int>(bytes.size()), k_block);
    sum = 0;
    for (int i = 0; i < k_values; ++i) {
      unsigned int v = 0;
      s.read_binary(v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  if (sum != sum_of(word_values())) state.SkipWithError("read_binary read other values");
  state.SetItemsProcessed(state.iterations() * k_values);
}

void BM_LoopReadBinary32(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = word_bytes();
  unsigned long long sum = 0;
  for (auto _ : state) {
    const unsigned char* p = bytes.data();
    sum = 0;
    // The bytes are made unsigned before shifting: as a promoted int, a first byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    for (int i = 0; i < k_values; ++i, p += 4)
      sum += (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
    benchmark::DoNotOptimize(sum);
  }
  if (sum != sum_of(word_values())) state.SkipWithError("the loop read other values");
  state.SetItemsProcessed(state.iterations() * k_values);
}

void BM_IstringstreamReadBinary32(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = word_bytes();
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  unsigned long long sum = 0;
  for (auto _ : state) {
    in.clear();
    in.seekg(0);
    sum = 0;
    for (int i = 0; i < k_values; ++i) {
      unsigned char p[4];
      // One call per value is enough here, where the length is known beforehand; the packed reader
      // needs a second call for its longer values.
      in.read(reinterpret_cast<char*>(p), 4);
      sum += (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
    }
    benchmark::DoNotOptimize(sum);
  }
  if (!in || sum != sum_of(word_values())) state.SkipWithError("istringstream read other values");
  state.SetItemsProcessed(state.iterations() * k_values);
}

}  // namespace

// The argument reaches the function as state.range(0). It must divide k_block, and both functions
// of the pair must get the same values for their results to be comparable.
BENCHMARK(BM_ZRStreamReadBytes)->Arg(4096)->Arg(16);
BENCHMARK(BM_MemcpyBlocks)->Arg(4096)->Arg(16);
BENCHMARK(BM_ZRStreamGet);
BENCHMARK(BM_MemcpyBlocksByte);
BENCHMARK(BM_ZWStreamWritePackedInt);
BENCHMARK(BM_LoopWritePackedInt);
BENCHMARK(BM_OstringstreamWritePackedInt);
BENCHMARK(BM_ZRStreamReadPackedInt);
BENCHMARK(BM_LoopReadPackedInt);
BENCHMARK(BM_IstringstreamReadPackedInt);
BENCHMARK(BM_ZWStreamWriteBinary32);
BENCHMARK(BM_LoopWriteBinary32);
BENCHMARK(BM_OstringstreamWriteBinary32);
BENCHMARK(BM_ZRStreamReadBinary32);
BENCHMARK(BM_LoopReadBinary32);
BENCHMARK(BM_IstringstreamReadBinary32);

BENCHMARK_MAIN();
