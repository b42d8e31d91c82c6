/*
 * Checks that the digits from zdigits equal those of the C library for the same value and
 * precision, and that a result too long for its area is refused with -1. Each comparison brings
 * both sides into one record of count, digits, decimal point position and sign. The reference side
 * gets there by printing with snprintf and taking the text apart; the other side calls the digit
 * functions directly. A table of hard values and a repeatable pseudo-random sequence feed the same
 * comparison, while the last test uses a tiny area to probe the exact size limit.
 */
#include "ZDigits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The digits as the C library's printf gives them, taken apart the way the digit
// functions describe their results: the reference every fast path has to match.
struct Digits {
  int count = -1;
  std::string digits;
  int decpt = 0;
  bool negative = false;
  // The digit text is compared as well as the count, so a wrong terminator shows up even when the
  // returned count is right.
  bool operator==(const Digits& o) const {
    return count == o.count && digits == o.digits && decpt == o.decpt && negative == o.negative;
  }
};

// Prints twice: the first call, without a buffer, returns the length, and the second fills the
// string. The extra byte is room for the terminator that snprintf writes, and the final resize
// drops it again.
std::string printf_text(const char* format, int precision, double magnitude) {
  int len = std::snprintf(nullptr, 0, format, precision, magnitude);
  std::string text(static_cast<size_t>(len) + 1, '\0');
  std::snprintf(&text[0], text.size(), format, precision, magnitude);
  text.resize(static_cast<size_t>(len));
  return text;
}

// The %e precision counts digits after the point, hence ndigits - 1; ndigits must be at least 1.
// For 123.456 and 4 digits the text is "1.235e+02", which gives digits "1235" and decpt 2 + 1 = 3,
// that is 0.1235 times ten to the third.
Digits printf_exponent(double value, int ndigits) {
  Digits d;
  // Printing the magnitude keeps a minus sign out of the digits. The sign is taken with signbit
  // instead, which also tells -0.0 from 0.0.
  std::string text = printf_text("%.*e", ndigits - 1, std::fabs(value));
  size_t e = text.find('e');
  for (size_t k = 0; k < e; ++k)
    if (text[k] != '.') d.digits += text[k];
  d.count = static_cast<int>(d.digits.size());
  d.decpt = std::stoi(text.substr(e + 1)) + 1;
  d.negative = std::signbit(value);
  return d;
}

// Leading zeros are dropped and decpt is moved to match. For 0.05 with 2 decimals the text "0.05"
// becomes "005" with one integer digit; the first nonzero digit is at index 2, so the digits are
// "5" and decpt is 1 - 2 = -1.
Digits printf_fixed(double value, int ndecimals) {
  Digits d;
  std::string text = printf_text("%.*f", ndecimals, std::fabs(value));
  // With 0 decimals printf writes no point, so the whole text is integer digits.
  size_t point = text.find('.');
  int int_digits = static_cast<int>(point == std::string::npos ? text.size() : point);
  std::string all;
  for (char c : text)
    if (c != '.') all += c;
  // Zero keeps all its zeros: with 2 decimals it is "000" with decpt 1.
  if (value == 0.0) {
    d.digits = all;
    d.decpt = 1;
  } else {
    size_t first = all.find_first_not_of('0');
    // A nonzero value can still round to nothing but zeros. For 1e-300 with 2 decimals, "000"
    // leaves no digits, count 0 and decpt 1 - 3 = -2.
    if (first == std::string::npos) first = all.size();
    d.digits = all.substr(first);
    d.decpt = int_digits - static_cast<int>(first);
  }
  d.count = static_cast<int>(d.digits.size());
  d.negative = std::signbit(value);
  return d;
}

// Size of the digit area, terminator included, so at most 511 digits fit.
constexpr int k_area = 512;

Digits ours_exponent(double value, int ndigits) {
  Digits d;
  char digits[k_area];
  d.count = zdigits::exponent_digits(value, ndigits, digits, k_area, &d.decpt, &d.negative);
  // The area is uninitialised, so it is read as a string only after a call that did not refuse.
  if (d.count >= 0) d.digits = digits;
  return d;
}

Digits ours_fixed(double value, int ndecimals) {
  Digits d;
  char digits[k_area];
  d.count = zdigits::fixed_digits(value, ndecimals, digits, k_area, &d.decpt, &d.negative);
  if (d.count >= 0) d.digits = digits;
  return d;
}

