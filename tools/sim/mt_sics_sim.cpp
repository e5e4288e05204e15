/*
 * Simulates a balance that answers MT-SICS text commands over a serial line. onCharacter gathers
 * bytes into lines and queues at most one command at a time, letting "@" through even while busy.
 * runEvents takes, in time order, the queued command, any wait for stability or adjustment, and
 * the SIR stream slot. execute turns each command into replies or a wait, and finishWaiting
 * answers the wait later. busyUntil_, set from every reply, keeps later commands out until the
 * reply has been transmitted.
 */
#include "mt_sics_sim.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace librato::sim {

namespace {

// Upper limit on a received line; onCharacter drops characters past it but still answers the
// shortened line when its end arrives.
constexpr std::size_t kMaxCommand = 256;

// What I0 lists, with the level each command belongs to.
const std::pair<int, const char*> kCommands[] = {
    {0, "@"},  {0, "I0"}, {0, "I1"}, {0, "I2"},  {0, "I3"}, {0, "I4"},
    {0, "I5"}, {0, "S"},  {0, "SI"}, {0, "SIR"}, {0, "Z"},  {0, "ZI"},
    {1, "C"},  {1, "T"},  {1, "TA"}, {1, "TAC"}, {1, "TI"}, {2, "C3"},
};

// Splits on any whitespace, so a blank or all-space line gives an empty vector and execute answers
// it "ES".
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Left-pads to width: "12.3" in 6 gets two spaces. Text already as long is kept whole, and a
// negative width counts as 0, so it adds no padding.
std::string Padded(const std::string& text, int width) {
  const auto w = static_cast<std::size_t>(std::max(width, 0));
  return text.size() < w ? std::string(w - text.size(), ' ') + text : text;
}

}  // namespace

std::string MtWeightText(const std::string& id, bool stable, std::int64_t count, int decimals,
                         int width, const std::string& unit) {
  return id + (stable ? " S " : " D ") + Padded(DecimalText(count, decimals), width) + " " + unit;
}

std::string MtBalanceData(const std::string& type, double capacity, int decimals,
                          const std::string& unit) {
  // The capacity becomes an integer count of the last digit: 220 with 4 decimals gives 2200000,
  // which DecimalText formats.
  const auto count = static_cast<std::int64_t>(std::llround(capacity * std::pow(10.0, decimals)));
  return type + " " + DecimalText(count, decimals) + " " + unit;
}

MtSicsBalance::MtSicsBalance(const TextContext& context, DateTime start)
    : TextBalance(context, start),
      eol_(config().lineEnd),
      streaming_(config().streaming),
      nextStreamAt_(start),
      interval_(Milliseconds(config().intervalMs)) {}

bool MtSicsBalance::busyAt(DateTime t) const {
  // Busy while a command is queued, a wait is pending, or the last reply has not finished
  // transmitting (busyUntil_).
  return !commands_.empty() || waiting_.has_value() || t < busyUntil_;
}

void MtSicsBalance::onCharacter(std::uint8_t c, DateTime at, bool intact) {
  if (silentAt(at)) {
    rxLine_.clear();
    rxIntact_ = true;
    return;
  }
  if (c != '\r' && c != '\n') {
    // One flagged character marks the whole line, so execute answers it "ET".
    if (rxLine_.size() < kMaxCommand) rxLine_ += static_cast<char>(c);
    rxIntact_ = rxIntact_ && intact;
    return;
  }
  // CR LF gives only one command, because the LF finds the line already emptied by the CR.
  if (rxLine_.empty()) return;
  // Processing begins replyDelayMs after the line end arrives.
  Command command{rxLine_, at + Milliseconds(config().replyDelayMs), rxIntact_};
  rxLine_.clear();
  rxIntact_ = true;
  // Only an unflagged line holding the single word "@" counts as a reset; extra spaces around it
  // are allowed.
  const bool reset = command.intact && Words(command.text) == std::vector<std::string>{"@"};
  // One command at a time; "@" is always taken.
  if (!reset && busyAt(at)) return;
  commands_.push_back(std::move(command));
}

std::optional<DateTime> MtSicsBalance::waitingDue() const {
  if (!waiting_) return std::nullopt;
  // C3 waits for its deadline alone. S, Z and T end at the timeout or at the first stable moment
  // after waitFrom_, whichever comes first.
  if (waiting_->name == "C3") return waiting_->deadline;
  return std::min(waiting_->deadline, model().stableFrom(waitFrom_));
}

std::optional<DateTime> MtSicsBalance::nextEvent() const {
  std::optional<DateTime> next;
  const auto consider = [&next](DateTime t) { next = next ? std::min(*next, t) : t; };
  if (!commands_.empty()) consider(commands_.front().due);
  if (const auto w = waitingDue()) consider(*w);
  if (streaming_) {
    const DateTime slot = freeAt(nextStreamAt_);
    // A slot of kNever from the transmitter means no stream line can be scheduled, so it is left
    // out.
    if (slot < LineTransmitter::kNever) consider(slot);
  }
  return next;
}

