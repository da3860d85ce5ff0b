#pragma once
// Times as the system writes them: local wall-clock ISO-8601 text without a zone,
// "YYYY-MM-DDTHH:MM:SS" then ".ffffff" only when the microseconds are not zero.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace nurvex::common {

using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

TimePoint now();
// Local wall-clock text of a moment (datetime.now().isoformat()).
std::string format_local_iso(TimePoint t);
std::string now_local_iso();
// strftime in local time (e.g. "%Y%m%d_%H%M%S").
std::string format_local(TimePoint t, const char* format);

// Parses ISO-8601 text as datetime.fromisoformat (Python 3.11) does for extended dates:
// "YYYY-MM-DD", optionally any one character ("T", " ", ...) then HH[:MM[:SS]] (or HH[MM[SS]])
// with an optional fraction ("." or ",", digits beyond six dropped), then an optional zone:
// "Z" (UTC) or +/-HH[:MM[:SS[.f]]] strictly within a day. Text without a zone is local
// wall-clock time, read as Python's timestamp() reads it: a time that occurs twice is the
// earlier moment, a time skipped by a clock change takes the offset from before it.
// std::nullopt when it does not parse or names no real date or time.
std::optional<TimePoint> parse_iso(std::string_view text);

// A calendar date in local time.
struct LocalDate {
  int year;
  unsigned month;
  unsigned day;
  auto operator<=>(const LocalDate&) const = default;
};
LocalDate local_date(TimePoint t);
// The same local wall-clock time shifted by whole calendar days (a day across a DST change
// lasts 23 or 25 hours; the wall-clock time is read as parse_iso reads it).
TimePoint add_days(TimePoint t, int days);
// Local midnight that starts the date.
TimePoint start_of_day(LocalDate date);
// "YYYY-MM-DD".
std::string format_date(LocalDate date);

// A local wall-clock reading without zone (Python's naive datetime): arithmetic on it moves
// the wall clock by exact durations, whatever the zone does meanwhile.
using WallTime = std::chrono::local_time<std::chrono::microseconds>;
WallTime to_wall(TimePoint t);
WallTime now_wall();
// "YYYY-MM-DDTHH:MM:SS" then ".ffffff" only when the microseconds are not zero.
std::string format_wall_iso(WallTime t);

// The calendar date that ISO-8601 text names as written, with no conversion between zones,
// when the whole text parses as parse_iso reads it.
std::optional<LocalDate> written_date(std::string_view iso_text);

}  // namespace nurvex::common
