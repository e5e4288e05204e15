#pragma once
// Driver of MT-SICS balances: text commands ended by CR LF, one at a time,
// never another before the reply or its time-out (the protocol warns that a
// balance may confuse or drop commands sent in succession). Identification
// by "@" (reset, which also ends a running SIR stream) answered with the
// serial number, then "I2" for type and capacity; readings by "SI", or
// from the SIR stream when the balance was found streaming.

#include <cstdint>
#include <string>

#include "link/mt_sics/mt_reply.h"
#include "link/text_balance.h"

namespace librato {

class MtSicsBalance : public TextBalance {
 public:
  // `streaming`: the balance was heard sending weight lines unasked; it is
  // read from a SIR stream again after identification.
  MtSicsBalance(std::int32_t port, const SerialDeviceFactory& devices, Clock& clock,
                const FamilySetup& setup, bool streaming = false);

  void Poll(double& value, UnitText& unit, std::uint8_t& stable, ModelText& model,
            std::int32_t& serial) override;
  void Resume() override;

  // Time-out of a reply. 2 s: a balance that mostly answers within 100 ms
  // was seen to take more than 1 s now and then (EPICS driver notes).
  static constexpr int kReplyMs = 2000;

  // "@" or "I4" answered, then "I2"; true when the balance is identified.
  bool Identify();
  bool streaming() const { return streaming_; }
  // Commands sent, in order, without their CR LF (for the tests).
  const std::string& lastCommand() const { return lastCommand_; }

 private:
  enum class Reading { Got, Bad, Lost };
  Reading ReadWeight(mt_sics::Weight& w);
  // Sends a command and waits for the first line that `accept` takes;
  // weight lines of a stream still running are passed over. A general
  // error (ES/ET/EL) ends the wait with that error.
  template <class Accept>
  bool Ask(const char* command, Accept accept, mt_sics::GeneralError& error);
  // The wait of Ask for a command already sent, until `deadline`.
  template <class Accept>
  bool Await(Accept accept, mt_sics::GeneralError& error, DateTime deadline);
  // Sends the next SI as soon as a reply is in, so that its reply travels
  // while the caller is busy between two polls (the acquisition pauses
  // 20 ms a pass, as long as a reply takes on the line at 9600 baud). Still
  // one command at a time: none before the reply or its time-out.
  void AskAhead();

  bool streaming_;
  // "@" resets the balance; after the first identification a lost reply is
  // recovered with "I4", which leaves a tare the operator set in place.
  bool identifiedOnce_ = false;
  int passedWeights_ = 0;
  bool askedAhead_ = false;  // an SI is out, its reply not yet read
  DateTime askedAt_ = 0;
  std::string lastCommand_;
};

}  // namespace librato
