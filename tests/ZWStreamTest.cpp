/*
 * Checks a text output stream by what reaches its write calls: padding, number bases, integer and
 * floating-point text, and what happens on bad settings or refused writes. The fixture sends
 * program error reports into a recorder, so a test can count them as well as compare text. Most
 * number tests set base, precision or exponent form on the fixture, then call text_of, which
 * builds a new stream with that format and returns the text of one item. Tests about state that
 * outlives an item, such as the width or the error, build their own stream. Large value sets are
 * compared with the standard library's formatter and parser instead of written tables.
 */
#include "ZWStream.h"

#include "ZRecordedReports.h"
#include "ZRecordingWStream.h"
#include "ZString.h"
#include "ZUString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using ztest::ZRecordedReports;
using ztest::ZRecordingWStream;

namespace {

// A host class of the kind the writable-object operator is for.
class ZPoint {
 public:
  ZPoint(int x, int y) : m_x(x), m_y(y) {}
  virtual ~ZPoint() = default;
  // Sends five separate items, not one text. The width test relies on this: a width of 3 pads just
  // the first item, giving "  (" and then "1", ",", "22", ")" unpadded.
  virtual void write_to_stream(ZWStream& out) const { out << "(" << m_x << "," << m_y << ")"; }

 private:
  int m_x, m_y;
};

// Fallback for types that cannot be written. The second parameter stays void so that the
// specialization below is preferred whenever its expression compiles.
template <class T, class = void>
struct streamable : std::false_type {};
// Matches only if a const T can be put on a ZWStream. When that expression is ill-formed, the
// compiler drops this specialization without an error and the false case above remains.
template <class T>
struct streamable<T, std::void_t<decltype(std::declval<ZWStream&>() << std::declval<const T&>())>>
    : std::true_type {};
struct ZNotWritable {
  int m_value = 0;
};
static_assert(streamable<ZPoint>::value, "an object with write_to_stream writes itself");
static_assert(!streamable<ZNotWritable>::value, "nothing else is taken as writable");

struct ZWStreamTest : ::testing::Test {
  // The recorder is a member of the fixture, so the global pointer must be reset in TearDown.
  // Otherwise it would point to a destroyed object once the test ends.
  void SetUp() override { set_program_error_output(&m_reports); }
  void TearDown() override { set_program_error_output(nullptr); }

  // The text that one number or text item gives under the format set by prepare.
  template <class T>
  std::string text_of(T value) {
    // A new stream for each call keeps width, fill and error at their defaults, so one value
    // cannot affect the next. Only base, precision and exponent form come from the fixture.
    ZRecordingWStream s;
    s.set_base(m_base);
    s.set_precision(m_precision);
    if (m_exponent) exponent_on(s);
    s << value;
    // The bound is "at most one" because an item may write nothing. A number has to arrive whole,
    // with sign and digits in a single write call.
    EXPECT_LE(s.pieces().size(), 1u) << "one item is one write";
    return s.text();
  }

