#pragma once
// What the register's file needs and a run does not hold by itself: what the
// laboratory enters once (its mark cipher, the procedure, the instruments it
// verifies with) and what is captured with each run (the test weights as
// registered instruments, the kind of verification, the interval, the marks),
// with a name and text pairs form that reads back exactly.
//
// The pairs, in this order (N counts from 1; every field is written, empty
// texts included, so that a stored form reads back as it was):
//   Register.SignCipher         условный шифр знака поверки
//   Register.DocTitle           the verification procedure's title
//   Register.Metrologist        empty: the run's tester
//   Register.Instrument.N.Type      register number of the type of an
//   Register.Instrument.N.Serial    instrument used (balance, climate meters),
//   Register.Instrument.N.Inventory its serial and inventory numbers
//     (the pairs above are the laboratory's; those below the run's)
//   Register.StandardNumber.N   register number of the reference weight
//   Register.StandardGroup      "mieta" (an instrument used as a standard) or
//                               "uve" (a standard of a unit); empty: by the
//                               numbers' form (data kept before the group was)
//   Register.TypeNumber         approved type of the test weights
//   Register.Modification       "Нет" when there is none
//   Register.ManufactureYear    four digits, or empty
//   Register.Owner              empty: the run's customer
//   Register.VerificationKind   "primary" or "periodic"
//   Register.IntervalMonths     decimal; 0: only primary verification applies
//   Register.MarkPassport       "1" or "0"
//   Register.MarkWeight         "1" or "0"
//   Register.BriefProcedure     the scope of a reduced verification, or empty
//   Register.AdditionalInfo     free text, or empty
//   Register.Weight.N.Serial    empty: the number from the numbers dialog
//   Register.Weight.N.SetSerial empty: a single weight; else the serial number
//                               of the set it is registered with
//   Register.Weight.N.Reasons   empty: the evaluation's verdict in Russian
//   Register.Weight.N.Sticker   the verification sticker's number, or empty

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "register/register_numbers.h"
#include "register/register_record.h"

namespace librato::registry {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct LaboratoryEntry {
  std::string signCipher;
  std::string docTitle;
  std::string metrologist;
  std::vector<UsedInstrument> instruments;
  bool operator==(const LaboratoryEntry&) const = default;
};

struct WeightEntry {
  std::string serialNumber;
  std::string setSerial;
  std::string reasons;
  std::string stickerNumber;
  bool operator==(const WeightEntry&) const = default;
};

struct RunEntry {
  std::vector<std::string> standardNumbers;
  // None: each number's group by its form, an instrument's when it has
  // neither form.
  std::optional<StandardGroup> standardGroup;
  std::string typeNumber;
  std::string modification = "Нет";
  std::string manufactureYear;
  std::string owner;
  VerificationKind kind = VerificationKind::Periodic;
  int intervalMonths = 12;
  bool markPassport = true;
  bool markWeight = false;
  std::string briefProcedure;
  std::string additionalInfo;
  // Weight w at [w - 1]; a weight beyond the end takes the defaults.
  std::vector<WeightEntry> weights;
  bool operator==(const RunEntry&) const = default;
};

struct RegisterInputs {
  LaboratoryEntry laboratory;
  RunEntry run;
  bool operator==(const RegisterInputs&) const = default;
};

// The laboratory's pairs (for the settings), and all of them (for the run).
Pairs PairsOf(const LaboratoryEntry& lab);
Pairs PairsOf(const RegisterInputs& inputs);
// The group each of the run's reference numbers goes to.
StandardGroup GroupOfStandard(const RunEntry& run, std::string_view number);

// Back from pairs. Names that are not the form's go to `extra`; a value that
// does not read keeps the field's default; a list index beyond 10 000 is
// taken for a foreign name.
LaboratoryEntry LaboratoryOf(const Pairs& pairs, Pairs* extra = nullptr);
RegisterInputs RegisterInputsOf(const Pairs& pairs, Pairs* extra = nullptr);

}  // namespace librato::registry
