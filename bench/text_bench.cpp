// Text: UTF-16 <-> UTF-8 beside iconv, number output to a write stream beside snprintf
// and std::to_chars, and the read stream's text input beside std::istringstream. Every
// pair works on the same data, and where the two produce the same text or values the
// run checks that they did, so neither side can win by doing less.

#include "ZRecordingWStream.h"
#include "ZMBString.h"
#include "ZMemoryRStream.h"
#include "ZString.h"
#include "ZUString.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using ztest::ZRecordingWStream;

// ---------------------------------------------------------------------------------------
// UTF-16 <-> UTF-8

constexpr size_t k_text_units = 16384;

// Repeats a fixed list of words until there are enough units, then cuts to exactly k_text_units.
// Nothing is random, so each run converts the same text, and both kinds have the same number of
// UTF-16 units though their UTF-8 lengths differ.
std::u16string make_text(bool mixed) {
  // Words of one, two, three and four UTF-8 bytes per character, the last a surrogate
  // pair in UTF-16.
  static const char16_t* const k_ascii[] = {u"photo ", u"raw ", u"image_2 ", u"TIFF, "};
  // The loop below picks from these lists with i % 8 and i % 4, so a word added or removed here
  // needs the matching divisor changed.
  static const char16_t* const k_mixed[] = {
      u"photo ", u"caf\u00e9 ", u"Gr\u00f6\u00dfe ", u"\u03c6\u03c9\u03c4\u03bf ",
      u"\u0441\u043d\u0438\u043c\u043e\u043a ", u"raw ", u"\u5199\u771f\u3067\u3059 ",
      u"\U0001F4F7 "};
  std::u16string text;
  for (size_t i = 0; text.size() < k_text_units; ++i)
    text += mixed ? k_mixed[i % 8] : k_ascii[i % 4];
  // The last word added may run past the limit, so the text is cut back, possibly in the middle of
  // a word.
  text.resize(k_text_units);
  // A cut must not split a surrogate pair: the conversions would differ on it.
  if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.back() = u'.';
  return text;
}

// The first call makes both texts, whichever is asked for. The references stay valid until the
// program ends.
const std::u16string& wide_text(bool mixed) {
  static const std::u16string ascii = make_text(false);
  static const std::u16string mixed_text = make_text(true);
  return mixed ? mixed_text : ascii;
}

// One conversion descriptor, opened once and reset before each text, into an output
// block set aside once: the cheapest way to use iconv.
class Iconv {
 public:
  // iconv_open takes the target encoding first and the source second, the order of these
  // parameters. A failure is not reported here: callers ask ok() before converting.
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(m_cd);
  }
  // A copy would hold the same descriptor, and both destructors would close it.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open reports failure with the value -1 cast to iconv_t, not with a null.
  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  // The number of bytes written, or -1.
  long convert(const void* in, size_t in_bytes, void* out, size_t out_bytes) {
    // A call with no buffers puts the descriptor back in its initial state, so nothing from an
    // earlier text, such as one that stopped halfway, affects this one.
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    // iconv's input parameter is not const, although it only moves the pointer and does not write
    // to the text.
    char* src = const_cast<char*>(static_cast<const char*>(in));
    char* dst = static_cast<char*>(out);
    // iconv moves src and dst forward and lowers both counts as it works. The counts are this
    // function's own copies, so the caller's sizes stay as they were. It returns -1 for an invalid
    // or incomplete sequence, and also when the output block is full.
    if (iconv(m_cd, &src, &in_bytes, &dst, &out_bytes) == static_cast<size_t>(-1)) return -1;
    // dst now stands after the last byte written, so the difference is the length. No terminating
    // null is added.
    return dst - static_cast<char*>(out);
  }

 private:
  iconv_t m_cd;
};