// Handles every event due by now, earliest first. On a tie the command goes before the wait, and
// the wait before the stream slot.
void MtSicsBalance::runEvents(DateTime now) {
  for (;;) {
    const DateTime command = commands_.empty() ? LineTransmitter::kNever : commands_.front().due;
    const DateTime wait = waitingDue().value_or(LineTransmitter::kNever);
    const DateTime slot = streaming_ ? freeAt(nextStreamAt_) : LineTransmitter::kNever;
    const DateTime t = std::min({command, wait, slot});
    if (t > now) return;
    if (t == command) {
      const Command c = commands_.front();
      commands_.pop_front();
      if (!silentAt(t)) execute(c, t);
    } else if (t == wait) {
      finishWaiting(t);
    } else if (silentAt(t)) {
      // A stream slot that falls in a silent spell moves to where the silence ends, sending
      // nothing.
      nextStreamAt_ = silentUntil();
    } else {
      if (faults().uniform() < config().garbageRate) {
        queueGarbage(eol_, t);
      } else {
        weightReply(config().siId, t, config().busyWhileUnsettled);
      }
      // With a 200 ms interval, a line sent at 1000 ms asks for the next at 1200 ms; freeAt may
      // push that later while the line is busy.
      nextStreamAt_ = t + interval_;
    }
  }
}

void MtSicsBalance::onSilence(DateTime) {
  commands_.clear();
  waiting_.reset();
  rxLine_.clear();
  rxIntact_ = true;
}

void MtSicsBalance::reply(const std::string& text, DateTime t) {
  queueLine(text + eol_, t);
  // Each reply extends busyAt until it has left the transmitter, so a new command stays ignored
  // until then.
  busyUntil_ = freeAt(t);
}

std::string MtSicsBalance::serialField() const {
  return config().quotedSerial ? "\"" + config().serialText + "\"" : config().serialText;
}

std::string MtSicsBalance::tareText() const {
  const BalanceModel& m = model();
  // The tare is expressed in display steps, e.g. 12.5 with a step of 0.1 gives a count of 125.
  const auto count = static_cast<std::int64_t>(std::llround(m.tare() / m.step()));
  return Padded(DecimalText(count, config().decimals), config().valueWidth) + " " + config().unit;
}

void MtSicsBalance::weightReply(const std::string& id, DateTime t, bool busyIfUnstable) {
  Shown shown = showAt(t);
  std::string text;
  switch (shown.state) {
    case State::Reading:
      if (!shown.sample.stable && busyIfUnstable) {
        // The state changes too, so queueReading records a busy reading rather than the unstable
        // value.
        shown.state = State::Busy;
        text = id + " I";
      } else {
        text = MtWeightText(id, shown.sample.stable, shown.sample.count, config().decimals,
                            config().valueWidth, config().unit);
      }
      break;
    case State::Over:
      text = id + " +";
      break;
    case State::Under:
      text = id + " -";
      break;
    case State::Adjusting:
    case State::Busy:
      text = id + " I";
      break;
    case State::Error:
      text = id + " S Error " + error();
      break;
  }
  queueReading(text, eol_, shown, t);
}

void MtSicsBalance::finishWaiting(DateTime t) {
  // These are copied because waiting_ is reset below, before the reply uses them.
  const std::string name = waiting_->name;
  const DateTime deadline = waiting_->deadline;
  if (name == "C3") {
    waiting_.reset();
    reply("C3 A", t);
    return;
  }
  const Shown shown = showAt(t);
  const bool settled = shown.state == State::Reading && shown.sample.stable;
  // Moving waitFrom_ makes waitingDue look for stability again from t, still bounded by the same
  // deadline.
  if (shown.state == State::Reading && !settled && t < deadline) {
    // Unsettled again meanwhile: wait on from here.
    waitFrom_ = t;
    return;
  }
  waiting_.reset();
  if (name == "S") {
    if (settled || shown.state != State::Reading) {
      weightReply("S", t, true);
      // weightReply queues through queueReading rather than reply, so the busy time is set here.
      busyUntil_ = freeAt(t);
    } else {
      reply("S I", t);
    }
    return;
  }
  // Z and T.
  switch (shown.state) {
    case State::Over:
      reply(name + " +", t);
      return;
    case State::Under:
      reply(name + " -", t);
      return;
    case State::Reading:
      if (settled) {
        // Z and T both call zero; T then reports the resulting tare.
        model().zero(t);
        reply(name == "Z" ? "Z A" : "T S " + tareText(), t);
        return;
      }
      break;
    default:
      break;
  }
  // Reached in Adjusting, Busy or Error, or when still unsettled at the deadline.
  reply(name + " I", t);
}

