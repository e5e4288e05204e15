// The text families of the simulated balance in simulated time: the pace of
// the line, one command at a time, the waits for stability, the streams, the
// handshake, silence, the faults and a host set otherwise than the balance.
// Expected times come from the line's arithmetic: a character of a framing
// with b bits takes b / baud seconds, and the receiver has it once its last
// bit is in.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "balance_sim.h"
#include "sim_cli.h"

namespace librato::sim {
namespace {

// Each test builds its own BalanceSimulator from kT0 and drives it in simulated time, so no state
// carries from one test to the next. Make builds the config and Send feeds command bytes in. Drain
// advances the transmitter and collects every byte with its moment, and LinesOf cuts those bytes
// into lines stamped with their first byte. A test must Send before it Drains the span that should
// hold the reply, because Drain only moves the transmitter forward. The last three tests check
// configuration and option parsing and operator commands through CheckConfig, ParseOptions and
// RunCommand, without running the line.
constexpr DateTime kT0 = 46000.5;
// Moments are days in a double: near kT0 one step of it is 0.6 us, and the
// character times add up, so after many characters a few us of rounding.
constexpr double kAfterMany = 0.02;  // ms

// One transmitted byte, stamped with the nextTransmitTime at which Drain got it out of the
// simulator.
struct Timed {
  DateTime t;
  std::uint8_t b;
};

// The tweak runs last, so it can override protocol, noiseSteps, settleSeconds and keepLog. A
// config CheckConfig rejects is a non-fatal failure and is still returned.
SimConfig Make(int protocol, const std::function<void(SimConfig&)>& tweak = {}) {
  SimConfig c;
  c.protocol = protocol;
  c.noiseSteps = 0;
  c.settleSeconds = 0;
  c.keepLog = true;
  if (tweak) tweak(c);
  EXPECT_EQ(CheckConfig(c), "");
  return c;
}

// Everything the balance sends by `until`, each byte with its moment.
std::vector<Timed> Drain(BalanceSimulator& b, DateTime until) {
  std::vector<Timed> sent;
  // Each pass moves the transmitter to its next due moment and takes what is sent there. The loop
  // ends only when nothing more is due by `until`, which bounds it even while the balance streams.
  for (;;) {
    const auto next = b.nextTransmitTime();
    if (!next || *next > until) return sent;
    std::vector<std::uint8_t> out;
    b.transmitUntil(*next, out);
    // Every byte out of one transmitTullUntil call gets the same moment *next.
    for (const std::uint8_t x : out) sent.push_back({*next, x});
  }
}

std::string TextOf(const std::vector<Timed>& v) {
  std::string s;
  for (const Timed& x : v) s += static_cast<char>(x.b);
  return s;
}

// Lines with their line end, and the moment of each line's first byte.
struct Line {
  std::string text;
  DateTime t;
};
// A trailing line with no '\n' yet is dropped. For example, bytes "ab\n" at t1, t2, t3 and then
// "c" give the single line "ab\n" at t1.
std::vector<Line> LinesOf(const std::vector<Timed>& v) {
  std::vector<Line> lines;
  std::string current;
  DateTime first = 0;
  for (const Timed& x : v) {
    // An empty `current` means this byte opens a new line, so its moment becomes the line's
    // moment.
    if (current.empty()) first = x.t;
    current += static_cast<char>(x.b);
    if (x.b == '\n') {
      lines.push_back({current, first});
      current.clear();
    }
  }
  return lines;
}

void Send(BalanceSimulator& b, const std::string& bytes, DateTime at) {
  std::vector<std::uint8_t> none;
  // Any bytes put into `none` here would be an immediate answer. Text families must queue replies
  // for the transmitter so that Drain sees them at their line times.
  b.receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), at, none);
  EXPECT_TRUE(none.empty()) << "a text family answers through its transmitter";
}

