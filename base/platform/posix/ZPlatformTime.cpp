#include "platform/ZPlatformTime.h"
#include "platform/common/ZPlatformTm.h"
#include "platform/posix/ZPlatformCalls.h"

#include <cstring>
#include <ctime>

namespace zplatform {

namespace {

using tm_fields::from_tm;
using tm_fields::in_ranges;
using tm_fields::to_tm;

// mktime answers -1 both for an error and for one second before 1970; an untouched
// weekday tells the two apart.
bool normalise(struct tm* tm, time_t* result) {
  tm->tm_wday = -1;
  time_t t = ::mktime(tm);
  if (t == static_cast<time_t>(-1) && tm->tm_wday == -1) return false;
  *result = t;
  return true;
}

// The original runtime converts moments from 1970-01-01 00:00:00 to 3000-12-31 23:59:59
// UTC only; keeping its range keeps the time values the same on every platform.
constexpr long long k_last_convertible_time = 32535215999LL;

}  // namespace

void local_now(ZBrokenDownTime* fields, int* millisecond) {
  long long seconds = 0;
  long nanoseconds = 0;
  if (platform_calls().m_clock_gettime(CLOCK_REALTIME, &seconds, &nanoseconds) != 0) {
    seconds = platform_calls().m_time();
    nanoseconds = 0;
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (!::localtime_r(&t, &tm)) std::memset(&tm, 0, sizeof tm);
  if (fields) from_tm(tm, fields);
  if (millisecond) *millisecond = static_cast<int>(nanoseconds / 1000000);
}

long long make_time(ZBrokenDownTime* fields) {
  struct tm tm;
  to_tm(*fields, &tm);
  time_t t;
  if (!normalise(&tm, &t)) return -1;
  long long value = static_cast<long long>(t);
  if (value < 0 || value > k_last_convertible_time) return -1;
  from_tm(tm, fields);
  return value;
}

bool local_time(long long time, ZBrokenDownTime* fields) {
  if (time < 0 || time > k_last_convertible_time) return false;
  time_t t = static_cast<time_t>(time);
  struct tm tm;
  if (!::localtime_r(&t, &tm)) return false;
  from_tm(tm, fields);
  return true;
}

int format_time(const ZBrokenDownTime& fields, const char* format, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  if (!format || !*format) return 0;
  struct tm tm;
  to_tm(fields, &tm);
  if (!in_ranges(tm)) {
    // The formatter indexes its name tables with these fields.
    time_t ignored;
    if (!normalise(&tm, &ignored) || !in_ranges(tm)) return 0;
  }
  size_t n = ::strftime(buffer, static_cast<size_t>(size), format, &tm);
  if (n == 0) buffer[0] = 0;   // did not fit: the contents are undefined
  return static_cast<int>(n);
}

}  // namespace zplatform
