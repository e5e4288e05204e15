// The MT-SICS and SBI balances on a real pseudo-terminal, as a host reads
// them: one table of exchanges per family, the streams, the handshake, and
// the program with its operator commands. The expected strings are written
// from the published descriptions of the two protocols (reply grammar, line
// layouts, status letters); the balance paces its characters at 38400 baud
// (the fake-time tests check the pace itself).
// Every wait is bounded and ends as soon as the bytes are there.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "balance_sim.h"
#include "link/clock.h"
#include "link/port_names.h"
#include "pty_balance.h"
#include "pty_support.h"

namespace librato::sim {
namespace {

namespace fs = std::filesystem;
using librato::testing::Child;
using librato::testing::OpenRaw;
using librato::testing::TempConfigHome;

// The port number the balance is linked as; the host opens the device path of the same number.
constexpr int kPort = 21;

// Reads until `n` bytes came or `ms` passed.
std::string ReadBytes(int fd, std::size_t n, int ms) {
  // Stops at n bytes, at the deadline, when poll times out or reports no input (for instance on a
  // hang-up), or when read returns 0 or fails. Fewer than n bytes returned therefore means a
  // timeout or a hang-up.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string out;
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0 || !(p.revents & POLLIN)) break;
    char buf[256];
    // Asks only for the bytes still wanted, so nothing past n is consumed and the test's next read
    // starts where this one stopped.
    const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

// Reads one line ended by `end` (its end included); what came when `ms` passed.
std::string ReadLine(int fd, const std::string& end, int ms = 3000) {
  // Reads one byte at a time so that bytes after the line end stay unread. On timeout it returns
  // the partial line, or an empty string when nothing came.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string line;
  // Loops until the collected text ends with end; while fewer bytes than end's length have come,
  // there is no match yet.
  while (line.size() < end.size() || line.compare(line.size() - end.size(), end.size(), end) != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    const std::string b = ReadBytes(fd, 1, static_cast<int>(left));
    if (b.empty()) break;
    line += b;
  }
  return line;
}

using Action = std::function<void(BalanceSimulator&, DateTime)>;

// A balance on its pty, and the host's end opened as a serial port would be.
// `before` acts on the balance before it serves: a stream then never shows
// the state before it.
class Rig {
 public:
  // home_ is declared first, so it is built before balance_ and pty_ and torn down after them.
  // Both the balance and the pty run on RealClock.
  explicit Rig(const SimConfig& config, const Action& before = {})
      : balance_(config, RealClock().now()), pty_(balance_, RealClock()) {
    // The action runs before the pty opens and starts serving, so a streaming balance never sends
    // the earlier state.
    if (before) before(balance_, RealClock().now());
    std::string error;
    EXPECT_TRUE(pty_.open(error)) << error;
    EXPECT_TRUE(pty_.linkAs(kPort, error)) << error;
    pty_.start();
    // Opens the host end through the port's device path, raw as a serial port; the test fails if
    // it does not open.
    fd_ = OpenRaw(PortDevicePath(kPort));
    EXPECT_GE(fd_, 0);
  }
  // Closes the host end first, then stops serving and removes the port link, all before the
  // members are destroyed.
  ~Rig() {
    if (fd_ >= 0) ::close(fd_);
    pty_.stop();
    pty_.unlink();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  BalanceSimulator& balance() { return balance_; }
  int fd() const { return fd_; }
  // A short write fails the test at once.
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string read(std::size_t n, int ms = 3000) { return ReadBytes(fd_, n, ms); }
  std::string line(const std::string& end = "\r\n", int ms = 3000) {
    return ReadLine(fd_, end, ms);
  }

 private:
  TempConfigHome home_;
  BalanceSimulator balance_;
  PtyBalance pty_;
  int fd_ = -1;
};

// Takes its arguments in the order an Action does, so it can be called from the before callbacks.
void Put(BalanceSimulator& b, DateTime now, double grams) { b.put(grams, now); }

struct Exchange {
  std::string send;
  std::string expect;  // every byte of the reply; "" for none
};

struct TableCase {
  const char* name;
  std::function<void(SimConfig&)> tweak;
  Action before;
  std::vector<Exchange> exchanges;
};

// Runs each case on a balance of its own. After the last exchange a probe
// command whose answer is known must be answered next: nothing more came
// before it (a reply too many, an answer to an ignored command).
void RunTable(int protocol, const std::function<void(SimConfig&)>& base,
              const std::vector<TableCase>& cases, const std::string& probe,
              const std::function<std::string(const SimConfig&)>& probeReply) {
  // Each case builds its config from scratch: the family's protocol, no noise, immediate settling
  // and 38400 baud. The family's base comes next and the case's tweak last, so a case can override
  // both.
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimConfig config;
    config.protocol = protocol;
    config.noiseSteps = 0;
    config.settleSeconds = 0;
    config.baud = 38400;
    base(config);
    if (c.tweak) c.tweak(config);
    ASSERT_EQ(CheckConfig(config), "");
    // Each case gets a fresh balance, with its before action applied before the balance serves.
    Rig rig(config, c.before);
    for (const Exchange& e : c.exchanges) {
      rig.send(e.send);
      if (!e.expect.empty()) {
        // Reads exactly as many bytes as expected; an extra byte would be left behind and spoil
        // the probe's answer.
        EXPECT_EQ(rig.read(e.expect.size()), e.expect);
      }
    }
    // The probe's reply is worked out from the final config, so a tweak to unit, decimals or line
    // end changes it too.
    const std::string expected = probeReply(config);
    rig.send(probe);
    EXPECT_EQ(rig.read(expected.size()), expected);
  }
}

// Wraps a single exchange as a case's whole list.
std::vector<Exchange> Ask(const std::string& send, const std::string& expect) {
  return {{send, expect}};
}

TEST(SimMtSicsPty, RepliesOfEveryMode) {
  // A capacity of 220 g at the default 4 decimals, which the I2 probe reports as 220.0000 g.
  const auto base = [](SimConfig& c) {
    c.model = "KX 205 Dual Range";
    c.serialText = "K123456789";
    c.capacity = 220;
  };
  const Action loaded = [](BalanceSimulator& b, DateTime now) { Put(b, now, 100.0002); };
  // Unsettled for 3600, far longer than any case lasts, so the reading stays dynamic.
  const Action unsettled = [](BalanceSimulator& b, DateTime now) {
    Put(b, now, 100.0002);
    b.unsettle(3600, now);
  };
  // Values are right-aligned in ten characters unless valueWidth is 0. In the
  // one-command-at-a-time case, the I4 sent in the same write must go unanswered, because the
  // probe's answer has to come next. The LF case ends its command with CR alone and is still
  // answered.
  const std::vector<TableCase> cases = {
      {"SI, stable", {}, loaded, Ask("SI\r\n", "S S   100.0002 g\r\n")},
      {"SI, dynamic", {}, unsettled, Ask("SI\r\n", "S D   100.0002 g\r\n")},
      {"SI, I while unsettled", [](SimConfig& c) { c.busyWhileUnsettled = true; }, unsettled,
       Ask("SI\r\n", "S I\r\n")},
      {"SI answered as SI", [](SimConfig& c) { c.siId = "SI"; }, loaded,
       Ask("SI\r\n", "SI S   100.0002 g\r\n")},
      {"no padding", [](SimConfig& c) { c.valueWidth = 0; }, loaded,
       Ask("SI\r\n", "S S 100.0002 g\r\n")},
      {"negative",
       {},
       [](BalanceSimulator& b, DateTime now) {
         // Taring 10 g and then removing it leaves -10 g on the display.
         Put(b, now, 10);
         b.zero(now);
         b.remove(now);
       },
       Ask("SI\r\n", "S S   -10.0000 g\r\n")},
      {"kilograms",
       [](SimConfig& c) {
         // In kg at 6 decimals, 123.4567 g shows as 0.123457 kg, and the capacity as 0.220000 kg.
         c.unit = "kg";
         c.decimals = 6;
         c.capacity = 0.22;
       },
       [](BalanceSimulator& b, DateTime now) { Put(b, now, 123.4567); },
       Ask("SI\r\n", "S S   0.123457 kg\r\n")},
      {"no decimals", [](SimConfig& c) { c.decimals = 0; },
       [](BalanceSimulator& b, DateTime now) { Put(b, now, 12); },
       Ask("SI\r\n", "S S         12 g\r\n")},
      {"S, stable", {}, loaded, Ask("S\r\n", "S S   100.0002 g\r\n")},
      {"S, no stability in time", [](SimConfig& c) { c.stableTimeout = 0; }, unsettled,
       Ask("S\r\n", "S I\r\n")},
      {"overload",
       {},
       [](BalanceSimulator& b, DateTime now) { Put(b, now, 300); },
       {{"SI\r\n", "S +\r\n"}, {"S\r\n", "S +\r\n"}}},
      {"underload",
       {},
       [](BalanceSimulator& b, DateTime now) { b.lift(now); },
       {{"SI\r\n", "S -\r\n"}, {"S\r\n", "S -\r\n"}}},
      {"adjusting",
       {},
       [](BalanceSimulator& b, DateTime now) {
         // An adjustment running for 3600 keeps SI answered with S I.
         Put(b, now, 1);
         b.adjust(3600, now);
       },
       Ask("SI\r\n", "S I\r\n")},
      {"balance error",
       {},
       [](BalanceSimulator& b, DateTime) { b.showError("15"); },
       Ask("SI\r\n", "S S Error 15\r\n")},
      {"reset", {}, {}, Ask("@\r\n", "I4 A \"K123456789\"\r\n")},
      {"reset, serial unquoted",
       [](SimConfig& c) { c.quotedSerial = false; },
       {},
       Ask("@\r\n", "I4 A K123456789\r\n")},
      {"serial", {}, {}, Ask("I4\r\n", "I4 A \"K123456789\"\r\n")},
      {"balance data", {}, {}, Ask("I2\r\n", "I2 A \"KX 205 Dual Range 220.0000 g\"\r\n")},
      {"unknown command", {}, {}, Ask("XYZ\r\n", "ES\r\n")},
      {"lower case", {}, {}, Ask("si\r\n", "ES\r\n")},
      {"parameter where none is taken", {}, {}, Ask("SI 1\r\n", "ES\r\n")},
      {"an SBI command", {}, {}, Ask("\x1bx1_\r\n", "ES\r\n")},
      {"line end CR", [](SimConfig& c) { c.lineEnd = "\r"; }, loaded,
       Ask("SI\r\n", "S S   100.0002 g\r")},
      {"line end LF", [](SimConfig& c) { c.lineEnd = "\n"; }, loaded,
       Ask("SI\r", "S S   100.0002 g\n")},
      {"tare",
       {},
       loaded,
       {{"T\r\n", "T S   100.0002 g\r\n"},
        {"SI\r\n", "S S     0.0000 g\r\n"},
        {"TA\r\n", "TA A   100.0002 g\r\n"},
        {"TAC\r\n", "TAC A\r\n"},
        {"SI\r\n", "S S   100.0002 g\r\n"},
        {"TI\r\n", "TI S   100.0002 g\r\n"}}},
      {"zero within 4 % of Max",
       {},
       [](BalanceSimulator& b, DateTime now) { Put(b, now, 5); },
       {{"Z\r\n", "Z A\r\n"}, {"SI\r\n", "S S     0.0000 g\r\n"}, {"ZI\r\n", "ZI S\r\n"}}},
      {"zero beyond its range", {}, loaded, {{"Z\r\n", "Z +\r\n"}, {"ZI\r\n", "ZI +\r\n"}}},
      {"internal adjustment",
       [](SimConfig& c) { c.adjustSeconds = 0.1; },
       {},
       Ask("C3\r\n", "C3 B\r\nC3 A\r\n")},
      {"one command at a time", {}, loaded, Ask("SI\r\nI4\r\n", "S S   100.0002 g\r\n")},
      {"7-E-1 line",
       [](SimConfig& c) {
         // 7 data bits, even parity and 1 stop bit; the reply matches the one on the default line.
         c.framing = Framing{7, 'e', 1};
       },
       loaded, Ask("SI\r\n", "S S   100.0002 g\r\n")},
  };
  // I2 reports the model and the capacity in the case's unit and decimals, ended by the case's
  // line end.
  RunTable(kMtSics, base, cases, "I2\r\n", [](const SimConfig& c) {
    return "I2 A \"" + c.model + " " +
           (c.unit == "kg"    ? "0.220000 kg"
            : c.decimals == 0 ? "220 g"
                              : "220.0000 g") +
           "\"" + c.lineEnd;
  });
}

// I0 answers with one I0 B line per command and ends with an I0 A line. The loop stops at that
// line, at an empty line from a timeout, or after 40 lines, and the list must name SI, SIR, @ and
// I4.
TEST(SimMtSicsPty, CommandListEndsWithItsLastLine) {
  SimConfig c;
  c.protocol = kMtSics;
  ASSERT_EQ(CheckConfig(c), "");
  Rig rig(c);
  rig.send("I0\r\n");
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    lines.push_back(rig.line());
    if (lines.back().rfind("I0 A ", 0) == 0 || lines.back().empty()) break;
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back().rfind("I0 A ", 0), 0u);
  std::string all;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("I0 B ", 0), 0u) << lines[i];
    all += lines[i];
  }
  for (const char* command : {"\"SI\"", "\"SIR\"", "\"@\"", "\"I4\""}) {
    EXPECT_NE(all.find(command), std::string::npos) << command;
  }
}

