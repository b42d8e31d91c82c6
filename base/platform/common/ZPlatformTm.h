#pragma once
// The C runtime's broken-down time (struct tm) and the layer's own record of it, as
// both platform layers convert between them, and the calendar checks they make before
// formatting. Internal to base/platform/: included by the layers' sources only.

#include "platform/ZPlatformTime.h"

#include <cstring>
#include <ctime>

namespace zplatform {
namespace tm_fields {

inline void to_tm(const ZBrokenDownTime& f, struct tm* tm) {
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

inline void from_tm(const struct tm& tm, ZBrokenDownTime* f) {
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

inline bool is_leap(long long year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

inline int days_in_month(long long year, int month) {
  static const int k_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return k_days[month] + (month == 1 && is_leap(year) ? 1 : 0);
}

// Fields that name a real calendar date and time of day; any other date is carried over
// before formatting, so that the text names the moment that the time value names.
inline bool in_ranges(const struct tm& tm) {
  if (tm.tm_mon < 0 || tm.tm_mon > 11) return false;
  long long year = static_cast<long long>(tm.tm_year) + 1900;
  return tm.tm_mday >= 1 && tm.tm_mday <= days_in_month(year, tm.tm_mon) &&
         tm.tm_hour >= 0 && tm.tm_hour <= 23 && tm.tm_min >= 0 && tm.tm_min <= 59 &&
         tm.tm_sec >= 0 && tm.tm_sec <= 60 && tm.tm_wday >= 0 && tm.tm_wday <= 6 &&
         tm.tm_yday >= 0 && tm.tm_yday <= 365;
}

}  // namespace tm_fields
}  // namespace zplatform
