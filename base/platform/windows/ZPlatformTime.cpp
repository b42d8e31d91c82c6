#include "platform/ZPlatformTime.h"
#include "platform/windows/ZPlatformCalls.h"

#include <cstring>
#include <ctime>

namespace zplatform {

namespace {

void to_tm(const ZBrokenDownTime& f, struct tm* tm) {
  std::memset(tm, 0, sizeof *tm);
  tm->tm_year = f.m_year;
  tm->tm_mon = f.m_month;
  tm->tm_mday = f.m_day;
  tm->tm_hour = f.m_hour;
  tm->tm_min = f.m_minute;
  tm->tm_sec = f.m_second;
  tm->tm_wday = f.m_day_of_week;
  tm->tm_yday = f.m_day_of_year;
  tm->tm_isdst = f.m_is_dst;
}

void from_tm(const struct tm& tm, ZBrokenDownTime* f) {
  f->m_year = tm.tm_year;
  f->m_month = tm.tm_mon;
  f->m_day = tm.tm_mday;
  f->m_hour = tm.tm_hour;
  f->m_minute = tm.tm_min;
  f->m_second = tm.tm_sec;
  f->m_day_of_week = tm.tm_wday;
  f->m_day_of_year = tm.tm_yday;
  f->m_is_dst = tm.tm_isdst;
}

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

bool is_leap(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(long long year, int month) {
  static const int k_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return k_days[month] + (month == 1 && is_leap(year) ? 1 : 0);
}

int day_of_year(long long year, int month, int day) {
  static const int k_days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return k_days_before[month] + day - 1 + (month > 1 && is_leap(year) ? 1 : 0);
}

// Fields that name a real calendar date and time of day; any other date is carried over
// before formatting, so that the text names the moment that the time value names.
bool in_ranges(const struct tm& tm) {
  if (tm.tm_mon < 0 || tm.tm_mon > 11) return false;
  long long year = static_cast<long long>(tm.tm_year) + 1900;
  return tm.tm_mday >= 1 && tm.tm_mday <= days_in_month(year, tm.tm_mon) &&
         tm.tm_hour >= 0 && tm.tm_hour <= 23 && tm.tm_min >= 0 && tm.tm_min <= 59 &&
         tm.tm_sec >= 0 && tm.tm_sec <= 60 && tm.tm_wday >= 0 && tm.tm_wday <= 6 &&
         tm.tm_yday >= 0 && tm.tm_yday <= 365;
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
