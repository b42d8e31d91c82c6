// The binary readers of ZRStream, PackedInt and the stored forms of ZString and ZData,
// over a memory stream cut into blocks. A model of the stream (position, line count,
// error) runs beside it: each value read must be the big-endian value of the bytes at
// the model's position, each failure must be the end of the data (or a refused count)
// and leave the destination as the interface says, errors must stick, and every value
// read must write back to the very bytes it came from (PackedInt in its shortest form).
//
// Input: see ZFuzzStreamInput. Each operation byte: low four bits the reader, high four
// bits its parameter (size, line counting, seek target).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ZData.h"
#include "ZFuzzSupport.h"
#include "ZMemoryRStream.h"
#include "ZRStream.h"
#include "ZString.h"

namespace {

// The model predicts what the stream must do, without calling it. Each operation function below
// tests m_error first, works out the expected answer from the bytes at m_position, compares, and
// only then moves the model; the main loop compares position, line and error again after each
// operation. m_data is borrowed from the parsed input, which must outlive the model.
struct Model {
  const unsigned char* m_data;
  int m_size;
  int m_position = 0;
  int m_line = 0;
  rstreamerr_t m_error = rstream_ok;

  [[nodiscard]] int left() const { return m_size - m_position; }
  // Does no bounds check, so callers test left() first. Bytes 01 02 with width 2 give (1 << 8) | 2
  // = 258.
  [[nodiscard]] unsigned long long big_endian(int width) const {
    unsigned long long v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | m_data[m_position + i];
    return v;
  }
  // Counts from an absolute offset, not from m_position, so that a seek can recount from the start
  // of the data.
  [[nodiscard]] int line_feeds(int from, int n) const {
    int count = 0;
    for (int i = 0; i < n; ++i) count += m_data[from + i] == 0x0A;
    return count;
  }
  // A read that wanted more than was left: what there was is consumed.
  void ran_out() {
    // m_line stays as it is: line feeds among the bytes a failed read consumes are not counted.
    m_position = m_size;
    m_error = rstream_end;
  }
};

std::string state(const ZRStream& s, const Model& m) {
  return "stream at " + std::to_string(s.inq_position()) + " line " + std::to_string(s.inq_line()) +
         " error " + std::to_string(s.inq_error()) + "; model at " + std::to_string(m.m_position) +
         " line " + std::to_string(m.m_line) + " error " + std::to_string(m.m_error);
}

// Compares representations, not values: a float NaN must match itself, and -0.0 must not pass for
// +0.0.
template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Turns the width-byte value into T. With width 2, 0xFFFE has bit 15 set, so the bits above are
// filled with ones and the result is -2. This matters where T is wider than the stored form, as an
// eight-byte long read from four bytes is. The width must stay below 8, since a shift by 64 bits
// is undefined.
template <class T>
T from_bits(unsigned long long bits, int width) {
  if constexpr (std::is_floating_point<T>::value) {
    uint32_t u = static_cast<uint32_t>(bits);
    T f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  } else {
    // Signed targets take the two's complement of the value's own width.
    if (std::is_signed<T>::value && (bits >> (8 * width - 1)) & 1)
      return static_cast<T>(static_cast<long long>(bits | (~0ull << (8 * width))));
    return static_cast<T>(bits);
  }
}

// One fixed-width value: read it, compare with the model, and write it back.
template <class T>
void fixed(ZRStream& s, Model& m, int width, const char* what) {
  // A recognisable pattern in the destination shows whether a failed read wrote even part of a
  // value.
  T sentinel;
  std::memset(&sentinel, 0x5A, sizeof sentinel);
  T v = sentinel;
  bool ok = s.read_binary(v);
  // Both cases must fail and leave the sentinel, but only running short moves the model; an error
  // already set leaves the position where it was.
  if (m.m_error != rstream_ok || m.left() < width) {
    ZFUZZ_CHECK(!ok && same_bits(v, sentinel), what << " in error or past the end: " << ok);
    if (m.m_error == rstream_ok) m.ran_out();
    return;
  }
  T expected = from_bits<T>(m.big_endian(width), width);
  ZFUZZ_CHECK(ok && same_bits(v, expected), what << " at " << m.m_position << ": " << ok);
  // Must run before m_position advances, because the comparison takes the original bytes from
  // there. The value has to go out in a single write of exactly width bytes.
  ztest::ZRecordingWStream sink;
  ZFUZZ_CHECK(sink.write_binary(v) && sink.m_calls == 1 &&
                  sink.m_bytes.size() == static_cast<size_t>(width) &&
                  std::memcmp(sink.m_bytes.data(), m.m_data + m.m_position, width) == 0,
              what << " does not write back to its bytes at " << m.m_position);
  m.m_position += width;
}

void packed(ZRStream& s, Model& m) {
  unsigned v = 0x5A5A5A5Au;
  bool ok = s.read_packed_int(v);
  // The first byte gives the length: below 0x80 one byte, otherwise bit 0x40 clear means two and
  // set means four. A length of 0 stands for no byte to look at.
  int length = 0;
  if (m.m_error == rstream_ok && m.left() > 0) {
    unsigned first = m.m_data[m.m_position];
    length = first < 0x80 ? 1 : (first & 0x40 ? 4 : 2);
  }
  if (m.m_error != rstream_ok || length == 0 || m.left() < length) {
    ZFUZZ_CHECK(!ok && v == 0x5A5A5A5Au, "read_packed_int in error or past the end");
    if (m.m_error == rstream_ok) m.ran_out();
    return;
  }
  // The masks strip the two length bits: 81 02 is 0x8102, and & 0x3FFF leaves 0x102 = 258.
  unsigned expected = static_cast<unsigned>(m.big_endian(length));
  if (length == 2) expected &= 0x3FFF;
  if (length == 4) expected &= 0x3FFFFFFF;
  ZFUZZ_CHECK(ok && v == expected,
              "read_packed_int at " << m.m_position << " gave " << v << ", expected " << expected);
  m.m_position += length;

  // Written back in the shortest form, and read back from there.
  ztest::ZRecordingWStream sink;
  ZFUZZ_CHECK(sink.write_packed_int(v) && sink.m_calls == 1, "write_packed_int failed");
  // The input may use a longer form than needed, so the size is derived from the value and not
  // from length: 80 05 reads as 5 and must be written as one byte.
  size_t shortest = v < 0x80 ? 1 : (v < 0x4000 ? 2 : 4);
  ZFUZZ_CHECK(sink.m_bytes.size() == shortest,
              "write_packed_int(" << v << ") wrote " << sink.m_bytes.size());
  // inq_end afterwards shows that the reader took the whole written form and left no byte over.
  ZMemoryRStream again(sink.m_bytes.data(), static_cast<int>(sink.m_bytes.size()));
  unsigned w = 0;
  ZFUZZ_CHECK(again.read_packed_int(w) && w == v && again.inq_end(),
              "PackedInt " << v << " does not read back");
}

// An earlier error leaves nread at -1, while a short read reports what it got: asking for 10 bytes
// with 4 left must fail with nread 4, those 4 bytes copied, and the stream at its end.
void bytes(ZRStream& s, Model& m, int n, bool count_lines) {
  std::vector<unsigned char> buffer(static_cast<size_t>(n), 0xEE);
  int nread = -1;
  bool ok = s.read_bytes(buffer.data(), n, count_lines, &nread);
  if (m.m_error != rstream_ok) {
    ZFUZZ_CHECK(!ok && nread == -1, "read_bytes in error: " << ok << " nread " << nread);
    return;
  }
  int got = n <= m.left() ? n : m.left();
  ZFUZZ_CHECK(ok == (n <= m.left()) && nread == got &&
                  std::memcmp(buffer.data(), m.m_data + m.m_position, got) == 0,
              "read_bytes(" << n << ") at " << m.m_position << ": " << ok << " nread " << nread);
  if (!ok) {
    m.ran_out();
    return;
  }
  if (count_lines) m.m_line += m.line_feeds(m.m_position, n);
  m.m_position += n;
}

// Peeking moves nothing, so the model is not changed here. The answer may be shorter than n
// without any error, because it stops at the end of the current block; that is why the input's
// block layout is needed.
void peek_bytes(ZRStream& s, Model& m, const ZFuzzStreamInput& in, int n) {
  std::vector<unsigned char> buffer(static_cast<size_t>(n), 0xEE);
  int r = s.peek_bytes(buffer.data(), n);
  // Once the end has been recorded as an error the answer is 0; any other error, or standing at
  // the end with no error yet, gives -1.
  int expected;
  if (m.m_error == rstream_end)
    expected = 0;
  else if (m.m_error != rstream_ok || m.left() == 0)
    expected = -1;
  else
    expected = n < in.block_left(m.m_position) ? n : in.block_left(m.m_position);
  ZFUZZ_CHECK(r == expected, "peek_bytes(" << n << ") at " << m.m_position << " answered " << r
                                           << ", expected " << expected);
  if (r > 0)
    ZFUZZ_CHECK(std::memcmp(buffer.data(), m.m_data + m.m_position, r) == 0,
                "peek_bytes copied other bytes at " << m.m_position);
}

// A skip does not count line feeds, so m_line stays even when the skipped bytes hold some. A skip
// that is too long consumes the rest and records the end.
void skip(ZRStream& s, Model& m, int n) {
  bool ok = s.skip_bytes(n);
  if (m.m_error != rstream_ok) {
    ZFUZZ_CHECK(!ok, "skip_bytes in error");
    return;
  }
  ZFUZZ_CHECK(ok == (n <= m.left()), "skip_bytes(" << n << ") at " << m.m_position << ": " << ok);
  if (ok)
    m.m_position += n;
  else
    m.ran_out();
}

// Returns an offset from the start of the data, not from m_position, or -1 when no zero byte
// remains.
int find_zero(const Model& m) {
  const void* z = std::memchr(m.m_data + m.m_position, 0, static_cast<size_t>(m.left()));
  return z ? static_cast<int>(static_cast<const unsigned char*>(z) - m.m_data) : -1;
}

// The conversion can give a null pointer, from which a std::string must not be built.
std::string text_of(const ZString& s) {
  const char* p = s;
  return p ? std::string(p) : std::string("(no block)");
}

// Without a terminator this reader leaves the destination alone, unlike read_from below, which
// keeps the partial text.
void string_binary(ZRStream& s, Model& m, bool count_lines) {
  ZString text("untouched");
  bool ok = s.read_binary(text, count_lines);
  // With "ab" and a zero byte at offsets 3 to 5, zero is 5, the text is two bytes long and the
  // position becomes 6.
  int zero = m.m_error == rstream_ok ? find_zero(m) : -1;
  if (zero < 0) {
    ZFUZZ_CHECK(!ok && text_of(text) == "untouched", "read_binary(ZString) without a zero byte");
    if (m.m_error == rstream_ok) m.ran_out();
    return;
  }
  std::string expected(reinterpret_cast<const char*>(m.m_data + m.m_position),
                       static_cast<size_t>(zero - m.m_position));
  ZFUZZ_CHECK(ok && text_of(text) == expected, "read_binary(ZString) at " << m.m_position);
  if (count_lines) m.m_line += m.line_feeds(m.m_position, zero + 1 - m.m_position);
  m.m_position = zero + 1;
  ztest::ZRecordingWStream sink;
  text.write_to(sink);
  // m_position has already moved past the terminator, so the start of the text is found by going
  // back from zero.
  ZFUZZ_CHECK(sink.m_calls == 1 && sink.m_bytes.size() == expected.size() + 1 &&
                  std::memcmp(sink.m_bytes.data(), m.m_data + zero - expected.size(),
                              expected.size() + 1) == 0,
              "ZString::write_to does not give back the bytes read");
}

// When the terminator is missing the call fails, yet the text holds everything up to the end of
// the data; with nothing left it holds no block at all. Line feeds are not counted in either case.
void string_read_from(ZRStream& s, Model& m) {
  ZString text("untouched");
  bool ok = text.read_from(s);
  if (m.m_error != rstream_ok) {
    ZFUZZ_CHECK(!ok, "ZString::read_from in error");
    return;
  }
  int zero = find_zero(m);
  int end = zero < 0 ? m.m_size : zero;
  std::string expected(reinterpret_cast<const char*>(m.m_data + m.m_position),
                       static_cast<size_t>(end - m.m_position));
  ZFUZZ_CHECK(ok == (zero >= 0), "ZString::read_from at " << m.m_position << ": " << ok);
  if (zero < 0 && end == m.m_position)
    ZFUZZ_CHECK(static_cast<const char*>(text) == nullptr, "read_from at the end left a block");
  else
    ZFUZZ_CHECK(text_of(text) == expected,
                "ZString::read_from at " << m.m_position << " gave '" << text_of(text) << "'");
  if (zero < 0)
    m.ran_out();
  else
    m.m_position = zero + 1;
}

void data_read_from(ZRStream& s, Model& m) {
  ZData buffer("untouched");
  bool ok = buffer.read_from(s);
  bool untouched = buffer.m_nbytes == 9 && std::memcmp(buffer.m_data, "untouched", 9) == 0;
  if (m.m_error != rstream_ok || m.left() < 4) {
    ZFUZZ_CHECK(!ok && untouched, "ZData::read_from without a count");
    if (m.m_error == rstream_ok) m.ran_out();
    return;
  }
  // The four count bytes stay consumed even when the count is refused, so the position then lies
  // just after them and not at the end, and the error is rstream_range. Accepted counts are below
  // 10000000 and fit an int.
  unsigned long long count = m.big_endian(4);
  m.m_position += 4;
  if (count >= 10000000) {
    ZFUZZ_CHECK(!ok && untouched, "ZData::read_from took the count " << count);
    m.m_error = rstream_range;
    return;
  }
  int n = static_cast<int>(count);
  // On a short payload the buffer still has the full announced size, but only the bytes that were
  // there are compared.
  int got = n <= m.left() ? n : m.left();
  ZFUZZ_CHECK(ok == (n <= m.left()) && buffer.m_nbytes == n &&
                  (got == 0 || std::memcmp(buffer.m_data, m.m_data + m.m_position, got) == 0),
              "ZData::read_from of " << n << " bytes at " << m.m_position - 4 << ": " << ok << ", "
                                     << buffer.m_nbytes << " bytes");
  if (!ok) {
    m.ran_out();
    return;
  }
  ztest::ZRecordingWStream sink;
  // Going back 4 bytes takes in the count as well: a payload of 3 must write 7 bytes.
  ZFUZZ_CHECK(buffer.write_to(sink) && sink.m_bytes.size() == static_cast<size_t>(n) + 4 &&
                  std::memcmp(sink.m_bytes.data(), m.m_data + m.m_position - 4, n + 4) == 0,
              "ZData::write_to does not give back the bytes read");
  m.m_position += n;
}

// The size of the buffer decides how much is read, and it keeps that size when the data runs
// short.
void data_sized(ZRStream& s, Model& m, int n, bool count_lines) {
  ZData buffer(n);
  std::memset(buffer.m_data, 0xEE, static_cast<size_t>(n));
  bool ok = s.read_binary(buffer, count_lines);
  if (m.m_error != rstream_ok) {
    ZFUZZ_CHECK(!ok, "read_binary(ZData) in error");
    return;
  }
  int got = n <= m.left() ? n : m.left();
  ZFUZZ_CHECK(ok == (n <= m.left()) && buffer.m_nbytes == n &&
                  std::memcmp(buffer.m_data, m.m_data + m.m_position, got) == 0,
              "read_binary(ZData of " << n << ") at " << m.m_position << ": " << ok);
  if (!ok) {
    m.ran_out();
    return;
  }
  if (count_lines) m.m_line += m.line_feeds(m.m_position, n);
  m.m_position += n;
}

// After the end this succeeds with an empty buffer, whereas any other error makes it fail.
void read_all(ZRStream& s, Model& m) {
  ZData buffer("untouched");
  bool ok = s.read_all(buffer);
  if (m.m_error == rstream_end) {
    ZFUZZ_CHECK(ok && buffer.m_nbytes == 0, "read_all after the end");
    return;
  }
  if (m.m_error != rstream_ok) {
    ZFUZZ_CHECK(!ok, "read_all in error");
    return;
  }
  ZFUZZ_CHECK(
      ok && buffer.m_nbytes == m.left() &&
          (m.left() == 0 || std::memcmp(buffer.m_data, m.m_data + m.m_position, m.left()) == 0),
      "read_all at " << m.m_position << ": " << ok << ", " << buffer.m_nbytes << " bytes");
  // Success also records the end, so a fixed-width read that follows must fail.
  m.ran_out();
}

// Parameters 0 to 5 get, 6 to 10 peek, and 11 to 15 seek.
void byte_access(ZRStream& s, Model& m, int param, bool can_seek) {
  if (param <= 5) {
    int c = s.get();
    // At the end get answers -1 without recording an error, so the model keeps rstream_ok. A byte
    // FF is expected as 255 and cannot be confused with -1.
    int expected = m.m_error != rstream_ok || m.left() == 0 ? -1 : m.m_data[m.m_position];
    ZFUZZ_CHECK(c == expected, "get at " << m.m_position << " gave " << c);
    if (c >= 0) {
      m.m_line += c == 0x0A;
      ++m.m_position;
    }
  } else if (param <= 10) {
    int c = s.peek();
    int expected = m.m_error != rstream_ok || m.left() == 0 ? -1 : m.m_data[m.m_position];
    ZFUZZ_CHECK(c == expected && s.inq_end() == (expected < 0), "peek at " << m.m_position);
  } else {
    // For 10 bytes, parameters 11 to 15 give targets 0, 3, 6, 10 and 11: the start, two points
    // inside, the end itself, which is allowed, and one past it.
    long long target =
        param == 15 ? m.m_size + 1LL : (param - 11) * static_cast<long long>(m.m_size) / 3;
    long long r = s.seek(target);
    if (!can_seek) {
      ZFUZZ_CHECK(r == -1, "seek of a stream that cannot move");
      // This replaces whatever error was set before.
      m.m_error = rstream_not_supported;
    } else if (m.m_error != rstream_ok || target > m.m_size) {
      // A refused seek changes neither position nor error, and a seek does not clear an earlier
      // error.
      ZFUZZ_CHECK(r == -1, "seek to " << target << " answered " << r);
    } else {
      ZFUZZ_CHECK(r == target, "seek to " << target << " answered " << r);
      m.m_position = static_cast<int>(target);
      // A seek can go either way, so the line count is taken afresh from the start.
      m.m_line = m.line_feeds(0, m.m_position);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ztest::ZRecordedReports& reports = zfuzz_reports();
  ZFuzzStreamInput in;
  if (!in.parse(data, size)) return 0;

  const std::unique_ptr<ZRStream> stream = in.make_stream();
  ZRStream& s = *stream;
  Model m{in.m_data, in.m_size};

  for (size_t k = 0; k < in.m_nops; ++k) {
    // Byte 0x9C is operation 12 with parameter 9: bit 1 is clear and bit 0 set, so string_binary
    // runs with line counting.
    const int op = in.m_ops[k] & 15;
    const int param = in.m_ops[k] >> 4;
    switch (op) {
      case 0:
        fixed<unsigned char>(s, m, 1, "read_binary(unsigned char)");
        break;
      case 1:
        fixed<short>(s, m, 2, "read_binary(short)");
        break;
      case 2:
        fixed<unsigned short>(s, m, 2, "read_binary(unsigned short)");
        break;
      case 3:
        fixed<int>(s, m, 4, "read_binary(int)");
        break;
      case 4:
        fixed<unsigned int>(s, m, 4, "read_binary(unsigned int)");
        break;
      case 5:
        fixed<long>(s, m, 4, "read_binary(long)");
        break;
      case 6:
        fixed<unsigned long>(s, m, 4, "read_binary(unsigned long)");
        break;
      case 7:
        fixed<float>(s, m, 4, "read_binary(float)");
        break;
      case 8:
        packed(s, m);
        break;
      case 9:
        // Bit 0 turns line counting on and the upper three bits give sizes from 1 to 148, so the
        // buffer is never empty.
        bytes(s, m, 1 + (param >> 1) * (param >> 1) * 3, (param & 1) != 0);
        break;
      case 10:
        peek_bytes(s, m, in, 1 + param * param);
        break;
      case 11:
        // Parameters up to 14 skip 0 to 1568 bytes; 15 makes one long jump.
        skip(s, m, param == 15 ? 20000 : param * param * 8);
        break;
      case 12:
        if (param & 2)
          string_read_from(s, m);
        else
          string_binary(s, m, (param & 1) != 0);
        break;
      case 13:
        // Bit 1 serves twice for data_sized: it turns line counting on and is also the low bit of
        // the size factor, so the counted sizes are 10, 28, 46 and 64.
        if (param & 1)
          data_sized(s, m, 1 + (param >> 1) * 9, (param & 2) != 0);
        else
          data_read_from(s, m);
        break;
      case 14:
        read_all(s, m);
        break;
      default:
        byte_access(s, m, param, !in.m_strict);
        break;
    }
    // Checked after every operation, so that a difference is reported at the operation that caused
    // it.
    ZFUZZ_CHECK(
        s.inq_position() == m.m_position && s.inq_line() == m.m_line && s.inq_error() == m.m_error,
        "after operation " << k << " (" << op << "/" << param << "): " << state(s, m));
    // The model counts lines from 0 and the location text from 1: position 7 with m_line 2 must
    // give "[7]" and ":3". In error both texts are empty.
    std::u16string at = zfuzz_units(s.inq_location(true));
    std::u16string line = zfuzz_units(s.inq_location(false));
    if (m.m_error != rstream_ok) {
      ZFUZZ_CHECK(at.empty() && line.empty(), "inq_location in error");
    } else {
      ZFUZZ_CHECK(zfuzz_show(at) == "[" + std::to_string(m.m_position) + "]" &&
                      zfuzz_show(line) == ":" + std::to_string(m.m_line + 1),
                  "inq_location gave " << zfuzz_show(at) << " and " << zfuzz_show(line));
    }
  }

  ZFUZZ_CHECK(reports.inq_count() == 0,
              "the library reported " << zfuzz_show(zfuzz_units(reports.m_reports.back())));
  return 0;
}