  // Reports add up during a test. A loop that expects an exact count for each case has to call
  // clear first; a test that checks once at the end sees the sum.
  ZRecordedReports m_reports;
  // These three match the state of a new stream, so a test that leaves them alone checks the
  // default format. They keep their last value within a test, but each test gets a new fixture.
  int m_base = 10;
  int m_precision = 6;
  bool m_exponent = false;
};

TEST_F(ZWStreamTest, NewStreamHasTheDefaultState) {
  ZRecordingWStream s;
  EXPECT_EQ(s.inq_error(), 0);
  EXPECT_EQ(s.inq_base(), 10);
  EXPECT_EQ(s.inq_flags(), 0);
  EXPECT_EQ(s.inq_width(), 0);
  EXPECT_EQ(s.inq_fill(), ' ');
  EXPECT_EQ(s.inq_precision(), 6);
}

TEST_F(ZWStreamTest, WidthPadsOneTextItemAndIsConsumedByIt) {
  using Action = void (*)(ZWStream&);
  struct Case {
    const char* label;
    int width;
    Action action;
    std::vector<std::string> pieces;  // one entry per write call
    // Tells whether the item used up the width. Padded or overlong text resets it to 0, while
    // empty text and raw bytes leave it for the next item.
    int width_after;
  };
  // Padding belongs to the item's own write: "ab" under width 5 is one piece of three spaces and
  // two letters. A width smaller than the text never cuts it, so "abc" under width 2 stays whole.
  const Case k_cases[] = {
      {"right justified, then unpadded", 5, [](ZWStream& s) { s << "ab" << "cd"; },
       {"   ab", "cd"}, 0},
      {"left justified", 5, [](ZWStream& s) { s << justify_left << "ab"; }, {"ab   "}, 0},
      {"justify_right undoes it", 5,
       [](ZWStream& s) { s << justify_left << justify_right << "ab"; }, {"   ab"}, 0},
      {"longer than the width", 2, [](ZWStream& s) { s << "abc"; }, {"abc"}, 0},
      {"exactly the width", 3, [](ZWStream& s) { s << "abc"; }, {"abc"}, 0},
      {"empty text keeps the width", 3, [](ZWStream& s) { s << ""; }, {}, 3},
      {"empty text, then x", 3, [](ZWStream& s) { s << "" << "x"; }, {"  x"}, 0},
      {"null text keeps the width", 3, [](ZWStream& s) { s << static_cast<const char*>(nullptr); },
       {}, 3},
      {"zero count keeps the width", 3, [](ZWStream& s) { s.write_text("abc", 0); }, {}, 3},
      {"character", 4, [](ZWStream& s) { s << 'x'; }, {"   x"}, 0},
      {"newline is padded", 3, [](ZWStream& s) { s << newline; }, {"  \n"}, 0},
      {"wide_newline is raw bytes", 3, [](ZWStream& s) { s << wide_newline; },
       {std::string("\r\0\n\0", 4)}, 3},
      {"write_bytes is raw", 6, [](ZWStream& s) { s.write_bytes("ab", 2); }, {"ab"}, 6},
      {"ZString item", 4, [](ZWStream& s) { s << ZString("ab"); }, {"  ab"}, 0},
      {"ZString without a block", 4, [](ZWStream& s) { s << ZString(); }, {}, 4},
      {"number", 4, [](ZWStream& s) { s << -5; }, {"  -5"}, 0},
      {"number, left justified", 4, [](ZWStream& s) { s << justify_left << -5; }, {"-5  "}, 0},
      {"unsigned number", 4, [](ZWStream& s) { s << 7u; }, {"   7"}, 0},
      {"floating point with sign", 12, [](ZWStream& s) { s << -2.5; }, {"   -2.500000"}, 0},
      {"writable object: each piece is an item", 3,
       [](ZWStream& s) { s << ZPoint(1, 22); }, {"  (", "1", ",", "22", ")"}, 0},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZRecordingWStream s;
    // The width is set before the action runs, so the first item in the action that has any text
    // is the one that receives it.
    s.set_width(c.width);
    c.action(s);
    EXPECT_EQ(s.pieces(), c.pieces);
    EXPECT_EQ(s.inq_width(), c.width_after);
  }
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZWStreamTest, FillCharacterPadsAndZeroFillEndsTheField) {
  ZRecordingWStream s;
  s.set_fill('*');
  s.set_width(5);
  s << 42;
  EXPECT_EQ(s.text(), "***42");
  // A padded field ends at its first zero byte, as every text does.
  ZRecordingWStream z;
  // With a zero fill the field would be two zero bytes followed by "ab". It ends at its first
  // byte, so nothing is written, yet the width is used up, unlike with an empty text.
  z.set_fill('\0');
  z.set_width(4);
  z << "ab";
  EXPECT_TRUE(z.pieces().empty());
  EXPECT_EQ(z.inq_width(), 0);
}

TEST_F(ZWStreamTest, NegativeWidthIsReportedStoredAndNeverPads) {
  ZRecordingWStream s;
  s.set_width(-1);
  EXPECT_EQ(m_reports.inq_count(), 1);
  EXPECT_TRUE(m_reports.contains("width >= 0"));
  EXPECT_TRUE(m_reports.contains("base/ZWStream.cpp"));
  // The report does not stop the setter: -1 is stored. Neither of the two items below pads or
  // resets it, so a negative width also survives output that would bring a positive one back to 0.
  EXPECT_EQ(s.inq_width(), -1);
  s << "ab" << 7;
  EXPECT_EQ(s.text(), "ab7");
  EXPECT_EQ(s.inq_width(), -1);
}

TEST_F(ZWStreamTest, SeekIsNotSupportedAndTheErrorIsNotConsulted) {
  ZRecordingWStream s;
  s.set_base(16);
  EXPECT_EQ(s.seek(10), -1);
  EXPECT_EQ(s.inq_error(), ZWStream::error_not_supported);
  EXPECT_EQ(s.inq_error(), 8);
  EXPECT_EQ(s.inq_base(), 16);
  // The error from seek is still set here. Output goes on in base 16 all the same, which shows
  // that a stored error does not block later items.
  s << 255;
  EXPECT_EQ(s.text(), "FF");
  s.reset_format();
  EXPECT_EQ(s.inq_error(), 8) << "reset_format keeps the error";
  EXPECT_EQ(s.inq_base(), 10);
}

TEST_F(ZWStreamTest, RefusedWriteIsIgnoredByTextButReturnedByRawOutput) {
  ZRecordingWStream s;
  // Makes the recorder turn writes down while still keeping what it was offered, so the test can
  // see the padded text that was attempted.
  s.m_accept = false;
  s.set_width(4);
  s << "ab";
  EXPECT_EQ(s.inq_width(), 0) << "the item consumed the width although write failed";
  EXPECT_FALSE(s.write_bytes("x", 1));
  s.m_accept = true;
  EXPECT_TRUE(s.write_bytes("x", 1));
  // Refused pieces collect in order: "  ab" from the text item, then the first "x". The second "x"
  // was accepted and therefore appears only in text().
  EXPECT_EQ(s.refused_text(), "  abx");
  EXPECT_EQ(s.text(), "x");
}

TEST_F(ZWStreamTest, WideStringIsWrittenAsUtf8UnderTheWidth) {
  ZRecordingWStream s;
  s.set_width(4);
  // This one character takes two bytes in UTF-8, so width 4 leaves room for two spaces. Counting
  // characters would have given three.
  s << ZUString(u"\u00C4");
  EXPECT_EQ(s.pieces(), std::vector<std::string>{"  \xC3\x84"}) << "the width counts bytes";
  s << ZUString(u"a\U0001F600");
  EXPECT_EQ(s.pieces().back(), "a\xF0\x9F\x98\x80");
  ZRecordingWStream t;
  t.set_width(3);
  t << ZUString();
  EXPECT_TRUE(t.pieces().empty());
  EXPECT_EQ(t.inq_width(), 3);
}

TEST_F(ZWStreamTest, IntegersInEveryBase) {
  const unsigned long long k_max = std::numeric_limits<unsigned long long>::max();
  struct Case {
    const char* label;
    int base;
    unsigned long long value;
    const char* text;
  };
  // Digits above 9 are capital letters, so 35 in base 36 is "Z" and 36 carries to "10". The
  // 31-digit rows are the longest numbers written without a report; one more digit is covered by a
  // later test.
  const Case k_cases[] = {
      {"zero, base 2", 2, 0, "0"},
      {"zero, base 10", 10, 0, "0"},
      {"zero, base 36", 36, 0, "0"},
      {"255, base 16", 16, 255, "FF"},
      {"255, base 2", 2, 255, "11111111"},
      {"35, base 36", 36, 35, "Z"},
      {"36, base 36", 36, 36, "10"},
      {"10, base 11 is a letter", 11, 10, "A"},
      {"9, base 10 is a digit", 10, 9, "9"},
      {"2^31 - 1, base 2: 31 ones", 2, 0x7FFFFFFFULL, "1111111111111111111111111111111"},
      {"3^31 - 1, base 3: 31 twos", 3, 617673396283946ULL, "2222222222222222222222222222222"},
      {"4^31 - 1, base 4: 31 threes", 4, (1ULL << 62) - 1,
       "3333333333333333333333333333333"},
      {"largest, base 10", 10, k_max, "18446744073709551615"},
      {"largest, base 16", 16, k_max, "FFFFFFFFFFFFFFFF"},
      {"largest, base 8", 8, k_max, "1777777777777777777777"},
      {"largest, base 36", 36, k_max, "3W5E11264SGSF"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    m_base = c.base;
    EXPECT_EQ(text_of(c.value), c.text);
  }
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZWStreamTest, EveryBaseReadsBackWithTheStandardParser) {
  const unsigned long long k_values[] = {1, 123456789, 0xDEADBEEFCAFEULL,
                                         std::numeric_limits<unsigned long long>::max()};
  for (int base = 2; base <= 36; ++base) {
    m_base = base;
    SCOPED_TRACE("base " + std::to_string(base));
    for (unsigned long long v : k_values) {
      std::string text = text_of(v);
      EXPECT_EQ(std::stoull(text, nullptr, base), v) << text;
      // The values are all above zero, so a leading '0' could only be padding or a digit too many.
      // The parser would accept it silently, which is why it is checked apart.
      EXPECT_NE(text[0], '0');
      for (char ch : text) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << "never lower case";
    }
    ZRecordingWStream s;
    s.set_base(base);
    // Digit ten is 'A', hence the offset of 11: for base 16 the highest digit is 'A' + 5, which is
    // 'F'.
    EXPECT_EQ(s.digit_char(base - 1), base <= 10 ? '0' + base - 1 : 'A' + base - 11);
  }
  // Only the values over 31 digits are reported: two in base 2, one each in 3 and 4.
  EXPECT_EQ(m_reports.inq_count(), 4);
}

TEST_F(ZWStreamTest, NumberOverThirtyOneDigitsIsReportedAndWrittenWhole) {
  struct Case {
    const char* label;
    int base;
    unsigned long long value;
    size_t digits;
  };
  const Case k_cases[] = {
      {"2^31 in base 2", 2, 1ULL << 31, 32},
      {"3^31 in base 3", 3, 617673396283947ULL, 32},
      {"4^31 in base 4", 4, 1ULL << 62, 32},
      {"largest in base 2", 2, std::numeric_limits<unsigned long long>::max(), 64},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    m_reports.clear();
    m_base = c.base;
    std::string text = text_of(c.value);
    EXPECT_EQ(m_reports.inq_count(), 1);
    // The report is a warning about length, not a refusal. The checks below require every digit to
    // be present and the text to read back as the same value.
    EXPECT_TRUE(m_reports.contains("c >= str"));
    EXPECT_EQ(text.size(), c.digits);
    EXPECT_EQ(std::stoull(text, nullptr, c.base), c.value);
  }
  // The most negative value in base 2 takes the same path through its 64 bits.
  m_reports.clear();
  m_base = 2;
  // Outside base 10 there is no minus sign, so the value shows as its bit pattern: a one followed
  // by 63 zeros.
  EXPECT_EQ(text_of(std::numeric_limits<long long>::min()), "1" + std::string(63, '0'));
  EXPECT_EQ(m_reports.inq_count(), 1);
}

TEST_F(ZWStreamTest, SignedValuesHaveAMinusInBaseTenOnly) {
  struct Case {
    const char* label;
    int base;
    long long value;
    const char* text;
  };
  // In other bases a negative value is written as its 64-bit two's complement, so -5 in base 16
  // ends in FB after fourteen F digits. The most negative value needs its own row because its
  // magnitude does not fit in a long long.
  const Case k_cases[] = {
      {"-5, base 10", 10, -5, "-5"},
      {"most negative, base 10", 10, std::numeric_limits<long long>::min(),
       "-9223372036854775808"},
      {"smallest int, base 10", 10, std::numeric_limits<int>::min(), "-2147483648"},
      {"-1, base 16", 16, -1, "FFFFFFFFFFFFFFFF"},
      {"-5, base 16", 16, -5, "FFFFFFFFFFFFFFFB"},
      {"-1, base 8", 8, -1, "1777777777777777777777"},
      {"positive, base 16", 16, 31, "1F"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    m_base = c.base;
    EXPECT_EQ(text_of(c.value), c.text);
  }
}

TEST_F(ZWStreamTest, DecimalTextIsPrintfsAtEveryLength) {
  // Each digit count begins and ends at a power of ten; the bit counts at powers of two.
  std::vector<unsigned long long> values = {0, std::numeric_limits<unsigned long long>::max()};
  unsigned long long power = 1;
  // The last power used is 10^19, which still fits in 64 bits. The multiplication after it wraps,
  // as does 1 - 9 in the first round; both are defined for unsigned values, and the wrapped
  // difference is just another large input.
  for (int k = 0; k < 20; ++k, power *= 10)
    for (unsigned long long d : {0ULL, 1ULL, 9ULL})
      values.insert(values.end(), {power - d, power + d});
  for (int k = 0; k < 64; ++k)
    values.insert(values.end(), {(1ULL << k) - 1, 1ULL << k, (1ULL << k) + 1});
  // A fixed starting state makes the sequence the same on every run, so a failure can be repeated.
  // It must not be zero, since shifts and exclusive-ors would then yield zero forever.
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    values.push_back(state >> (state % 64));  // every length equally often
  }
  char expected[32];
  for (unsigned long long v : values) {
    std::snprintf(expected, sizeof expected, "%llu", v);
    ASSERT_EQ(text_of(v), expected);
    // Values of 2^63 and above turn negative here, so the same list also exercises the minus sign
    // in long numbers.
    const long long signed_value = static_cast<long long>(v);
    std::snprintf(expected, sizeof expected, "%lld", signed_value);
    ASSERT_EQ(text_of(signed_value), expected);
    // The limit keeps the cast and the negation inside the range of int; the furthest value
    // reached is -2147483647.
    if (v <= 0x7FFFFFFFULL) {
      std::snprintf(expected, sizeof expected, "%d", -static_cast<int>(v));
      ASSERT_EQ(text_of(-static_cast<int>(v)), expected);
    }
  }
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZWStreamTest, EveryIntegerTypeChoosesItsOverload) {
  m_base = 16;
  // The base shows how each type was widened: a signed -1 fills all 64 bits, giving sixteen F
  // digits, while the unsigned 32-bit value below stays at eight.
  EXPECT_EQ(text_of(-1), "FFFFFFFFFFFFFFFF") << "int widens to 64 bits with its sign";
  EXPECT_EQ(text_of(-1LL), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(text_of(0xFFFFFFFFu), "FFFFFFFF") << "unsigned int widens without a sign";
  m_base = 10;
  // Five billion needs more than 32 bits. Passing through a 32-bit type would print 705032704
  // instead.
  EXPECT_EQ(text_of(5000000000L), "5000000000");
  EXPECT_EQ(text_of(5000000000UL), "5000000000");
  EXPECT_EQ(text_of(static_cast<short>(-7)), "-7");
  EXPECT_EQ(text_of(static_cast<unsigned char>(200)), "200");
  EXPECT_EQ(text_of('A'), "A") << "char is a character";
}

TEST_F(ZWStreamTest, SetBaseRefusesBasesOutsideTwoToThirtySix) {
  struct Case {
    const char* label;
    int base;
    int base_after;
    int reports;
  };
  const Case k_cases[] = {{"1", 1, 16, 1}, {"37", 37, 16, 1}, {"-2", -2, 16, 1},
                          {"2", 2, 2, 0},  {"36", 36, 36, 0}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    m_reports.clear();
    ZRecordingWStream s;
    // Starting from 16 instead of the default 10 separates a refused base, which leaves 16 in
    // place, from one that falls back to the default.
    s << base16;
    s.set_base(c.base);
    EXPECT_EQ(s.inq_base(), c.base_after);
    EXPECT_EQ(m_reports.inq_count(), c.reports);
    if (c.reports > 0) {
      EXPECT_TRUE(m_reports.contains("base >= 2 && base <= 36"));
    }
  }
}

TEST_F(ZWStreamTest, BaseManipulatorsAndPrefix) {
  ZRecordingWStream s;
  s << base8 << 8 << " " << base16 << 255 << " " << base10 << 255;
  EXPECT_EQ(s.text(), "10 FF 255");

  struct Case {
    const char* label;
    int base;
    const char* before;
    const char* after;
  };
  // The stream's base decides the prefix, not the look of the text: "1F" stays as it is in base
  // 10, and even an empty text gets "0x" in base 16. Only bases 2 and 16 add anything in these
  // rows.
  const Case k_cases[] = {{"base 16", 16, "1F", "0x1F"},
                          {"base 2", 2, "101", "0b101"},
                          {"base 10", 10, "1F", "1F"},
                          {"base 8", 8, "17", "17"},
                          {"empty text, base 16", 16, "", "0x"}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZRecordingWStream b;
    b.set_base(c.base);
    ZString text(c.before);
    // A ZString carries a width of its own. Inserting the prefix must neither pad it to 9 nor use
    // that width up.
    text.set_width(9);
    b.add_base_prefix(text);
    EXPECT_TRUE(text == c.after);
    EXPECT_EQ(text.inq_width(), 9) << "the text keeps its own settings";
  }
  // Integer output never adds the prefix itself.
  ZString out;
  out << base16 << 31;
  EXPECT_TRUE(out == "1F");
}

TEST_F(ZWStreamTest, FloatingPointText) {
  const double k_inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    double value;
    bool exponent;
    int precision;
    const char* text;
  };
  // Precision counts digits after the point in fixed form but all significant digits in exponent
  // form, so 1234.5 at precision 6 gives "1.23450e003". The exponent has at least three digits and
  // no plus sign. A tie goes to the even digit, so 0.25 at one place is "0.2".
  const Case k_cases[] = {
      {"pi, fixed", 3.14159265, false, 6, "3.141593"},
      {"fixed fills with zeros", 123.456, false, 6, "123.456000"},
      {"one half, fixed", 0.5, false, 6, "0.500000"},
      {"small, fixed", 0.001234, false, 6, "0.001234"},
      {"negative, fixed", -2.5, false, 6, "-2.500000"},
      {"exponent form", 1234.5, true, 6, "1.23450e003"},
      {"negative exponent", 0.00012345, true, 6, "1.23450e-004"},
      {"negative value, exponent form", -1234.5, true, 6, "-1.23450e003"},
      {"zero, fixed", 0.0, false, 6, "0.000000"},
      {"zero, exponent form", 0.0, true, 6, "0.00000e000"},
      {"negative zero is not negative", -0.0, false, 6, "0.000000"},
      {"negative value that rounds to zero", -1e-9, false, 6, "-0.000000"},
      {"rounds to zero, fixed", 1e-7, false, 6, "0.000000"},
      {"last place rounds up", 1.5e-6, false, 6, "0.000002"},
      {"rounding carries into a new digit", 99.9999996, false, 6, "100.000000"},
      {"rounding carries into the exponent", 9.9999996, true, 6, "1.00000e001"},
      {"three exponent digits", 1e-300, true, 3, "1.00e-300"},
      {"largest exponent", 1e300, true, 2, "1.0e300"},
      {"precision 1, exponent form", 3.14159, true, 1, "3.e000"},
      {"precision 0 counts as 1, fixed", 3.14159, false, 0, "3.1"},
      {"precision 0 counts as 1, exponent form", 3.14159, true, 0, "3.e000"},
      {"negative precision counts as 1", 0.25, false, -4, "0.2"},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), false, 6, "nan"},
      {"infinity", k_inf, false, 6, "inf"},
      {"negative infinity", -k_inf, true, 6, "-inf"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    m_exponent = c.exponent;
    m_precision = c.precision;
    EXPECT_EQ(text_of(c.value), c.text);
  }
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZWStreamTest, FloatingPointTextIsPrintfsInBothForms) {
  // printf's %f is the fixed form; its %e is the exponent form once the exponent is
  // rewritten (e+05 becomes e005, e-05 e-005) and a point follows a lone digit. Only
  // -0.0 differs: the stream writes no sign for it.
  auto printf_text = [](double v, bool exponent, int precision) {
    char text[640];
    // Negative zero compares equal to zero, so this assignment drops its sign and leaves other
    // values alone.
    if (v == 0.0) v = 0.0;
    // The standard %e counts digits after the point, whereas the stream counts the leading digit
    // too, so the exponent form asks for one fewer.
    std::snprintf(text, sizeof text, exponent ? "%.*e" : "%.*f",
                  exponent ? precision - 1 : precision, v);
    std::string s = text;
    if (!exponent) return s;
    size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    if (precision == 1) mantissa += '.';
    // stoi accepts the sign and leading zeros, so "+05" becomes 5 and "-05" becomes -5. The sign
    // is then written apart, because a width of three applied to -5 would give "-05" instead of
    // "-005".
    int x = std::stoi(s.substr(e + 1));
    char tail[16];
    std::snprintf(tail, sizeof tail, "e%s%03d", x < 0 ? "-" : "", x < 0 ? -x : x);
    return mantissa + tail;
  };
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const int k_precisions[] = {1, 2, 6, 9, 17, 18};
  for (int i = 0; i < 60000; ++i) {
    const std::uint64_t bits = next();
    double v;
    switch (i % 3) {
      case 0:  // any finite bit pattern
        std::memcpy(&v, &bits, sizeof v);
        // The continue skips the whole round, not just the switch. Infinities and NaN have their
        // own rows elsewhere, and the cap at 1e200 keeps fixed text near 220 characters, well
        // inside the local buffer.
        if (!std::isfinite(v) || std::fabs(v) > 1e200) continue;
        break;
      case 1:  // exact binary fractions near small decimals: ties at many precisions
        // The numerator lies between -2^29 and 2^29 and the divisor is a power of two up to 2^31,
        // so the quotient is exact. Values such as 0.125 then fall exactly halfway at two places
        // and test the rounding of ties.
        v = static_cast<double>(static_cast<std::int64_t>(bits >> 34) - (1LL << 29)) /
            static_cast<double>(1ULL << (bits & 31));
        break;
      default:  // the magnitudes text output meets most
        // The upper 53 bits become a fraction from 0 up to but not including 1, scaled by a power
        // of ten from 10^-6 to 10^9. The lowest bit chooses the sign.
        v = std::ldexp(static_cast<double>(bits >> 11), -53) *
            std::pow(10.0, static_cast<int>((bits >> 3) % 16) - 6);
        if (bits & 1) v = -v;
        break;
    }
    m_precision = k_precisions[(bits >> 40) % 6];
    for (bool exponent : {false, true}) {
      m_exponent = exponent;
      // An assertion ends the test at the first mismatch instead of flooding the log. The message
      // includes the value in hexadecimal form, which restores the exact double.
      ASSERT_EQ(text_of(v), printf_text(v, exponent, m_precision))
          << "value " << v << " (" << std::hexfloat << v << std::defaultfloat
          << "), precision " << m_precision;
    }
  }
  EXPECT_EQ(m_reports.inq_count(), 0);
}

TEST_F(ZWStreamTest, FloatIsWrittenAsTheDoubleOfTheSameValue) {
  m_exponent = true;
  m_precision = 10;
  // The nearest float to 0.1 is about 0.10000000149, and ten significant digits make that visible.
  // A double 0.1 would show only zeros after the leading 1.
  EXPECT_EQ(text_of(0.1f), "1.000000015e-001");
}

TEST_F(ZWStreamTest, FixedFormOfAHugeValueHasAllItsDigits) {
  std::string text = text_of(1e300);
  // 1e300 has 301 digits before the point, then the point and six places. Only the first 17 digits
  // are compared, since later ones come from the binary value.
  ASSERT_EQ(text.size(), 301u + 1 + 6);
  EXPECT_EQ(text.substr(0, 17), "10000000000000000");  // 1e300 is not exact in binary
  EXPECT_EQ(text.substr(301), ".000000");
}

TEST_F(ZWStreamTest, FloatingPointTextThatWouldNotFitIsRefused) {
  struct Case {
    const char* label;
    double value;
    bool exponent;
    int precision;
    size_t length;  // 0: refused
  };
  // The limit is not the length of the finished text: exponent form passes with 500 characters,
  // whereas fixed form is refused at 498. The tiny fixed value would need only 302 and is refused
  // as well.
  const Case k_cases[] = {
      {"fixed, at the limit", 1.0, false, 495, 1 + 1 + 495},
      {"fixed, one over", 1.0, false, 496, 0},
      {"exponent, at the limit", 1.0, true, 495, 495 + 1 + 4},
      {"exponent, one over", 1.0, true, 496, 0},
      {"large value, fixed", 1e300, false, 200, 0},
      {"tiny value, fixed", 1e-300, false, 300, 0},
      {"huge precision", 2.0, true, 1000000, 0},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    m_reports.clear();
    // Needs its own stream instead of text_of, because the width has to be read after the item.
    // Width 3 is shorter than the accepted texts, so it adds no padding to their lengths.
    ZRecordingWStream s;
    s.set_precision(c.precision);
    if (c.exponent) exponent_on(s);
    s.set_width(3);
    s << c.value;
    EXPECT_EQ(s.text().size(), c.length);
    if (c.length == 0) {
      EXPECT_EQ(m_reports.inq_count(), 1);
      EXPECT_TRUE(m_reports.contains("Buffer too small"));
      EXPECT_EQ(s.inq_width(), 3) << "nothing written, the width stays";
    } else {
      EXPECT_EQ(m_reports.inq_count(), 0);
    }
  }
}

TEST_F(ZWStreamTest, ExponentManipulatorsSwitchTheForm) {
  ZRecordingWStream s;
  s << exponent_on << 1234.5 << " " << exponent_off << 1234.5;
  EXPECT_EQ(s.text(), "1.23450e003 1234.500000");
  // Switching the exponent form off again must leave no flag behind, so the stream ends with the
  // flags it started with.
  EXPECT_EQ(s.inq_flags(), 0);
}

}  // namespace
