#include <cmath>
#include <cstdio>
#include <ctime>

#include "register/register_record.h"

namespace librato::registry {

namespace {

constexpr long long kUnixEpochDays = 25569;  // 1970-01-01 in days since 1899-12-30

bool IsLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(long long y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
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
  const double secondsOfDay = std::round((t - std::floor(t)) * kSecondsPerDay);
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_sec = static_cast<int>(secondsOfDay);
  tm.tm_isdst = -1;
  // mktime finds the moment the local time names, and with it the offset.
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return 0;
  return static_cast<int>(tm.tm_gmtoff / 60);
}

std::string DateText(const RegisterDate& d) {
  const int a = d.offsetMinutes < 0 ? -d.offsetMinutes : d.offsetMinutes;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d", d.year, d.month, d.day,
                d.offsetMinutes < 0 ? '-' : '+', a / 60, a % 60);
  return buf;
}

long long DayNumber(const RegisterDate& d) { return DaysOfCivil({d.year, d.month, d.day}); }

RegisterDate ValidUntil(const RegisterDate& vrf, int months) {
  const long long total = static_cast<long long>(vrf.year) * 12 + (vrf.month - 1) + months;
  const long long y = total / 12;
  const int m = static_cast<int>(total % 12) + 1;
  // The interval ends the day before the same day of the month; a month
  // without that day (the 29th to the 31st) ends with its last day.
  if (vrf.day > DaysInMonth(y, m))
    return {static_cast<int>(y), m, DaysInMonth(y, m), vrf.offsetMinutes};
  return OfDayNumber(DaysOfCivil({y, m, vrf.day}) - 1, vrf.offsetMinutes);
}

}  // namespace librato::registry
