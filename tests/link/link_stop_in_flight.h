#pragma once
// Serial devices that let a test press Stop while a transfer is in flight:
// as the k-th call (open or read) of one protocol's driver begins, a
// callback runs (it raises stopRequested, or tells the test thread to). The
// wrapper then counts the calls that still reach the line and notes when
// the port is closed, in the given clock's time.

#include <functional>
#include <memory>
#include <mutex>

#include "link/clock.h"
#include "link/serial_device.h"

namespace librato::testing {

class StopInFlight {
 public:
  // `parity` picks the protocol: None the first, Even the second.
  StopInFlight(Clock& clock, SerialDeviceFactory inner, Parity parity, int k,
               std::function<void()> onReached)
      : clock_(clock),
        inner_(std::move(inner)),
        parity_(parity),
        k_(k),
        onReached_(std::move(onReached)) {}

  SerialDeviceFactory factory() {
    return [this] { return std::make_unique<Device>(*this, inner_()); };
  }
  // Counts again from 0, for the next thread.
  void rearm() {
    std::lock_guard lock(mutex_);
    calls_ = 0;
    reached_ = false;
    after_ = 0;
    firstClose_ = 0;
  }
  bool reached() const {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  DateTime reachedAt() const {
    std::lock_guard lock(mutex_);
    return reachedAt_;
  }
  // Opens, reads and writes that reached the line after the k-th call.
  int callsAfter() const {
    std::lock_guard lock(mutex_);
    return after_;
  }
  // When a port was first closed after the k-th call (0: not yet).
  DateTime firstCloseAfterReached() const {
    std::lock_guard lock(mutex_);
    return firstClose_;
  }

 private:
  class Device final : public SerialDevice {
   public:
    Device(StopInFlight& owner, std::unique_ptr<SerialDevice> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    bool open(int port, const LineSettings& line) override {
      parity_ = line.parity;
      owner_.call(parity_, true);
      return inner_->open(port, line);
    }
    void setTimeouts(const CommTimeouts& timeouts) override { inner_->setTimeouts(timeouts); }
    bool close() override {
      const bool closed = inner_->close();
      if (closed) owner_.closed();
      return closed;
    }
    bool isOpen() const override { return inner_->isOpen(); }
    int read(std::uint8_t* buffer, int n) override {
      owner_.call(parity_, true);
      return inner_->read(buffer, n);
    }
    int write(const std::uint8_t* buffer, int n) override {
      owner_.call(parity_, false);
      return inner_->write(buffer, n);
    }
    std::uint32_t takeErrors() override { return inner_->takeErrors(); }

   private:
    StopInFlight& owner_;
    std::unique_ptr<SerialDevice> inner_;
    Parity parity_ = Parity::None;
  };

  void call(Parity parity, bool counts) {
    {
      std::lock_guard lock(mutex_);
      if (reached_) {
        ++after_;
        return;
      }
      if (!counts || parity != parity_ || ++calls_ != k_) return;
      reachedAt_ = clock_.now();
    }
    // Reached only once the callback has returned: a test that waits for
    // reached() may then end what the callback used (the thread object).
    onReached_();
    std::lock_guard lock(mutex_);
    reached_ = true;
  }
  void closed() {
    std::lock_guard lock(mutex_);
    if (reached_ && firstClose_ == 0) firstClose_ = clock_.now();
  }

  Clock& clock_;
  SerialDeviceFactory inner_;
  const Parity parity_;
  const int k_;
  std::function<void()> onReached_;
  mutable std::mutex mutex_;
  int calls_ = 0;
  bool reached_ = false;
  DateTime reachedAt_ = 0;
  int after_ = 0;
  DateTime firstClose_ = 0;
};

}  // namespace librato::testing
