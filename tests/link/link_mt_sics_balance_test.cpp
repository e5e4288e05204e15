// The MT-SICS driver against a scripted balance on a fake line in fake
// time: identification, readings and states, one command at a time, time-outs,
// a stream, the flow-control bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/mt_sics/mt_sics_balance.h"
#include "link_text_peers.h"
#include "support/fake_clock.h"
#include "support/fake_serial.h"

namespace librato {
namespace {

using testing::FakeClock;
using testing::FakeLine;
using testing::FakeMtSics;
using Strings = std::vector<std::string>;

struct MtDriver : ::testing::Test {
  FakeClock clock;
  FakeLine line{clock};
  FakeMtSics balance{line, clock};
  MtSicsBalance driver{2, line.factory(), clock, MtSicsFactorySetup()};

  double value = -1;
  UnitText unit{};
  std::uint8_t stable = 9;
  ModelText model{};
  std::int32_t serial = -1;

  void poll() { driver.Poll(value, unit, stable, model, serial); }
  // Polls until a reading completes (at most `n` polls).
  bool reading(int n = 6) {
    for (int i = 0; i < n; ++i) {
      poll();
      if (driver.state == DriverState::ReadingComplete) {
        driver.Resume();
        return true;
      }
    }
    return false;
  }
};

TEST_F(MtDriver, IdentifiesByResetAndBalanceDataThenReadsBySi) {
  balance.queueWeights({"S S      100.00 g"});
  poll();
  EXPECT_EQ(driver.state, DriverState::PortOpen);
  EXPECT_EQ(line.lastLine(), (LineSettings{9600, Parity::None, 8, 1, Handshake::XonXoff}));
  EXPECT_EQ(line.lastPort(), 2);
  poll();
  EXPECT_EQ(driver.state, DriverState::Linked);
  EXPECT_EQ(driver.identity.serial, "B207696838");
  EXPECT_EQ(driver.identity.model, "WXS205SDU WXA-Bridge");
  EXPECT_EQ(driver.identity.capacity, "220.00900 g");
  EXPECT_DOUBLE_EQ(driver.identity.capacityGrams, 220.009);
  ASSERT_TRUE(reading());
  EXPECT_EQ(value, 100.0);
  EXPECT_EQ(stable, 1);
  EXPECT_EQ(driver.decimals, 2);
  EXPECT_STREQ(unit.data(), "g");
  // The seam's model holds 15 characters; the serial has letters: number 0.
  EXPECT_STREQ(model.data(), "WXS205SDU WXA-B");
  EXPECT_EQ(serial, 0);
  EXPECT_EQ(driver.condition, ReadingCondition::None);
  // The next SI goes out as soon as the reply is in (its reply travels
  // while the caller pauses between two polls).
  EXPECT_EQ(balance.commands(), (Strings{"@", "I2", "SI", "SI"}));
  const std::vector<std::uint8_t> written = line.written();
  EXPECT_EQ(std::string(written.begin(), written.end()), "@\r\nI2\r\nSI\r\nSI\r\n");
}

TEST_F(MtDriver, ReadingsAndStatesAsTheBalanceAnswers) {
  struct Step {
    const char* reply;
    ReadingCondition condition;
    double value;  // the latest weighing stands beside a state
    int stable;
    int decimals;
    int code;
  };
  const Step steps[] = {
      {"S S 100.00 g", ReadingCondition::None, 100.00, 1, 2, -1},
      {"S D  99.98 g", ReadingCondition::None, 99.98, 0, 2, -1},
      {"S I", ReadingCondition::Busy, 99.98, 0, 2, -1},
      {"S +", ReadingCondition::Overload, 99.98, 0, 2, -1},
      {"S -", ReadingCondition::Underload, 99.98, 0, 2, -1},
      {"S S Error 15t", ReadingCondition::BalanceError, 99.98, 0, 2, 15},
      {"EL", ReadingCondition::BalanceError, 99.98, 0, 2, -1},
      {"S S 12.5 ct", ReadingCondition::NotGrams, 99.98, 0, 2, -1},
      {"SI S  1.2345 kg", ReadingCondition::None, 1234.5, 1, 1, -1},
      {"S S -0.0012 g", ReadingCondition::None, -0.0012, 1, 4, -1},
  };
  std::vector<std::string> replies;
  for (const Step& s : steps) replies.push_back(s.reply);
  balance.queueWeights(replies);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.reply);
    ASSERT_TRUE(reading());
    EXPECT_EQ(driver.condition, s.condition);
    EXPECT_EQ(driver.conditionCode, s.code);
    EXPECT_DOUBLE_EQ(value, s.value);
    EXPECT_EQ(stable, s.stable);
    EXPECT_EQ(driver.decimals, s.decimals);
  }
}

TEST_F(MtDriver, NeverSendsACommandBeforeTheReplyOrItsTimeOut) {
  // Slow replies (0.9 s), then one that never comes: every next command
  // waits for the reply, or for the full time-out.
  balance.setReplyDelayMs(900);
  balance.queueWeights({"S S 1.000 g", "S S 1.001 g", "", "S S 1.002 g"});
  for (int i = 0; i < 12 && balance.asked().size() < 7; ++i) {
    poll();
    if (driver.state == DriverState::ReadingComplete) driver.Resume();
  }
  const std::vector<testing::Asked> asked = balance.asked();
  ASSERT_GE(asked.size(), 6u);
  EXPECT_EQ(balance.overlapping(), 0);
  // The silent SI (the 5th command) is followed by nothing for 2 s.
  ASSERT_EQ(asked[4].command, "SI");
  EXPECT_GE(ToSeconds(asked[5].at - asked[4].at), MtSicsBalance::kReplyMs / 1000.0);
}