// Positive when b is later than a. DateTime counts days, so ToSeconds does the conversion.
double MsBetween(DateTime a, DateTime b) { return ToSeconds(b - a) * 1000.0; }

DateTime AtMs(double ms) { return kT0 + Milliseconds(ms); }

TEST(SimTextLine, CharactersTakeTheirTimeOnTheLine) {
  struct Case {
    int protocol;
    const char* framing;
    std::uint32_t baud;
    bool pace;
    // 8n1 is 1+8+0+1 = 10 bits, 7e1 is 1+7+1+1 = 10, 8n2 is 1+8+0+2 = 11, 8o1 is 11, 7o1 is 10 and
    // 8o2 is 12. The unpaced case uses 0, so every byte is expected at one moment.
    double bits;  // per character: start + data + parity + stop
    const char* command;
    int commandLength;  // characters until the balance has the whole command
    const char* reply;
  };
  const Case cases[] = {
      {kMtSics, "8n1", 9600, true, 10, "SI\r\n", 3, "S S   100.0002 g\r\n"},
      {kMtSics, "7e1", 1200, true, 10, "SI\r\n", 3, "S S   100.0002 g\r\n"},
      {kMtSics, "8n2", 38400, true, 11, "SI\r\n", 3, "S S   100.0002 g\r\n"},
      {kMtSics, "8n1", 9600, false, 0, "SI\r\n", 3, "S S   100.0002 g\r\n"},
      {kSbi, "8o1", 9600, true, 11, "\x1bP\r\n", 2, "+ 100.0002 g  \r\n"},
      {kSbi, "7o1", 1200, true, 10, "\x1bP", 2, "+ 100.0002 g  \r\n"},
      {kSbi, "8o2", 19200, true, 12, "\x1bP\r\n", 2, "+ 100.0002 g  \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.framing) + " " + std::to_string(c.baud));
    SimConfig config = Make(c.protocol, [&](SimConfig& s) {
      ParseFraming(c.framing, s.framing);
      s.baud = c.baud;
      s.pace = c.pace;
    });
    BalanceSimulator b(config, kT0);
    b.put(100.0002, kT0);
    Send(b, c.command, AtMs(10));
    const auto sent = Drain(b, AtMs(2000));
    ASSERT_EQ(TextOf(sent), c.reply);
    // One character time, for example 10 / 1200 * 1000 = 8.333 ms for 7e1 at 1200 baud.
    const double ms = c.bits / c.baud * 1000.0;
    // The command starts at 10 ms and is complete commandLength characters later. The reply's
    // first byte is received one character after that, for example 10 + 4 * 1.0417 = 14.167 ms at
    // 9600 8n1.
    EXPECT_NEAR(MsBetween(kT0, sent.front().t), 10 + (c.commandLength + 1) * ms, 1e-3);
    for (std::size_t i = 1; i < sent.size(); ++i) {
      // Back-to-back characters, one character time apart, or 0 apart when pace is off.
      ASSERT_NEAR(MsBetween(sent[i - 1].t, sent[i].t), ms, 1e-3) << i;
    }
  }
}

TEST(SimTextLine, ProcessingDelayComesBeforeTheReply) {
  BalanceSimulator b(Make(kMtSics, [](SimConfig& s) { s.replyDelayMs = 40; }), kT0);
  Send(b, "I4\r\n", kT0);
  const auto sent = Drain(b, AtMs(1000));
  ASSERT_EQ(TextOf(sent), "I4 A \"123456\"\r\n");
  // I, 4 and CR complete the command after 3 characters, then 40 ms of delay, then one more
  // character for the first reply byte. That gives 3.125 + 40 + 1.042 = 44.167 ms at 9600 baud and
  // 10 bits.
  EXPECT_NEAR(MsBetween(kT0, sent.front().t), 3 * 10 / 9.6 + 40 + 10 / 9.6, 1e-3);
}

TEST(SimMtSics, OneCommandAtATime) {
  BalanceSimulator b(Make(kMtSics), kT0);
  b.put(100, kT0);
  // Two commands in one write: the second arrives before the first's reply.
  Send(b, "SI\r\nI4\r\n", kT0);
  Send(b, "I1\r\n", AtMs(100));
  auto lines = LinesOf(Drain(b, AtMs(500)));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "S S   100.0000 g\r\n");
  EXPECT_EQ(lines[1].text, "I1 A \"012\" \"1.00\" \"1.00\" \"1.00\" \"\"\r\n");

  // S waits for stability; a command meanwhile is ignored.
  b.unsettle(2, AtMs(1000));
  Send(b, "S\r\n", AtMs(1000));
  Send(b, "SI\r\n", AtMs(1500));
  lines = LinesOf(Drain(b, AtMs(5000)));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "S S   100.0000 g\r\n");
  // The unsettling began at 1000 ms for 2 s, so the first stable moment is 3000 ms, well after the
  // command was complete. The first byte follows that moment by one character time.
  EXPECT_NEAR(MsBetween(kT0, lines[0].t), 3000 + 10 / 9.6, 1e-3) << "from the first stable moment";

  // "@" is always taken: it cancels the waiting S and answers like I4.
  b.unsettle(2, AtMs(6000));
  Send(b, "S\r\n", AtMs(6000));
  Send(b, "@\r\n", AtMs(6500));
  lines = LinesOf(Drain(b, AtMs(10000)));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "I4 A \"123456\"\r\n");
  // "@" and CR make up 2 characters and the first reply byte is the third, all timed from 6500 ms.
  // The pending S never answers.
  EXPECT_NEAR(MsBetween(kT0, lines[0].t), 6500 + 3 * 10 / 9.6, 1e-3);
}

