#pragma once
// The forms of the numbers the register gives out: a reference weight's
// number in its group (a measuring instrument used as a standard, or a
// standard of a unit), the certificate or notice number of a processed
// record, a sticker's number. The forms come from the register's public
// examples (docs/REGISTER.md names them); what a number says is compared
// with what was exported.

#include <optional>
#include <string>
#include <string_view>

#include "register/register_record.h"

namespace librato::registry {

// The two groups a reference weight may be numbered in: a measuring
// instrument used as a standard (means/mieta; its number is the type's
// register number, the year, the rank and the serial: 16026.97.2Р.00190012)
// or a standard of a unit (means/uve: 3.1.ZZM.0021.2012).
enum class StandardGroup { Mieta, Uve };

// "mieta", "uve"; none for any other word.
const char* StandardGroupWord(StandardGroup g);
std::optional<StandardGroup> StandardGroupOfWord(std::string_view word);
// The group whose form `number` has; none when it has neither.
std::optional<StandardGroup> StandardGroupOfNumber(std::string_view number);
// How the operator reads the group's name.
const char* StandardGroupName(StandardGroup g);
// Why `number` cannot be a number of `group` (it has the other group's form),
// in Russian; empty when it can.
std::string StandardNumberProblem(std::string_view number, StandardGroup group);

// The number the register gives a processed record: "С-ГМ/03-05-2024/123"
// (a certificate, for a fit instrument) or "И-ГМ/03-05-2024/124" (a notice
// of unfitness), with the mark cipher and the verification date.
struct CertificateNumber {
  bool notice = false;  // "И": the instrument is unfit
  std::string cipher;
  RegisterDate date;  // without an offset
  std::string serial;
};
std::optional<CertificateNumber> ReadCertificateNumber(std::string_view text);

// A sticker's number: digits only, at most 128 of them.
bool IsStickerNumber(std::string_view text);

}  // namespace librato::registry