// The reference conversion used outside the timed loops. It gives an empty string on failure,
// which then differs from any real text in the callers' checks. Naming the byte order, UTF-16LE,
// means that no byte order mark is read or written.
std::string utf8_by_iconv(const std::u16string& text) {
  Iconv cd("UTF-8", "UTF-16LE");
  // Four bytes per unit is always enough: a single unit needs at most three in UTF-8, and a
  // surrogate pair needs four for its two units.
  std::string out(text.size() * 4, '\0');
  long n = cd.ok() ? cd.convert(text.data(), text.size() * 2, &out[0], out.size()) : -1;
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Times the making and destroying of a ZMBString from a wide string that is built once, before the
// loop.
void BM_ZMBString(benchmark::State& state) {
  const std::u16string& text = wide_text(state.range(0) != 0);
  ZUString wide(text.c_str());
  for (auto _ : state) {
    ZMBString utf8(wide);
    benchmark::DoNotOptimize(static_cast<const char*>(static_cast<const ZString&>(utf8)));
  }
  ZMBString check(wide);
  // The right side is read up to its null, which is the whole text, since none of the words
  // contains a null.
  if (utf8_by_iconv(text) != static_cast<const char*>(static_cast<const ZString&>(check)))
    state.SkipWithError("ZMBString and iconv disagree");
  // Items are UTF-16 units in both directions, so the rates of all four conversion benchmarks
  // share one measure, even where the UTF-8 side has more bytes.
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(text.size()));
}

void BM_IconvToUtf8(benchmark::State& state) {
  const std::u16string& text = wide_text(state.range(0) != 0);
  Iconv cd("UTF-8", "UTF-16LE");
  if (!cd.ok()) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  // The output block is made once, while ZMBString has to provide its own result on every pass;
  // this side shows the bare conversion.
  std::vector<char> out(text.size() * 4);
  for (auto _ : state) {
    long n = cd.convert(text.data(), text.size() * 2, out.data(), out.size());
    if (n < 0) state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(text.size()));
}

void BM_FromMb(benchmark::State& state) {
  const std::u16string& text = wide_text(state.range(0) != 0);
  // The input comes from iconv rather than from ZMBString, so the check below does not depend on
  // the library's own conversion in the other direction.
  std::string utf8 = utf8_by_iconv(text);
  for (auto _ : state) {
    ZUString wide = from_mb(utf8.c_str());
    benchmark::DoNotOptimize(static_cast<const char16_t*>(wide));
  }
  if (from_mb(utf8.c_str()) != text.c_str()) state.SkipWithError("from_mb does not give the text back");
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(text.size()));
}

void BM_IconvFromUtf8(benchmark::State& state) {
  const std::u16string& text = wide_text(state.range(0) != 0);
  std::string utf8 = utf8_by_iconv(text);
  Iconv cd("UTF-16LE", "UTF-8");
  if (!cd.ok()) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  // There are never more UTF-16 units than UTF-8 bytes: one to three bytes make one unit, and four
  // bytes make two.
  std::vector<char16_t> out(utf8.size() + 1);
  // Declared outside the loop so that the check can use the length from the last pass.
  long n = 0;
  for (auto _ : state) {
    // iconv counts in bytes, so the room in char16_t units is doubled here and the result is
    // halved again for the check.
    n = cd.convert(utf8.data(), utf8.size(), out.data(), out.size() * 2);
    if (n < 0) state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (n >= 0 && std::u16string(out.data(), static_cast<size_t>(n) / 2) != text)
    state.SkipWithError("iconv does not give the text back");
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(text.size()));
}

// ---------------------------------------------------------------------------------------
// Number output

constexpr int k_numbers = 1024;
// 64 bytes for each number is well above what is written: the longest int text, -2147483647, has
// 11 characters, and a fixed one such as -999999.999999 has 14.
constexpr int k_output_size = 64 * k_numbers;

// Mixes short and long numbers, because the cost of a conversion depends on the number of digits.
// The fixed seed gives every int benchmark the same list.
const std::vector<int>& int_values() {
  static const std::vector<int> values = [] {
    std::vector<int> v(k_numbers);
    std::mt19937 random(4);
    static const int k_limits[] = {10, 1000, 100000, 10000000, 2147483647};
    for (int& x : v) {
      unsigned int r = static_cast<unsigned int>(random());
      // One draw picks both the limit and the value: 1234567 % 5 = 2 gives the limit 100000, and
      // the remainder 34567 is the value. The largest limit keeps the value below 2147483647, so
      // neither the cast nor the change of sign can overflow.
      x = static_cast<int>(r % static_cast<unsigned int>(k_limits[r % 5]));
      if (random() & 1) x = -x;
    }
    return v;
  }();
  return values;
}