TEST(SimMtSics, WaitsForStabilityUntilItsTimeout) {
  struct Case {
    const char* command;
    double unsettle;   // seconds
    double timeout;    // the balance's stability timeout
    double replyAtMs;  // after the command was complete
    const char* reply;
  };
  // With pace off the times are pure waits. A stable reading is sent when the settling ends within
  // the timeout, "I" is sent when the timeout ends first, and a timeout of 0 answers "I" at once.
  // 4 % of 1010 g is 40.4 g, so Z rejects 100 g without waiting.
  const Case cases[] = {
      {"S", 1, 30, 1000, "S S   100.0000 g"},
      {"S", 5, 1, 1000, "S I"},
      {"S", 5, 0, 0, "S I"},
      {"T", 1, 30, 1000, "T S   100.0000 g"},
      {"T", 5, 2, 2000, "T I"},
      {"Z", 1, 30, 0, "Z +"},  // at once: 100 g is beyond 4 % of 1010 g
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.unsettle));
    BalanceSimulator b(Make(kMtSics,
                            [&](SimConfig& s) {
                              s.stableTimeout = c.timeout;
                              s.pace = false;
                            }),
                       kT0);
    b.put(100, kT0);
    b.unsettle(c.unsettle, kT0);
    Send(b, std::string(c.command) + "\r\n", kT0);
    const auto lines = LinesOf(Drain(b, AtMs(10000)));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, std::string(c.reply) + "\r\n");
    EXPECT_NEAR(MsBetween(kT0, lines[0].t), c.replyAtMs, 1e-3);
  }
}

