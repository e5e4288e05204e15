#pragma once
// Time as the procedure sees it: local date-time values in days (the classic
// desktop date-time: days since 1899-12-30, fraction = time of day), compared as
// doubles. Everything that waits or measures goes through a Clock so that tests
// can run minutes of a run in fake time.

#include <cstdint>
#include <optional>
#include <string>

namespace librato {

using DateTime = double;  // days

constexpr double kSecondsPerDay = 86400.0;
constexpr DateTime Seconds(double s) { return s / kSecondsPerDay; }
constexpr DateTime Milliseconds(double ms) { return ms / (kSecondsPerDay * 1000.0); }
constexpr double ToSeconds(DateTime span) { return span * kSecondsPerDay; }

// A moment as records keep it: the local date-time, and the instant (UTC)
// with the offset from UTC in force then. Two moments of the autumn hour share
// their local time, not their instant.
struct Moment {
  DateTime local = 0;
  std::int64_t utcMs = 0;  // since 1970-01-01T00:00Z
  int offsetSeconds = 0;   // local - UTC
};

// The moment of a local date-time under the C library's time-zone rules. A
// local time that occurs twice (the autumn hour) is the occurrence nearest
// to `near` and not after it when that can be had; without `near`, the one
// the library picks. A local time that never occurs (the spring gap) takes
// the offset in force just before it.
Moment MomentAt(DateTime local, std::optional<std::int64_t> nearUtcMs = std::nullopt);

class Clock {
 public:
  virtual ~Clock() = default;
  // Current local date-time.
  virtual DateTime now() = 0;
  // The current moment; by default the local date-time's (see MomentAt).
  virtual Moment moment() { return MomentAt(now()); }
  // Pauses the calling thread.
  virtual void sleepMs(int ms) = 0;
};

// The real clock: local wall time, real sleeps.
class SystemClock final : public Clock {
 public:
  DateTime now() override;
  Moment moment() override;
  void sleepMs(int ms) override;
};

// Process-wide real clock.
Clock& RealClock();

// Hours, minutes, seconds and milliseconds of the time-of-day part of `t`.
struct TimeOfDay {
  int hours, minutes, seconds, milliseconds;
};
TimeOfDay TimeOfDayOf(DateTime t);

// The long time text of the user's locale as the lab computers show it: "H:mm:ss".
std::string LongTimeText(DateTime t);
// The short date text: "dd.MM.yyyy".
std::string ShortDateText(DateTime t);

// A date of the proleptic Gregorian calendar and its day count since
// 1970-01-01 (negative before), in both directions.
struct CivilDate {
  long long year;
  int month, day;
};
CivilDate CivilOfDays(long long daysSince1970);
long long DaysOfCivil(const CivilDate& date);

// A wall-clock reading: date, time of day and milliseconds, from a count of
// milliseconds since 1970-01-01 00:00 of the same clock (negative before).
struct WallTime {
  CivilDate date;
  int hour, minute, second, millisecond;
  long long secondsSince1970;  // the count in whole seconds
};
WallTime WallTimeOfMs(long long msSince1970);

}  // namespace librato
