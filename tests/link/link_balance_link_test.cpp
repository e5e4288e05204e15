// The family choice and autodetection in fake time: its first round is
// GetW's alternation of the two original families, byte for byte and
// millisecond for millisecond; then the text families in their order; a
// stream is read, never asked; a known family starts without detection;
// the acquisition loop over it keeps states from the step machine and
// loses the link of a balance switched off.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/acquisition.h"
#include "link/acquisition_loop.h"
#include "link/b_balance/b_balance.h"
#include "link/balance_link.h"
#include "link/get_w.h"
#include "link/mt_sics/mt_sics_balance.h"
#include "link/pt_balance/pt_balance.h"
#include "link/sbi/sbi_balance.h"
#include "link_fake_balance.h"
#include "link_text_peers.h"
#include "support/fake_clock.h"
#include "support/fake_serial.h"

namespace librato {
namespace {

using testing::FakeBBalance;
using testing::FakeClock;
using testing::FakeLine;
using testing::FakeMtSics;
using testing::FakeSbi;

struct Outs {
  double value = -1;
  UnitText unit{};
  std::uint8_t stable = 9;
  ModelText model{};
  std::int32_t serial = -1;
  std::int32_t decimals = -7;
  bool acquire(ReadingSource& s) { return s.Acquire(value, unit, stable, model, serial, decimals); }
};

std::string Written(const FakeLine& line) {
  const std::vector<std::uint8_t> w = line.written();
  return std::string(w.begin(), w.end());
}

std::string Repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

// ------------------------------------------------ the first round

// What a balance on the line does; the returned object keeps it alive.
using Scene = std::function<std::shared_ptr<void>(FakeLine&)>;

struct Round {
  const char* name;
  Scene scene;
  int calls;
};

const Round kRounds[] = {
    {"nothing on the port", [](FakeLine&) { return std::shared_ptr<void>(); }, 4},
    {"a port that cannot open",
     [](FakeLine& l) {
       l.setOpenFails(true);
       return std::shared_ptr<void>();
     },
     4},
    {"a first-family balance",
     [](FakeLine& l) {
       auto b = std::make_shared<FakeBBalance>(l);
       b->queueFrames({testing::WeighFrame(123456, 2, true), testing::WeighFrame(-100, 2, false)});
       return std::shared_ptr<void>(b);
     },
     4},
    {"a second-family balance",
     [](FakeLine& l) {
       l.sendText(Repeat("  12.345g   PT300 10452\r\n", 200));
       return std::shared_ptr<void>();
     },
     6},
    {"second-family lines that all fail their checks",
     [](FakeLine& l) {
       l.sendText("\r\n");
       for (int i = 0; i < 150; ++i) l.sendText("xxxxxxxx\r\n", 400);
       return std::shared_ptr<void>();
     },
     4},
};

TEST(BalanceLinkRound, AutodetectionBeginsAsGetWAloneByteForByte) {
  for (const Round& r : kRounds) {
    SCOPED_TRACE(r.name);
    FakeClock aloneClock, linkClock;
    FakeLine aloneLine{aloneClock}, linkLine{linkClock};
    const auto aloneScene = r.scene(aloneLine);
    const auto linkScene = r.scene(linkLine);
    GetW alone{5, aloneLine.factory(), aloneClock};
    BalanceLink link{5, linkLine.factory(), linkClock, nullptr, LinkChoice{}};
    Outs a, b;
    for (int call = 0; call < r.calls; ++call) {
      SCOPED_TRACE(call);
      const bool gotAlone = a.acquire(alone);
      const bool gotLink = b.acquire(link);
      ASSERT_EQ(gotLink, gotAlone);
      ASSERT_EQ(linkClock.now(), aloneClock.now());
      if (gotAlone) {
        EXPECT_EQ(b.value, a.value);
        EXPECT_EQ(b.stable, a.stable);
        EXPECT_EQ(b.serial, a.serial);
        EXPECT_EQ(b.model, a.model);
        EXPECT_EQ(link.readingProtocol(), alone.readingProtocol());
      }
      EXPECT_EQ(b.decimals, a.decimals);
    }
    EXPECT_EQ(Written(linkLine), Written(aloneLine));
    EXPECT_EQ(linkLine.openAttempts(), aloneLine.openAttempts());
    EXPECT_EQ(linkLine.openedLines(), aloneLine.openedLines());
    EXPECT_EQ(linkLine.closes(), aloneLine.closes());
  }
}

// ------------------------------------------------ then the text families

struct Detect : ::testing::Test {
  FakeClock clock;
  FakeLine line{clock};
  Outs o;
  std::unique_ptr<BalanceLink> link;

