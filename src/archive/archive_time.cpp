#include "archive/archive_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace librato::archive {

namespace {

constexpr long long kUnixEpochDays = 25569;  // 1970-01-01 in days since 1899-12-30

}  // namespace

std::string IsoOf(const Moment& m) {
  // The wall time is the instant shifted by the offset: exact to the
  // millisecond, whatever rounding the local days carry.
  const WallTime w = WallTimeOfMs(static_cast<long long>(m.utcMs) + m.offsetSeconds * 1000LL);
  const long offset = m.offsetSeconds;
  const char sign = offset < 0 ? '-' : '+';
  const long a = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", w.date.year,
                w.date.month, w.date.day, w.hour, w.minute, w.second, w.millisecond, sign, a / 3600,
                a / 60 % 60);
  return buf;
}

std::string IsoLocalTime(DateTime t, std::optional<std::int64_t> nearUtcMs) {
  return IsoOf(MomentAt(t, nearUtcMs));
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
