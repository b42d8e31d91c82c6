#pragma once
// The operating system's clock and local time, and the C runtime's time formatting, as
// the date class needs them. Nothing here throws or reports: failures are the answers
// documented per call. No system header may be included here.

namespace zplatform {

/// Broken-down time as the C runtime keeps it: year since 1900, month 0 to 11.
struct ZBrokenDownTime {
  int m_year = 0;
  int m_month = 0;
  int m_day = 1;
  int m_hour = 0;
  int m_minute = 0;
  int m_second = 0;
  int m_day_of_week = 0;
  int m_day_of_year = 0;
  int m_is_dst = -1;   // negative: the conversion decides from the date
};

/// The present local wall-clock time, and its millisecond.
void local_now(ZBrokenDownTime* fields, int* millisecond);

/// The time value (seconds since 1970 UTC) of local fields, or -1 when they cannot be
/// converted: as on the library's original platform, only moments from 1970 to the end
/// of the year 3000 (UTC) convert. On success the fields are normalised (carried over)
/// and their weekday and day of the year filled in; on failure they are unchanged.
long long make_time(ZBrokenDownTime* fields);

/// The local fields of a time value; false when the value cannot be converted (the
/// same range as make_time).
bool local_time(long long time, ZBrokenDownTime* fields);

/// Formats the fields with a strftime format into buffer (size bytes, terminator
/// included). Fields that name no real date and time (outside their ranges, or a day
/// past the month's end) are first carried over as make_time does, so no name table is
/// read out of range; when that is impossible, or the result does not fit, the buffer
/// holds the empty text. The length written. On Windows the format may use only the
/// runtime's conversions (those of C89, with its "#" flag) and the year must lie in 0 to
/// 9999; anything else gives the empty text.
int format_time(const ZBrokenDownTime& fields, const char* format, char* buffer, int size);

}  // namespace zplatform
