#include "ZDateTime.h"
#include "ZFilesTestSupport.h"
#include "ZString.h"
#include "platform/ZPlatformTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

std::string text(const ZString& s) {
  const char* p = s;
  return p ? std::string(p) : std::string();
}

// Local time is the machine's; each test fixes the zone so its expectations hold.
struct ZDateTimeTest : ::testing::Test {
  ZDateTimeTest() : m_zone("TZ", "UTC0") {}
  ztest::EnvironmentGuard m_zone;
};

// Central European time with its summer time rule, written out so that no zone
// database is needed. POSIX only: the Windows runtime reads no rule from TZ (Windows
// applies the United States' rules, Wine none), so only zones without summer time mean
// the same on both.
const char k_central_europe[] = "CET-1CEST,M3.5.0,M10.5.0/3";
// An hour east of UTC all year.
const char k_an_hour_east[] = "CET-1";

}  // namespace

TEST_F(ZDateTimeTest, ParseReadsTheThreeForms) {
  struct Case {
    const char* label;
    const char* text;
    int form;
    int year, month, day, hour, minute, day_of_week;
    long long time;
  };
  const Case k_cases[] = {
      {"day/month/year", "25/12/2023", 0, 2023, 12, 25, 0, 0, 1, 1703462400},
      {"other forms read day/month/year", "25/12/2023", 7, 2023, 12, 25, 0, 0, 1, 1703462400},
      {"year-month-day", "2023-12-25", 2, 2023, 12, 25, 0, 0, 1, 1703462400},
      {"with time", "1/2/3 4:5", 3, 2003, 2, 1, 4, 5, 6, 1044072300},
      {"time missing", "1/2/03", 3, 2003, 2, 1, 0, 0, 6, 1044057600},
      {"hour alone", "1/2/2003 4", 3, 2003, 2, 1, 4, 0, 6, 1044072000},
      {"text after the numbers is ignored", "25/12/2023 and more", 0, 2023, 12, 25, 0, 0, 1,
       1703462400},
      {"leading white space", "  25/12/2023", 0, 2023, 12, 25, 0, 0, 1, 1703462400},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZDateTime date(12345u);
    date.m_second = 30;
    date.m_millisecond = 500;
    ASSERT_TRUE(date.parse(ZString(c.text), c.form));
    EXPECT_EQ(date.m_year, c.year);
    EXPECT_EQ(date.m_month, c.month);
    EXPECT_EQ(date.m_day, c.day);
    EXPECT_EQ(date.m_hour, c.hour);
    EXPECT_EQ(date.m_minute, c.minute);
    EXPECT_EQ(date.m_second, 0);
    EXPECT_EQ(date.m_millisecond, 0);
    EXPECT_EQ(date.m_day_of_week, c.day_of_week);
    EXPECT_EQ(date.m_time, c.time);
  }
}

TEST_F(ZDateTimeTest, ParseWidensTwoDigitYears) {
  struct Case {
    int year_read;
    int year;
  };
  const Case k_cases[] = {{49, 2049}, {50, 1950}, {99, 1999}, {100, 100},
                          {-1, 1999}, {0, 2000},  {2023, 2023}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.year_read);
    ZDateTime date(0u);
    std::string t = "1/1/" + std::to_string(c.year_read);
    ASSERT_TRUE(date.parse(ZString(t.c_str()), 0));
    EXPECT_EQ(date.m_year, c.year);
  }
}

TEST_F(ZDateTimeTest, ParseFailsBelowThreeNumbersButKeepsWhatItRead) {
  struct Case {
    const char* label;
    const char* text;
    int form;
    int year, month, day;
  };
  // The date starts as 1970-01-01 (from time value 3600, 01:00:00).
  const Case k_cases[] = {
      {"two numbers", "5/6", 0, 1970, 6, 5},
      {"year-month-day text in the day/month/year form", "2023-12-25", 0, 1970, 1, 2023},
      {"day/month/year text in the year-month-day form", "25/12/2023", 2, 25, 1, 1},
      {"empty", "", 0, 1970, 1, 1},
      {"no digits", "today", 3, 1970, 1, 1},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZDateTime date(3600u);
    ASSERT_EQ(date.m_hour, 1);
    EXPECT_FALSE(date.parse(ZString(c.text), c.form));
    EXPECT_EQ(date.m_year, c.year);
    EXPECT_EQ(date.m_month, c.month);
    EXPECT_EQ(date.m_day, c.day);
    EXPECT_EQ(date.m_hour, 0);
    EXPECT_EQ(date.m_time, 3600);
  }
  ZDateTime date(3600u);
  EXPECT_FALSE(date.parse(ZString(), 0));
  EXPECT_EQ(date.m_time, 3600);
}

