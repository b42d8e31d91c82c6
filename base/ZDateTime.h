#pragma once
#include "ZString.h"

namespace zplatform {
struct ZBrokenDownTime;
}

/// A local date and time with milliseconds and the matching time value in seconds since
/// 1970 UTC (m_time, -1 when the fields cannot be converted). The fields are the
/// machine's local wall-clock time, so results depend on its time zone (TZ). m_time
/// follows from the fields, never the reverse, except when made from a time value.
class ZDateTime {
 public:
  int m_year = 1970;
  int m_month = 1;
  int m_day = 1;
  int m_day_of_week = 0;   // 0 = Sunday
  int m_hour = 0;
  int m_minute = 0;
  int m_second = 0;
  int m_millisecond = 0;
  long long m_time = -1;

  /// The present moment from the system clock.
  ZDateTime();
  /// The local fields of a time value (unsigned: no sign extension); millisecond 0.
  ZDateTime(unsigned int time);

  /// Reads a date from text: form 2 "%d-%d-%d" (year, month, day), form 3
  /// "%d/%d/%d %d:%d" (day, month, year, hour, minute; the time may be missing), any
  /// other form "%d/%d/%d" (day, month, year). Two-digit years are widened (below 50:
  /// 20xx, below 100: 19xx). Fields are not range-checked: the time value carries over.
  /// False when fewer than three numbers were read; the numbers read, and the zeroed
  /// time of day, have replaced their fields even then, but m_time is unchanged.
  bool parse(const ZString& text, int form);

  /// "%H:%M %A %d %B %Y"
  [[nodiscard]] ZString inq_time_date_text() const;
  /// "%A %d %B %Y"
  [[nodiscard]] ZString inq_date_text() const;
  /// "%d/%m/%Y"
  [[nodiscard]] ZString inq_short_date_text() const;
  /// "%a %d-%b-%Y %H:%M:%S"
  [[nodiscard]] ZString inq_timestamp_text() const;
  /// "%Y-%m-%d"
  [[nodiscard]] ZString inq_iso_date_text() const;
  /// The text for a strftime format, names in the current locale. Fields outside their
  /// ranges are carried over first (day 32 of January prints as 1 February); empty when
  /// that fails or the text would exceed 127 bytes.
  [[nodiscard]] ZString inq_text(const char* format) const;

  /// Maps the fields to the runtime's broken-down time (year - 1900, month - 1; daylight
  /// saving left to the conversion; the day of the year derived from the date).
  static void fill_tm(const ZDateTime& date, zplatform::ZBrokenDownTime& tm);
};
