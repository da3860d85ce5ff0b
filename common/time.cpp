#include "common/time.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace nurvex::common {

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

std::tm to_local_tm(TimePoint t) {
  const std::time_t secs = std::chrono::floor<seconds>(t).time_since_epoch().count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

long long micros_of(TimePoint t) {
  return (t - std::chrono::floor<seconds>(t)).count();
}

// Seconds since the epoch of wall-clock fields read as if they were UTC; the day may run past
// the end of the month (add_days relies on that).
long long wall_seconds(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days date =
      sys_days(std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) / 1) +
      days(day - 1);
  return date.time_since_epoch().count() * 86400LL + hour * 3600LL + minute * 60LL + second;
}

// The local wall-clock time of a moment, as wall_seconds gives it.
long long local_wall(long long moment) {
  const auto secs = static_cast<std::time_t>(moment);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return wall_seconds(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
}

// Local wall-clock fields to a moment, chosen as Python's datetime.timestamp() chooses (fold 0):
// a time that occurs twice (clocks turned back) is the earlier moment, a time skipped by
// clocks turned forward is read with the offset from before the change. mktime leaves that
// choice to the C library.
TimePoint from_local(int year, int month, int day, int hour, int minute, int second,
                     long long micros) {
  constexpr long long MAX_FOLD = 24 * 3600;
  auto solve = [](long long wall) {
    const long long a = local_wall(wall) - wall;
    const long long u1 = wall - a;
    const long long t1 = local_wall(u1);
    long long b = 0;
    if (t1 == wall) {
      // A solution; an earlier one exists only if the offset a day before differs.
      const long long earlier = u1 - MAX_FOLD;
      b = local_wall(earlier) - earlier;
      if (a == b) return u1;
    } else {
      b = t1 - u1;
    }
    const long long u2 = wall - b;
    if (local_wall(u2) == wall) return u2;
    if (t1 == wall) return u1;
    return std::max(u1, u2);  // in the gap
  };
  const long long result = solve(wall_seconds(year, month, day, hour, minute, second));
  return TimePoint(seconds(result)) + microseconds(micros);
}

// --- ISO parsing (the forms datetime.fromisoformat accepts for extended dates) ------------

class IsoReader {
 public:
  explicit IsoReader(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool accept(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool digit() const { return peek() >= '0' && peek() <= '9'; }
  // Steps over one character (a whole UTF-8 sequence); false at the end.
  bool skip_character() {
    if (at_end()) return false;
    ++pos_;
    while (!at_end() && (static_cast<unsigned char>(text_[pos_]) & 0xC0) == 0x80) ++pos_;
    return true;
  }
  // Exactly n digits.
  bool number(int n, int& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      if (!digit()) return false;
      out = out * 10 + (text_[pos_++] - '0');
    }
    return true;
  }
  std::string_view rest() const { return text_.substr(pos_); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct ClockTime {
  int hour = 0, minute = 0, second = 0;
  long long micros = 0;
};

// HH[:MM[:SS]] or the basic form HH[MM[SS]], then an optional fraction ("." or ",") after any
// of them, as Python reads it; the fraction keeps six digits.
bool read_clock(IsoReader& in, ClockTime& out) {
  int* fields[3] = {&out.hour, &out.minute, &out.second};
  bool colons = false;
  for (int i = 0;; ++i) {
    if (!in.number(2, *fields[i])) return false;
    if (in.at_end()) return true;
    if (i == 0) colons = in.peek() == ':';
    if (in.accept('.') || in.accept(',')) break;
    if (i == 2) return false;
    if (colons && (!in.accept(':') || in.at_end())) return false;
  }
  if (!in.digit()) return false;
  int digits = 0;
  while (in.digit()) {
    int d = 0;
    in.number(1, d);
    if (digits < 6) out.micros = out.micros * 10 + d;
    ++digits;
  }
  for (; digits < 6; ++digits) out.micros *= 10;
  return in.at_end();
}

bool valid_clock(const ClockTime& c) {
  return c.hour <= 23 && c.minute <= 59 && c.second <= 59;
}

}  // namespace

TimePoint now() {
  return std::chrono::floor<microseconds>(std::chrono::system_clock::now());
}

std::string format_local_iso(TimePoint t) {
  const std::tm tm = to_local_tm(t);
  const long long micros = micros_of(t);
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d",
                        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec);
  if (micros != 0) std::snprintf(buffer + n, sizeof buffer - n, ".%06lld", micros);
  return buffer;
}

std::string now_local_iso() { return format_local_iso(now()); }

std::string format_local(TimePoint t, const char* format) {
  if (format == nullptr || *format == '\0') return "";
  const std::tm tm = to_local_tm(t);
  // strftime gives 0 both for "too small" and for an empty result: grow a few times, then stop.
  for (std::size_t size = 128; size <= 65536; size *= 8) {
    std::string buffer(size, '\0');
    const std::size_t n = std::strftime(buffer.data(), buffer.size(), format, &tm);
    if (n > 0) {
      buffer.resize(n);
      return buffer;
    }
  }
  return "";
}

std::optional<TimePoint> parse_iso(std::string_view text) {
  IsoReader in(text);
  int year = 0, month = 0, day = 0;
  if (!in.number(4, year) || !in.accept('-') || !in.number(2, month) || !in.accept('-') ||
      !in.number(2, day)) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                            std::chrono::day(day)};
  if (year < 1 || !date.ok()) return std::nullopt;

  ClockTime clock;
  std::optional<long long> offset_micros;  // set when the text names a zone
  if (!in.at_end()) {
    // Like Python, any single character separates the date from the time.
    in.skip_character();
    std::string_view rest = in.rest();
    const std::size_t zone_at = rest.find_first_of("+-Z");
    IsoReader clock_in(rest.substr(0, zone_at));
    if (!read_clock(clock_in, clock) || !valid_clock(clock)) return std::nullopt;
    if (zone_at != std::string_view::npos) {
      const char sign = rest[zone_at];
      const std::string_view zone = rest.substr(zone_at + 1);
      if (sign == 'Z') {
        if (!zone.empty()) return std::nullopt;
        offset_micros = 0;
      } else {
        IsoReader zone_in(zone);
        ClockTime offset;
        if (!read_clock(zone_in, offset) || offset.minute > 59 || offset.second > 59) {
          return std::nullopt;
        }
        const long long magnitude =
            ((offset.hour * 60LL + offset.minute) * 60 + offset.second) * 1000000 + offset.micros;
        if (magnitude >= 24LL * 3600 * 1000000) return std::nullopt;
        offset_micros = sign == '-' ? -magnitude : magnitude;
      }
    }
  }

  if (!offset_micros) {
    return from_local(year, month, day, clock.hour, clock.minute, clock.second, clock.micros);
  }
  const auto utc_wall = sys_days(date) + hours(clock.hour) + minutes(clock.minute) +
                        seconds(clock.second) + microseconds(clock.micros);
  return TimePoint(utc_wall - microseconds(*offset_micros));
}

LocalDate local_date(TimePoint t) {
  const std::tm tm = to_local_tm(t);
  return {tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
          static_cast<unsigned>(tm.tm_mday)};
}

TimePoint add_days(TimePoint t, int days) {
  std::tm tm = to_local_tm(t);
  return from_local(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday + days, tm.tm_hour, tm.tm_min,
                    tm.tm_sec, micros_of(t));
}

TimePoint start_of_day(LocalDate date) {
  return from_local(date.year, static_cast<int>(date.month), static_cast<int>(date.day), 0, 0, 0,
                    0);
}

std::string format_date(LocalDate date) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", date.year, date.month, date.day);
  return buffer;
}

