#pragma once
// One record of the register's import file: one verified measuring instrument
// (a single weight, or a set of weights registered as one instrument) with
// everything the file says of it. Plain data; register_xml writes it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/clock.h"

namespace librato::registry {

// The import format's namespace and the answer's.
inline constexpr const char* kImportNamespace =
    "urn://fgis-arshin.gost.ru/module-verifications/import/2020-06-19";
inline constexpr const char* kProtocolNamespace =
    "urn://fgis-arshin.gost.ru/module-verifications/protocol/2020-06-19";

// A calendar date with the local offset of the place it was taken in
// (minutes east of UTC), written "YYYY-MM-DD+03:00".
struct RegisterDate {
  int year = 0;
  int month = 0;
  int day = 0;
  int offsetMinutes = 0;
  bool operator==(const RegisterDate&) const = default;
};

// The local date of the program's date-time `t` (days since 1899-12-30,
// local time) with the given offset.
RegisterDate RegisterDateOf(DateTime t, int offsetMinutes);
// The offset the system's time zone has at the local time `t` (C library's
// zone rules).
int LocalOffsetMinutes(DateTime t);
// "YYYY-MM-DD+HH:MM" ("-HH:MM" west of UTC).
std::string DateText(const RegisterDate& d);
// Days since 1970-01-01 of the calendar date (the offset is ignored).
long long DayNumber(const RegisterDate& d);

// The last day a verification of `vrf` stays valid for an interval of
// `months` months: the day before the same day of the month `months` months
// later, or the last day of that month when it has no such day.
RegisterDate ValidUntil(const RegisterDate& vrf, int months);

// The register's deadline is counted in working days; the program knows no
// public holidays, so Monday to Friday count (a holiday counted as working
// makes the count larger, never smaller).
// 0 Monday ... 6 Sunday.
int Weekday(const RegisterDate& d);
// The Monday-to-Friday days after `from` up to and including `to`; 0 when
// `to` is not after `from`.
int WorkingDaysAfter(const RegisterDate& from, const RegisterDate& to);
// The date `n` Monday-to-Friday days after `d` (before it for negative `n`).
RegisterDate AddWorkingDays(const RegisterDate& d, int n);
// "15.03.2024", as the operator reads a date.
std::string RussianDateText(const RegisterDate& d);
// "YYYY-MM-DD" with an optional offset ("+03:00", "-05:30", "Z"); none for
// anything else.
std::optional<RegisterDate> DateOfText(std::string_view text);

enum class VerificationKind { Primary = 1, Periodic = 2 };

// A measuring instrument used in the verification (the balance, the climate
// meters): the register number of its type and its serial or inventory number.
struct UsedInstrument {
  std::string typeNumber;
  std::string serialNumber;
  std::string inventoryNumber;
  bool operator==(const UsedInstrument&) const = default;
};

// Where a record comes from: the caller's key of the run and the positions
// (1-based, as in the numbers dialog) of the weights it covers. Not written.
struct WeightRef {
  std::int64_t runKey = 0;
  int position = 0;
  bool operator==(const WeightRef&) const = default;
};

struct Record {
  // miInfo/singleMI
  std::string typeNumber;       // mitypeNumber
  std::string serialNumber;     // manufactureNum
  std::string manufactureYear;  // empty: not written
  std::string modification;
  std::string signCipher;
  std::string owner;  // miOwner; empty: not written
  RegisterDate vrfDate;
  std::optional<RegisterDate> validDate;
  VerificationKind kind = VerificationKind::Periodic;
  // applicable (with the marks) or inapplicable (with the reasons)
  bool applicable = true;
  bool markPassport = false;
  bool markWeight = false;
  std::string stickerNumber;  // applicable only; empty: not written
  std::string reasons;
  std::string docTitle;
  std::string metrologist;  // empty: not written
  // means: the reference weights' register numbers, by their group (uve,
  // mieta), and the other instruments used (mis)
  std::vector<std::string> uveNumbers;
  std::vector<std::string> mietaNumbers;
  std::vector<UsedInstrument> instruments;
  // conditions, each with its unit in the text
  std::string temperature;
  std::string pressure;
  std::string humidity;
  std::string structure;       // the contents of a set; empty: not written
  std::string briefProcedure;  // the scope of a reduced verification; empty: full scope
  std::string additionalInfo;
  std::vector<WeightRef> weights;  // where it comes from, in position order
};

// What a record said that the register's answer must agree with: the mark
// cipher, the verification date, fit or unfit. Kept with the export.
struct RecordFacts {
  std::string cipher;
  RegisterDate vrfDate;
  bool applicable = true;
  bool operator==(const RecordFacts&) const = default;
};
RecordFacts FactsOf(const Record& r);
// "ГМ,2024-05-03+03:00,1;..." (records by ";", 1 fit, 0 unfit), and back
// (none when the text is not one).
std::string RecordFactsText(const std::vector<RecordFacts>& facts);
std::optional<std::vector<RecordFacts>> RecordFactsOf(std::string_view text);

}  // namespace librato::registry
