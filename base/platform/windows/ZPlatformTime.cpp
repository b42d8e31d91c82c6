#include "platform/ZPlatformTime.h"
#include "platform/common/ZPlatformTm.h"
#include "platform/windows/ZPlatformCalls.h"

#include <cstring>
#include <ctime>

namespace zplatform {

namespace {

using tm_fields::from_tm;
using tm_fields::in_ranges;
using tm_fields::is_leap;
using tm_fields::to_tm;

// The runtime converts moments from 1970-01-01 00:00:00 to 3000-12-31 23:59:59 UTC
// only. _mktime64 answers -1 for anything outside, so -1 is never a moment here; the
// bounds are checked again so that a runtime with a wider range gives the same values.
constexpr long long k_last_convertible_time = 32535215999LL;

bool normalise(struct tm* tm, long long* result) {
  __time64_t t = ::_mktime64(tm);
  if (t == static_cast<__time64_t>(-1)) return false;
  long long value = static_cast<long long>(t);
  if (value < 0 || value > k_last_convertible_time) return false;
  *result = value;
  return true;
}

int day_of_year(long long year, int month, int day) {
  static const int k_days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return k_days_before[month] + day - 1 + (month > 1 && is_leap(year) ? 1 : 0);
}

// The runtime's strftime stops the program (its invalid-parameter handler) on a
// conversion it does not know and on a year outside 0 to 9999, where the C library of
// POSIX prints something. Such a request gives the empty text instead, as one that
// does not fit does. Known: the conversions of C89 and the "#" flag of the runtime.
bool is_known_format(const char* format) {
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '#') ++p;
    if (!*p || !std::strchr("aAbBcdHIjmMpSUwWxXyYzZ%", *p)) return false;
  }
  return true;
}

}  // namespace

void local_now(ZBrokenDownTime* fields, int* millisecond) {
  ZClockReading now;
  platform_calls().m_local_clock(&now);
  if (fields) {
    ZBrokenDownTime f;
    f.m_year = now.m_year - 1900;
    f.m_month = now.m_month - 1;
    f.m_day = now.m_day;
    f.m_hour = now.m_hour;
    f.m_minute = now.m_minute;
    f.m_second = now.m_second;
    f.m_day_of_week = now.m_day_of_week;
    f.m_day_of_year = 0;
    f.m_is_dst = -1;
    if (f.m_month >= 0 && f.m_month <= 11)
      f.m_day_of_year = day_of_year(now.m_year, f.m_month, now.m_day);
    // The clock gives wall time without saying whether summer time applies. The same
    // moment as a time value does say, also in the hour that repeats when summer time
    // ends; when the two readings straddle a minute, the conversion of the fields
    // decides instead. Left unknown (-1) only outside the convertible range.
    struct tm tm;
    __time64_t t = ::_time64(nullptr);
    if (t != static_cast<__time64_t>(-1) && ::_localtime64_s(&tm, &t) == 0 &&
        tm.tm_year == f.m_year && tm.tm_mon == f.m_month && tm.tm_mday == f.m_day &&
        tm.tm_hour == f.m_hour && tm.tm_min == f.m_minute) {
      f.m_is_dst = tm.tm_isdst;
    } else {
      to_tm(f, &tm);
      long long ignored;
      if (normalise(&tm, &ignored) && tm.tm_hour == f.m_hour) f.m_is_dst = tm.tm_isdst;
    }
    *fields = f;
  }
  if (millisecond) *millisecond = now.m_millisecond;
}

long long make_time(ZBrokenDownTime* fields) {
  struct tm tm;
  to_tm(*fields, &tm);
  long long value;
  if (!normalise(&tm, &value)) return -1;
  from_tm(tm, fields);
  return value;
}

bool local_time(long long time, ZBrokenDownTime* fields) {
  if (time < 0 || time > k_last_convertible_time) return false;
  __time64_t t = static_cast<__time64_t>(time);
  struct tm tm;
  if (::_localtime64_s(&tm, &t) != 0) return false;
  from_tm(tm, fields);
  return true;
}

int format_time(const ZBrokenDownTime& fields, const char* format, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  if (!format || !*format || !is_known_format(format)) return 0;
  struct tm tm;
  to_tm(fields, &tm);
  if (!in_ranges(tm)) {
    // The formatter indexes its name tables with these fields.
    long long ignored;
    if (!normalise(&tm, &ignored) || !in_ranges(tm)) return 0;
  }
  if (tm.tm_year < -1900 || tm.tm_year > 8099) return 0;
  size_t n = ::strftime(buffer, static_cast<size_t>(size), format, &tm);
  if (n == 0) buffer[0] = 0;   // did not fit: the contents are undefined
  return static_cast<int>(n);
}

}  // namespace zplatform
