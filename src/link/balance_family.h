#pragma once
// The balance families the program speaks, their line set-ups, what a
// driver reports beside a reading (a condition that is no weighing, the
// balance's own identity), and their texts for the settings and the tools.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/serial_device.h"

namespace librato {

// The numbers are those of the acquisition's protocol field and the
// archive: 1 and 2 the two original families, 3 and 4 the text ones.
enum class BalanceFamily : std::int32_t {
  Unknown = 0,  // as a choice: autodetection
  First = 1,    // B_balance
  Second = 2,   // PT_balance
  MtSics = 3,   // MtSicsBalance
  Sbi = 4,      // SbiBalance
};

// "1", "2", "mt-sics", "sbi"; "auto" for Unknown (the choice "Автоопределение").
const char* FamilyWord(BalanceFamily family);
std::optional<BalanceFamily> FamilyOfWord(std::string_view word);
BalanceFamily FamilyOfProtocol(std::int32_t protocol);

// A completed reading that carries no weighing value. The step machine never
// accepts one; the live display says what it is.
enum class ReadingCondition : std::uint8_t {
  None = 0,      // a weighing
  Busy,          // the balance cannot answer now (MT-SICS "I"): not stable
  Overload,      // above the weighing range
  Underload,     // below it (the pan is missing, ...)
  BalanceError,  // the balance reports an error (its code beside it)
  Adjusting,     // an adjustment (calibration) is running
  NotGrams,      // a weighing in a unit that is no mass unit we convert
};

// What a balance of a text family said about itself, as it said it.
struct BalanceIdentity {
  BalanceFamily family = BalanceFamily::Unknown;
  std::string model;         // whole (a type may hold spaces)
  std::string serial;        // whole: may hold letters, leading zeros
  std::string capacity;      // e.g. "220.00900 g"; empty when not told
  double capacityGrams = 0;  // 0 when not told or not in a mass unit
  bool operator==(const BalanceIdentity&) const = default;
};

// The set-up of one text family: the line, and for SBI whether a command
// ends with CR LF (some models take the bare ESC sequence only).
struct FamilySetup {
  LineSettings line;
  bool commandCrLf = true;
  bool operator==(const FamilySetup&) const = default;
};

// The family that answered on a port, and for a text family the set-up it
// answered at (family Unknown while none has).
struct FoundFamily {
  BalanceFamily family = BalanceFamily::Unknown;
  FamilySetup setup;
  bool operator==(const FoundFamily&) const = default;
};

// Factory set-ups. MT-SICS: the "Host" peripheral's factory line, 9600 baud,
// 8 data bits, no parity, 1 stop bit, Xon/Xoff. SBI: 9600 baud, 8 data bits,
// odd parity, 1 stop bit (newer models; older ones ship 1200-7-O-1, which
// detection also tries as the other width), no handshake, commands ended by
// CR LF as the command format shows.
FamilySetup MtSicsFactorySetup();
FamilySetup SbiFactorySetup();

// "9600 8N1 xon-xoff", "1200 7O1 rts-cts", "9600 8O1 none"; SBI adds
// " crlf" or " bare" for the command ending. The reader takes exactly what
// the writer makes (baud 1200 to 38400), anything else is nothing.
std::string SetupText(const FamilySetup& setup, bool withEnding);
std::optional<FamilySetup> SetupOfText(std::string_view text);

}  // namespace librato