TEST(SimMtSics, SirStreamsAtItsIntervalUntilCancelled) {
  BalanceSimulator b(Make(kMtSics, [](SimConfig& s) { s.intervalMs = 200; }), kT0);
  b.put(50, kT0);
  Send(b, "SIR\r\n", kT0);
  auto lines = LinesOf(Drain(b, AtMs(1990)));
  const double command = 5 * 10 / 9.6;  // S I R CR, then the first character
  ASSERT_EQ(lines.size(), 10u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, "S S    50.0000 g\r\n");
    EXPECT_NEAR(MsBetween(kT0, lines[i].t), command + 200.0 * static_cast<double>(i), kAfterMany);
  }
  // SI overrides the stream: its reply, then nothing.
  Send(b, "SI\r\n", AtMs(1995));
  lines = LinesOf(Drain(b, AtMs(4000)));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NEAR(MsBetween(kT0, lines[0].t), 1995 + 4 * 10 / 9.6, 1e-3);

  // With no interval the lines follow one another at the line's pace.
  BalanceSimulator fast(Make(kMtSics,
                             [](SimConfig& s) {
                               s.intervalMs = 0;
                               s.streaming = true;
                             }),
                        kT0);
  lines = LinesOf(Drain(fast, AtMs(1000)));
  const double lineMs = 18 * 10 / 9.6;  // "S S     0.0000 g" CR LF
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(std::floor(1000 / lineMs)));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, "S S     0.0000 g\r\n");
    EXPECT_NEAR(MsBetween(kT0, lines[i].t), lineMs * static_cast<double>(i) + 10 / 9.6, kAfterMany);
  }
  // "@" ends a stream the balance was left in.
  Send(fast, "@\r\n", AtMs(1000));
  lines = LinesOf(Drain(fast, AtMs(3000)));
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines.back().text, "I4 A \"123456\"\r\n");
  // The line cut at 1000 ms finishes first, which is counted only if its '\n' was still to come,
  // and the I4 answer follows it.
  EXPECT_LE(lines.size(), 2u) << "at most the line in progress before it";
}

TEST(SimSbi, AutoprintPausesOnPrintAndGoesOnAfterATare) {
  BalanceSimulator b(Make(kSbi,
                          [](SimConfig& s) {
                            s.streaming = true;
                            s.lineLength = 22;
                          }),
                     kT0);
  b.put(20, kT0);
  auto lines = LinesOf(Drain(b, AtMs(950)));
  ASSERT_EQ(lines.size(), 10u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, "N     +  20.0000 g  \r\n");
    EXPECT_NEAR(MsBetween(kT0, lines[i].t), 100.0 * static_cast<double>(i) + 11 / 9.6, kAfterMany);
  }
  // ESC P with no line end is enough to toggle the stream.
  Send(b, "\x1bP", AtMs(960));
  EXPECT_TRUE(Drain(b, AtMs(3000)).empty()) << "ESC P stops the stream";
  Send(b, "\x1bP", AtMs(3000));
  lines = LinesOf(Drain(b, AtMs(3250)));
  ASSERT_EQ(lines.size(), 3u) << "and starts it again";
  // ESC P followed by CR LF toggles the stream off again, as the empty drain up to 5000 ms shows.
  Send(b, "\x1bP\r\n", AtMs(3260));
  EXPECT_TRUE(Drain(b, AtMs(5000)).empty());
  Send(b, "\x1bT\r\n", AtMs(5000));
  lines = LinesOf(Drain(b, AtMs(5050)));
  ASSERT_EQ(lines.size(), 1u) << "a tare starts it too";
  // The tare zeroes the shown weight and the stream carries on from there.
  EXPECT_EQ(lines[0].text, "N     +   0.0000 g  \r\n");
}

TEST(SimSbi, PrintWaitsForStabilityWhenSoSet) {
  for (const bool stable : {false, true}) {
    SCOPED_TRACE(stable);
    BalanceSimulator b(Make(kSbi,
                            [&](SimConfig& s) {
                              s.printStable = stable;
                              s.pace = false;
                            }),
                       kT0);
    b.put(1.5, kT0);
    b.unsettle(1, kT0);
    Send(b, "\x1bP\r\n", kT0);
    const auto lines = LinesOf(Drain(b, AtMs(3000)));
    ASSERT_EQ(lines.size(), 1u);
    // While the reading is unsettled its line keeps the same width but has blanks where the unit
    // stands.
    EXPECT_EQ(lines[0].text, stable ? "+   1.5000 g  \r\n" : "+   1.5000    \r\n");
    // With printStable the print waits for the 1 s settling, and without it the print goes out at
    // once, since pace is off.
    EXPECT_NEAR(MsBetween(kT0, lines[0].t), stable ? 1000 : 0, 1e-3);
  }
}