// Magnitudes from 1e-3 to 1e6, half of them negative.
const std::vector<double>& double_values() {
  static const std::vector<double> values = [] {
    std::vector<double> v(k_numbers);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    static const double k_scales[] = {1e-3, 1.0, 1e2, 1e4, 1e6};
    for (size_t i = 0; i < v.size(); ++i) {
      // unit gives a value from 0 up to but not including 1, so each number lies below its scale.
      // The scales follow the index, which spreads them evenly over the list.
      v[i] = unit(random) * k_scales[i % 5];
      if (random() & 1) v[i] = -v[i];
    }
    return v;
  }();
  return values;
}

// The reference text: all numbers one after another with nothing between them, as the stream
// writes them. 12 followed by -3 gives "12-3". snprintf returns the length without the null, so
// the null is not appended.
std::string snprintf_all_ints() {
  std::string text;
  char piece[32];
  for (int v : int_values()) text.append(piece, static_cast<size_t>(std::snprintf(piece, sizeof piece, "%d", v)));
  return text;
}

// "%f" writes six digits after the point, the form the stream's default output is checked against.
std::string snprintf_all_fixed() {
  std::string text;
  char piece[64];
  for (double v : double_values())
    text.append(piece, static_cast<size_t>(std::snprintf(piece, sizeof piece, "%f", v)));
  return text;
}

// Builds the string from a pointer and a count, so that the length is compared as well and the
// bytes need no terminating null. Called after the timed loop, on what the last pass left in the
// stream.
void check_output(benchmark::State& state, const ZRecordingWStream& out, const std::string& expected) {
  if (std::string(reinterpret_cast<const char*>(out.m_bytes.data()), static_cast<size_t>(static_cast<int>(out.m_bytes.size()))) !=
      expected)
    state.SkipWithError("the stream wrote another text than snprintf");
}

void BM_ZWStreamWriteInt(benchmark::State& state) {
  ZRecordingWStream out;
  out.set_aside(k_output_size);
  for (auto _ : state) {
    out.clear();
    for (int v : int_values()) out << v;
    benchmark::DoNotOptimize(out.m_bytes.data());
    benchmark::ClobberMemory();
  }
  check_output(state, out, snprintf_all_ints());
  state.SetItemsProcessed(state.iterations() * k_numbers);
}

void BM_SnprintfInt(benchmark::State& state) {
  std::vector<char> block(k_output_size);
  for (auto _ : state) {
    char* p = block.data();
    char* const end = p + block.size();
    // Each snprintf also writes a null, which the next one overwrites because p moves only by the
    // returned length. The size passed is the room still left in the block.
    for (int v : int_values()) p += std::snprintf(p, static_cast<size_t>(end - p), "%d", v);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * k_numbers);
}

