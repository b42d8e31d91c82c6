#include "ZDateTime.h"
#include "platform/ZPlatformNumber.h"
#include "platform/ZPlatformTime.h"

#include <climits>

namespace {

// Parsed fields may hold any int; the runtime's fields are offsets from them.
int offset_clamped(int value, int offset) {
  long long v = static_cast<long long>(value) - offset;
  if (v < INT_MIN) return INT_MIN;
  if (v > INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Day of the year from 0, for formats that print it or week numbers; 0 for a date
// whose month or day is out of range (the formatter then carries it over anyway).
int day_of_year(int year, int month, int day) {
  static const int k_days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  int yday = k_days_before[month - 1] + day - 1;
  if (month > 2 && is_leap(year)) ++yday;
  return yday;
}

}  // namespace

void ZDateTime::fill_tm(const ZDateTime& date, zplatform::ZBrokenDownTime& tm) {
  tm.m_year = offset_clamped(date.m_year, 1900);
  tm.m_month = offset_clamped(date.m_month, 1);
  tm.m_day = date.m_day;
  tm.m_day_of_week = date.m_day_of_week;
  tm.m_hour = date.m_hour;
  tm.m_minute = date.m_minute;
  tm.m_second = date.m_second;
  tm.m_day_of_year = day_of_year(date.m_year, date.m_month, date.m_day);
  tm.m_is_dst = -1;
}

ZDateTime::ZDateTime() {
  zplatform::ZBrokenDownTime now;
  int millisecond = 0;
  zplatform::local_now(&now, &millisecond);
  m_year = now.m_year + 1900;
  m_month = now.m_month + 1;
  m_day = now.m_day;
  m_day_of_week = now.m_day_of_week;
  m_hour = now.m_hour;
  m_minute = now.m_minute;
  m_second = now.m_second;
  m_millisecond = millisecond;
  zplatform::ZBrokenDownTime tm;
  fill_tm(*this, tm);
  // The clock knows whether summer time applies; left to the conversion, the hour that
  // repeats when summer time ends could be taken for the other one, an hour off.
  tm.m_is_dst = now.m_is_dst;
  m_time = zplatform::make_time(&tm);
}

ZDateTime::ZDateTime(unsigned int time) : m_time(static_cast<long long>(time)) {
  zplatform::ZBrokenDownTime tm;
  if (!zplatform::local_time(m_time, &tm)) return;
  m_year = tm.m_year + 1900;
  m_month = tm.m_month + 1;
  m_day = tm.m_day;
  m_day_of_week = tm.m_day_of_week;
  m_hour = tm.m_hour;
  m_minute = tm.m_minute;
  m_second = tm.m_second;
  m_millisecond = 0;
}

bool ZDateTime::parse(const ZString& text, int form) {
  m_day_of_week = 0;
  m_hour = 0;
  m_minute = 0;
  m_second = 0;
  m_millisecond = 0;
  const char* p = text;
  int unused = 0;
  int count;
  if (form == 2)
    count = zplatform::scan_ints(p, "%d-%d-%d", &m_year, &m_month, &m_day, &unused, &unused);
  else if (form == 3)
    count = zplatform::scan_ints(p, "%d/%d/%d %d:%d", &m_day, &m_month, &m_year, &m_hour,
                                 &m_minute);
  else
    count = zplatform::scan_ints(p, "%d/%d/%d", &m_day, &m_month, &m_year, &unused, &unused);
  if (count < 3) return false;
  if (m_year < 50)
    m_year += 2000;
  else if (m_year < 100)
    m_year += 1900;
  zplatform::ZBrokenDownTime tm;
  fill_tm(*this, tm);
  m_time = zplatform::make_time(&tm);
  if (m_time != -1) m_day_of_week = tm.m_day_of_week;
  return true;
}

ZString ZDateTime::inq_text(const char* format) const {
  zplatform::ZBrokenDownTime tm;
  fill_tm(*this, tm);
  char buffer[128];
  zplatform::format_time(tm, format, buffer, static_cast<int>(sizeof buffer));
  return ZString(buffer);
}

ZString ZDateTime::inq_time_date_text() const { return inq_text("%H:%M %A %d %B %Y"); }

ZString ZDateTime::inq_date_text() const { return inq_text("%A %d %B %Y"); }

ZString ZDateTime::inq_short_date_text() const { return inq_text("%d/%m/%Y"); }

ZString ZDateTime::inq_timestamp_text() const { return inq_text("%a %d-%b-%Y %H:%M:%S"); }

ZString ZDateTime::inq_iso_date_text() const { return inq_text("%Y-%m-%d"); }