  void make(LinkChoice choice = {}) {
    link = std::make_unique<BalanceLink>(3, line.factory(), clock, nullptr, choice);
  }
  // Calls Acquire until a reading comes, at most `calls` times.
  bool until(int calls) {
    for (int i = 0; i < calls; ++i)
      if (o.acquire(*link)) return true;
    return false;
  }
};

TEST_F(Detect, NothingAnswersThenTheTextFamiliesInTheirOrderThenTheRoundAgain) {
  make();
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(o.acquire(*link));  // GetW's round
  const std::size_t before = line.openedLines().size();
  const std::size_t writtenBefore = line.written().size();
  const DateTime start = clock.now();
  EXPECT_FALSE(o.acquire(*link));  // the text families, in one call
  const double took = ToSeconds(clock.now() - start);
  std::vector<LineSettings> opened = line.openedLines();
  opened.erase(opened.begin(), opened.begin() + static_cast<long>(before));
  const LineSettings mt{9600, Parity::None, 8, 1, Handshake::XonXoff};
  const LineSettings sbi8{9600, Parity::Odd, 8, 1, Handshake::None};
  const LineSettings sbi7{9600, Parity::Odd, 7, 1, Handshake::None};
  // Three ears, then the MT-SICS question, then SBI at both widths.
  EXPECT_EQ(opened, (std::vector<LineSettings>{mt, sbi8, sbi7, mt, sbi8, sbi7}));
  const std::vector<std::uint8_t> w = line.written();
  EXPECT_EQ(std::string(w.begin() + static_cast<long>(writtenBefore), w.end()),
            "@\r\n\x1Bx1_\r\n\x1BP\r\n\x1Bx1_\r\n\x1BP\r\n");
  // 3 x 1.5 s of listening, 2 s for "@", 0.5 + 1 + 2 s twice for SBI.
  EXPECT_GT(took, 13.0);
  EXPECT_LT(took, 15.0);
  EXPECT_EQ(link->readingProtocol(), 0);
  // Then GetW's round from its start: the switch, then the first family.
  EXPECT_FALSE(o.acquire(*link));
  EXPECT_NE(dynamic_cast<B_balance*>(link->driver()), nullptr);
  EXPECT_FALSE(o.acquire(*link));
  EXPECT_EQ(line.lastLine().baud, 19200u);
}

TEST_F(Detect, FindsAnMtSicsBalanceAndKeepsIt) {
  FakeMtSics balance{line, clock};
  balance.queueWeights({"S S    100.00 g", "S D    100.01 g"});
  make();
  ASSERT_TRUE(until(5));
  EXPECT_EQ(link->readingProtocol(), 3);
  EXPECT_EQ(o.value, 100.0);
  EXPECT_EQ(o.stable, 1);
  EXPECT_EQ(o.decimals, 2);
  const BalanceIdentity id = link->balanceIdentity();
  EXPECT_EQ(id.family, BalanceFamily::MtSics);
  EXPECT_EQ(id.model, "WXS205SDU WXA-Bridge");
  EXPECT_EQ(id.serial, "B207696838");
  EXPECT_EQ(link->foundFamily(), (FoundFamily{BalanceFamily::MtSics, MtSicsFactorySetup()}));
  // The first family's zero bytes sat in its input: the first "@" got ES.
  const std::vector<std::string> c = balance.commands();
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(c[c.size() - 4].back(), '@');
  // The last SI went out as soon as the reading's reply was in.
  EXPECT_EQ((std::vector<std::string>(c.end() - 4, c.end())),
            (std::vector<std::string>{"@", "I2", "SI", "SI"}));
  // Further readings from the same driver, without detection.
  CBalance* const driver = link->driver();
  const int opens = line.opens();
  ASSERT_TRUE(o.acquire(*link));
  EXPECT_EQ(o.value, 100.01);
  EXPECT_EQ(o.stable, 0);
  EXPECT_EQ(link->driver(), driver);
  EXPECT_EQ(line.opens(), opens);
}

TEST_F(Detect, FindsAnSbiBalanceAtTheOtherWidth) {
  FakeSbi balance{line, clock};
  balance.answerOnlyAt(7);  // an older model: 7-O-1
  balance.queueLines({"+   123.56 g  "});
  make();
  ASSERT_TRUE(until(5));
  EXPECT_EQ(link->readingProtocol(), 4);
  EXPECT_DOUBLE_EQ(o.value, 123.56);
  EXPECT_EQ(link->foundFamily().family, BalanceFamily::Sbi);
  EXPECT_EQ(link->foundFamily().setup.line,
            (LineSettings{9600, Parity::Odd, 7, 1, Handshake::None}));
  EXPECT_EQ(link->balanceIdentity().model, "MSE1203S-100-DR");
}

TEST_F(Detect, AStreamingSbiBalanceIsReadAsItStreamsAndNeverAskedForAReading) {
  FakeSbi balance{line, clock};
  // Autoprint, ten lines a second for a minute.
  for (int i = 0; i < 600; ++i) line.sendText("+   123.56 g  \r\n", 100);
  make();
  // The second family's driver would stay linked to these lines for ever;
  // its window is given up at the first one.
  ASSERT_FALSE(o.acquire(*link));
  ASSERT_FALSE(o.acquire(*link));
  ASSERT_FALSE(o.acquire(*link));
  const DateTime pt = clock.now();
  ASSERT_FALSE(o.acquire(*link));
  EXPECT_LT(ToSeconds(clock.now() - pt), 2.0);
  ASSERT_TRUE(o.acquire(*link));
  EXPECT_EQ(link->readingProtocol(), 4);
  EXPECT_DOUBLE_EQ(o.value, 123.56);
  EXPECT_EQ(link->foundFamily().setup.line, SbiFactorySetup().line);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(o.acquire(*link));
  for (const std::string& c : balance.commands()) EXPECT_NE(c, "P");
}

TEST_F(Detect, ABlankSignSbiLineIsNeverTakenAsASecondFamilyReading) {
  // The second family's decoder reads "    123.56 g  " as 123 g (its value
  // field is the first 8 places). Alone, GetW takes it:
  const std::string stream = Repeat("    123.56 g  \r\n", 600);
  {
    FakeClock c;
    FakeLine l{c};
    for (std::size_t i = 0; i < stream.size(); i += 16) l.sendText(stream.substr(i, 16), 100);
    GetW alone{3, l.factory(), c};
    Outs a;
    bool got = false;
    for (int i = 0; i < 6 && !got; ++i) got = a.acquire(alone);
    ASSERT_TRUE(got);
    EXPECT_EQ(alone.readingProtocol(), 2);
    EXPECT_EQ(a.value, 123.0);
  }
  // Autodetection vetoes it and finds the SBI balance with the right value.
  for (std::size_t i = 0; i < stream.size(); i += 16) line.sendText(stream.substr(i, 16), 100);
  make();
  ASSERT_TRUE(until(6));
  EXPECT_EQ(link->readingProtocol(), 4);
  EXPECT_DOUBLE_EQ(o.value, 123.56);
}

TEST_F(Detect, AnMtSicsBalanceLeftStreamingIsFoundByListening) {
  FakeMtSics balance{line, clock};
  balance.setStream(std::vector<std::string>(100, "S S    200.00 g"), 250);
  // Left in SIR by an earlier program: three seconds of stream on the line.
  for (int i = 0; i < 30; ++i) line.sendText("S S    200.00 g\r\n", 100);
  make();
  ASSERT_TRUE(until(6));
  EXPECT_EQ(link->readingProtocol(), 3);
  EXPECT_EQ(o.value, 200.0);
  auto* mt = dynamic_cast<MtSicsBalance*>(link->driver());
  ASSERT_NE(mt, nullptr);
  EXPECT_TRUE(mt->streaming());
  const std::vector<std::string> c = balance.commands();
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ(c.back(), "SIR");
  for (const std::string& x : c) EXPECT_NE(x, "SI");
}

TEST_F(Detect, AKnownFamilyStartsWithItsDriverAlone) {
  FakeMtSics balance{line, clock};
  LinkChoice choice;
  choice.family = BalanceFamily::MtSics;
  make(choice);
  EXPECT_FALSE(o.acquire(*link));  // makes the driver, opens nothing
  EXPECT_EQ(line.opens(), 0);
  ASSERT_TRUE(o.acquire(*link));
  EXPECT_EQ(Written(line), "@\r\nI2\r\nSI\r\nSI\r\n");  // the next SI at once
  EXPECT_EQ(link->readingProtocol(), 3);

  // A known SBI balance at a set-up the laboratory entered.
  FakeClock c2;
  FakeLine l2{c2};
  FakeSbi sbi{l2, c2};
  LinkChoice s;
  s.family = BalanceFamily::Sbi;
  s.sbi = *SetupOfText("1200 7O1 rts-cts bare");
  BalanceLink known{3, l2.factory(), c2, nullptr, s};
  Outs o2;
  EXPECT_FALSE(o2.acquire(known));
  ASSERT_TRUE(o2.acquire(known));
  EXPECT_EQ(l2.openedLines(),
            (std::vector<LineSettings>{{1200, Parity::Odd, 7, 1, Handshake::RtsCts}}));
  EXPECT_EQ(Written(l2), "\x1Bx1_\x1Bx2_\x1BP\x1BP\x1BP");  // the next ESC P at once
}

TEST_F(Detect, AKnownFamilyThatStopsAnsweringIsTriedAgainAlone) {
  FakeMtSics balance{line, clock};
  LinkChoice choice;
  choice.family = BalanceFamily::MtSics;
  make(choice);
  ASSERT_TRUE(until(2));
  balance.setSilent(true);
  // The reply to the SI already out was on the line before it fell silent.
  EXPECT_TRUE(o.acquire(*link));
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(o.acquire(*link));
  for (const LineSettings& l : line.openedLines()) EXPECT_EQ(l, MtSicsFactorySetup().line);
  EXPECT_NE(dynamic_cast<MtSicsBalance*>(link->driver()), nullptr);
  balance.setSilent(false);
  EXPECT_TRUE(until(3));
}

TEST(IsTextFamilyLine, WhatTheSecondFamilysDriverMustLetGo) {
  EXPECT_TRUE(IsTextFamilyLine("S S    100.00 g\r\n"));
  EXPECT_TRUE(IsTextFamilyLine("S I\r\nS S 1.00 g\r\n"));  // two short lines in one
  EXPECT_TRUE(IsTextFamilyLine("+   123.56 g  \r\n"));
  EXPECT_TRUE(IsTextFamilyLine("N     +   0.1234 g  \r\n"));
  EXPECT_TRUE(IsTextFamilyLine("    123.56 g  \r\n"));
  // The second family's own lines, good or bad, are not.
  EXPECT_FALSE(IsTextFamilyLine("  12.345g   PT300 10452\r\n"));
  EXPECT_FALSE(IsTextFamilyLine(" 123.456g   PT300 10452\r\n"));
  EXPECT_FALSE(IsTextFamilyLine("  12.345    PT300 10452\r\n"));
  EXPECT_FALSE(IsTextFamilyLine("xxxxxxxx\r\n"));
  EXPECT_FALSE(IsTextFamilyLine(""));
}

// ------------------------------------------------ through the acquisition loop

struct Loop : ::testing::Test {
  FakeClock clock;
  FakeLine line{clock};
  FakeMtSics balance{line, clock};
  AcquisitionShared shared;
  std::unique_ptr<AcquisitionLoop> loop;