void MtSicsBalance::execute(const Command& command, DateTime t) {
  // A line with a flagged character is answered "ET" before its words are looked at.
  if (!command.intact) {
    reply("ET", t);
    return;
  }
  const std::vector<std::string> words = Words(command.text);
  if (words.empty()) {
    reply("ES", t);
    return;
  }
  const std::string& name = words.front();
  // Only TA takes arguments; any other command with arguments gets "ES" below.
  const bool plain = words.size() == 1;
  const auto startWaiting = [&](const std::string& what, DateTime deadline) {
    waiting_ = Waiting{what, deadline};
    waitFrom_ = t;
  };
  if (name == "@" && plain) {
    // Reset: whatever runs is cancelled, the line being sent ends.
    waiting_.reset();
    streaming_ = false;
    dropUnstarted();
    reply("I4 A " + serialField(), t);
    return;
  }
  if (name == "TA" && !plain) {
    // A preset tare is not modelled.
    reply("TA L", t);
    return;
  }
  if (!plain) {
    reply("ES", t);
    return;
  }
  // Capacity in grams, for comparison with model().load().
  const double capacityGrams = config().capacity * model().settings().unitGrams;
  if (name == "SI") {
    streaming_ = false;
    weightReply(config().siId, t, config().busyWhileUnsettled);
    busyUntil_ = freeAt(t);
  } else if (name == "SIR") {
    streaming_ = true;
    nextStreamAt_ = t;
  } else if (name == "S" || name == "Z" || name == "T") {
    // S ends SIR streaming; Z and T leave it running.
    streaming_ = streaming_ && name != "S";
    const Shown shown = showAt(t);
    if (name == "Z" && shown.state == State::Reading && model().load() > 0.04 * capacityGrams) {
      // Beyond the zero-setting range: 4 % of Max (OIML R 76-1, 4.5.1).
      reply("Z +", t);
    } else if (shown.state == State::Reading && !shown.sample.stable) {
      startWaiting(name, t + Seconds(config().stableTimeout));
    } else if (name == "S") {
      weightReply("S", t, true);
      busyUntil_ = freeAt(t);
    } else {
      // Stable or not in Reading, so finishWaiting answers at once: the deadline of t stops it
      // from waiting again.
      waiting_ = Waiting{name, t};
      waitFrom_ = t;
      finishWaiting(t);
    }
  } else if (name == "ZI" || name == "TI") {
    const Shown shown = showAt(t);
    if (shown.state == State::Over) {
      reply(name + " +", t);
    } else if (shown.state == State::Under) {
      reply(name + " -", t);
    } else if (shown.state != State::Reading) {
      reply(name + " I", t);
    } else if (name == "ZI" && model().load() > 0.04 * capacityGrams) {
      reply("ZI +", t);
    } else {
      model().zero(t);
      const std::string status = shown.sample.stable ? " S" : " D";
      reply(name == "ZI" ? "ZI" + status : "TI" + status + " " + tareText(), t);
    }
  } else if (name == "TA") {
    reply("TA A " + tareText(), t);
  } else if (name == "TAC") {
    model().clearTare(t);
    reply("TAC A", t);
  } else if (name == "I0") {
    // With 18 entries this sends 17 "I0 B" lines and a final "I0 A", each giving the level and the
    // quoted command.
    const std::size_t n = std::size(kCommands);
    for (std::size_t i = 0; i < n; ++i) {
      reply(std::string(i + 1 < n ? "I0 B " : "I0 A ") + std::to_string(kCommands[i].first) +
                " \"" + kCommands[i].second + "\"",
            t);
    }
  } else if (name == "I1") {
    reply("I1 A \"012\" \"1.00\" \"1.00\" \"1.00\" \"\"", t);
  } else if (name == "I2") {
    reply("I2 A \"" +
              MtBalanceData(config().model, config().capacity, config().decimals, config().unit) +
              "\"",
          t);
  } else if (name == "I3") {
    reply("I3 A \"1.20.3\"", t);
  } else if (name == "I4") {
    reply("I4 A " + serialField(), t);
  } else if (name == "I5") {
    reply("I5 A \"11000725\"", t);
  } else if (name == "C3") {
    // A second C3 during an adjustment is refused with "C3 I".
    if (adjustingAt(t)) {
      reply("C3 I", t);
    } else {
      // "C3 B" now; the wait set here ends at adjustSeconds, when finishWaiting sends "C3 A".
      adjust(config().adjustSeconds, t);
      reply("C3 B", t);
      startWaiting("C3", t + Seconds(config().adjustSeconds));
    }
  } else if (name == "C") {
    // Stops streaming and answers both lines at once; a pending wait is left in place.
    streaming_ = false;
    reply("C B", t);
    reply("C A", t);
  } else {
    reply("ES", t);
  }
}

}  // namespace librato::sim
