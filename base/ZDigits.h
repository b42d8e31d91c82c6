#pragma once
// Decimal digits of floating-point numbers, in the manner of ecvt and fcvt but exact and
// independent of the locale. Portable, so it stands beside the platform folders rather
// than in them.

namespace zdigits {

/// The ndigits most significant decimal digits of |value|, correctly rounded, in the
/// manner of ecvt: no point, no sign, no exponent. *decpt receives the position of the
/// decimal point relative to the first digit (1 for 1.5, 0 for 0.5, -2 for 0.001234;
/// 1 for zero) and *negative the sign bit of value. An ndigits below 1 counts as 1.
/// digits receives the digits and a terminator. Answers the number of digits written,
/// or -1 when value is not finite or digits_size cannot hold them and the terminator
/// (then nothing is written to the three outputs).
int exponent_digits(double value, int ndigits, char* digits, int digits_size, int* decpt,
                    bool* negative);

/// The decimal digits of |value| rounded to ndecimals places after the point, without
/// leading zeros, in the manner of fcvt: *decpt is the number of digits before the point
/// (0 or negative when the point lies before the first digit) and *negative the sign bit
/// of value. Zero gives ndecimals + 1 zeros and a *decpt of 1; any other value that
/// rounds to zero gives no digits and a *decpt of -ndecimals. An ndecimals below 0
/// counts as 0. Answers the number of digits written (the digit count
/// is decpt + ndecimals), or -1 when value is not finite or digits_size cannot hold them
/// and the terminator (then nothing is written to the three outputs).
int fixed_digits(double value, int ndecimals, char* digits, int digits_size, int* decpt,
                 bool* negative);

}  // namespace zdigits