TEST(SimTextLine, SoftwareHandshake) {
  BalanceSimulator b(Make(kSbi,
                          [](SimConfig& s) {
                            s.streaming = true;
                            s.intervalMs = 0;
                            s.xonXoff = true;
                          }),
                     kT0);
  // One character time at 8o1 and 9600 baud, 1.146 ms.
  const double ms = 11 / 9.6;
  b.portOpened(kT0);
  auto sent = Drain(b, AtMs(100));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().b, 0x11) << "XON as the balance comes on";
  // XOFF arrives one character time after it was written: the character
  // then on the wire ends, no other begins until XON.
  Send(b, "\x13", AtMs(100));
  sent = Drain(b, AtMs(1000));
  ASSERT_FALSE(sent.empty());
  // XOFF is written at 100 ms and arrives at 100 + ms. The character on the wire then ends no
  // later than one character after that, about 102.3 ms.
  EXPECT_LE(MsBetween(kT0, sent.back().t), 100 + 2 * ms + 1e-6);
  Send(b, "\x11", AtMs(1000));
  sent = Drain(b, AtMs(1100));
  // In 100 ms about 87 characters fit, so more than 50 shows the flow has resumed.
  ASSERT_GT(sent.size(), 50u);
  // XON arrives at 1000 + ms and the first new character is in one character later.
  EXPECT_NEAR(MsBetween(kT0, sent.front().t), 1000 + 2 * ms, 1e-3);

  // Without the handshake the bytes are characters of a command.
  BalanceSimulator mt(Make(kMtSics, [](SimConfig& s) { s.pace = false; }), kT0);
  Send(mt, "SI\x13\r\n", kT0);
  // With xonXoff off, DC3 is kept as part of the command, and "SI\x13" is answered with ES.
  EXPECT_EQ(TextOf(Drain(mt, AtMs(100))), "ES\r\n");
}

TEST(SimTextLine, SilenceEndsTheLineInProgressThenNothing) {
  BalanceSimulator b(Make(kSbi,
                          [](SimConfig& s) {
                            s.streaming = true;
                            s.intervalMs = 0;
                          }),
                     kT0);
  // A 16-character line at 11 bits takes 16 * 1.146 = 18.33 ms, so 5 ms is partway through the
  // first line.
  Drain(b, AtMs(5));  // part of the first line
  b.silence(1, AtMs(5));
  auto sent = Drain(b, AtMs(1000));
  const double lineMs = 16 * 11 / 9.6;
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().b, '\n');
  // The line in progress ends at its line end no later than 18.33 ms, and then nothing follows.
  EXPECT_LE(MsBetween(kT0, sent.back().t), lineMs + kAfterMany);
  Send(b, "\x1bx1_", AtMs(500));
  sent = Drain(b, AtMs(1100));
  ASSERT_FALSE(sent.empty());
  // The silence runs from 5 ms to 1005 ms, so the first byte after it is in at 1005 + 1.146 ms.
  EXPECT_NEAR(MsBetween(kT0, sent.front().t), 1005 + 11 / 9.6, 1e-3)
      << "lines again after the silence";
  // The bytes sent at 500 ms fell inside the silence, so the first line is the plain reading.
  EXPECT_EQ(LinesOf(sent).front().text, "+   0.0000 g  \r\n") << "what came meanwhile is lost";

  BalanceSimulator mt(Make(kMtSics), kT0);
  mt.silence(1, kT0);
  Send(mt, "I4\r\n", AtMs(10));
  // The I4 at 10 ms came during the silence and is never answered, not even after the silence
  // ends.
  EXPECT_TRUE(Drain(mt, AtMs(2000)).empty());
  Send(mt, "I4\r\n", AtMs(2000));
  EXPECT_EQ(TextOf(Drain(mt, AtMs(3000))), "I4 A \"123456\"\r\n");
}

