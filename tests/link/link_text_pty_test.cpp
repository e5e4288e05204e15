// The text families' drivers over the real serial device, on a
// pseudo-terminal whose other end a small scripted balance of this test
// plays, in real time. A pty carries 8 bits and no parity (platform facts):
// the 7-O-1 balance here frames in software, putting each character's
// parity into its eighth bit, so what this shows for 7-O-1 is that the
// program strips that bit from what comes, puts the right one on what goes,
// and that detection finds such a balance at the other width. The parity
// a real UART adds or checks is not shown here.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/balance_link.h"
#include "link/posix_serial.h"

namespace librato {
namespace {

// The balance's end of the pty, in a thread of its own. `answer` gets each
// command as the balance would cut it and returns the reply (empty: none);
// with `everyMs` it also prints `stream` unasked, a line every `everyMs`.
class PtyBalance {
 public:
  struct Script {
    bool sbi = false;       // ESC commands; else lines ended by CR LF
    bool sevenOdd = false;  // 7-O-1 framed in software
    std::function<std::string(const std::string&)> answer;
    std::string stream;
    int everyMs = 0;
  };

  explicit PtyBalance(Script script) : script_(std::move(script)) {
    int slave = -1;
    char name[256];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    path_ = name;
    ::close(slave);
    thread_ = std::thread([this] { run(); });
  }
  ~PtyBalance() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }
  const std::string& path() const { return path_; }
  std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  // Characters that came with the wrong parity in their eighth bit.
  int parityFaults() const {
    std::lock_guard lock(mutex_);
    return parityFaults_;
  }

 private:
  static std::uint8_t Framed(std::uint8_t c) {
    const bool odd = (std::popcount(static_cast<unsigned>(c)) & 1) != 0;
    return static_cast<std::uint8_t>(c | (odd ? 0 : 0x80));
  }
  void send(const std::string& text) {
    std::string out = text + "\r\n";
    if (script_.sevenOdd)
      for (char& c : out) c = static_cast<char>(Framed(static_cast<std::uint8_t>(c)));
    if (::write(master_, out.data(), out.size()) < 0) return;
  }
  void take(std::uint8_t b) {
    if (script_.sevenOdd) {
      const std::uint8_t c = b & 0x7F;
      // The characters of a command (the first family's probe bytes before
      // it are 8-bit and no command).
      if (Framed(c) != b && (c == 0x1B || !pending_.empty())) {
        std::lock_guard lock(mutex_);
        ++parityFaults_;
      }
      b = c;
    }
    std::string command;
    if (script_.sbi) {
      if (b == 0x1B) {
        pending_ = "\x1B";
        return;
      }
      if (pending_.empty() || b == '\r' || b == '\n') return;
      pending_ += static_cast<char>(b);
      if (pending_[1] == 'x' && b != '_') return;
      command = pending_.substr(1);
      pending_.clear();
    } else {
      if (b == '\r') return;
      if (b != '\n') {
        pending_ += static_cast<char>(b);
        return;
      }
      command = pending_;
      pending_.clear();
    }
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(command);
    }
    const std::string reply = script_.answer ? script_.answer(command) : std::string();
    if (!reply.empty()) send(reply);
  }
  void run() {
    using Clock = std::chrono::steady_clock;
    auto nextPrint = Clock::now();
    while (!stop_) {
      int wait = 20;
      if (script_.everyMs > 0) {
        const auto now = Clock::now();
        if (now >= nextPrint) {
          send(script_.stream);
          nextPrint = now + std::chrono::milliseconds(script_.everyMs);
        }
        wait = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(nextPrint - now).count());
        if (wait < 1) wait = 1;
      }
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) continue;
      std::uint8_t buffer[64];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) take(buffer[i]);
    }
  }

  Script script_;
  int master_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string pending_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  int parityFaults_ = 0;
};

struct Outs {
  double value = -1;
  UnitText unit{};
  std::uint8_t stable = 9;
  ModelText model{};
  std::int32_t serial = -1;
  std::int32_t decimals = -7;
};

bool AcquireWithin(BalanceLink& link, Outs& o, int calls) {
  for (int i = 0; i < calls; ++i)
    if (link.Acquire(o.value, o.unit, o.stable, o.model, o.serial, o.decimals)) return true;
  return false;
}

TEST(TextFamiliesOnPty, AnMtSicsBalanceCommandByCommand) {
  int weighings = 0;
  PtyBalance balance({false, false,
                      [&](const std::string& c) -> std::string {
                        if (c == "@") return "I4 A \"B207696838\"";
                        if (c == "I2") return "I2 A \"WXS205SDU WXA-Bridge 220.00900 g\"";
                        if (c == "SI")
                          return ++weighings % 2 ? "S S     100.00 g" : "S D     100.02 g";
                        return "ES";
                      },
                      "", 0});
  ASSERT_FALSE(balance.path().empty());
  const std::string path = balance.path();
  LinkChoice choice;
  choice.family = BalanceFamily::MtSics;
  BalanceLink link{1, [path] { return std::make_unique<PosixSerialDevice>(path); }, RealClock(),
                   nullptr, choice};
  Outs o;
  ASSERT_TRUE(AcquireWithin(link, o, 3));
  EXPECT_EQ(o.value, 100.0);
  EXPECT_EQ(o.stable, 1);
  ASSERT_TRUE(AcquireWithin(link, o, 1));
  EXPECT_EQ(o.value, 100.02);
  EXPECT_EQ(o.stable, 0);
  EXPECT_EQ(link.balanceIdentity().model, "WXS205SDU WXA-Bridge");
  // The driver asks for the next reading as soon as a reply is in: a third
  // SI is on its way. The peer reads it in its own thread, so it is waited
  // for (a second at most) before the commands are compared.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (balance.commands().size() < 5 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_EQ(balance.commands(), (std::vector<std::string>{"@", "I2", "SI", "SI", "SI"}));
}

TEST(TextFamiliesOnPty, DetectionFindsASevenBitSbiBalanceInAutoprint) {
  // An older balance: 7-O-1, autoprint, 20 lines a second.
  PtyBalance balance({true, true,
                      [](const std::string& c) -> std::string {
                        if (c == "x1_") return "WZA8202-N";
                        if (c == "x2_") return "SerNo.    0031801165";
                        return "";
                      },
                      "+     5.00 g  ", 50});
  ASSERT_FALSE(balance.path().empty());
  const std::string path = balance.path();
  BalanceLink link{1, [path] { return std::make_unique<PosixSerialDevice>(path); }, RealClock(),
                   nullptr, LinkChoice{}};
  Outs o;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(AcquireWithin(link, o, 6));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(link.readingProtocol(), 4);
  EXPECT_EQ(o.value, 5.0);
  EXPECT_EQ(o.stable, 1);
  EXPECT_EQ(link.foundFamily().setup.line.dataBits, 7);
  EXPECT_EQ(link.balanceIdentity().model, "WZA8202-N");
  EXPECT_EQ(link.balanceIdentity().serial, "0031801165");
  // Read as it streams: only the identity was asked, in odd parity.
  EXPECT_EQ(balance.commands(), (std::vector<std::string>{"x1_", "x2_"}));
  EXPECT_EQ(balance.parityFaults(), 0);
  // The first family's window, the second's (its lines never end in CR LF
  // with the parity bits in), three ears: some 8 s, not the second
  // family's 32 s.
  EXPECT_LT(took, 20.0);
}

}  // namespace
}  // namespace librato