// The balance streams at 20 ms intervals, turned on either by SIR or by the config from the start.
// After @ the stream stops, and the balance answers only what it is asked.
TEST(SimMtSicsPty, StreamsUntilReset) {
  for (const bool fromStart : {false, true}) {
    SCOPED_TRACE(fromStart);
    SimConfig c;
    c.protocol = kMtSics;
    c.noiseSteps = 0;
    c.settleSeconds = 0;
    c.intervalMs = 20;
    c.streaming = fromStart;
    ASSERT_EQ(CheckConfig(c), "");
    Rig rig(c, [](BalanceSimulator& b, DateTime now) { b.put(20, now); });
    if (!fromStart) rig.send("SIR\r\n");
    // A balance that streams before the port is opened is met mid-line.
    if (fromStart) rig.line();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.line(), "S S    20.0000 g\r\n");
    rig.send("@\r\n");
    // Lines the host has not read yet and the one under way come first, then
    // the reset's answer; after it nothing until asked.
    std::string line = rig.line();
    // Drains up to 200 more stream lines until the reset's answer appears.
    for (int i = 0; i < 200 && line == "S S    20.0000 g\r\n"; ++i) line = rig.line();
    EXPECT_EQ(line, "I4 A \"123456\"\r\n");
    rig.send("I1\r\n");
    // The I1 reply is pinned byte for byte.
    EXPECT_EQ(rig.line(), "I1 A \"012\" \"1.00\" \"1.00\" \"1.00\" \"\"\r\n");
  }
}

