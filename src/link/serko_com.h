#pragma once
// The serial channel: one numbered port with a fixed line set-up and timed,
// blocking byte transfers. The protocol drivers derive from it and do all
// their traffic one byte at a time.

#include <atomic>
#include <cstdint>
#include <memory>

#include "link/clock.h"
#include "link/serial_device.h"

namespace librato {

// Result codes of SerkoComA::ReadBytes.
namespace read_result {
constexpr std::int32_t kComplete = 0;
constexpr std::int32_t kShort = 1;      // fewer bytes than asked before the timeout
constexpr std::int32_t kLineError = 2;  // all bytes came, but the line reported an error
constexpr std::int32_t kNotOpen = -2;
}  // namespace read_result

// A port that would not open is tried again no sooner than this: every
// attempt on a real port costs the system a device open, and a busy or
// forbidden port does not change within milliseconds.
constexpr int kReopenPauseMs = 100;

// Per-byte timeout multiplier for a baud rate: 1 + 1 div (baud div 10), in
// unsigned arithmetic (1 for every rate of 20 baud and more).
std::uint32_t TimeoutMultiplier(std::uint32_t baud);

class SerkoComA {
 public:
  // The device comes from the factory once, closed; the clock serves the
  // short pauses of the channel and the drivers.
  SerkoComA(const SerialDeviceFactory& devices, Clock& clock);
  // Virtual because the owner destroys drivers through this class.
  virtual ~SerkoComA();
  SerkoComA(const SerkoComA&) = delete;
  SerkoComA& operator=(const SerkoComA&) = delete;

  // Opens port `portNumber` with the line set-up of the fields below, then
  // sets the timeouts. True when the final line set-up was accepted; when the device
  // opened but refused the set-up it stays open and the result is false.
  // A false result pauses kReopenPauseMs (cut short by the stop flag)
  // before it returns, and leaves the reason in openFailure().
  bool OpenPort();
  // Why the latest OpenPort failed; fault None after one that succeeded.
  const PortFailure& openFailure() const { return failure_; }
  // Every OpenPort also writes its outcome here (the owner of the drivers
  // keeps one record across them).
  void reportOpenFailures(PortFailure* sink) { sink_ = sink; }
  // True when the close succeeded; only then is the port closed.
  bool ClosePort();
  // 0 complete, 1 short, 2 line error, -2 not open. Bytes that did not arrive
  // leave the buffer as it was. A lone parity error is not an error. Once
  // the stop flag is up a read moves nothing and ends short at once.
  virtual std::int32_t ReadBytes(std::uint8_t* buffer, std::int32_t n);
  // True when all n bytes went out and no line error is pending. Once the
  // stop flag is up nothing is written and the result is false.
  bool WriteBytes(const std::uint8_t* buffer, std::int32_t n);

  // The acquisition thread's stopRequested. A driver's synchronisation and
  // identification run for many timeouts in a row (about 32 s, or minutes,
  // on a line that stopped answering); with the flag up every further
  // transfer ends at once, so the driver gives up within the transfer in
  // flight and the thread can end.
  void watchStop(const std::atomic<bool>* stop) { stop_ = stop; }
  bool stopping() const { return stop_ && stop_->load(); }

  bool portIsOpen() const;
  const CommTimeouts& timeouts() const { return timeouts_; }

  // Set by the driver before OpenPort. The two original families set only
  // the baud rate and parity; the rest keeps 8 data bits, one stop bit and
  // no handshake for them.
  std::uint32_t baudRate = 0;
  Parity parity = Parity::None;
  std::uint8_t dataBits = 8;
  std::uint8_t stopBits = 1;
  Handshake handshake = Handshake::None;
  std::int32_t portNumber = 1;

  LineSettings lineSettings() const { return {baudRate, parity, dataBits, stopBits, handshake}; }

 protected:
  // Changes the read total timeout constant of the open port (1000 ms after
  // OpenPort); the text drivers read with short slices against deadlines
  // of their own.
  void setReadConstant(std::uint32_t ms);

  Clock& clock_;

 private:
  std::unique_ptr<SerialDevice> device_;
  CommTimeouts timeouts_{};
  const std::atomic<bool>* stop_ = nullptr;
  PortFailure failure_;
  PortFailure* sink_ = nullptr;
};

}  // namespace librato
