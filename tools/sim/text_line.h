#pragma once
// The wire under the two text families (mt-sics, sbi): the character framing,
// the time each character takes on the line, and the balance's transmitter,
// which sends queued lines one after another at that pace, holds on XOFF and
// goes on at XON.
//
// What a pseudo-terminal can show of a framing: it passes 8-bit bytes at no
// speed at all, whatever the slave's settings (it forces CS8 and clears
// PARENB). A port set to the balance's own framing takes the data bits of
// each character and checks and removes the parity bit in its UART, so a
// reader of a 7-O-1 line gets the same 7-bit characters as a reader of an
// 8-O-1 line. The simulator therefore never puts a parity bit into the
// bytes of a matched line: the framing sets the time per character (start,
// data, parity and stop bits) and keeps the characters within 7 bits on a
// 7-bit line. What a port set otherwise would read is shown only on request
// (the host's framing given apart): a pty cannot tell the simulator how its
// other end is set.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/clock.h"

namespace librato::sim {

struct Framing {
  int dataBits = 8;   // 7 or 8
  char parity = 'n';  // 'n', 'o' or 'e'
  int stopBits = 1;   // 1 or 2
  // Start bit, data bits, parity bit, stop bits.
  int bitsPerCharacter() const { return 1 + dataBits + (parity == 'n' ? 0 : 1) + stopBits; }
  std::string text() const;  // "7o1"
  bool operator==(const Framing& o) const {
    return dataBits == o.dataBits && parity == o.parity && stopBits == o.stopBits;
  }
};

// Reads "8n1", "7o1", "7e2" ...; false for anything else.
bool ParseFraming(const std::string& text, Framing& framing);

// The parity bit of the low `bits` bits of c under the framing's parity.
int ParityBit(std::uint8_t c, int bits, char parity);

// What a port set to 8 data bits without parity reads of a character sent
// with a 7-bit framing that has a parity bit: the 7 data bits, and the parity
// bit as the eighth (both frames are start + 8 bits + stop, so they line up
// character by character). Only that mismatch is offered.
std::uint8_t AsReadWithEightBits(std::uint8_t c, const Framing& line);
// What a 7-bit balance with a parity bit receives of a character that a host
// at 8 data bits without parity sent: false when the eighth bit does not
// satisfy the balance's parity check (the balance's UART flags the character).
bool ArrivesIntact(std::uint8_t c, const Framing& line);

// The balance's transmitter: lines go out one after another, each character
// `span` after the one before (0: all at once). A line is never begun before
// the moment it was queued for.
class LineTransmitter {
 public:
  void setSpan(DateTime span) { span_ = span; }
  DateTime span() const { return span_; }

  // Queues a line to begin no earlier than `at`. Returns when its first
  // character will go, as things stand.
  DateTime queue(std::string bytes, DateTime at);
  // When everything queued will have gone out (or `at`, if that is later);
  // kNever while on hold.
  DateTime freeAt(DateTime at) const;
  // True while a line has begun and not ended.
  bool inLine() const { return !lines_.empty() && pos_ > 0; }
  bool empty() const { return lines_.empty(); }

  // Appends every character that has been received whole by `now` (its
  // last bit sent).
  void transmitUntil(DateTime now, std::vector<std::uint8_t>& out);
  // When the next character is received whole; none when nothing waits or
  // on hold.
  std::optional<DateTime> nextTime() const;

  // XOFF from the host: no character begins from `at` on until resume. The
  // one on the wire at that moment ends.
  void hold(DateTime at);
  void resume(DateTime at);
  bool held() const { return !holds_.empty() && holds_.back().second == kNever; }

  static constexpr DateTime kNever = 1e300;

  // Lines not begun are dropped; the one being sent ends (a UART sends what
  // it was given).
  void dropUnstarted();
  // Everything is dropped, as when nobody was listening.
  void clear();

 private:
  struct Line {
    std::string bytes;
    DateTime notBefore = 0;
  };
  // When the next character goes: not before the wire is free nor its
  // line's moment, and never inside a hold.
  DateTime nextStart() const;
  // The first moment from t on outside every hold.
  DateTime skipHolds(DateTime t) const;

  std::deque<Line> lines_;
  std::size_t pos_ = 0;  // next character of the front line
  DateTime cursor_ = 0;  // when the wire is free for the next character
  DateTime span_ = 0;
  // XOFF..XON spans, oldest first; an open one ends at kNever.
  std::deque<std::pair<DateTime, DateTime>> holds_;
};

}  // namespace librato::sim