TEST_F(MtDriver, ALostReplyIsRecoveredWithI4NotWithAReset) {
  balance.queueWeights({"S S 1.000 g", "", "S S 1.001 g"});
  ASSERT_TRUE(reading());
  const DateTime before = clock.now();
  poll();  // no reply: the time-out, then synchronise again
  EXPECT_EQ(driver.state, DriverState::PortOpen);
  EXPECT_GE(ToSeconds(clock.now() - before), 2.0);
  EXPECT_LT(ToSeconds(clock.now() - before), 2.5);
  ASSERT_TRUE(reading());
  EXPECT_EQ(value, 1.001);
  // The SI sent after the first reading got no reply; after the time-out,
  // I4 and I2, then SI, and the next SI after its reply.
  EXPECT_EQ(balance.commands(), (Strings{"@", "I2", "SI", "SI", "I4", "I2", "SI", "SI"}));
}

TEST_F(MtDriver, AnEsToTheFirstResetProvesTheFamilyAndItIsAskedAgain) {
  // Another family's probe left bytes in the balance's input.
  balance.answerEs(1);
  poll();
  poll();
  EXPECT_EQ(driver.state, DriverState::Linked);
  EXPECT_EQ(balance.commands(), (Strings{"@", "@", "I2"}));
  EXPECT_EQ(driver.identity.serial, "B207696838");
}

TEST_F(MtDriver, SerialAndTypeAsDifferentBalancesGiveThem) {
  struct Case {
    const char* serialReply;
    const char* dataReply;
    const char* serial;
    std::int32_t number;
    const char* model;
    double capacity;
  };
  const Case cases[] = {
      {"0123456789", "\"XS204 Excellence 220.0090 g\"", "0123456789", 123456789, "XS204 Excellence",
       220.009},
      {"\"1126493049\"", "\"T72XW Standard 50.00 kg\"", "1126493049", 1126493049, "T72XW Standard",
       50000},
  };
  for (const Case& c : cases) {
    FakeClock clk;
    FakeLine l{clk};
    FakeMtSics b{l, clk};
    b.setSerialReply(c.serialReply);
    b.setDataReply(c.dataReply);
    MtSicsBalance d{1, l.factory(), clk, MtSicsFactorySetup()};
    d.Poll(value, unit, stable, model, serial);
    d.Poll(value, unit, stable, model, serial);
    d.Poll(value, unit, stable, model, serial);
    ASSERT_EQ(d.state, DriverState::ReadingComplete) << c.serial;
    EXPECT_EQ(d.identity.serial, c.serial);
    EXPECT_EQ(serial, c.number);
    EXPECT_EQ(d.identity.model, c.model);
    EXPECT_DOUBLE_EQ(d.identity.capacityGrams, c.capacity);
  }
}

TEST_F(MtDriver, AStreamingBalanceIsStoppedForIdentificationAndReadAsItStreams) {
  MtSicsBalance streaming{2, line.factory(), clock, MtSicsFactorySetup(), true};
  balance.setStream({"S D     99.10 g", "S S    100.00 g", "S S    100.00 g"}, 250);
  // A line of the running stream is on its way when "@" goes out.
  line.sendText("S S    100.01 g\r\n", 30);
  streaming.Poll(value, unit, stable, model, serial);
  streaming.Poll(value, unit, stable, model, serial);
  ASSERT_EQ(streaming.state, DriverState::Linked);
  EXPECT_EQ(balance.commands(), (Strings{"@", "I2", "SIR"}));
  std::vector<double> values;
  std::vector<int> stables;
  for (int i = 0; i < 3; ++i) {
    streaming.Poll(value, unit, stable, model, serial);
    ASSERT_EQ(streaming.state, DriverState::ReadingComplete);
    streaming.Resume();
    values.push_back(value);
    stables.push_back(stable);
  }
  EXPECT_EQ(values, (std::vector<double>{99.10, 100.00, 100.00}));
  EXPECT_EQ(stables, (std::vector<int>{0, 1, 1}));
  // Read as it streams: no SI was ever sent.
  EXPECT_EQ(balance.commands(), (Strings{"@", "I2", "SIR"}));
  // The stream ends (switched off): the wait times out, the driver
  // synchronises again.
  streaming.Poll(value, unit, stable, model, serial);
  EXPECT_EQ(streaming.state, DriverState::PortOpen);
}

TEST_F(MtDriver, FlowControlBytesNeverReachAReply) {
  // The fake device passes them on, as a device without a tty would.
  balance.setSerialReply(
      "\"B2076\x13"
      "96838\"");
  balance.queueWeights({"S S  \x11 100.00 g"});
  ASSERT_TRUE(reading());
  EXPECT_EQ(driver.identity.serial, "B207696838");
  EXPECT_EQ(value, 100.0);
}

TEST_F(MtDriver, ALineThatCameWithALineErrorIsNotTaken) {
  balance.queueWeights({"S S 100.00 g", "S S 100.01 g"});
  poll();
  poll();
  ASSERT_EQ(driver.state, DriverState::Linked);
  // A framing error inside the first SI's reply: the line is dropped, no
  // reply is taken for it, the wait times out and the driver synchronises.
  line.markNextByte(line_error::kFraming);
  poll();
  EXPECT_EQ(driver.state, DriverState::PortOpen);
  ASSERT_TRUE(reading());
  EXPECT_EQ(value, 100.01);
}

}  // namespace
}  // namespace librato