// Both forms of one value at one precision, against the C library; false on the first
// difference, with the case named.
::testing::AssertionResult same_as_printf(double value, int precision) {
  char name[64];
  std::snprintf(name, sizeof name, "%a at precision %d", value, precision);
  // The exponent form needs at least one digit. A precision of 0 would hand printf -1, which it
  // treats as no precision given, so that case is left to the fixed form.
  if (precision >= 1) {
    Digits ours = ours_exponent(value, precision);
    Digits theirs = printf_exponent(value, precision);
    if (!(ours == theirs))
      return ::testing::AssertionFailure()
             << name << ", exponent form: ours \"" << ours.digits << "\" decpt " << ours.decpt
             << ", printf \"" << theirs.digits << "\" decpt " << theirs.decpt;
  }
  Digits ours = ours_fixed(value, precision);
  Digits theirs = printf_fixed(value, precision);
  // Fixed digits that do not fit the area are refused; printf makes them all.
  if (theirs.count + 1 > k_area) {
    // One place is kept for the terminator: 511 digits must be delivered and 512 refused. For
    // example, 1e300 with 300 decimals has 301 + 300 = 601 digits.
    if (ours.count == -1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << ", fixed form: not refused";
  }
  if (!(ours == theirs))
    return ::testing::AssertionFailure()
           << name << ", fixed form: ours \"" << ours.digits << "\" decpt " << ours.decpt
           << ", printf \"" << theirs.digits << "\" decpt " << theirs.decpt;
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(ZPlatformNumberTest, HardCasesGiveTheDigitsOfTheCLibrary) {
  // The smallest normal value less the smallest denormal is exact and gives the largest denormal,
  // the neighbour just below the normal range.
  const double k_min_normal = std::numeric_limits<double>::min();
  const double k_denormal = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* label;
    double value;
  };
  const Case cases[] = {
      {"zero", 0.0},
      {"negative zero", -0.0},
      {"one half (tie at precision 0)", 0.5},
      {"one and a half (tie rounds up to even)", 1.5},
      {"two and a half (tie rounds down to even)", 2.5},
      {"a tie below the point", 0.125},
      {"a tie of a negative value", -0.375},
      {"a near-tie that is not one", 0.15},
      {"rounds up to a new digit", 9.9999996},
      {"rounds up to a new power of ten", 99.5},
      {"all nines", 999999999.999999},
      {"one tenth", 0.1},
      {"one third", 1.0 / 3.0},
      {"negative", -123.456},
      {"large integer", 9007199254740993.0},
      {"1e-300", 1e-300},
      {"1e300", 1e300},
      {"largest double", std::numeric_limits<double>::max()},
      {"smallest normal", k_min_normal},
      {"largest denormal", k_min_normal - k_denormal},
      {"smallest denormal", k_denormal},
      {"negative denormal", -3 * k_denormal},
      {"1e22 (exact)", 1e22},
      {"1e23 (not exact)", 1e23},
      {"5e-324 neighbour", 1e-323},
  };
  // The short precisions meet the ties and carries, 17 digits are enough to identify a double, and
  // the long ones go far past that. At 500 decimals 99.5 still fits with 502 digits, while 1e22
  // with 523 has to be refused.
  const int precisions[] = {0, 1, 2, 5, 6, 16, 17, 18, 40, 300, 500};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (int precision : precisions) EXPECT_TRUE(same_as_printf(c.value, precision));
  }
}

TEST(ZPlatformNumberTest, PseudoRandomDoublesGiveTheDigitsOfTheCLibrary) {
  // Bit patterns over the whole range, and values near small decimals (where ties and
  // carries live), at the precisions text output uses most.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  // A xorshift step never turns a nonzero state into zero, so the seed must not be 0. The fixed
  // seed makes a failure repeatable.
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const int precisions[] = {0, 1, 3, 6, 10, 17};
  // Stops after ten failures, so that one broken path does not flood the log with thousands of
  // messages.
  int failures = 0;
  for (int i = 0; i < 300000 && failures < 10; ++i) {
    std::uint64_t bits = next();
    double value;
    // Even rounds take the 64 bits as a double. Odd rounds use the top 24 bits, shifted to
    // -8388608 through 8388607, over a power of two from 1 to 32768; 5 / 2 gives 2.5, for
    // instance, a tie at precision 0.
    if (i % 2 == 0) {
      std::memcpy(&value, &bits, sizeof value);
      // Infinities and NaNs print as words, with no digits or exponent for the reference side to
      // take apart.
      if (!std::isfinite(value)) continue;
    } else {
      // k / 2^s near small decimals: many exact halves at some precision.
      value = static_cast<double>(static_cast<std::int64_t>(bits >> 40) - (1 << 23)) /
              static_cast<double>(1u << (bits & 15));
    }
    // The divisor 6 must equal the number of precisions listed above.
    int precision = precisions[(bits >> 32) % 6];
    ::testing::AssertionResult r = same_as_printf(value, precision);
    if (!r) ++failures;
    EXPECT_TRUE(r);
  }
}

TEST(ZPlatformNumberTest, DigitsThatDoNotFitAreRefused) {
  int decpt = 0;
  bool negative = false;
  // Room for 7 digits and the terminator; the size 8 passed in the calls below must stay equal to
  // it.
  char digits[8];
  struct Case {
    const char* label;
    bool exponent;
    double value;
    int precision;
  };
  // The first two cases make 8 digits and so miss by just the terminator: 1234.5 with 4 decimals
  // is "12345000".
  const Case cases[] = {
      {"exponent digits beyond the area", true, 1.0, 8},
      {"fixed digits beyond the area", false, 1234.5, 4},
      {"a huge fixed value", false, 1e300, 0},
      {"not finite", true, std::numeric_limits<double>::infinity(), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int n = c.exponent ? zdigits::exponent_digits(c.value, c.precision, digits, 8, &decpt, &negative)
                       : zdigits::fixed_digits(c.value, c.precision, digits, 8, &decpt, &negative);
    EXPECT_EQ(n, -1);
  }
  // Exactly filling the area, terminator included, still fits.
  EXPECT_EQ(zdigits::exponent_digits(1.0, 7, digits, 8, &decpt, &negative), 7);
  EXPECT_STREQ(digits, "1000000");
  // Three integer digits and 4 decimals make exactly 7, with the point after the third.
  EXPECT_EQ(zdigits::fixed_digits(123.5, 4, digits, 8, &decpt, &negative), 7);
  EXPECT_STREQ(digits, "1235000");
  EXPECT_EQ(decpt, 3);
}
