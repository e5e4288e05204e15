#include "archive/archive_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace librato::archive {

namespace {

constexpr long long kUnixEpochDays = 25569;  // 1970-01-01 in days since 1899-12-30

}  // namespace

std::string IsoLocalTime(DateTime t) {
  // Whole milliseconds of local time since 1970-01-01 local.
  const long long ms = std::llround((t - kUnixEpochDays) * kSecondsPerDay * 1000.0);
  long long secs = ms / 1000;
  int milli = static_cast<int>(ms % 1000);
  if (milli < 0) {
    milli += 1000;
    secs -= 1;
  }
  long long days = secs / 86400;
  long long sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  const CivilDate c = CivilOfDays(days);
  const int hh = static_cast<int>(sod / 3600), mi = static_cast<int>(sod / 60 % 60),
            ss = static_cast<int>(sod % 60);

  // The offset of that local time: mktime finds the moment it names.
  std::tm tm{};
  tm.tm_year = static_cast<int>(c.year - 1900);
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = hh;
  tm.tm_min = mi;
  tm.tm_sec = ss;
  tm.tm_isdst = -1;
  long offset = 0;
  const std::time_t utc = std::mktime(&tm);
  if (utc != static_cast<std::time_t>(-1)) offset = tm.tm_gmtoff;

  char sign = offset < 0 ? '-' : '+';
  const long a = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", c.year,
                c.month, c.day, hh, mi, ss, milli, sign, a / 3600, a / 60 % 60);
  return buf;
}

std::optional<DateTime> DayOfDateText(std::string_view text) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  const std::string s(text);
  if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3)
    return std::nullopt;
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  const long long days = DaysOfCivil({y, m, d});
  if (CivilOfDays(days).day != d) return std::nullopt;  // 31 April and the like
  return static_cast<DateTime>(days + kUnixEpochDays);
}

}  // namespace librato::archive