TEST(SimTextLine, FaultsSpoilTheLayoutOrLoseACharacter) {
  // Spoiled: the spaces are gone, so the fields run together.
  for (const int protocol : {kMtSics, kSbi}) {
    SCOPED_TRACE(protocol);
    BalanceSimulator b(Make(protocol, [](SimConfig& s) { s.corruptRate = 1; }), kT0);
    b.put(7.25, kT0);
    // The 5 commands are 100 ms apart, enough for each reply to finish before the next command.
    for (int i = 0; i < 5; ++i) Send(b, protocol == kMtSics ? "SI\r\n" : "\x1bP", AtMs(100 * i));
    const auto lines = LinesOf(Drain(b, AtMs(1000)));
    ASSERT_EQ(lines.size(), 5u);
    for (const Line& l : lines) {
      // The spoiled lines keep the usual length, 18 for MT-SICS and 16 for SBI, yet hold no space.
      EXPECT_EQ(l.text.size(), protocol == kMtSics ? 18u : 16u) << l.text;
      EXPECT_EQ(l.text.find(' '), std::string::npos) << l.text;
      EXPECT_NE(l.text.find("7.2500"), std::string::npos) << l.text;
    }
    for (const SentRecord& r : b.sent()) EXPECT_EQ(r.kind, SentKind::Corrupted);
  }
  // Dropped: one character less than the line, anywhere in it.
  BalanceSimulator d(Make(kMtSics, [](SimConfig& s) { s.dropRate = 1; }), kT0);
  d.put(7.25, kT0);
  for (int i = 0; i < 20; ++i) Send(d, "SI\r\n", AtMs(100 * i));
  const std::string all = TextOf(Drain(d, AtMs(3000)));
  // Each of the 20 replies is one byte short of its 18 characters.
  EXPECT_EQ(all.size(), 20u * 17u);
  for (const SentRecord& r : d.sent()) EXPECT_EQ(r.kind, SentKind::Dropped);
  // Junk lines in a stream, one for each record of junk, within 7 bits on a
  // 7-bit line and never with a space.
  BalanceSimulator g(Make(kSbi,
                          [](SimConfig& s) {
                            s.streaming = true;
                            s.garbageRate = 0.3;
                            s.framing = Framing{7, 'o', 1};
                            // A fixed seed makes the junk pattern repeat from run to run, so the
                            // counts below are stable.
                            s.seed = 5;
                          }),
                     kT0);
  const auto lines = LinesOf(Drain(g, AtMs(5000)));
  const auto records = g.sent();
  // Each sent record stands for exactly one line, which lets records[i] classify lines[i].
  ASSERT_EQ(lines.size(), records.size());
  int junk = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i].text;
    if (records[i].kind == SentKind::Garbage) {
      ++junk;
      EXPECT_GE(l.size(), 8u);
      EXPECT_LE(l.size(), 42u);
      EXPECT_EQ(l.find(' '), std::string::npos);
      // A junk line still ends in CR LF, as its only CR.
      EXPECT_EQ(l.find('\r'), l.size() - 2);
      for (const char ch : l) EXPECT_EQ(static_cast<unsigned char>(ch) & 0x80, 0);
    } else {
      EXPECT_EQ(l, "+   0.0000 g  \r\n");
    }
  }
  // With garbageRate 0.3, the share of junk is expected to fall between 1/6 and 1/2 of the lines.
  EXPECT_GT(junk, static_cast<int>(lines.size()) / 6);
  EXPECT_LT(junk, static_cast<int>(lines.size()) / 2);
}

