/*
 * Checks the local-time helpers: writing moments as local text, reading ISO text back into
 * moments, stepping by calendar days, the zone-less wall clock and the date as written. A fixture
 * pins the process time zone before each test and restores it afterwards. Each expected value is a
 * UTC moment built with utc() and shifted by hand by the zone's +1 or +2 hours. Because the zone
 * has daylight saving, the tests can reach the hours that occur twice or not at all.
 */
#include "common/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace nurvex::common {
namespace {

using namespace std::chrono;

// Runs each test in a fixed zone with daylight saving time, so local times are predictable.
class LocalTimeTest : public ::testing::Test {
 protected:
  // The POSIX zone string means UTC+1 in winter and UTC+2 in summer, switching on the last Sunday
  // of March and at 03:00 on the last Sunday of October. tzset() must follow setenv so that the C
  // library rereads TZ before any conversion.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    // The value is copied at once, because the pointer from getenv need not stay valid after
    // setenv changes TZ.
    if (had_tz_) old_tz_ = tz;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  // Restores the old zone, or removes TZ if there was none, and calls tzset() again so that later
  // tests see the original zone.
  void TearDown() override {
    if (had_tz_) {
      ::setenv("TZ", old_tz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // A UTC moment from its fields.
  static TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
    return TimePoint(sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) +
                     microseconds(us));
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LocalTimeTest, IsoTextShowsMicrosecondsOnlyWhenNonZero) {
  // Winter: UTC+1; summer: UTC+2.
  EXPECT_EQ(format_local_iso(utc(2024, 1, 15, 9, 5, 7)), "2024-01-15T10:05:07");
  // At +1, 09:05:07 UTC reads 10:05:07. The 123 µs are written as six zero-padded digits, and with
  // zero microseconds the fraction is left out.
  EXPECT_EQ(format_local_iso(utc(2024, 1, 15, 9, 5, 7, 123)), "2024-01-15T10:05:07.000123");
  EXPECT_EQ(format_local_iso(utc(2024, 7, 1, 22, 30, 0, 500000)), "2024-07-02T00:30:00.500000");
  // A moment before the epoch still shows its fraction counted forward within the second
  // (.999999).
  EXPECT_EQ(format_local_iso(utc(1969, 12, 31, 22, 59, 59, 999999)),
            "1969-12-31T23:59:59.999999");
  EXPECT_EQ(format_local(utc(2024, 1, 15, 9, 5, 7), "%Y%m%d_%H%M%S"), "20240115_100507");
  EXPECT_EQ(format_local(utc(2024, 1, 15, 9, 5, 7), ""), "");
}

TEST_F(LocalTimeTest, NowIsMicrosecondIsoText) {
  const std::string text = now_local_iso();
  ASSERT_TRUE(text.size() == 19 || text.size() == 26) << text;
  EXPECT_EQ(text[10], 'T');
  const auto parsed = parse_iso(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_LE(*parsed, now());
  EXPECT_GT(*parsed, now() - minutes(1));
}

// Text without a zone is read as local time, so a bare date is local midnight: 2024-05-01 at +2 is
// 22:00 UTC the day before. With Z or an offset, the offset is subtracted instead: 10:20:30+05:30
// is 04:50:30 UTC. Fraction digits past the sixth are dropped, not rounded (.1234567 gives
// 123456).
TEST_F(LocalTimeTest, ParseIso) {
  const struct {
    const char* text;
    TimePoint expected;
  } cases[] = {
      {"2024-05-01", utc(2024, 4, 30, 22, 0, 0)},
      {"2024-05-01T10", utc(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01T10:20", utc(2024, 5, 1, 8, 20, 0)},
      {"2024-05-01 10:20:30", utc(2024, 5, 1, 8, 20, 30)},
      {"2024-01-01T10:20:30.5", utc(2024, 1, 1, 9, 20, 30, 500000)},
      {"2024-05-01T10:20:30.1234567", utc(2024, 5, 1, 8, 20, 30, 123456)},
      {"2024-05-01T10:20:30,25", utc(2024, 5, 1, 8, 20, 30, 250000)},
      {"2024-05-01T10:20:30Z", utc(2024, 5, 1, 10, 20, 30)},
      {"2024-05-01T10:20:30.000001Z", utc(2024, 5, 1, 10, 20, 30, 1)},
      {"2024-05-01T10:20:30+05:30", utc(2024, 5, 1, 4, 50, 30)},
      {"2024-05-01T10:20:30-02:00", utc(2024, 5, 1, 12, 20, 30)},
      {"2024-05-01T10:20:30-00:00", utc(2024, 5, 1, 10, 20, 30)},
      {"2024-05-01T00:20:30+0100", utc(2024, 4, 30, 23, 20, 30)},
      {"2024-05-01T10:20:30+05", utc(2024, 5, 1, 5, 20, 30)},
      {"2024-05-01T10:20:30+00:00:15", utc(2024, 5, 1, 10, 20, 15)},
      {"2024-05-01T102030", utc(2024, 5, 1, 8, 20, 30)},
      {"2024-05-01T10:20.5", utc(2024, 5, 1, 8, 20, 0, 500000)},  // Python allows this too
      {"2024-02-29T00:00", utc(2024, 2, 28, 23, 0, 0)},
      // 02:30 occurs twice when summer time ends: the earlier one, as Python's fold 0.
      {"2024-10-27T02:30", utc(2024, 10, 27, 0, 30, 0)},
      {"2024-10-27T03:00", utc(2024, 10, 27, 2, 0, 0)},
      // 02:30 does not occur when summer time starts: read with the winter offset, as Python.
      {"2024-03-31T02:30", utc(2024, 3, 31, 1, 30, 0)},
      // Any one character separates date and time, as in Python.
      {"2024-05-01x10:20", utc(2024, 5, 1, 8, 20, 0)},
      {"2024-05-01\xc3\xa9" "10:20", utc(2024, 5, 1, 8, 20, 0)},  // a two-byte character
      {"2024-05-01+10:20", utc(2024, 5, 1, 8, 20, 0)},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_iso(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// Refused: one-digit fields, a nonexistent day such as 29 Feb 2023, year 0, hour 24, minute or
// second 60, a separator, dot or colon with nothing after it, offsets of 24 hours or with
// one-digit hours, trailing text or blanks, and a separator with no time behind it.
TEST_F(LocalTimeTest, ParseIsoRejects) {
  for (const char* text :
       {"", "2024", "2024-5-01", "2024-05-1", "2023-02-29", "2024-13-01", "0000-01-01",
        "2024-05-01T", "2024-05-01Z", "2024-05-01T24:00", "2024-05-01T10:60",
        "2024-05-01T10:20:60", "2024-05-01T1:20", "2024-05-01T10:20:30.", "2024-05-01T10:20:", "2024-05-01T10:20:30:5",
        "2024-05-01T10:20:30+24:00", "2024-05-01T10:20:30+5:00", "2024-05-01T10:20:30Zx",
        "2024-05-01T10:20:30 ", "2024-05-01TT10:20", "2024-05-01\xc3\xa9", "2024-05-01T10:2030",
        "not a time"}) {
    EXPECT_FALSE(parse_iso(text).has_value()) << text;
  }
}

// 11:45 UTC is 12:45 local. add_days keeps that wall-clock time and the microseconds, so 31 Jan
// plus 30 days lands on 1 Mar in the leap year 2024.
TEST_F(LocalTimeTest, CalendarDays) {
  const TimePoint t = utc(2024, 1, 31, 11, 45, 0, 250);  // 12:45 local
  EXPECT_EQ(local_date(t), (LocalDate{2024, 1, 31}));
  EXPECT_EQ(format_local_iso(add_days(t, 1)), "2024-02-01T12:45:00.000250");
  EXPECT_EQ(format_local_iso(add_days(t, 30)), "2024-03-01T12:45:00.000250");
  EXPECT_EQ(format_local_iso(add_days(t, -31)), "2023-12-31T12:45:00.000250");
  // Across the switch to summer time the wall-clock time stays, so the day has 23 hours.
  const TimePoint before = utc(2024, 3, 30, 11, 0, 0);
  EXPECT_EQ(format_local_iso(add_days(before, 1)), "2024-03-31T12:00:00");
  // 12:00 on 30 Mar at +1 is 11:00 UTC. The next day's 12:00 is at +2, which is 10:00 UTC, only 23
  // hours later.
  EXPECT_EQ(add_days(before, 1) - before, hours(23));
  // Onto a wall-clock time that occurs twice: the earlier moment.
  EXPECT_EQ(add_days(utc(2024, 10, 26, 0, 30, 0), 1), utc(2024, 10, 27, 0, 30, 0));
  // 01:30 UTC on 27 Oct is the second 02:30, at +1. A day back gives 02:30 on 26 Oct at +2, which
  // is 00:30 UTC.
  EXPECT_EQ(add_days(utc(2024, 10, 27, 1, 30, 0), -1), utc(2024, 10, 26, 0, 30, 0));  // 02:30

  EXPECT_EQ(start_of_day(LocalDate{2024, 7, 1}), utc(2024, 6, 30, 22, 0, 0));
  EXPECT_EQ(start_of_day(LocalDate{2024, 1, 1}), utc(2023, 12, 31, 23, 0, 0));
  EXPECT_EQ(format_date(LocalDate{2024, 3, 9}), "2024-03-09");
  EXPECT_EQ(format_date(local_date(utc(2024, 12, 31, 23, 30, 0))), "2025-01-01");
  EXPECT_LT((LocalDate{2024, 1, 31}), (LocalDate{2024, 2, 1}));
}

TEST_F(LocalTimeTest, WallTimeIsTheLocalClockWithoutZone) {
  EXPECT_EQ(format_wall_iso(to_wall(utc(2024, 1, 15, 9, 5, 7))), "2024-01-15T10:05:07");
  EXPECT_EQ(format_wall_iso(to_wall(utc(2024, 7, 1, 22, 30, 0, 123))),
            "2024-07-02T00:30:00.000123");
  // Arithmetic moves the wall clock: a day back across the switch to summer time keeps 14:00.
  EXPECT_EQ(format_wall_iso(to_wall(utc(2024, 3, 31, 12, 0, 0)) - days(1)), "2024-03-30T14:00:00");
  const std::optional<TimePoint> read_back = parse_iso(format_wall_iso(now_wall()));
  ASSERT_TRUE(read_back.has_value());
  EXPECT_LE(*read_back, now());
  EXPECT_GT(*read_back, now() - minutes(1));
}

TEST_F(LocalTimeTest, WrittenDateIgnoresZones) {
  EXPECT_EQ(written_date("2024-03-07"), (LocalDate{2024, 3, 7}));
  // The date is taken as written. 23:30 at +00:00 is already 8 Mar locally, yet the result is 7
  // Mar.
  EXPECT_EQ(written_date("2024-03-07T23:30:00+00:00"), (LocalDate{2024, 3, 7}));
  EXPECT_EQ(written_date("2024-03-07T23:30:00Z"), (LocalDate{2024, 3, 7}));
  EXPECT_EQ(written_date("2024-03-07T01:30:00.5-08:00"), (LocalDate{2024, 3, 7}));
  for (const char* text : {"", "2024-02-30", "07.03.2024", "2024-03-07T25:00", "2024-03-07T10:00z"}) {
    EXPECT_FALSE(written_date(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace nurvex::common