TEST_F(ZDateTimeTest, ParseCarriesOverFieldsOutOfRange) {
  struct Case {
    const char* label;
    const char* text;
    const char* same_as;
    const char* short_text;
  };
  const Case k_cases[] = {
      {"day 32 of January", "32/1/2023", "1/2/2023", "01/02/2023"},
      {"day 0", "0/3/2024", "29/2/2024", "29/02/2024"},
      {"month 13", "0/13/2023", "31/12/2023", "31/12/2023"},
      {"31 February", "31/2/2023", "3/3/2023", "03/03/2023"},
      {"hour 25", "1/1/2023 25:00", "2/1/2023 1:00", "02/01/2023"},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZDateTime lenient(0u);
    ZDateTime plain(0u);
    ASSERT_TRUE(lenient.parse(ZString(c.text), 3));
    ASSERT_TRUE(plain.parse(ZString(c.same_as), 3));
    EXPECT_EQ(lenient.m_time, plain.m_time);
    EXPECT_EQ(lenient.m_day_of_week, plain.m_day_of_week);
    EXPECT_EQ(text(lenient.inq_short_date_text()), c.short_text);
    EXPECT_EQ(text(lenient.inq_time_date_text()), text(plain.inq_time_date_text()));
  }
}

// Whatever a lenient parse leaves in the fields, the texts stay within their buffer and
// read no name table out of range.
TEST_F(ZDateTimeTest, TextsOfWildFieldsAreSafe) {
  const char* const k_texts[] = {"2147483647/2147483647/2147483647",
                                 "-2147483648/-2147483648/-2147483648",
                                 "99999999999/-99999999999/5", "-5/-7/2023", "1/1/-3000",
                                 "1/-2147483648/2147483647 -2147483648:2147483647"};
  for (const char* t : k_texts) {
    SCOPED_TRACE(t);
    ZDateTime date(0u);
    date.parse(ZString(t), 3);
    const ZString results[] = {date.inq_time_date_text(), date.inq_date_text(),
                               date.inq_short_date_text(), date.inq_timestamp_text(),
                               date.inq_iso_date_text(), date.inq_text("%a %b %j %U")};
    for (const ZString& r : results) EXPECT_LE(r.inq_length(), 127);
  }
  ZDateTime date(0u);
  date.m_day_of_week = 12;
  date.m_month = -40;
#ifdef _WIN32
  // The Windows runtime converts moments from 1970 on only: no text rather than a wrong one.
  EXPECT_EQ(text(date.inq_iso_date_text()), "");
#else
  EXPECT_EQ(text(date.inq_iso_date_text()), "1966-08-01");
#endif
  date.m_month = 40;
  EXPECT_EQ(text(date.inq_iso_date_text()), "1973-04-01");
}

TEST_F(ZDateTimeTest, YearsTheRuntimeCannotConvertGiveTimeMinusOne) {
  struct Case {
    const char* text;
  };
  const Case k_cases[] = {{"31/12/1969"}, {"1/1/100"}, {"1/1/3001"}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.text);
    ZDateTime date(0u);
    date.m_day_of_week = 4;
    EXPECT_TRUE(date.parse(ZString(c.text), 0));
    EXPECT_EQ(date.m_time, -1);
    EXPECT_EQ(date.m_day_of_week, 0);
  }
  ZDateTime last(0u);
  EXPECT_TRUE(last.parse(ZString("31/12/3000 23:59"), 3));
  EXPECT_EQ(last.m_time, 32535215940LL);
}

