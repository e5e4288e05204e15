#pragma once
// Protocol auto-detection: GetW owns one driver at a time and gives it a
// 1.5 s window to link; a driver that does not is replaced by the other
// protocol's, in alternation, until readings come. LookupModel turns a
// reported designation into the balance's capacity.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "link/balance.h"
#include "link/clock.h"
#include "link/port_failure.h"
#include "link/serial_device.h"

namespace librato {

// What the acquisition thread reads readings from: GetW, or a fake in tests.
class ReadingSource {
 public:
  virtual ~ReadingSource() = default;
  // True when this call obtained a complete reading; the first five
  // out-arguments are valid only then, decimals after every call.
  virtual bool Acquire(double& value, UnitText& unit, std::uint8_t& stable, ModelText& model,
                       std::int32_t& serial, std::int32_t& decimals) = 0;
  // The balance protocol the readings come in: 1 or 2; 0 when the source
  // does not know it.
  virtual std::int32_t readingProtocol() const { return 0; }
  // Why the port would not open at the latest attempt; fault None when it
  // opened (or the source cannot tell).
  virtual PortFailure portFailure() const { return {}; }
  // Beside the latest reading (valid after a true Acquire): what it is when
  // it is no weighing, and the balance's error code (-1 none).
  virtual ReadingCondition readingCondition() const { return ReadingCondition::None; }
  virtual std::int32_t readingConditionCode() const { return -1; }
  // What a text family's balance said about itself; empty for the others.
  virtual BalanceIdentity balanceIdentity() const { return {}; }
  // The family that answered and its set-up; Unknown when the source does
  // not tell.
  virtual FoundFamily foundFamily() const { return {}; }
};

class GetW final : public ReadingSource {
 public:
  // Nothing is opened yet; every driver it creates gets a fresh device from
  // `devices` and port number `port`. With `stop` (the thread's
  // stopRequested) raised, Acquire and its driver give up within the
  // transfer in flight.
  GetW(std::int32_t port, SerialDeviceFactory devices, Clock& clock,
       const std::atomic<bool>* stop = nullptr);
  ~GetW() override;

  bool Acquire(double& value, UnitText& unit, std::uint8_t& stable, ModelText& model,
               std::int32_t& serial, std::int32_t& decimals) override;

  std::int32_t phase() const { return phase_; }        // 1 switch next, 2 acquire
  std::int32_t protocol() const { return protocol_; }  // 1 B_balance, 2 PT_balance
  std::int32_t readingProtocol() const override { return protocol_; }
  PortFailure portFailure() const override { return failure_; }
  CBalance* driver() const { return driver_.get(); }

  // Asked after every poll of a window, before its reading counts: true
  // ends the window as failed. The owner's veto on a driver that reads
  // another family's lines (a text balance's stream is lines with CR LF
  // too); without it, and whenever it says false, the alternation is the
  // one above.
  void setGiveUp(std::function<bool(const CBalance&)> giveUp) { giveUp_ = std::move(giveUp); }

  // The window a driver gets to link.
  static constexpr DateTime kWindow = Seconds(1.5);

 private:
  std::int32_t portNumber_;
  std::int32_t phase_ = 1;
  std::unique_ptr<CBalance> driver_;
  std::int32_t protocol_ = 2;  // so that the first switch selects protocol 1
  SerialDeviceFactory devices_;
  Clock& clock_;
  const std::atomic<bool>* stop_;
  PortFailure failure_;  // kept across the drivers
  std::function<bool(const CBalance&)> giveUp_;
};

// Capacity in grams of a designation (compared up to its first zero byte).
// On success capacity := the table's value and clearance := 10^exponent;
// on failure neither changes.
bool LookupModel(std::string_view text, std::int32_t& clearance, std::int32_t& capacity,
                 int exponent);
bool LookupModel(const ModelText& text, std::int32_t& clearance, std::int32_t& capacity,
                 int exponent);

}  // namespace librato
