// The text input of ZRStream over a memory stream cut into blocks. Each read is checked
// against a direct reading of its rules on the same bytes (white space and "#"
// comments, "0x"/"0b" prefixes with upper-case hex digits only, the 2^63 limit of
// read_signed, the ranges of the integer targets, escapes of read_until, word runs,
// lines): the value, the bytes consumed and the error must agree. Throughout, the line
// counter must equal the line feeds consumed, and the only error text input sets is
// rstream_range, after which nothing moves.
//
// Input: see ZFuzzStreamInput. Each operation byte: low four bits the reader, high four
// bits its parameter (target type, delimiter set).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "ZFuzzSupport.h"
#include "ZMemoryRStream.h"
#include "ZRStream.h"
#include "ZString.h"
#include "ZUString.h"

namespace {

// Takes an int so that the -1 which peek gives at the end can be passed in and answers false. The
// span 0x09 to 0x0D holds tab, line feed, vertical tab, form feed and carriage return; spelling it
// out keeps the locale from having a say.
bool is_white(int c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }
bool is_word(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The rules, applied to the bytes from a position.
struct Reference {
  // Borrowed, not owned: the buffer must outlive the Reference. The bytes are unsigned, so 0xFF
  // reads as 255 and can't be mistaken for the -1 that marks the end.
  const unsigned char* m_data;
  int m_size;
  int m_position = 0;
  // Sticky: nothing clears it once set, and from then on the callers stop moving the Reference.
  bool m_range = false;  // rstream_range is set

  [[nodiscard]] int peek() const { return m_position < m_size ? m_data[m_position] : -1; }
  int get() { return m_position < m_size ? m_data[m_position++] : -1; }

  // Consumes the line feed too, so the next read starts on the following line. A last line without
  // one simply runs to the end.
  void skip_line() {
    for (int c = get(); c >= 0 && c != 0x0A; c = get()) {
    }
  }
  // After a comment the loop goes on, so any mix of blank lines and comments goes in one call. It
  // stops before the first other byte, or at the end, where peek gives -1.
  void skip_space() {
    for (;;) {
      int c = peek();
      if (is_white(c))
        ++m_position;
      else if (c == '#')
        skip_line();
      else
        return;
    }
  }
  // Digits add up until the first byte that isn't one in the base, and that byte stays unread.
  // "0x1F" gives 31, "0x1f" gives 1 and leaves the "f", and "0X1" gives 0 and leaves "X1". With no
  // digits the result is 0. Overflow wraps modulo 2^64 and sets no error here.
  unsigned long long read_unsigned() {
    skip_space();
    int base = 10;
    // The zero can be consumed before the prefix is known because it adds nothing to the value:
    // "07" still reads as decimal 7, and a lone "0" as 0.
    if (peek() == '0') {
      ++m_position;
      if (peek() == 'x') {
        ++m_position;
        base = 16;
      } else if (peek() == 'b') {
        ++m_position;
        base = 2;
      }
    }
    unsigned long long v = 0;
    for (;;) {
      int c = peek(), digit = -1;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (base == 16 && c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      if (digit < 0 || digit >= base) return v;
      ++m_position;
      v = v * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(digit);
    }
  }
  // White space is skipped again inside read_unsigned, so "- 5" reads as -5. The prefixes work
  // after a sign as well: "-0x10" gives -16.
  long long read_signed() {
    skip_space();
    bool negative = peek() == '-';
    if (negative || peek() == '+') ++m_position;
    unsigned long long magnitude = read_unsigned();
    // The limit applies to the magnitude, before the sign, so -2^63 is refused although a long
    // long could hold it. The digits have been consumed by then, and the position stays after
    // them.
    if (magnitude >= (1ull << 63)) {
      m_range = true;
      return 0;
    }
    long long v = static_cast<long long>(magnitude);
    return negative ? -v : v;
  }
  // Gathers characters that may occur in a number and leaves the sense of them to strtod. What
  // strtod doesn't use is consumed all the same: "1-2" gives 1 and moves three bytes. At most 100
  // characters are taken, and with none the result is 0.
  double read_double() {
    skip_space();
    std::string text;
    // The test c > 0 must come before strchr, which would find a zero byte as the terminator of
    // its set.
    for (int c = peek(); text.size() < 100 && c > 0 &&
                         ((c >= '0' && c <= '9') || std::strchr("+-Ee.", c) != nullptr);
         c = peek()) {
      text += static_cast<char>(c);
      ++m_position;
    }
    return std::strtod(text.c_str(), nullptr);
  }
};

// A ZString's bytes; the text ends at its first zero byte, as the reference's must.
std::string text_of(const ZString& s) {
  // The pointer can be null, and that case is treated as empty text, so the comparisons don't tell
  // the two apart.
  const char* p = s;
  return p ? std::string(p) : std::string();
}
std::string up_to_zero(const std::string& bytes) { return std::string(bytes.c_str()); }

std::string shown(const std::string& bytes) {
  return zfuzz_show(
      zfuzz_wide_text(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false));
}

// An integer target: read as the stream reads it, stored cut to the target's width.
template <class T>
void integer(ZRStream& s, Reference& r, const char* what) {
  // The pattern is cut to the width of T, for example 0x5A for unsigned char, so a target left
  // alone can be recognised in every type.
  T v = static_cast<T>(0x5A5A5A5A5A5A5A5Aull);
  const T untouched = v;
  s >> v;
  // The Reference has not read yet, so a set flag here means an error from an earlier operation,
  // not from this one.
  if (r.m_range) {
    ZFUZZ_CHECK(v == untouched, what << " in error changed its target");
    return;
  }
  // Works on a copy, so finding out whether a byte is left does not move the real Reference. A
  // lone "-" counts as something to read and stores 0.
  Reference probe = r;
  probe.skip_space();
  const bool at_end = probe.peek() < 0;
  unsigned long long bits;
  bool fits;
  if constexpr (std::numeric_limits<T>::is_signed) {
    // The long forms hold 32-bit values although long is wider here.
    constexpr bool is_long = std::is_same<T, long>::value;
    const long long low = is_long ? std::numeric_limits<int>::min()
                                  : static_cast<long long>(std::numeric_limits<T>::min());
    const long long high = is_long ? std::numeric_limits<int>::max()
                                   : static_cast<long long>(std::numeric_limits<T>::max());
    long long value = r.read_signed();
    // For long the value is first cut to 32 bits and then widened again: 4294967301 (2^32 + 5)
    // stores 5 and is out of range. For short, 70000 passes through whole here and the later cast
    // to T makes it 4464.
    bits = static_cast<unsigned long long>(is_long ? static_cast<int>(value) : value);
    fits = value >= low && value <= high;
  } else {
    constexpr bool is_long = std::is_same<T, unsigned long>::value;
    const unsigned long long high =
        is_long ? std::numeric_limits<unsigned int>::max()
                : static_cast<unsigned long long>(std::numeric_limits<T>::max());
    unsigned long long value = r.read_unsigned();
    bits = is_long ? static_cast<unsigned int>(value) : value;
    fits = value <= high;
  }
  // Only ever sets the flag. Assigning !fits would wipe out a range error from read_signed, which
  // returns 0 in that case, and 0 fits every target.
  if (!fits) r.m_range = true;
  // At the end the target may stay as it was; a number read is stored cut in any case.
  if (!at_end)
    ZFUZZ_CHECK(v == static_cast<T>(bits), what << " stored " << static_cast<long long>(v)
                                                << ", expected "
                                                << static_cast<long long>(static_cast<T>(bits)));
}

// Eight entries, to match the mask param & 7. With the backslash as delimiter no escape is ever
// decoded, because read_until looks for delimiters first.
const char* const k_delimiters[] = {",;", "\n", "\"", "", " ", "#", "\\", ")]}"};

}  // namespace

// Each operation runs on the stream and then on the Reference, and their answers are compared in
// its case. The checks after the switch compare error, position and line count every time, so a
// difference shows at the operation that caused it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ztest::ZRecordedReports& reports = zfuzz_reports();
  ZFuzzStreamInput in;
  if (!in.parse(data, size)) return 0;

  const std::unique_ptr<ZRStream> stream = in.make_stream();
  ZRStream& s = *stream;
  // Sees the input as one uncut run of bytes, so it has no block edges that could influence its
  // answers.
  Reference r{in.m_data, in.m_size};

  for (size_t k = 0; k < in.m_nops; ++k) {
    const int op = in.m_ops[k] & 15;
    const int param = in.m_ops[k] >> 4;
    const int before = r.m_position;
    // Taken before the operation, since the operation itself may set m_range. The one that raises
    // the error is still compared in full; those after it must give their error answers and move
    // nothing.
    const bool in_error = r.m_range;
    switch (op) {
      case 0:
        s.skip_space();
        if (!in_error) r.skip_space();
        break;
      case 1:
        s.skip_line();
        if (!in_error) r.skip_line();
        break;
      case 2: {
        int c = s.peek_next();
        if (!in_error) r.skip_space();
        ZFUZZ_CHECK(c == (in_error ? -1 : r.peek()), "peek_next gave " << c);
        break;
      }
      case 3: {
        unsigned long long v = s.read_unsigned();
        unsigned long long expected = in_error ? 0 : r.read_unsigned();
        ZFUZZ_CHECK(v == expected,
                    "read_unsigned at " << before << " gave " << v << ", expected " << expected);
        break;
      }
      case 4: {
        long long v = s.read_signed();
        long long expected = in_error ? 0 : r.read_signed();
        ZFUZZ_CHECK(v == expected,
                    "read_signed at " << before << " gave " << v << ", expected " << expected);
        break;
      }
      case 5: {
        double v = s.read_double();
        double expected = in_error ? 0.0 : r.read_double();
        ZFUZZ_CHECK(std::memcmp(&v, &expected, sizeof v) == 0 || (v != v && expected != expected),
                    "read_double at " << before << " gave " << v << ", expected " << expected);
        break;
      }
      case 6: {
        const char* delimiters = k_delimiters[param & 7];
        ZString text("untouched");
        int c = s.read_until(delimiters, text);
        if (in_error) {
          ZFUZZ_CHECK(c == -1 && text_of(text) == "untouched", "read_until in error");
          break;
        }
        std::string expected;
        int stop;
        for (;;) {
          stop = r.peek();
          // A delimiter ends the text but stays unread. The test for zero keeps strchr from
          // matching its own terminator, so a zero byte is ordinary text.
          if (stop < 0 || (stop != 0 && std::strchr(delimiters, stop) != nullptr)) break;
          ++r.m_position;
          // The byte after a backslash is added without being tested as a delimiter: with ",;" the
          // input "a\,b;" gives "a,b" and stops at ";". A backslash as the last byte is consumed,
          // adds nothing, and the answer is -1.
          if (stop == '\\') {
            int e = r.peek();
            if (e < 0) {
              stop = -1;
              break;
            }
            ++r.m_position;
            stop = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
          }
          expected += static_cast<char>(stop);
        }
        ZFUZZ_CHECK(c == stop && text_of(text) == up_to_zero(expected),
                    "read_until('" << shown(delimiters) << "') at " << before << " answered " << c
                                   << " '" << shown(text_of(text)) << "', expected " << stop << " '"
                                   << shown(up_to_zero(expected)) << "'");
        break;
      }
      case 7: {
        ZString text("untouched");
        int c = s.read_words(text);
        if (in_error) {
          ZFUZZ_CHECK(c == -1 && text_of(text) == "untouched", "read_words in error");
          break;
        }
        // Comments are skipped only before the run; inside it a "#" ends the text. White space
        // after the last word is kept: "ab cd #x" gives "ab cd " and answers "#".
        r.skip_space();
        std::string expected;
        while (is_word(r.peek()) || is_white(r.peek())) expected += static_cast<char>(r.get());
        ZFUZZ_CHECK(
            c == r.peek() && text_of(text) == expected,
            "read_words at " << before << " answered " << c << " '" << shown(text_of(text)) << "'");
        break;
      }
      case 8: {
        ZString text("untouched");
        bool ok = s.read_line(text);
        if (in_error) {
          ZFUZZ_CHECK(!ok, "read_line in error");
          break;
        }
        std::string expected;
        // Must be looked at before the first get: an empty line is a success with empty text, and
        // only a read at the very end answers false. Every carriage return is dropped, not just
        // one before the line feed.
        bool any = r.peek() >= 0;
        for (int c = r.get(); c >= 0 && c != 0x0A; c = r.get())
          if (c != 0x0D) expected += static_cast<char>(c);
        ZFUZZ_CHECK(
            ok == any && text_of(text) == up_to_zero(expected),
            "read_line at " << before << " answered " << ok << " '" << shown(text_of(text)) << "'");
        break;
      }
      case 9: {
        ZUString text(u"untouched");
        bool ok = s.read_wide_line(text);
        if (in_error) {
          ZFUZZ_CHECK(!ok, "read_wide_line in error");
          break;
        }
        std::u16string expected;
        bool any = r.peek() >= 0;
        int ended = 0;
        // Units are little-endian pairs, and either 0x0D or 0x0A ends the line. The high byte must
        // be zero for that: the bytes 0D 0A together are the single unit 0x0A0D, which is text.
        while (r.m_size - r.m_position >= 2) {
          int lo = r.m_data[r.m_position], hi = r.m_data[r.m_position + 1];
          r.m_position += 2;
          if (hi == 0 && (lo == 0x0D || lo == 0x0A)) {
            ended = lo;
            break;
          }
          expected += static_cast<char16_t>(lo | (hi << 8));
        }
        if (!ended && r.m_position < r.m_size) ++r.m_position;  // an odd byte is dropped
        // The other half of a CR LF or LF CR pair goes with it when the stream has it at
        // hand; whether it has depends on where its block ends.
        int partner = ended == 0x0D ? 0x0A : 0x0D;
        // The stream's position serves only as a hint, accepted when the two bytes there really
        // are the partner. Any other extra move still fails the position check after the switch.
        if (ended && s.inq_position() == r.m_position + 2 && r.m_size - r.m_position >= 2 &&
            r.m_data[r.m_position] == partner && r.m_data[r.m_position + 1] == 0)
          r.m_position += 2;
        ZFUZZ_CHECK(ok == any && zfuzz_units(text) == std::u16string(expected.c_str()),
                    "read_wide_line at " << before << " answered " << ok << " '"
                                         << zfuzz_show(zfuzz_units(text)) << "', expected '"
                                         << zfuzz_show(expected) << "'");
        break;
      }
      case 10: {
        ZString token("untouched");
        s >> token;
        if (in_error) {
          ZFUZZ_CHECK(text_of(token) == "untouched", "token in error");
          break;
        }
        r.skip_space();
        // At the end the target keeps its old text, so that is what is expected until a byte is
        // found. Otherwise a token is a run of word characters or one single other byte: "ab+c"
        // gives "ab", "+" and "c".
        std::string expected = "untouched";
        if (r.peek() >= 0) {
          expected.clear();
          if (is_word(r.peek())) {
            while (is_word(r.peek())) expected += static_cast<char>(r.get());
          } else {
            expected += static_cast<char>(r.get());
          }
        }
        ZFUZZ_CHECK(text_of(token) == up_to_zero(expected),
                    "token at " << before << " gave '" << shown(text_of(token)) << "'");
        break;
      }
      case 11: {
        // The start value comes from the parameter, so a target that must stay as it was at the
        // end or in error is tried with both values.
        bool b = (param & 1) != 0;
        const bool untouched = b;
        s >> b;
        if (!in_error) r.skip_space();
        int c = in_error ? -1 : r.get();
        // Just one byte is consumed, so "true" leaves "rue" to the next read. The test c != 0 is
        // needed because strchr finds a zero byte at the end of its set.
        bool expected = c < 0 ? untouched : std::strchr("tTyY1", c) != nullptr && c != 0;
        ZFUZZ_CHECK(b == expected, "bool at " << before << " gave " << b);
        break;
      }
      case 12: {
        char ch = '~';
        s >> ch;
        if (!in_error) r.skip_space();
        int c = in_error ? -1 : r.get();
        ZFUZZ_CHECK(ch == (c < 0 ? '~' : static_cast<char>(c)), "char at " << before);
        break;
      }
      case 13:
        // The parameter runs from 0 to 15, so the types 0 to 6 come up for two values each, the
        // last two for one.
        switch (param % 9) {
          case 0:
            integer<unsigned char>(s, r, "unsigned char");
            break;
          case 1:
            integer<short>(s, r, "short");
            break;
          case 2:
            integer<unsigned short>(s, r, "unsigned short");
            break;
          case 3:
            integer<int>(s, r, "int");
            break;
          case 4:
            integer<unsigned int>(s, r, "unsigned int");
            break;
          case 5:
            integer<long>(s, r, "long");
            break;
          case 6:
            integer<unsigned long>(s, r, "unsigned long");
            break;
          case 7:
            integer<long long>(s, r, "long long");
            break;
          default:
            integer<unsigned long long>(s, r, "unsigned long long");
            break;
        }
        break;
      case 14: {
        if (param & 1) {
          float f = 0.75f;
          s >> f;
        } else {
          double d = 0.75;
          s >> d;
        }
        // The value isn't compared here; the call moves the Reference, so the checks below can
        // tell whether the stream consumed the same bytes.
        if (!in_error) (void)r.read_double();
        break;
      }
      // Operation 15, the raw read: no white space or comment is skipped. A stream in error must
      // also claim to be at its end, even with bytes left.
      default: {
        int c = s.get();
        ZFUZZ_CHECK(c == (in_error ? -1 : r.get()), "get at " << before << " gave " << c);
        ZFUZZ_CHECK(s.inq_end() == (in_error || r.peek() < 0), "inq_end at " << r.m_position);
        break;
      }
    }

    const rstreamerr_t expected_error = r.m_range ? rstream_range : rstream_ok;
    ZFUZZ_CHECK(s.inq_error() == expected_error && s.inq_position() == r.m_position,
                "after operation " << k << " (" << op << "/" << param << ") from " << before
                                   << ": stream at " << s.inq_position() << " error "
                                   << s.inq_error() << ", expected " << r.m_position << " error "
                                   << expected_error);
    // Counted anew from the start of the data, on raw bytes, so line feeds within comments,
    // skipped white space and halves of wide units count as well.
    int line_feeds = 0;
    for (int i = 0; i < r.m_position; ++i) line_feeds += r.m_data[i] == 0x0A;
    ZFUZZ_CHECK(s.inq_line() == line_feeds,
                "after operation " << k << " (" << op << "/" << param << "): line " << s.inq_line()
                                   << ", line feeds consumed " << line_feeds);
  }

  ZFUZZ_CHECK(reports.inq_count() == 0,
              "the library reported " << zfuzz_show(zfuzz_units(reports.m_reports.back())));
  return 0;
}