TEST_F(ZDateTimeTest, FixedTextForms) {
  ZDateTime date(0u);
  ASSERT_TRUE(date.parse(ZString("25/12/2023 14:05"), 3));
  date.m_second = 9;
  EXPECT_EQ(text(date.inq_timestamp_text()), "Mon 25-Dec-2023 14:05:09");
  EXPECT_EQ(text(date.inq_time_date_text()), "14:05 Monday 25 December 2023");
  EXPECT_EQ(text(date.inq_date_text()), "Monday 25 December 2023");
  EXPECT_EQ(text(date.inq_short_date_text()), "25/12/2023");
  EXPECT_EQ(text(date.inq_iso_date_text()), "2023-12-25");
}

TEST_F(ZDateTimeTest, CallerFormats) {
  struct Case {
    const char* label;
    const char* date;
    const char* format;
    const char* result;
  };
  const Case k_cases[] = {
      {"day of the year", "25/12/2023", "%j", "359"},
      {"day of the year after a leap day", "1/3/2024", "%j", "061"},
      {"week number", "25/12/2023", "%U", "52"},
      {"plain text", "1/1/2000", "no fields", "no fields"},
      {"empty format", "1/1/2000", "", ""},
      {"longest that fits", "1/1/2000", nullptr, nullptr},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ZDateTime date(0u);
    ASSERT_TRUE(date.parse(ZString(c.date), 0));
    if (c.format) {
      EXPECT_EQ(text(date.inq_text(c.format)), c.result);
    } else {
      std::string fits(127, 'x');
      std::string too_long(128, 'x');
      EXPECT_EQ(text(date.inq_text(fits.c_str())), fits);
      EXPECT_EQ(text(date.inq_text(too_long.c_str())), "");
    }
  }
  ZDateTime date(0u);
  EXPECT_EQ(text(date.inq_text(nullptr)), "");
}

TEST_F(ZDateTimeTest, FromTimeValueGivesLocalFields) {
  struct Case {
    const char* label;
    const char* zone;
    unsigned int time;
    int year, month, day, day_of_week, hour, minute, second;
  };
  const Case k_cases[] = {
      {"epoch, UTC", "UTC0", 0u, 1970, 1, 1, 4, 0, 0, 0},
      {"epoch, an hour east", k_central_europe, 0u, 1970, 1, 1, 4, 1, 0, 0},
#ifndef _WIN32
      {"summer time", k_central_europe, 1688162400u, 2023, 7, 1, 6, 0, 0, 0},
#endif
      {"summer, an hour east all year", k_an_hour_east, 1688162400u, 2023, 6, 30, 5, 23, 0, 0},
      {"no sign extension", "UTC0", 0xFFFFFFFFu, 2106, 2, 7, 0, 6, 28, 15},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    ztest::EnvironmentGuard zone("TZ", c.zone);
    ZDateTime date(c.time);
    EXPECT_EQ(date.m_year, c.year);
    EXPECT_EQ(date.m_month, c.month);
    EXPECT_EQ(date.m_day, c.day);
    EXPECT_EQ(date.m_day_of_week, c.day_of_week);
    EXPECT_EQ(date.m_hour, c.hour);
    EXPECT_EQ(date.m_minute, c.minute);
    EXPECT_EQ(date.m_second, c.second);
    EXPECT_EQ(date.m_millisecond, 0);
    EXPECT_EQ(date.m_time, static_cast<long long>(c.time));
  }
}

#ifndef _WIN32
// POSIX only: a summer time rule in TZ.
TEST_F(ZDateTimeTest, TimeValueFollowsSummerTimeOfTheDate) {
  ztest::EnvironmentGuard zone("TZ", k_central_europe);
  struct Case {
    const char* text;
    long long time;
  };
  const Case k_cases[] = {{"1/1/2023", 1672527600}, {"1/7/2023", 1688162400}};
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.text);
    ZDateTime date(0u);
    ASSERT_TRUE(date.parse(ZString(c.text), 0));
    EXPECT_EQ(date.m_time, c.time);
  }
}
#endif

