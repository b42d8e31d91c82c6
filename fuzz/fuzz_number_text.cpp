// Number parsing of both string types and date parsing. inq_int64 is checked against a
// direct reading of its rules (white space of the locale, "-", "0x"/"0b", digits of the
// base, wrapping arithmetic); inq_int and inq_uint against inq_int64; the narrow and the
// wide inq_double must agree on the same ASCII text. Out-parameters are written only
// on success. ZDateTime::parse takes any text in any form, and every text output of the
// date it leaves must work, however odd its fields.
//
// Input: the first byte picks the date form (bits 1-2: 0, 2, 3 or another value) and
// the wide form of a second wide run (bit 0: UTF-16 pairs); the rest is the text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "ZDateTime.h"
#include "ZFuzzSupport.h"
#include "ZString.h"
#include "ZUString.h"
#include "platform/ZPlatformText.h"

namespace {

const long long k_untouched = 0x5A5A5A5A5A5A5A5ALL;
const int k_untouched_base = -77;

struct Parsed {
  bool m_ok = false;
  long long m_value = 0;
  int m_base = 0;
};

// The integer rules read straight off, on units that may be bytes or UTF-16.
template <class Unit, class IsSpace>
Parsed reference_int64(const std::basic_string<Unit>& text, IsSpace is_space) {
  Parsed r;
  size_t i = 0, n = text.size();
  auto at = [&](size_t k) -> unsigned { return k < n ? static_cast<unsigned>(text[k]) : 0u; };
  while (i < n && is_space(text[i])) ++i;
  if (i == n) return r;
  bool negative = false;
  if (at(i) == '-') {
    negative = true;
    ++i;
  }
  int base = 10;
  if (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
    base = 16;
    i += 2;
  } else if (at(i) == '0' && (at(i + 1) == 'b' || at(i + 1) == 'B')) {
    base = 2;
    i += 2;
  }
  unsigned long long v = 0;
  bool any = false;
  for (;; ++i) {
    unsigned c = at(i);
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = static_cast<int>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<int>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<int>(c - 'A' + 10);
    if (digit < 0 || digit >= base) break;
    v = v * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(digit);
    any = true;
  }
  if (!any) return r;
  r.m_ok = true;
  r.m_value = static_cast<long long>(negative ? 0ull - v : v);
  r.m_base = base;
  return r;
}

// One string type against the reference; S is ZString or ZUString.
template <class S>
void check_integers(const S& s, const Parsed& expected, const std::string& context) {
  long long value = k_untouched;
  int base = k_untouched_base;
  bool ok = s.inq_int64(value, &base);
  ZFUZZ_CHECK(ok == expected.m_ok, context << ": inq_int64 answered " << ok);
  if (ok) {
    ZFUZZ_CHECK(value == expected.m_value && base == expected.m_base,
                context << ": inq_int64 gave " << value << " base " << base << ", expected "
                        << expected.m_value << " base " << expected.m_base);
  } else {
    ZFUZZ_CHECK(value == k_untouched && base == k_untouched_base,
                context << ": inq_int64 wrote its out-parameters on false");
  }
  long long no_base = k_untouched;
  ZFUZZ_CHECK(s.inq_int64(no_base) == ok && (!ok || no_base == expected.m_value),
              context << ": inq_int64 without a base pointer differs");

  bool fits_int = expected.m_ok && expected.m_value >= std::numeric_limits<int>::min() &&
                  expected.m_value <= std::numeric_limits<int>::max();
  int i = -12345;
  base = k_untouched_base;
  ZFUZZ_CHECK(s.inq_int(i, &base) == fits_int, context << ": inq_int answered " << !fits_int);
  if (fits_int)
    ZFUZZ_CHECK(i == expected.m_value && base == expected.m_base,
                context << ": inq_int gave " << i);
  else
    ZFUZZ_CHECK(i == -12345 && base == k_untouched_base, context << ": inq_int wrote on false");

  bool fits_uint = expected.m_ok && expected.m_value >= 0 &&
                   expected.m_value <= static_cast<long long>(std::numeric_limits<unsigned>::max());
  unsigned u = 12345u;
  base = k_untouched_base;
  ZFUZZ_CHECK(s.inq_uint(u, &base) == fits_uint, context << ": inq_uint answered " << !fits_uint);
  if (fits_uint)
    ZFUZZ_CHECK(u == static_cast<unsigned long long>(expected.m_value) && base == expected.m_base,
                context << ": inq_uint gave " << u);
  else
    ZFUZZ_CHECK(u == 12345u && base == k_untouched_base, context << ": inq_uint wrote on false");
}

bool same_double(double a, double b) {
  if (a != a || b != b) return a != a && b != b;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void check_dates(const ZString& text, int form, const std::string& context) {
  ZDateTime date(0u);
  const long long before = date.m_time;
  bool ok = date.parse(text, form);
  ZFUZZ_CHECK(date.m_second == 0 && date.m_millisecond == 0,
              context << ": parse left second " << date.m_second << " ms " << date.m_millisecond);
  if (form != 3) ZFUZZ_CHECK(date.m_hour == 0 && date.m_minute == 0, context << ": time of day");
  if (!ok) ZFUZZ_CHECK(date.m_time == before, context << ": parse changed m_time on false");

  const ZString texts[] = {date.inq_time_date_text(), date.inq_date_text(),
                           date.inq_short_date_text(), date.inq_timestamp_text(),
                           date.inq_iso_date_text()};
  for (const ZString& t : texts) ZFUZZ_CHECK(t.inq_length() <= 127, context << ": date text");
  // The text doubles as a caller's format; its result must fit the buffer or be empty.
  ZString format(text, 0, 48);
  const char* f = format;
  ZString free_form = date.inq_text(f ? f : "");
  ZFUZZ_CHECK(free_form.inq_length() <= 127, context << ": inq_text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ztest::ZRecordedReports& reports = zfuzz_reports();
  if (size == 0) return 0;
  const uint8_t config = data[0];
  const std::string narrow = zfuzz_narrow_text(data + 1, size - 1);
  const std::string context = "'" + zfuzz_show(zfuzz_wide_text(data + 1, size - 1, false)) + "'";

  // The narrow text, and the same bytes widened: both must read the same numbers,
  // each with the white space of its own classification.
  const ZString s(narrow.c_str());
  const std::u16string widened = zfuzz_wide_text(data + 1, size - 1, false);
  const ZUString w(widened.c_str());
  check_integers(s, reference_int64(narrow, [](char c) { return zplatform::is_space(c); }),
                 context + " narrow");
  check_integers(w, reference_int64(widened, [](char16_t c) { return zplatform::is_wspace(c); }),
                 context + " wide");

  // Any UTF-16 text, surrogates included.
  const std::u16string units = zfuzz_wide_text(data + 1, size - 1, (config & 1) != 0);
  const ZUString u(units.c_str());
  check_integers(u, reference_int64(units, [](char16_t c) { return zplatform::is_wspace(c); }),
                 "'" + zfuzz_show(units) + "' as UTF-16");
  double any = 0.0;
  (void)u.inq_double(any);

  double narrow_value = 1.25, wide_value = 1.25;
  bool narrow_ok = s.inq_double(narrow_value);
  bool wide_ok = w.inq_double(wide_value);
  bool ascii = true;
  for (char16_t c : widened) ascii = ascii && c < 0x80;
  if (ascii) {
    ZFUZZ_CHECK(narrow_ok == wide_ok && (!narrow_ok || same_double(narrow_value, wide_value)),
                context << ": inq_double narrow " << narrow_ok << " " << narrow_value << ", wide "
                        << wide_ok << " " << wide_value);
  }
  if (!narrow_ok) ZFUZZ_CHECK(narrow_value == 1.25, context << ": inq_double wrote on false");
  if (!wide_ok) ZFUZZ_CHECK(wide_value == 1.25, context << ": wide inq_double wrote on false");
  // No block: nothing to read, nothing written.
  double none = 1.25;
  ZFUZZ_CHECK(!ZString().inq_double(none) && !ZUString().inq_double(none) && none == 1.25,
              "inq_double without a block");

  static const int k_forms[] = {0, 2, 3, 0};
  int form = k_forms[(config >> 1) & 3];
  if (((config >> 1) & 3) == 3) form = config >> 3;  // any other number, 0 to 31
  check_dates(s, form, context + " form " + std::to_string(form));

  ZFUZZ_CHECK(reports.inq_count() == 0,
              context << ": the library reported " << zfuzz_show(zfuzz_units(reports.m_reports.back())));
  return 0;
}
