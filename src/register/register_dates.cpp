/*
 * Converts between DateTime day counts, calendar RegisterDates with a UTC offset in minutes, and
 * ISO or Russian date texts. Day arithmetic goes through DayNumber, a count of days from
 * 1970-01-01 made by DaysOfCivil and turned back by CivilOfDays. Validity intervals, weekdays and
 * working-day counts therefore work on plain integers, and each result keeps the offset of the
 * date it started from.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "register/register_record.h"

namespace librato::registry {

namespace {

// DateTime counts days from 1899-12-30; subtracting this gives the day count from 1970-01-01 that
// CivilOfDays takes.
constexpr long long kUnixEpochDays = 25569;  // 1970-01-01 in days since 1899-12-30

bool IsLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(long long y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; only February depends on the year, through the leap-year rule.
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

RegisterDate OfDayNumber(long long days, int offsetMinutes) {
  const CivilDate c = CivilOfDays(days);
  return {static_cast<int>(c.year), c.month, c.day, offsetMinutes};
}

}  // namespace

RegisterDate RegisterDateOf(DateTime t, int offsetMinutes) {
  // The calendar day of a local time is the whole part of its day count.
  const long long day = static_cast<long long>(std::floor(t)) - kUnixEpochDays;
  return OfDayNumber(day, offsetMinutes);
}

int LocalOffsetMinutes(DateTime t) {
  const RegisterDate d = RegisterDateOf(t, 0);
  // The fraction of the day becomes whole seconds, given to mktime as tm_sec with hour and minute
  // left at zero; mktime normalises them into a time of day.
  const double secondsOfDay = std::round((t - std::floor(t)) * kSecondsPerDay);
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_sec = static_cast<int>(secondsOfDay);
  // -1 lets mktime decide whether summer time applies at that moment.
  tm.tm_isdst = -1;
  // mktime finds the moment the local time names, and with it the offset.
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return 0;
  return static_cast<int>(tm.tm_gmtoff / 60);
}

std::string DateText(const RegisterDate& d) {
  // Sign and magnitude are written separately, so an offset of -90 gives "-01:30".
  const int a = d.offsetMinutes < 0 ? -d.offsetMinutes : d.offsetMinutes;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d", d.year, d.month, d.day,
                d.offsetMinutes < 0 ? '-' : '+', a / 60, a % 60);
  return buf;
}

long long DayNumber(const RegisterDate& d) { return DaysOfCivil({d.year, d.month, d.day}); }

RegisterDate ValidUntil(const RegisterDate& vrf, int months) {
  // Months are counted from year 0 so that carries need no special case: month 11 plus 3 gives
  // total % 12 = 1, which is month 2 of the next year.
  const long long total = static_cast<long long>(vrf.year) * 12 + (vrf.month - 1) + months;
  const long long y = total / 12;
  const int m = static_cast<int>(total % 12) + 1;
  // The interval ends the day before the same day of the month; a month
  // without that day (the 29th to the 31st) ends with its last day.
  if (vrf.day > DaysInMonth(y, m))
    return {static_cast<int>(y), m, DaysInMonth(y, m), vrf.offsetMinutes};
  return OfDayNumber(DaysOfCivil({y, m, vrf.day}) - 1, vrf.offsetMinutes);
}

int Weekday(const RegisterDate& d) {
  // 1970-01-01 was a Thursday.
  const long long n = DayNumber(d) + 3;
  // With the +3, Monday is 0 and Sunday is 6; the double modulo keeps days before 1970 in 0..6.
  return static_cast<int>(((n % 7) + 7) % 7);
}

// Counts Monday-to-Friday days after from, up to and including to; from a Friday to the next
// Monday gives 1, since Saturday and Sunday are skipped.
int WorkingDaysAfter(const RegisterDate& from, const RegisterDate& to) {
  const long long a = DayNumber(from), b = DayNumber(to);
  if (b <= a) return 0;
  // Whole weeks hold five each; the rest day by day.
  const long long span = b - a;
  long long count = span / 7 * 5;
  const int start = Weekday(from);
  for (long long i = 1; i <= span % 7; ++i)
    if ((start + i) % 7 < 5) ++count;
  return static_cast<int>(count);
}

// Steps one calendar day at a time until n weekdays have passed, going backwards for negative n; n
// = 0 returns d itself, even on a weekend.
RegisterDate AddWorkingDays(const RegisterDate& d, int n) {
  long long day = DayNumber(d);
  const int step = n < 0 ? -1 : 1;
  for (int left = n < 0 ? -n : n; left > 0;) {
    day += step;
    const int wd = static_cast<int>((((day + 3) % 7) + 7) % 7);
    if (wd < 5) --left;
  }
  return OfDayNumber(day, d.offsetMinutes);
}

std::string RussianDateText(const RegisterDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.day, d.month, d.year);
  return buf;
}

// Accepts "YYYY-MM-DD" alone, with "Z", or with "+HH:MM" or "-HH:MM" (hours up to 14); anything
// after the date must be exactly one of these.
std::optional<RegisterDate> DateOfText(std::string_view t) {
  // Digits are checked before from_chars, so a sign or a space fails; positions are absolute in t,
  // so 11 and 14 are the offset's hours and minutes.
  auto number = [&](std::size_t at, std::size_t len, int& v) {
    if (t.size() < at + len) return false;
    for (std::size_t i = at; i < at + len; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    std::from_chars(t.data() + at, t.data() + at + len, v);
    return true;
  };
  RegisterDate d;
  if (t.size() < 10 || t[4] != '-' || t[7] != '-' || !number(0, 4, d.year) ||
      !number(5, 2, d.month) || !number(8, 2, d.day))
    return std::nullopt;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month))
    return std::nullopt;
  const std::string_view zone = t.substr(10);
  // With no zone or with "Z", the offset keeps RegisterDate's default.
  if (zone.empty() || zone == "Z") return d;
  int h = 0, m = 0;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
      !number(11, 2, h) || !number(14, 2, m) || h > 14 || m > 59)
    return std::nullopt;
  d.offsetMinutes = (zone[0] == '-' ? -1 : 1) * (h * 60 + m);
  return d;
}

}  // namespace librato::registry
