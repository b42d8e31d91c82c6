#include "ZTmpPath.h"
#include "ZDateTime.h"
#include "ZFile.h"
#include "platform/ZPlatformFile.h"

#include <atomic>

namespace {

constexpr int k_modulus = 2147483647;   // 2^31 - 1
constexpr int k_multiplier = 16807;
constexpr int k_quotient = 127773;      // k_modulus / k_multiplier
constexpr int k_remainder = 2836;       // k_modulus % k_multiplier
constexpr int k_mask = 0x7FFFFFFF;
constexpr int k_temp_units = 260;
constexpr int k_alphabet = 36;

// Every temporary path of the process takes the next number, so two threads that ask in
// the same clock millisecond still start from different seeds.
std::atomic<unsigned int> g_paths_made{0};

// Spreads the bits of x over the whole word (the finaliser of MurmurHash3), so that
// seeds which differ only in their counter do not give neighbouring states.
unsigned int mix(unsigned int x) {
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return x;
}

// The clock alone names the same files for every thread and process that asks within
// one millisecond; the counter separates the threads of this process, the system's
// random source the processes. The seed is never one whose low 31 bits are all zero
// (ZRandom would go to the clock alone) nor the generator's fixed point 2^31 - 1.
int path_seed() {
  const unsigned int clock = static_cast<unsigned int>(ZRandom(0).m_state);
  const unsigned int count = g_paths_made.fetch_add(1, std::memory_order_relaxed);
  unsigned int seed = mix(clock ^ mix(count + 0x9E3779B9u) ^ zplatform::random_bits());
  seed &= static_cast<unsigned int>(k_mask);
  if (seed == 0 || seed == static_cast<unsigned int>(k_modulus)) seed = 1;
  return static_cast<int>(seed);
}

}  // namespace

// ---------------------------------------------------------------------------------
// ZRandom

ZRandom::ZRandom(int seed) {
  set_seed(seed);
  m_byte_index = 3;
}

int ZRandom::set_seed(int seed) {
  int s = seed & k_mask;
  if (s == 0) {
    ZDateTime now;
    unsigned int x = static_cast<unsigned int>(now.m_time);   // the low 32 bits
    // The high half shifts down with its sign bit copied in; for moments before 2038
    // the sign bit is clear and this is a rotation by 16.
    unsigned int high = x >> 16;
    if (x & 0x80000000u) high |= 0xFFFF0000u;
    unsigned int y = high | (x << 16);
    unsigned int mixed = (static_cast<unsigned int>(now.m_millisecond) << 8) ^ y;
    s = static_cast<int>(mixed & static_cast<unsigned int>(k_mask));
    // 0 steps to 2^31 - 1, which steps to itself for ever: every draw would be the
    // same. The clock is asked only for an unpredictable seed, so any other state serves.
    if (s == 0 || s == k_modulus) s = 1;
  }
  m_state = s;
  m_byte_index = 3;
  return m_state;
}

void ZRandom::step() {
  // Schrage's method: state * 16807 mod (2^31 - 1) without leaving 32 bits.
  int hi = m_state / k_quotient;
  int lo = m_state - hi * k_quotient;
  int t = lo * k_multiplier - hi * k_remainder;
  if (t <= 0) t += k_modulus;
  m_state = t;
  m_byte_index = 0;
}

unsigned char ZRandom::next_byte() {
  if (m_byte_index > 2 || m_byte_index < 0) step();
  unsigned int bits = static_cast<unsigned int>(m_state) >> (8 * m_byte_index);
  ++m_byte_index;
  return static_cast<unsigned char>(bits & 0xFF);
}

unsigned short ZRandom::next_uint16() {
  step();
  m_byte_index = 2;
  return static_cast<unsigned short>(static_cast<unsigned int>(m_state) & 0xFFFF);
}

unsigned int ZRandom::next_uint32() {
  step();
  unsigned int high = static_cast<unsigned int>(m_state) & 0xFFFF;
  step();
  unsigned int low = static_cast<unsigned int>(m_state) & 0xFFFF;
  m_byte_index = 2;
  return (high << 16) | low;
}

double ZRandom::next_double() {
  step();
  m_byte_index = 3;
  return (m_state - 1) / 2147483647.0;
}

ZRandom& ZRandom::global() {
  static ZRandom generator(0);
  return generator;
}

// ---------------------------------------------------------------------------------
// ZTmpPath

ZTmpPath::ZTmpPath(const ZUString& prefix) : ZTmpPath(prefix, ZUString(u".tmp")) {}

ZTmpPath::ZTmpPath(const ZUString& prefix, const ZUString& extension) {
  char16_t directory[k_temp_units];
  // Without a temporary folder the location stays empty, and every operation on it
  // fails: a name alone would be a file in the caller's current folder.
  if (zplatform::temp_directory(directory, k_temp_units) == 0) return;
  m_location = ZFileLocation(ZUString(directory), true);
  // One generator for all candidates, drawn on from one to the next: generators seeded
  // anew for each candidate repeat the same name within one clock millisecond, so a
  // single file of that name would defeat every attempt.
  ZRandom random(path_seed());
  for (int attempt = 0; attempt < k_attempts; ++attempt) {
    char16_t middle[k_random_chars + 1];
    for (int i = 0; i < k_random_chars; ++i) {
      unsigned int r = random.next_uint32() % k_alphabet;
      middle[i] = r < 10 ? static_cast<char16_t>(u'0' + r) : static_cast<char16_t>(u'A' + (r - 10));
    }
    middle[k_random_chars] = 0;
    ZUString name(prefix);
    name << middle << extension;
    m_location.set_name(name);
    if (!ZFile::inq_exists(m_location)) return;
  }
  // Every candidate is taken. Keeping the last would hand the caller the name of a file
  // that exists, which a copy then replaces and a delete on destruction removes; no name
  // leaves the location naming the directory, on which those operations fail.
  m_location.set_name(ZUString());
}

ZTmpPath::~ZTmpPath() {
  if (m_delete_on_destroy) ZFile::delete_file(m_location);
}