TEST(SimSbiPty, RepliesOfEveryMode) {
  // Commands here start with ESC: ESC P asks for a reading, and ESC x1_ and ESC x2_ for the model
  // and the serial.
  const auto base = [](SimConfig& c) {
    c.model = "QS1205";
    c.serialText = "0012345678";
  };
  const Action loaded = [](BalanceSimulator& b, DateTime now) { Put(b, now, 100.0002); };
  const Action unsettled = [](BalanceSimulator& b, DateTime now) {
    Put(b, now, 100.0002);
    b.unsettle(3600, now);
  };
  // 2000 g lies beyond the capacity, as the overload replies show.
  const Action over = [](BalanceSimulator& b, DateTime now) { Put(b, now, 2000); };
  const Action lifted = [](BalanceSimulator& b, DateTime now) { b.lift(now); };
  const Action adjusting = [](BalanceSimulator& b, DateTime now) { b.adjust(3600, now); };
  const Action failing = [](BalanceSimulator& b, DateTime) { b.showError("101"); };
  // lineLength 22 puts a six-character label in front, N for readings and Stat for status lines;
  // the error lines show the status text can change as well. wordCodes spells status letters out.
  const auto twentyTwo = [](SimConfig& c) { c.lineLength = 22; };
  const auto words = [](SimConfig& c) { c.wordCodes = true; };
  const auto both = [](SimConfig& c) {
    c.lineLength = 22;
    c.wordCodes = true;
  };
  const std::vector<TableCase> cases = {
      {"print", {}, loaded, Ask("\x1bP", "+ 100.0002 g  \r\n")},
      {"print with CR LF", {}, loaded, Ask("\x1bP\r\n", "+ 100.0002 g  \r\n")},
      {"22 characters", twentyTwo, loaded, Ask("\x1bP", "N     + 100.0002 g  \r\n")},
      {"unstable: no unit", {}, unsettled, Ask("\x1bP", "+ 100.0002    \r\n")},
      {"unstable, 22", twentyTwo, unsettled, Ask("\x1bP", "N     + 100.0002    \r\n")},
      {"negative",
       {},
       [](BalanceSimulator& b, DateTime now) {
         // A negative reading shows - in the sign place, followed by the value without a sign of
         // its own.
         Put(b, now, 10);
         b.zero(now);
         b.remove(now);
       },
       Ask("\x1bP", "-  10.0000 g  \r\n")},
      {"no decimal point", [](SimConfig& c) { c.decimals = 0; },
       [](BalanceSimulator& b, DateTime now) { Put(b, now, 12); },
       Ask("\x1bP", "+       12 g  \r\n")},
      {"decimal comma", [](SimConfig& c) { c.decimalComma = true; }, loaded,
       Ask("\x1bP", "+ 100,0002 g  \r\n")},
      {"kilograms",
       [](SimConfig& c) {
         // In kg the capacity is 1.01.
         c.unit = "kg";
         c.decimals = 6;
         c.capacity = 1.01;
       },
       [](BalanceSimulator& b, DateTime now) { Put(b, now, 123.4567); },
       Ask("\x1bP", "+ 0.123457 kg \r\n")},
      {"overload", {}, over, Ask("\x1bP", "      H       \r\n")},
      {"overload, words", words, over, Ask("\x1bP", "      High    \r\n")},
      {"overload, 22", twentyTwo, over, Ask("\x1bP", "Stat        H       \r\n")},
      {"overload, 22, words", both, over, Ask("\x1bP", "Stat        High    \r\n")},
      {"underload", {}, lifted, Ask("\x1bP", "      L       \r\n")},
      {"underload, words", words, lifted, Ask("\x1bP", "      Low     \r\n")},
      {"underload, 22", twentyTwo, lifted, Ask("\x1bP", "Stat        L       \r\n")},
      {"adjusting", {}, adjusting, Ask("\x1bP", "      C       \r\n")},
      {"adjusting, words", words, adjusting, Ask("\x1bP", "      Cal.Int.\r\n")},
      {"adjusting, 22, words", both, adjusting, Ask("\x1bP", "Stat     Cal.Int.   \r\n")},
      {"adjustment asked", {}, loaded, {{"\x1bZ", ""}, {"\x1bP", "      C       \r\n"}}},
      {"error", {}, failing, Ask("\x1bP", "   Err  101   \r\n")},
      {"error, 22", twentyTwo, failing, Ask("\x1bP", "Stat     ERR 101    \r\n")},
      {"model", {}, {}, Ask("\x1bx1_", "QS1205              \r\n")},
      {"model with CR LF", {}, {}, Ask("\x1bx1_\r\n", "QS1205              \r\n")},
      {"model, bare",
       [](SimConfig& c) { c.labelledIdentity = false; },
       {},
       Ask("\x1bx1_", "QS1205\r\n")},
      {"serial number", {}, {}, Ask("\x1bx2_\r\n", "SerNo.    0012345678\r\n")},
      {"serial number, bare",
       [](SimConfig& c) { c.labelledIdentity = false; },
       {},
       Ask("\x1bx2_", "0012345678\r\n")},
      {"tare without a word", {}, loaded, {{"\x1bT", ""}, {"\x1bP", "+   0.0000 g  \r\n"}}},
      {"unknown commands get no answer",
       {},
       {},
       {{"\x1bW", ""}, {"\x1bx9_\r\n", ""}, {"\x1bs3_", ""}}},
      {"MT-SICS commands get no answer",
       {},
       {},
       {{"S\r\n", ""}, {"@\r\n", ""}, {"I4\r\n", ""}, {"SI\r\n", ""}}},
      {"7-O-1 line",
       [](SimConfig& c) {
         // 7 data bits with odd parity; the reply is unchanged.
         c.framing = Framing{7, 'o', 1};
       },
       loaded, Ask("\x1bP", "+ 100.0002 g  \r\n")},
      {"print once stable", [](SimConfig& c) { c.printStable = true; },
       [](BalanceSimulator& b, DateTime now) {
         // With printStable, the print waits until the 0.2 unsettling is over, so the single reply
         // is the stable line with its unit.
         Put(b, now, 100.0002);
         b.unsettle(0.2, now);
       },
       Ask("\x1bP", "+ 100.0002 g  \r\n")},
  };
  // The model probe's answer is padded to 20 characters only when the identity is labelled.
  RunTable(kSbi, base, cases, "\x1bx1_", [](const SimConfig& c) {
    return c.labelledIdentity ? "QS1205              \r\n" : "QS1205\r\n";
  });
}