TEST_F(ZDateTimeTest, ClockGivesThePresentMoment) {
#ifdef _WIN32
  // GetLocalTime reads the system's zone, never TZ: only a runtime that follows the
  // system too (TZ unset) turns the clock's fields into the present moment.
  const char* const k_zones[] = {nullptr};
#else
  const char* const k_zones[] = {"UTC0", k_central_europe};
#endif
  for (const char* zone_text : k_zones) {
    SCOPED_TRACE(zone_text ? zone_text : "the system's zone");
    ztest::EnvironmentGuard zone("TZ", zone_text);
    long long before = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    ZDateTime now;
    long long after = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    EXPECT_GE(now.m_time, before);
    EXPECT_LE(now.m_time, after);
    EXPECT_GE(now.m_millisecond, 0);
    EXPECT_LE(now.m_millisecond, 999);
    // The fields are those of the time value.
    ZDateTime same(static_cast<unsigned int>(now.m_time));
    EXPECT_EQ(now.m_year, same.m_year);
    EXPECT_EQ(now.m_month, same.m_month);
    EXPECT_EQ(now.m_day, same.m_day);
    EXPECT_EQ(now.m_day_of_week, same.m_day_of_week);
    EXPECT_EQ(now.m_hour, same.m_hour);
    EXPECT_EQ(now.m_minute, same.m_minute);
    EXPECT_EQ(now.m_second, same.m_second);
  }
}

#ifndef _WIN32
// Seconds since 1970 of now, and the Julian day (1 to 365, no leap day) and second of
// the UTC day; false on 29 February, which that day count cannot name.
bool utc_now(long long* seconds, int* julian_day, int* second_of_day) {
  *seconds = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  long long days = *seconds / 86400;
  *second_of_day = static_cast<int>(*seconds % 86400);
  // The civil date of a day count (H. Hinnant's algorithm).
  long long z = days + 719468;
  long long era = z / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  static const int k_days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (month == 2 && day == 29) return false;
  *julian_day = k_days_before[month - 1] + day;
  return true;
}

// POSIX only: a summer time rule in TZ, which the Windows runtime does not read.
// In the hour that repeats when summer time ends, the local fields alone name two
// moments; the clock's time value must still be the present one, in either pass.
TEST_F(ZDateTimeTest, ClockIsRightInTheHourThatRepeats) {
  long long now = 0;
  int julian_day = 0, second = 0;
  if (!utc_now(&now, &julian_day, &second) || julian_day < 2 || second < 1800 ||
      second + 1800 + 3600 >= 86400)
    GTEST_SKIP() << "too close to the start of the year or of the day";
  auto two = [](int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); };
  // Summer time is UTC+1 from 1 January; standard time is UTC. The end of summer time is
  // written in summer time, an hour ahead of standard time.
  struct Case {
    const char* label;
    int end;   // second of the day, in summer time, at which summer time ends
  };
  const Case k_cases[] = {
      {"first pass, summer time ends in 30 minutes", second + 1800 + 3600},
      {"second pass, summer time ended 30 minutes ago", second + 1800},
  };
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.label);
    std::string zone = "STD0DST-1,J1/0,J" + std::to_string(julian_day) + "/" +
                       two(c.end / 3600) + ":" + two(c.end / 60 % 60) + ":" + two(c.end % 60);
    ztest::EnvironmentGuard tz("TZ", zone.c_str());
    long long before = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    ZDateTime present;
    long long after = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    EXPECT_GE(present.m_time, before);
    EXPECT_LE(present.m_time, after);
  }
}
#endif

TEST_F(ZDateTimeTest, FillTmMapsToTheRuntimeFields) {
  ZDateTime date(0u);
  ASSERT_TRUE(date.parse(ZString("1/3/2024 10:20"), 3));
  date.m_second = 30;
  zplatform::ZBrokenDownTime tm;
  ZDateTime::fill_tm(date, tm);
  EXPECT_EQ(tm.m_year, 124);
  EXPECT_EQ(tm.m_month, 2);
  EXPECT_EQ(tm.m_day, 1);
  EXPECT_EQ(tm.m_hour, 10);
  EXPECT_EQ(tm.m_minute, 20);
  EXPECT_EQ(tm.m_second, 30);
  EXPECT_EQ(tm.m_day_of_week, 5);
  EXPECT_EQ(tm.m_day_of_year, 60);
  EXPECT_LT(tm.m_is_dst, 0);
}