  void start() {
    LinkChoice choice;
    choice.family = BalanceFamily::MtSics;
    shared.stepsDone = 0;
    loop = std::make_unique<AcquisitionLoop>(
        shared, AcquisitionConfig{3, 3},
        std::make_unique<BalanceLink>(3, line.factory(), clock, &shared.stopRequested, choice),
        clock);
  }
  void request() {
    std::lock_guard lock(shared.SnapshotLock);
    shared.readingRequested = true;
  }
  // Passes for `seconds` of fake time.
  void run(double seconds) {
    const DateTime end = clock.now() + Seconds(seconds);
    while (clock.now() < end && loop->runPass()) {
    }
  }
};

TEST_F(Loop, StatesAreShownNeverHandedOverAndNoLostLink) {
  balance.queueWeights({"S S 50.000 g", "S +"});
  start();
  request();
  run(60);
  EXPECT_FALSE(shared.readingReady);
  EXPECT_FALSE(shared.linkLost);
  EXPECT_EQ(shared.liveCondition.load(), static_cast<std::uint8_t>(ReadingCondition::Overload));
  EXPECT_EQ(shared.liveIsStable.load(), 0);
  EXPECT_EQ(shared.liveValue.load(), 50.0);  // the latest weighing stays
  // The balance recovers: a stable weighing is handed over after the
  // read-out time, and the state is gone from the live part.
  balance.queueWeights({"S S 50.001 g"});
  run(5);
  EXPECT_TRUE(shared.readingReady);
  EXPECT_EQ(shared.liveCondition.load(), 0);
  std::lock_guard lock(shared.SnapshotLock);
  EXPECT_EQ(shared.accepted.acceptedValue, 50.001);
  EXPECT_EQ(shared.accepted.balanceProtocol, 3);
  EXPECT_EQ(shared.accepted.balanceIdentity.serial, "B207696838");
  EXPECT_EQ(shared.accepted.balanceCapacity, 220);
  EXPECT_EQ(shared.accepted.balanceFound.family, BalanceFamily::MtSics);
}

TEST_F(Loop, ABusyBalanceIsNotStableNotALostLink) {
  balance.queueWeights({"S S 50.000 g", "S I"});
  start();
  request();
  run(90);
  EXPECT_FALSE(shared.readingReady);
  EXPECT_FALSE(shared.linkLost);
  EXPECT_EQ(shared.liveIsStable.load(), 0);
  EXPECT_EQ(shared.liveCondition.load(), static_cast<std::uint8_t>(ReadingCondition::Busy));
}

TEST_F(Loop, ABalanceSwitchedOffMidRunIsALostLink) {
  balance.queueWeights({"S S 50.000 g"});
  start();
  request();
  run(5);
  ASSERT_TRUE(shared.readingReady);
  balance.setSilent(true);
  const DateTime off = clock.now();
  while (!shared.linkLost && loop->runPass()) {
  }
  EXPECT_TRUE(shared.linkLost);
  const double after = ToSeconds(clock.now() - off);
  EXPECT_GT(after, 35.0);
  EXPECT_LT(after, 50.0);
}

}  // namespace
}  // namespace librato
