#include "link/mt_sics/mt_sics_balance.h"

namespace librato {

using namespace mt_sics;

MtSicsBalance::MtSicsBalance(std::int32_t port, const SerialDeviceFactory& devices, Clock& clock,
                             const FamilySetup& setup, bool streaming)
    : TextBalance(port, devices, clock, setup), streaming_(streaming) {
  identity.family = BalanceFamily::MtSics;
}

template <class Accept>
bool MtSicsBalance::Ask(const char* command, Accept accept, GeneralError& error) {
  error = GeneralError::None;
  lastCommand_ = command;
  ForgetPartialLine();
  if (!Send(std::string(command) + "\r\n")) return false;
  return Await(accept, error, clock_.now() + Milliseconds(kReplyMs));
}

template <class Accept>
bool MtSicsBalance::Await(Accept accept, GeneralError& error, DateTime deadline) {
  error = GeneralError::None;
  std::string line;
  for (;;) {
    const int left = static_cast<int>(ToSeconds(deadline - clock_.now()) * 1000.0);
    if (left <= 0 || ReadLine(line, left) != LineRead::Line) return false;
    if (accept(line)) return true;
    error = GeneralErrorOf(line);
    if (error != GeneralError::None) return false;
    // A weight line of a stream that was running, an echo, a late reply to
    // an earlier command: not the reply awaited.
    if (DecodeWeight(line)) ++passedWeights_;
  }
}

void MtSicsBalance::AskAhead() {
  lastCommand_ = "SI";
  ForgetPartialLine();
  if (Send("SI\r\n")) {
    askedAhead_ = true;
    askedAt_ = clock_.now();
  }
}

bool MtSicsBalance::Identify() {
  // Sources differ on whether "@" clears the tare: it is sent only before
  // the first identification (and to stop a stream), when no run has tared
  // yet; a later re-identification asks "I4", which changes nothing.
  const char* ask = (!identifiedOnce_ || streaming_) ? "@" : "I4";
  passedWeights_ = 0;
  std::optional<SerialReply> serial;
  GeneralError error = GeneralError::None;
  const auto isSerial = [&](const std::string& l) {
    return (serial = DecodeSerial(l)).has_value();
  };
  // Bytes of another family's probe may wait in the balance's input; their
  // line is answered with ES, which proves MT-SICS, and the second asking
  // finds the input clean.
  if (!Ask(ask, isSerial, error)) {
    if (error == GeneralError::None || !Ask(ask, isSerial, error)) return false;
  }
  identity.serial = serial->serial;
  // Weight lines before the first reply: the balance was streaming (a stray
  // late reply later on changes no mode).
  if (!identifiedOnce_ && passedWeights_ > 0) streaming_ = true;

  std::optional<BalanceData> data;
  const auto isData = [&](const std::string& l) {
    if ((data = DecodeBalanceData(l))) return true;
    // "I2 I": the balance cannot tell now; the type stays unknown.
    return l.rfind("I2 ", 0) == 0;
  };
  if (!Ask("I2", isData, error) && error == GeneralError::None) return false;
  if (data) {
    identity.model = data->type;
    identity.capacity = data->capacity;
    identity.capacityGrams = data->capacityGrams;
  }
  identifiedOnce_ = true;
  if (streaming_) {
    // SIR has no reply of its own: its stream is the answer.
    lastCommand_ = "SIR";
    ForgetPartialLine();
    if (!Send("SIR\r\n")) return false;
  }
  return true;
}

MtSicsBalance::Reading MtSicsBalance::ReadWeight(Weight& w) {
  std::string line;
  if (streaming_) {
    const DateTime deadline = clock_.now() + Milliseconds(kReplyMs);
    for (;;) {
      const int left = static_cast<int>(ToSeconds(deadline - clock_.now()) * 1000.0);
      if (left <= 0 || ReadLine(line, left) != LineRead::Line) return Reading::Lost;
      if (const std::optional<Weight> got = DecodeWeight(line)) {
        w = *got;
        return Reading::Got;
      }
    }
  }
  std::optional<Weight> got;
  GeneralError error = GeneralError::None;
  const auto isWeight = [&](const std::string& l) { return (got = DecodeWeight(l)).has_value(); };
  bool answered = false;
  if (askedAhead_) {
    // Its reply is due within the time-out from when it was sent.
    askedAhead_ = false;
    answered = Await(isWeight, error, askedAt_ + Milliseconds(kReplyMs));
  } else {
    answered = Ask("SI", isWeight, error);
  }
  if (answered) {
    w = *got;
    AskAhead();
    return Reading::Got;
  }
  switch (error) {
    case GeneralError::None:
      return Reading::Lost;
    case GeneralError::Logical:
      // EL to SI: the balance cannot weigh now (standby was seen so).
      w = Weight{};
      w.condition = ReadingCondition::BalanceError;
      return Reading::Got;
    default:
      // ES, ET, EI: answered, but no weight; the next poll asks again.
      return Reading::Bad;
  }
}

void MtSicsBalance::Poll(double& value, UnitText& unit, std::uint8_t& stable, ModelText& model,
                         std::int32_t& serial) {
  switch (state) {
    case DriverState::Disconnected:
      askedAhead_ = false;
      if (ConnectSetup()) state = DriverState::PortOpen;
      break;
    case DriverState::PortOpen:
      if (Identify()) state = DriverState::Linked;
      break;
    case DriverState::Linked: {
      Weight w;
      const Reading r = ReadWeight(w);
      if (r == Reading::Lost) {
        askedAhead_ = false;
        state = DriverState::PortOpen;
        break;
      }
      if (r == Reading::Bad) break;
      CompleteReading({w.condition, w.errorCode, w.condition == ReadingCondition::None, w.stable,
                       w.grams, w.decimals},
                      value, unit, stable, model, serial);
      break;
    }
    case DriverState::ReadingComplete:
      break;
  }
}

void MtSicsBalance::Resume() { state = DriverState::Linked; }

}  // namespace librato