// An odd parity bit, worked out here.
std::string WithOddParity(const std::string& s) {
  // Sets bit 7 when the low seven bits hold an even number of ones, so every byte ends with an odd
  // count. Example: '+' is 0x2B with four ones, so it becomes 0xAB.
  std::string out;
  for (const char c : s) {
    int ones = 0;
    for (int i = 0; i < 7; ++i) ones += (c >> i) & 1;
    out += static_cast<char>((c & 0x7F) | (ones % 2 == 0 ? 0x80 : 0));
  }
  return out;
}

TEST(SimSbiPty, AutoprintAndTheHostsView) {
  struct Case {
    const char* name;
    int length;
    bool host8;  // the host's port at 8n1 against the balance's 7o1
    std::string line;
  };
  const Case cases[] = {
      {"16 characters", 16, false, "+  20.0000 g  \r\n"},
      {"22 characters", 22, false, "N     +  20.0000 g  \r\n"},
      {"read at 8 bits", 16, true, WithOddParity("+  20.0000 g  \r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimConfig config;
    config.protocol = kSbi;
    config.noiseSteps = 0;
    config.settleSeconds = 0;
    config.streaming = true;
    config.intervalMs = 20;
    config.lineLength = c.length;
    config.framing = Framing{7, 'o', 1};
    // With the host at 8n1, the balance's 7o1 parity bit arrives as bit 7 of each byte, the line
    // end included.
    if (c.host8) config.hostFraming = Framing{8, 'n', 1};
    ASSERT_EQ(CheckConfig(config), "");
    Rig rig(config, [](BalanceSimulator& b, DateTime now) { b.put(20, now); });
    const std::string end = c.host8 ? WithOddParity("\r\n") : "\r\n";
    rig.line(end);  // met mid-line
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.line(end), c.line);
  }
}

// With XON/XOFF on, each family sends XON (0x11) as soon as the host opens the port, then serves
// commands as usual. The SBI serial is right-aligned to fill 20 characters after SerNo.
TEST(SimTextPty, XonWhenThePortOpens) {
  for (const int protocol : {kMtSics, kSbi}) {
    SCOPED_TRACE(protocol);
    SimConfig config;
    config.protocol = protocol;
    config.xonXoff = true;
    ASSERT_EQ(CheckConfig(config), "");
    Rig rig(config);
    EXPECT_EQ(rig.read(1), "\x11");
    rig.send(protocol == kMtSics ? "I4\r\n" : "\x1bx2_");
    EXPECT_EQ(rig.line(), protocol == kMtSics ? "I4 A \"123456\"\r\n" : "SerNo.        123456\r\n");
  }
}

// Runs the simulator program as a child process. It prints the port it serves, takes operator
// commands on its input and answers each one with ok, while the host talks to the balance over the
// port.
TEST(SimTextProgram, EachFamilyOnItsPortWithItsOperatorCommands) {
  struct Case {
    const char* protocol;
    std::string ask;
    std::string stable;
    std::string lifted;
    std::string failing;
  };
  const Case cases[] = {
      {"mt-sics", "SI\r\n", "S S    42.5000 g\r\n", "S -\r\n", "S S Error 15\r\n"},
      {"sbi", "\x1bP", "+  42.5000 g  \r\n", "      L       \r\n", "   Err  15    \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    TempConfigHome home;
    Child sim({LIBRATO_SIM_PROGRAM, "--protocol", c.protocol, "--port", "9", "--noise", "0",
               "--settle", "0"});
    ASSERT_TRUE(sim.started());
    const std::string first = sim.line();
    // The first output line names COM9, followed after the arrow by the device path the host
    // opens.
    const std::string prefix = "port COM9 -> ";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const int fd = OpenRaw(first.substr(prefix.size()));
    ASSERT_GE(fd, 0);
    sim.send("put 42.5");
    EXPECT_EQ(sim.line(), "ok");
    ASSERT_EQ(::write(fd, c.ask.data(), c.ask.size()), static_cast<ssize_t>(c.ask.size()));
    EXPECT_EQ(ReadLine(fd, "\r\n"), c.stable);
    sim.send("lift");
    EXPECT_EQ(sim.line(), "ok");
    ASSERT_EQ(::write(fd, c.ask.data(), c.ask.size()), static_cast<ssize_t>(c.ask.size()));
    EXPECT_EQ(ReadLine(fd, "\r\n"), c.lifted);
    sim.send("put 42.5");
    EXPECT_EQ(sim.line(), "ok");
    // With error 15 shown, a reading request gets the family's error line; error off brings the
    // stable reading back.
    sim.send("error 15");
    EXPECT_EQ(sim.line(), "ok");
    ASSERT_EQ(::write(fd, c.ask.data(), c.ask.size()), static_cast<ssize_t>(c.ask.size()));
    EXPECT_EQ(ReadLine(fd, "\r\n"), c.failing);
    sim.send("error off");
    EXPECT_EQ(sim.line(), "ok");
    ASSERT_EQ(::write(fd, c.ask.data(), c.ask.size()), static_cast<ssize_t>(c.ask.size()));
    EXPECT_EQ(ReadLine(fd, "\r\n"), c.stable);

    sim.send("disconnect");
    EXPECT_EQ(sim.line(), "ok");
    char b = 0;
    // After the disconnect, the host drains any bytes left, and read must then return 0, the
    // hang-up.
    while (::read(fd, &b, 1) > 0) {
    }
    EXPECT_EQ(::read(fd, &b, 1), 0) << "the host sees the hang-up";
    ::close(fd);
    // quit must end the program with status 0 within 5 s and remove the COM9 link under the
    // temporary config home.
    sim.send("quit");
    EXPECT_EQ(sim.line(), "ok");
    EXPECT_EQ(sim.wait(5000), 0);
    EXPECT_FALSE(fs::is_symlink(home.simPorts() + "/COM9"));
  }
}

}  // namespace
}  // namespace librato::sim
