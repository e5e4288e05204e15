#pragma once
// A balance that speaks SBI: commands are ESC and a capital letter (ESC P,
// ESC T ...) or ESC, lower-case letters or digits and "_" (ESC x1_ ...); a
// CR LF after either is optional and ignored. Replies are lines of 16
// characters, or 22 with a 6-character identifier first, ended by CR LF:
//
//   pos 1 sign, 2..10 the value right-aligned (leading zeros as spaces),
//   11 space, 12..14 the unit, left-aligned; blank while unstable.
//
// Over- and underload, adjustment and errors replace the reading:
// "      H       " / "      L       " / "      C       " and "   Err  ##    "
// on older balances; "      High    ", "      Low     ", "      Cal.Int."
// on newer ones (`wordCodes`); with the identifier "Stat" and the same
// characters 6 further right, "Stat     ERR ###    ", and on newer ones
// "Stat     Cal.Int.   " (sources: the output tables of four model lines'
// manuals; the Cal.Int. line as one newer balance streams it, logged on the
// bench by another project).
//
// - ESC P prints one line, at once ("without stability") or once stable
//   (`printStable`). In autoprint the balance sends by itself; ESC P then
//   stops the stream, and ESC P, a tare or a zero starts it again (one
//   balance was seen to pause on ESC P and go on after a tare or zero;
//   another's manual calls ESC P "activate or block").
// - ESC T, ESC U, ESC V, ESC f3_, ESC f4_ tare or zero, without a word.
// - ESC Z starts an internal adjustment, without a word.
// - ESC x1_, ESC x2_, ESC x3_: model, serial number, software version.
// - Anything else gets no answer at all.
//
// An SBI balance's answer to another protocol's bytes is not known: bytes
// outside an ESC command are ignored.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "text_balance.h"

namespace librato::sim {

// The line without its CR LF: "+    12.3456 g  " style; "" when the value
// needs more than the nine characters of positions 2..10.
std::string SbiReadingText(std::int64_t count, int decimals, bool stable, const std::string& unit,
                           int lineLength, bool comma);
// 'H' overload, 'L' underload, 'C' adjustment.
std::string SbiStateText(char code, int lineLength, bool words);
std::string SbiErrorText(const std::string& code, int lineLength);

class SbiBalance final : public TextBalance {
 public:
  SbiBalance(const TextContext& context, DateTime start);

 protected:
  void onCharacter(std::uint8_t c, DateTime at, bool intact) override;
  std::optional<DateTime> nextEvent() const override;
  void runEvents(DateTime now) override;
  void onSilence(DateTime now) override;

 private:
  struct Command {
    std::string name;  // "P", "x1" ...
    DateTime due = 0;
  };
  enum class Rx { Idle, AfterEscape, Token };

  void execute(const std::string& name, DateTime t);
  void print(DateTime t);
  std::optional<DateTime> printDue() const;
  std::optional<DateTime> streamSlot() const;

  Rx rx_ = Rx::Idle;
  std::string token_;
  bool tokenIntact_ = true;
  std::deque<Command> commands_;
  std::optional<DateTime> printFrom_;  // ESC P waits for stability from then
  bool streaming_ = false;
  bool paused_ = false;
  DateTime nextStreamAt_ = 0;
  DateTime interval_ = 0;
};

}  // namespace librato::sim
