#pragma once
// What the two text families share: characters from the host arrive one
// character time after another (a pty hands them over at once), XON/XOFF,
// the transmitter, silence, the lines that carry a reading with their faults
// and their record, and the balance's states that replace a reading (over-
// and underload, adjustment, an error). Each family decides what its
// commands do and how its lines look (mt_sics_sim.h, sbi_sim.h).
//
// Not thread-safe: BalanceSimulator calls it under its lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "balance_model.h"
#include "balance_sim.h"
#include "link/clock.h"
#include "text_line.h"

namespace librato::sim {

// The value of a count of display steps with its decimals, the sign next to
// the digits ("-12.3456", "0", "100.00"); `comma` as the separator.
std::string DecimalText(std::int64_t count, int decimals, bool comma = false);

// What BalanceSimulator lends a family.
struct TextContext {
  const SimConfig* config = nullptr;
  BalanceModel* model = nullptr;
  Random* faults = nullptr;
  std::vector<SentRecord>* log = nullptr;  // null: nothing kept
  Sample* last = nullptr;
  const DateTime* silentUntil = nullptr;
};

class TextBalance {
 public:
  TextBalance(const TextContext& context, DateTime start);
  virtual ~TextBalance() = default;
  TextBalance(const TextBalance&) = delete;
  TextBalance& operator=(const TextBalance&) = delete;

  // Bytes the host wrote at `now`.
  void receive(const std::uint8_t* data, std::size_t n, DateTime now);
  // Runs what is due by `now` and appends the characters sent by then.
  void transmitUntil(DateTime now, std::vector<std::uint8_t>& out);
  std::optional<DateTime> nextTransmitTime() const;
  // The host opened the port: with software handshake the balance says XON.
  void portOpened(DateTime now);
  // Silence begins at `now` (BalanceSimulator has set its end).
  void silenced(DateTime now);

  void adjust(double seconds, DateTime now) { adjustingUntil_ = now + Seconds(seconds); }
  void showError(const std::string& code) { error_ = code; }

 protected:
  // One character from the host, after its time on the line; `intact` false
  // when the balance's UART would flag it (parity).
  virtual void onCharacter(std::uint8_t c, DateTime at, bool intact) = 0;
  // The family's next moment of its own (a command due, a streamed line, a
  // wait that ends), and running everything due by `now`.
  virtual std::optional<DateTime> nextEvent() const = 0;
  virtual void runEvents(DateTime now) = 0;
  virtual void onSilence(DateTime) {}

  // What a line that carries a reading shows at `t`.
  enum class State { Reading, Over, Under, Adjusting, Error, Busy };
  struct Shown {
    State state = State::Reading;
    Sample sample;
  };
  Shown showAt(DateTime t);
  bool adjustingAt(DateTime t) const { return t < adjustingUntil_; }
  const std::string& error() const { return error_; }

  bool silentAt(DateTime t) const { return t < *c_.silentUntil; }
  DateTime silentUntil() const { return *c_.silentUntil; }
  const SimConfig& config() const { return *c_.config; }
  BalanceModel& model() { return *c_.model; }
  const BalanceModel& model() const { return *c_.model; }
  Random& faults() { return *c_.faults; }

  // Queues a line as it is (its line end included); nothing during silence.
  void queueLine(std::string text, DateTime at);
  // Queues a line that carries the reading `shown` (text without the line
  // end), with the faults drawn for it, and records it.
  void queueReading(const std::string& text, const std::string& lineEnd, const Shown& shown,
                    DateTime at);
  // A junk line in a stream: 6 to 40 characters without space, then the line end.
  void queueGarbage(const std::string& lineEnd, DateTime at);
  // When the transmitter is free from `at` on.
  DateTime freeAt(DateTime at) const { return tx_.freeAt(at); }
  void dropUnstarted() { tx_.dropUnstarted(); }
  // The reading's value in the display unit.
  double valueOf(std::int64_t count) const;

 private:
  void record(DateTime t, SentKind kind, double value, bool stable);

  TextContext c_;
  LineTransmitter tx_;
  DateTime rxFree_ = 0;  // when the balance's receiver has taken the last character
  bool sevenBits_ = false;
  bool hostEightBits_ = false;
  DateTime adjustingUntil_ = 0;
  std::string error_;
};

// Makes the family's balance for `config` (protocol kMtSics or kSbi).
std::unique_ptr<TextBalance> MakeTextBalance(const TextContext& context, DateTime start);

}  // namespace librato::sim
