#pragma once
// Text-family balances for driver tests, on a FakeLine in fake time: an
// MT-SICS balance that answers commands ended by CR LF, and an SBI balance
// that answers ESC sequences (with or without CR LF). Each keeps what it
// was asked and when, and notes a command that came while its reply to
// the one before was still on its way.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_serial.h"

namespace librato::testing {

struct Asked {
  std::string command;
  DateTime at;
};

class FakeMtSics {
 public:
  FakeMtSics(FakeLine& line, FakeClock& clock) : line_(line), clock_(clock) {
    line.setWriteHandler([this](FakeLine& l, std::uint8_t b) { onByte(l, b); });
  }

  // The reply to "@" and "I4", and to "I2" (the line after the id and "A").
  void setSerialReply(std::string reply) {
    locked([&] { serialReply_ = std::move(reply); });
  }
  void setDataReply(std::string reply) {
    locked([&] { dataReply_ = std::move(reply); });
  }
  // Replies to SI in turn; the last repeats. An empty reply: silence.
  void queueWeights(std::vector<std::string> replies) {
    locked([&] {
      for (auto& r : replies) weights_.push_back(std::move(r));
    });
  }
  // Every reply comes this long after its command.
  void setReplyDelayMs(double ms) {
    locked([&] { delayMs_ = ms; });
  }
  // The next `n` commands are answered with ES (garbage in the input).
  void answerEs(int n) {
    locked([&] { esLeft_ = n; });
  }
  void setSilent(bool silent) {
    locked([&] { silent_ = silent; });
  }
  // SIR starts this stream: the lines, one every `everyMs`.
  void setStream(std::vector<std::string> lines, double everyMs) {
    locked([&] {
      stream_ = std::move(lines);
      streamEveryMs_ = everyMs;
    });
  }

  std::vector<Asked> asked() const {
    return locked([&] { return asked_; });
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const Asked& a : asked()) out.push_back(a.command);
    return out;
  }
  // Commands that came before the reply to the previous one had gone out.
  int overlapping() const {
    return locked([&] { return overlapping_; });
  }

 private:
  template <class F>
  auto locked(F f) const -> decltype(f()) {
    std::lock_guard lock(mutex_);
    return f();
  }

  void onByte(FakeLine& line, std::uint8_t b) {
    std::vector<std::string> reply;
    double delay = 0, every = 0;
    {
      std::lock_guard lock(mutex_);
      if (b != '\n') {
        if (b != '\r') pending_ += static_cast<char>(b);
        return;
      }
      const std::string command = pending_;
      pending_.clear();
      const DateTime now = clock_.now();
      if (now < replyGoneAt_) ++overlapping_;
      asked_.push_back({command, now});
      if (silent_) return;
      delay = delayMs_;
      // The command's own bytes took the line's time; the reply follows.
      if (esLeft_ > 0) {
        --esLeft_;
        reply = {"ES"};
      } else if (command == "@" || command == "I4") {
        reply = {"I4 A " + serialReply_};
      } else if (command == "I2") {
        reply = {"I2 A " + dataReply_};
      } else if (command == "SI") {
        const std::string w = weights_.empty() ? "S S 0.00 g" : weights_.front();
        if (weights_.size() > 1) weights_.pop_front();
        if (w.empty()) return;
        reply = {w};
      } else if (command == "SIR") {
        reply = stream_;
        every = streamEveryMs_;
      } else {
        reply = {"ES"};
      }
      replyGoneAt_ = now + Milliseconds(delay);
    }
    for (std::size_t i = 0; i < reply.size(); ++i)
      line.sendText(reply[i] + "\r\n", i == 0 ? delay : every);
  }

  FakeLine& line_;
  FakeClock& clock_;
  mutable std::mutex mutex_;
  std::string pending_;
  std::string serialReply_ = "\"B207696838\"";
  std::string dataReply_ = "\"WXS205SDU WXA-Bridge 220.00900 g\"";
  std::deque<std::string> weights_;
  std::vector<std::string> stream_;
  double streamEveryMs_ = 250;
  double delayMs_ = 60;
  int esLeft_ = 0;
  bool silent_ = false;
  std::vector<Asked> asked_;
  DateTime replyGoneAt_ = 0;
  int overlapping_ = 0;
};

class FakeSbi {
 public:
  FakeSbi(FakeLine& line, FakeClock& clock) : line_(line), clock_(clock) {
    line.setWriteHandler([this](FakeLine& l, std::uint8_t b) { onByte(l, b); });
  }

  // Replies to ESC x1_ and ESC x2_; empty: silence (a model that lacks them).
  void setModel(std::string line) {
    locked([&] { model_ = std::move(line); });
  }
  void setSerial(std::string line) {
    locked([&] { serial_ = std::move(line); });
  }
  // Replies to ESC P in turn; the last repeats; empty: silence.
  void queueLines(std::vector<std::string> lines) {
    locked([&] {
      for (auto& l : lines) lines_.push_back(std::move(l));
    });
  }
  // Answers only on a line of this many data bits (0: any).
  void answerOnlyAt(int dataBits) {
    locked([&] { onlyBits_ = dataBits; });
  }
  void setDelayMs(double ms) {
    locked([&] { delayMs_ = ms; });
  }
  // Autoprint: this line follows every reply, as the stream goes on.
  void setAutoprintLine(std::string line) {
    locked([&] { autoprint_ = std::move(line); });
  }

  std::vector<std::string> commands() const {
    return locked([&] { return commands_; });
  }

 private:
  template <class F>
  auto locked(F f) const -> decltype(f()) {
    std::lock_guard lock(mutex_);
    return f();
  }

  void onByte(FakeLine& line, std::uint8_t b) {
    std::string reply, follow;
    double delay = 0;
    {
      std::lock_guard lock(mutex_);
      // CR and LF after a command are allowed and change nothing.
      if (b == '\r' || b == '\n') return;
      if (b == 0x1B) {
        pending_ = "\x1B";
        return;
      }
      if (pending_.empty()) return;  // bytes outside a command
      pending_ += static_cast<char>(b);
      const bool format2 = pending_.size() >= 2 && (pending_[1] == 'x' || pending_[1] == 'k');
      if (format2 && b != '_') return;
      const std::string command = pending_.substr(1);
      pending_.clear();
      commands_.push_back(command);
      if (onlyBits_ != 0 && line.lastLine().dataBits != onlyBits_) return;
      delay = delayMs_;
      if (command == "x1_") {
        reply = model_;
      } else if (command == "x2_") {
        reply = serial_;
      } else if (command == "P") {
        reply = lines_.empty() ? "+     0.00 g  " : lines_.front();
        if (lines_.size() > 1) lines_.pop_front();
      }
      if (reply.empty()) return;  // unknown commands are silent
      follow = autoprint_;
    }
    line.sendText(reply + "\r\n", delay);
    if (!follow.empty()) line.sendText(follow + "\r\n", 50);
  }

  FakeLine& line_;
  FakeClock& clock_;
  mutable std::mutex mutex_;
  std::string pending_;
  std::string model_ = "MSE1203S-100-DR     ";
  std::string serial_ = "SerNo.    0031801165";
  std::deque<std::string> lines_;
  std::vector<std::string> commands_;
  std::string autoprint_;
  int onlyBits_ = 0;
  double delayMs_ = 20;
};

}  // namespace librato::testing