// An odd parity bit, worked out here and not by the simulator.
std::uint8_t WithOddParity(char c) {
  // Counts the ones in the low 7 bits and sets bit 7 when that count is even, so the character
  // ends with an odd total. 'S' has four ones, so it goes out with bit 7 set.
  int ones = 0;
  for (int i = 0; i < 7; ++i) ones += (c >> i) & 1;
  return static_cast<std::uint8_t>((c & 0x7F) | (ones % 2 == 0 ? 0x80 : 0));
}

std::string OddParity(const std::string& s) {
  std::string out;
  for (const char c : s) out += static_cast<char>(WithOddParity(c));
  return out;
}

TEST(SimTextLine, AHostAtEightBitsReadsTheParityBitOfA7O1Line) {
  for (const int protocol : {kMtSics, kSbi}) {
    SCOPED_TRACE(protocol);
    const auto make = [&](bool host8) {
      return Make(protocol, [&](SimConfig& s) {
        s.framing = Framing{7, 'o', 1};
        if (host8) s.hostFraming = Framing{8, 'n', 1};
      });
    };
    const std::string command = protocol == kMtSics ? "SI\r\n" : "\x1bP\r\n";
    const std::string reply = protocol == kMtSics ? "S S     0.0000 g\r\n" : "+   0.0000 g  \r\n";
    {
      BalanceSimulator matched(make(false), kT0);
      Send(matched, command, kT0);
      EXPECT_EQ(TextOf(Drain(matched, AtMs(500))), reply) << "a matched reader: 7-bit characters";
    }
    // The host reads 8 data bits, so bit 7 of each byte it exchanges is the line's parity bit.
    BalanceSimulator b(make(true), kT0);
    Send(b, OddParity(command), kT0);
    EXPECT_EQ(TextOf(Drain(b, AtMs(500))), OddParity(reply));
    // Plain 8-bit characters fail the balance's parity check ('S' and ESC
    // have an even number of ones).
    Send(b, command, AtMs(500));
    // After a parity error MT-SICS answers ET, carried with parity like every reply, while SBI
    // gives no answer.
    EXPECT_EQ(TextOf(Drain(b, AtMs(1000))), protocol == kMtSics ? OddParity("ET\r\n") : "");
  }
}

TEST(SimCapacity, ProtocolsOneAndTwoShowOverloadAboveIt) {
  // This config is built by hand instead of with Make, so keepLog keeps its default.
  SimConfig c;
  c.protocol = 2;
  c.noiseSteps = 0;
  c.settleSeconds = 0;
  c.capacity = 200;
  ASSERT_EQ(CheckConfig(c), "");
  BalanceSimulator b(c, kT0);
  b.put(200.001, kT0);
  std::vector<std::uint8_t> out;
  b.transmitUntil(kT0 + Seconds(1), out);
  // 200.001 g is just over the capacity of 200, so the first second of output must hold an
  // OVERLOAD line.
  EXPECT_NE(std::string(out.begin(), out.end()).find("OVERLOAD\r\n"), std::string::npos);
}