WallTime to_wall(TimePoint t) {
  const std::tm tm = to_local_tm(t);
  using namespace std::chrono;
  const local_days date{std::chrono::year(tm.tm_year + 1900) /
                        std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)) /
                        std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
  return WallTime(date) + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec) +
         microseconds(micros_of(t));
}

WallTime now_wall() { return to_wall(now()); }

std::string format_wall_iso(WallTime t) {
  using namespace std::chrono;
  const local_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<microseconds>(t - day)};
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d",
                              static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                              static_cast<unsigned>(date.day()),
                              static_cast<int>(clock.hours().count()),
                              static_cast<int>(clock.minutes().count()),
                              static_cast<int>(clock.seconds().count()));
  const long long micros = clock.subseconds().count();
  if (micros != 0) std::snprintf(buffer + n, sizeof buffer - n, ".%06lld", micros);
  return buffer;
}

std::optional<LocalDate> written_date(std::string_view iso_text) {
  if (!parse_iso(iso_text)) return std::nullopt;
  // parse_iso accepts only texts that begin with the extended date "YYYY-MM-DD".
  auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (iso_text[i] - '0');
    return value;
  };
  return LocalDate{number(0, 4), static_cast<unsigned>(number(5, 2)),
                   static_cast<unsigned>(number(8, 2))};
}

}  // namespace nurvex::common
