#pragma once
// The serial device on a POSIX tty: raw termios, poll() for the classic
// transfer timeouts, parity errors reported through PARMRK marks.

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "link/serial_device.h"

namespace librato {

// Decodes the PARMRK escapes of a byte stream: FF 00 x is byte x received
// with a parity or framing error, FF FF is a real 0xFF. The state carries
// across chunks, so an escape split between two reads decodes right.
// Decoded bytes wait inside until taken, so a caller never gets more than it
// has room for: one raw byte can complete two decoded ones (a lone FF, then
// a byte that makes no escape).
//
// On a 7-bit line the eighth bit of a decoded byte is dropped; with software
// handshake the XON and XOFF bytes are dropped. Both are judged on the
// decoded byte, never on the escape's own FF and 00: the tty consumes the
// flow bytes it recognises itself, but hands one that came with a parity
// error over marked (FF 00 13), and that one must not reach a reply either.
class ParmrkDecoder {
 public:
  // Decodes `raw`; sets kParity in `errors` for every marked byte.
  void feed(const std::uint8_t* raw, int rawCount, std::uint32_t& errors);
  void configure(bool sevenBits, bool dropFlowBytes) {
    sevenBits_ = sevenBits;
    dropFlow_ = dropFlowBytes;
  }
  // Moves at most `room` decoded bytes to `out`, oldest first; returns how many.
  int take(std::uint8_t* out, int room);
  // Decoded bytes not taken yet.
  int available() const { return static_cast<int>(ready_.size()); }
  void reset();

 private:
  enum class State { Plain, AfterFF, AfterFF00 };
  void put(std::uint8_t b);
  State state_ = State::Plain;
  bool sevenBits_ = false;
  bool dropFlow_ = false;
  std::deque<std::uint8_t> ready_;
};

// While open, the device is ours alone (TIOCEXCL and flock) and raw; close
// gives it back as it was found: its line settings and modem lines as they
// were before the open, exclusive mode off, the lock released. That holds
// on every way out: a normal close, a close after a refused set-up or a
// hang-up, and the destructor when the acquisition thread ends.
class PosixSerialDevice final : public SerialDevice {
 public:
  PosixSerialDevice() = default;
  // Opens `path` instead of the port's device path (tests, tools).
  explicit PosixSerialDevice(std::string path) : fixedPath_(std::move(path)) {}
  ~PosixSerialDevice() override;

  bool open(int port, const LineSettings& line) override;
  void setTimeouts(const CommTimeouts& timeouts) override;
  bool close() override;
  bool isOpen() const override { return fd_ >= 0; }
  int read(std::uint8_t* buffer, int n) override;
  int write(const std::uint8_t* buffer, int n) override;
  std::uint32_t takeErrors() override;
  PortFailure openFailure() const override { return failure_; }

  // True after the line hung up (the adapter was unplugged, the other end
  // of a pty closed); every later transfer ends at once.
  bool hungUp() const { return hungUp_; }

 private:
  using Clock = std::chrono::steady_clock;
  // Waits for `events` until `deadline`; false on timeout, hang-up or error.
  bool waitFor(short events, Clock::time_point deadline);
  void collectCounterErrors();

  // Gives the device back as it was found and closes it.
  bool release();

  std::string fixedPath_;
  int fd_ = -1;
  PortFailure failure_;
  // What the open found, put back at close.
  bool haveSaved_ = false;
  termios saved_{};
  bool haveModem_ = false;
  int savedModem_ = 0;
  CommTimeouts timeouts_{};
  // A 7-bit line with parity: the eighth bit of each byte written carries
  // the parity (see write()).
  Parity sevenBitParity_ = Parity::None;
  ParmrkDecoder decoder_;
  std::uint32_t errors_ = 0;
  bool hungUp_ = false;
  bool haveCounters_ = false;
  int counters_[5] = {};  // frame, overrun, parity, brk, buf_overrun
};

// A factory of closed PosixSerialDevice objects.
SerialDeviceFactory PosixSerialFactory();

}  // namespace librato