TEST(SimTextCommandLine, OptionsOfEachFamily) {
  struct Case {
    std::vector<std::string> args;
    // A fragment that must appear in ParseOptions' message; empty means the options must be
    // accepted.
    const char* error;  // part of the sentence; "" when accepted
  };
  const Case cases[] = {
      {{"--protocol", "mt-sics", "--port", "3"}, ""},
      {{"--protocol", "sbi", "--port", "3", "--framing", "7o1", "--baud", "1200", "--line-length",
        "22", "--mode", "autoprint", "--codes", "words", "--serial", "SN-0042"},
       ""},
      {{"--protocol", "mt-sics", "--port", "3", "--mode", "sir", "--serial", "B20769", "--si-id",
        "SI", "--serial-quotes", "no", "--line-end", "cr", "--unsettled", "busy"},
       ""},
      {{"--protocol", "sbi", "--port", "3", "--framing", "7o1", "--host-framing", "8n1"}, ""},
      {{"--protocol", "sbi", "--port", "3", "--framing", "8o1", "--host-framing", "8n1"},
       "only a host at 8n1"},
      {{"--protocol", "mt-sics", "--port", "3", "--mode", "autoprint"}, "command or sir"},
      {{"--protocol", "sbi", "--port", "3", "--mode", "sir"}, "request or autoprint"},
      {{"--protocol", "mt-sics", "--port", "3", "--line-length", "22"}, "for --protocol sbi"},
      {{"--protocol", "sbi", "--port", "3", "--si-id", "S"}, "for --protocol mt-sics"},
      {{"--protocol", "1", "--port", "3", "--baud", "9600"}, "for --protocol mt-sics or sbi"},
      {{"--protocol", "2", "--port", "3", "--serial", "A12"}, "(digits)"},
      {{"--protocol", "mt-sics", "--port", "3", "--serial", "A 12"}, "without spaces"},
      {{"--protocol", "mt-sics", "--port", "3", "--baud", "9601"}, "baud rate"},
      {{"--protocol", "sbi", "--port", "3", "--framing", "9n1"}, "such as 8n1"},
      {{"--protocol", "sbi", "--port", "3", "--unit", "mg"}, "9 characters"},
      {{"--protocol", "sbi", "--port", "3", "--model", "A MODEL OF 21 LETTERS"}, "20 characters"},
      {{"--protocol", "mt-sics", "--port", "3", "--model", "X \"Y\""}, "quotes"},
      {{"--protocol", "3", "--port", "3"}, "1, 2, mt-sics or sbi"},
  };
  for (const Case& c : cases) {
    SimOptions o;
    const std::string error = ParseOptions(c.args, o);
    if (*c.error == 0) {
      // c.args[1] is the protocol value, which names the case in the failure message.
      EXPECT_EQ(error, "") << c.args[1];
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  SimOptions o;
  // With only protocol and port given, the SBI defaults apply: 8o1, 9600 baud, 16-character lines
  // and a capacity of 1010.
  ASSERT_EQ(ParseOptions({"--protocol", "sbi", "--port", "3"}, o), "");
  EXPECT_EQ(o.config.framing.text(), "8o1");
  EXPECT_EQ(o.config.baud, 9600u);
  EXPECT_EQ(o.config.lineLength, 16);
  EXPECT_EQ(o.config.capacity, 1010);
}

TEST(SimTextCommandLine, OperatorCommandsOfTheTextFamilies) {
  struct Case {
    int protocol;
    const char* line;
    bool ok;
  };
  // lift needs a text family. adjust needs a text family and a number. Error codes differ by
  // family: MT-SICS takes 15 and 15t, while SBI takes 101 and off but not 15t or 1011. unsettle
  // needs an argument and works on protocol 1 too.
  const Case cases[] = {
      {kMtSics, "lift", true},     {kSbi, "lift", true},         {1, "lift", false},
      {kMtSics, "adjust 3", true}, {2, "adjust 3", false},       {kSbi, "adjust x", false},
      {kMtSics, "error 15", true}, {kMtSics, "error 15t", true}, {kSbi, "error 15t", false},
      {kSbi, "error 101", true},   {kSbi, "error 1011", false},  {kSbi, "error off", true},
      {2, "error 15", false},      {1, "unsettle 2", true},      {kSbi, "unsettle", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " " + std::to_string(c.protocol));
    SimConfig config;
    config.protocol = c.protocol;
    ASSERT_EQ(CheckConfig(config), "");
    BalanceSimulator b(config, kT0);
    bool quit = false;
    const std::string answer = RunCommand(c.line, b, nullptr, kT0, quit);
    // Any answer other than exactly "ok" counts as a refusal.
    EXPECT_EQ(answer == "ok", c.ok) << answer;
  }
}

}  // namespace
}  // namespace librato::sim