// The standard library's fastest conversion, into the same kind of buffer.
void BM_ToCharsInt(benchmark::State& state) {
  std::vector<char> block(k_output_size);
  // Kept outside the loop, because after the last pass it marks the end of the text for the check.
  char* p = block.data();
  for (auto _ : state) {
    p = block.data();
    char* const end = p + block.size();
    // to_chars writes no null and returns the new end in ptr. Its error code is not looked at,
    // since the block has more than enough room for all the numbers.
    for (int v : int_values()) p = std::to_chars(p, end, v).ptr;
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  if (std::string(block.data(), p) != snprintf_all_ints())
    state.SkipWithError("to_chars wrote another text than snprintf");
  state.SetItemsProcessed(state.iterations() * k_numbers);
}

// The floor under BM_ZWStreamWriteInt: the same texts, already made, handed to the same
// stream as one text item each, so the cost of the stream's write per value is seen on
// its own.
void BM_ZWStreamWriteIntTexts(benchmark::State& state) {
  // Must stay alive through the loop, as the pieces are only offsets into it.
  const std::string all = snprintf_all_ints();
  std::vector<std::pair<int, int>> pieces;  // offset and length of each number's text
  char piece[32];
  int offset = 0;
  for (int v : int_values()) {
    // The numbers are formatted again just to learn their lengths. For 12 and -3 the pieces are
    // (0, 2) and (2, 2).
    int n = std::snprintf(piece, sizeof piece, "%d", v);
    pieces.emplace_back(offset, n);
    offset += n;
  }
  ZRecordingWStream out;
  out.set_aside(k_output_size);
  for (auto _ : state) {
    out.clear();
    for (const std::pair<int, int>& p : pieces) out.write_text(all.data() + p.first, p.second);
    benchmark::DoNotOptimize(out.m_bytes.data());
    benchmark::ClobberMemory();
  }
  check_output(state, out, all);
  state.SetItemsProcessed(state.iterations() * k_numbers);
}

// A ZString makes a new block of exactly the new length on every append, by design:
// measured as it is.
void BM_ZStringWriteInt(benchmark::State& state) {
  for (auto _ : state) {
    // The string starts empty in each pass and grows to the text of all 1024 numbers, so later
    // appends handle a longer string than earlier ones.
    ZString s;
    for (int v : int_values()) s << v;
    benchmark::DoNotOptimize(static_cast<const char*>(s));
  }
  state.SetItemsProcessed(state.iterations() * k_numbers);
}

// No format is set on the stream, so this measures its default output for doubles, which has to
// match "%f" exactly.
void BM_ZWStreamWriteDoubleFixed(benchmark::State& state) {
  ZRecordingWStream out;
  out.set_aside(k_output_size);
  for (auto _ : state) {
    out.clear();
    for (double v : double_values()) out << v;
    benchmark::DoNotOptimize(out.m_bytes.data());
    benchmark::ClobberMemory();
  }
  check_output(state, out, snprintf_all_fixed());
  state.SetItemsProcessed(state.iterations() * k_numbers);
}

void BM_SnprintfDoubleFixed(benchmark::State& state) {
  std::vector<char> block(k_output_size);
  for (auto _ : state) {
    char* p = block.data();
    char* const end = p + block.size();
    for (double v : double_values()) p += std::snprintf(p, static_cast<size_t>(end - p), "%f", v);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * k_numbers);
}

void BM_ToCharsDoubleFixed(benchmark::State& state) {
  std::vector<char> block(k_output_size);
  char* p = block.data();
  for (auto _ : state) {
    p = block.data();
    char* const end = p + block.size();
    // The precision has to be given: without it to_chars would write the shortest digits that read
    // back to the same value, not the six decimals of "%f".
    for (double v : double_values())
      p = std::to_chars(p, end, v, std::chars_format::fixed, 6).ptr;
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  if (std::string(block.data(), p) != snprintf_all_fixed())
    state.SkipWithError("to_chars wrote another text than snprintf");
  state.SetItemsProcessed(state.iterations() * k_numbers);
}

// Six significant digits in both; the stream writes the exponent as e-005, snprintf as
// e-05, so the texts are compared digit for digit only in the mantissa.
void BM_ZWStreamWriteDoubleExponent(benchmark::State& state) {
  ZRecordingWStream out;
  out.set_aside(k_output_size);
  // Set once, before the timing. The loop relies on this setting staying in force when the stream
  // is cleared.
  out << exponent_on;
  for (auto _ : state) {
    out.clear();
    for (double v : double_values()) out << v;
    benchmark::DoNotOptimize(out.m_bytes.data());
    benchmark::ClobberMemory();
  }
  // Just one value is written for the check, since the whole texts differ in their exponents.
  out.clear();
  out << double_values()[3];
  char expected[32];
  // One digit before the point and five after it make six significant digits.
  std::snprintf(expected, sizeof expected, "%.5e", double_values()[3]);
  // Eight characters cover the mantissa and stop before the exponent's digits: "1.23456e" for a
  // positive value, "-1.23456" for a negative one. The length is tested first so that memcmp does
  // not read past the stream's bytes.
  if (static_cast<int>(out.m_bytes.size()) < 8 || std::memcmp(out.m_bytes.data(), expected, 8) != 0)
    state.SkipWithError("the stream wrote other digits than snprintf");
  state.SetItemsProcessed(state.iterations() * k_numbers);
}

void BM_SnprintfDoubleExponent(benchmark::State& state) {
  std::vector<char> block(k_output_size);
  for (auto _ : state) {
    char* p = block.data();
    char* const end = p + block.size();
    for (double v : double_values()) p += std::snprintf(p, static_cast<size_t>(end - p), "%.5e", v);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * k_numbers);
}

// The standard form of the exponent (e+05, e-05) is printf's, so here the whole text
// can be compared.
void BM_ToCharsDoubleExponent(benchmark::State& state) {
  std::vector<char> block(k_output_size);
  char* p = block.data();
  for (auto _ : state) {
    p = block.data();
    char* const end = p + block.size();
    // Precision 5 counts the digits after the point, as in "%.5e".
    for (double v : double_values())
      p = std::to_chars(p, end, v, std::chars_format::scientific, 5).ptr;
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  // Built here, after the timing, since no other benchmark compares this format in full.
  std::string expected;
  char piece[64];
  for (double v : double_values())
    expected.append(piece, static_cast<size_t>(std::snprintf(piece, sizeof piece, "%.5e", v)));
  if (std::string(block.data(), p) != expected)
    state.SkipWithError("to_chars wrote another text than snprintf");
  state.SetItemsProcessed(state.iterations() * k_numbers);
}

// ---------------------------------------------------------------------------------------
// Text input

constexpr int k_input_items = 8192;
constexpr int k_input_block = 65536;

// Integers of 1 to 10 digits, some negative, 16 to a line.
struct IntText {
  std::string text;
  long long sum = 0;
};

// The sum is taken while the text is made, so the readers are checked against the values
// themselves and not against another parser.
const IntText& int_text() {
  static const IntText t = [] {
    IntText r;
    std::mt19937 random(6);
    static const unsigned int k_limits[] = {10, 1000, 100000, 10000000, 2147483647};
    for (int i = 0; i < k_input_items; ++i) {
      unsigned int u = static_cast<unsigned int>(random());
      // Stored in a signed 64-bit variable before the sign is changed, as negating the unsigned
      // value would wrap around. Each value still fits in the int that the readers use.
      long long v = u % k_limits[u % 5];
      if (random() & 1) v = -v;
      r.sum += v;
      r.text += std::to_string(v);
      // Each number is followed by a separator, the last one included, so a reader finds the end
      // of the last number without reaching the end of the text.
      r.text += i % 16 == 15 ? '\n' : ' ';
    }
    return r;
  }();
  return t;
}

// Words of 1 to 12 letters, digits and "_", 12 to a line: tokens that both readers cut
// the same way.
struct TokenText {
  std::string text;
  size_t letters = 0;
};

// Records the total length of all tokens without their separators, the figure both readers have to
// arrive at.
const TokenText& token_text() {
  static const TokenText t = [] {
    TokenText r;
    static const char k_chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    std::mt19937 random(7);
    for (int i = 0; i < k_input_items; ++i) {
      int n = 1 + static_cast<int>(random() % 12);
      // The size less one leaves out the array's terminating null, so the index runs over the 63
      // real characters.
      for (int k = 0; k < n; ++k) r.text += k_chars[random() % (sizeof k_chars - 1)];
      r.letters += static_cast<size_t>(n);
      r.text += i % 12 == 11 ? '\n' : ' ';
    }
    return r;
  }();
  return t;
}

void BM_ZRStreamReadInt(benchmark::State& state) {
  const IntText& t = int_text();
  long long sum = 0;
  for (auto _ : state) {
    // A stream made for each pass starts at the beginning of the text, where the istringstream
    // below is rewound instead.
    ZMemoryRStream s(t.text.data(), static_cast<int>(t.text.size()), k_input_block);
    sum = 0;
    for (int i = 0; i < k_input_items; ++i) {
      // Starting from zero keeps a failed read from adding the previous value again.
      int v = 0;
      s >> v;
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  if (sum != t.sum) state.SkipWithError("operator>> read other values");
  state.SetItemsProcessed(state.iterations() * k_input_items);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(t.text.size()));
}

void BM_IstringstreamReadInt(benchmark::State& state) {
  const IntText& t = int_text();
  // The stream takes its copy of the text here, before the timing.
  std::istringstream in(t.text);
  long long sum = 0;
  for (auto _ : state) {
    // Clear first, then seek: a stream still marked as failed would not move.
    in.clear();
    in.seekg(0);
    sum = 0;
    for (int i = 0; i < k_input_items; ++i) {
      int v = 0;
      in >> v;
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  if (sum != t.sum) state.SkipWithError("istringstream read other values");
  state.SetItemsProcessed(state.iterations() * k_input_items);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(t.text.size()));
}

void BM_ZRStreamReadToken(benchmark::State& state) {
  const TokenText& t = token_text();
  size_t letters = 0;
  for (auto _ : state) {
    ZMemoryRStream s(t.text.data(), static_cast<int>(t.text.size()), k_input_block);
    // One string serves all the tokens of a pass, as the std::string does in the istringstream
    // version, so both may reuse what they hold.
    ZString token;
    letters = 0;
    for (int i = 0; i < k_input_items; ++i) {
      s >> token;
      letters += static_cast<size_t>(token.inq_length());
    }
    benchmark::DoNotOptimize(letters);
  }
  // A token cut too short or joined to its neighbour changes the number of letters taken in
  // k_input_items reads.
  if (letters != t.letters) state.SkipWithError("operator>> cut other tokens");
  state.SetItemsProcessed(state.iterations() * k_input_items);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(t.text.size()));
}

void BM_IstringstreamReadToken(benchmark::State& state) {
  const TokenText& t = token_text();
  std::istringstream in(t.text);
  size_t letters = 0;
  for (auto _ : state) {
    in.clear();
    in.seekg(0);
    std::string token;
    letters = 0;
    for (int i = 0; i < k_input_items; ++i) {
      in >> token;
      letters += token.size();
    }
    benchmark::DoNotOptimize(letters);
  }
  if (letters != t.letters) state.SkipWithError("istringstream cut other tokens");
  state.SetItemsProcessed(state.iterations() * k_input_items);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(t.text.size()));
}

}  // namespace

// The argument: 0 for ASCII text, 1 for mixed text.
BENCHMARK(BM_ZMBString)->Arg(0)->Arg(1);
// Each conversion has to be registered with the same arguments as its counterpart, so that the two
// are timed on the same text.
BENCHMARK(BM_IconvToUtf8)->Arg(0)->Arg(1);
BENCHMARK(BM_FromMb)->Arg(0)->Arg(1);
BENCHMARK(BM_IconvFromUtf8)->Arg(0)->Arg(1);
// From here on there are no arguments: a pass works through the whole list or text, and the item
// rate gives the figure per number or token.
BENCHMARK(BM_ZWStreamWriteInt);
BENCHMARK(BM_SnprintfInt);
BENCHMARK(BM_ToCharsInt);
BENCHMARK(BM_ZWStreamWriteIntTexts);
BENCHMARK(BM_ZStringWriteInt);
BENCHMARK(BM_ZWStreamWriteDoubleFixed);
BENCHMARK(BM_SnprintfDoubleFixed);
BENCHMARK(BM_ToCharsDoubleFixed);
BENCHMARK(BM_ZWStreamWriteDoubleExponent);
BENCHMARK(BM_SnprintfDoubleExponent);
BENCHMARK(BM_ToCharsDoubleExponent);
BENCHMARK(BM_ZRStreamReadInt);
BENCHMARK(BM_IstringstreamReadInt);
BENCHMARK(BM_ZRStreamReadToken);
BENCHMARK(BM_IstringstreamReadToken);

// Supplies main, which runs the benchmarks registered above, so this program must not define
// another one.
BENCHMARK_MAIN();
