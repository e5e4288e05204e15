#pragma once
// A balance that speaks MT-SICS: ASCII commands ended by CR LF, one reply
// line per command (several for I0), "<id> <status> <fields>" with fields
// parted by spaces.
//
// - Identification: "@" (reset: cancels what runs, SIR too, keeps the tare)
//   answers like I4; I0 lists the commands, I1 the levels, I2 type, capacity
//   and unit in one quoted text (the type may hold spaces), I3 the software,
//   I4 the serial number (quoted or not), I5 the software id.
// - Weights: SI at once ("S S" stable, "S D" dynamic; "S I" while unsettled
//   when so configured), S on the next stable value or "S I" after the
//   stability timeout, SIR streaming until S, SI, @ or C. "S +" overload,
//   "S -" underload, "S I" while an adjustment runs, "S S Error <code>"
//   while the balance shows an error.
// - Zero and tare: Z, ZI, T, TI, TA, TAC. C3 adjusts internally ("C3 B",
//   later "C3 A"); C cancels ("C B", "C A").
// - Anything else: "ES". A command line with a character the UART flagged:
//   "ET".
// - One command at a time: a command that arrives before the reply to the
//   one in hand is ignored, as the protocol warns a balance may do ("confuses
//   the sequence of command processing or ignores entire commands"); "@" is
//   always executed and cancels the command in hand.
//
// Commands end at CR or LF, whichever comes (a balance set to one line end
// still reads a host that sends CR LF); empty lines are ignored. Bytes of
// another protocol (ESC ...) are ordinary characters of a line: answered
// "ES" once a line end follows. How a real balance takes them is not known.
//
// Not published, so settings with the reading taken as default:
// - the width of the weight field: examples pad the value with one to six
//   spaces; right-aligned in `valueWidth` characters (10), 0 for one space;
// - the SIR rate: one maker's terminal sends about 4 values a second, a
//   continuous mode 2 to 10 (factory 5); `intervalMs` 200;
// - how long S, Z and T wait for stability: about 30 s seen on one balance
//   (`stableTimeout`);
// - ZI's status when done: sources say A, or S/D for a stable or dynamic
//   zero; this balance answers S or D.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "text_balance.h"

namespace librato::sim {

// "<id> S      12.3456 g", "<id> D ...": the value right-aligned in `width`
// characters after one space (0: no padding).
std::string MtWeightText(const std::string& id, bool stable, std::int64_t count, int decimals,
                         int width, const std::string& unit);
// The I2 text: "<type> <capacity> <unit>" with the capacity's decimals.
std::string MtBalanceData(const std::string& type, double capacity, int decimals,
                          const std::string& unit);

class MtSicsBalance final : public TextBalance {
 public:
  MtSicsBalance(const TextContext& context, DateTime start);

 protected:
  void onCharacter(std::uint8_t c, DateTime at, bool intact) override;
  std::optional<DateTime> nextEvent() const override;
  void runEvents(DateTime now) override;
  void onSilence(DateTime now) override;

 private:
  struct Command {
    std::string text;
    DateTime due = 0;  // when processing begins
    bool intact = true;
  };
  // A command waiting for stability (S, Z, T) or the end of an adjustment (C3).
  struct Waiting {
    std::string name;
    DateTime deadline = 0;
  };

  void execute(const Command& command, DateTime t);
  void reply(const std::string& text, DateTime t);
  // The weight line of SI, SIR and S at t; "I" replaces an unstable value
  // when `busyIfUnstable`.
  void weightReply(const std::string& id, DateTime t, bool busyIfUnstable);
  std::optional<DateTime> waitingDue() const;
  void finishWaiting(DateTime t);
  std::string tareText() const;
  std::string serialField() const;
  bool busyAt(DateTime t) const;

  std::string eol_;
  std::string rxLine_;
  bool rxIntact_ = true;
  std::deque<Command> commands_;
  std::optional<Waiting> waiting_;
  DateTime waitFrom_ = 0;   // stability is awaited from here
  DateTime busyUntil_ = 0;  // the reply to the command in hand has gone by then
  bool streaming_ = false;
  DateTime nextStreamAt_ = 0;
  DateTime interval_ = 0;
};

}  // namespace librato::sim
