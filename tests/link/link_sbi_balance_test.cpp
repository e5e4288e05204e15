// The SBI driver against a scripted balance on a fake line in fake time:
// commands with and without CR LF, identity replies or silence, 16- and
// 22-character lines, states, autoprint.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/sbi/sbi_balance.h"
#include "link_text_peers.h"
#include "support/fake_clock.h"
#include "support/fake_serial.h"

namespace librato {
namespace {

using testing::FakeClock;
using testing::FakeLine;
using testing::FakeSbi;
using Strings = std::vector<std::string>;

struct Outs {
  double value = -1;
  UnitText unit{};
  std::uint8_t stable = 9;
  ModelText model{};
  std::int32_t serial = -1;
};

// Polls until a reading completes (at most `n` polls).
bool Reading(CBalance& d, Outs& o, int n = 6) {
  for (int i = 0; i < n; ++i) {
    d.Poll(o.value, o.unit, o.stable, o.model, o.serial);
    if (d.state == DriverState::ReadingComplete) {
      d.Resume();
      return true;
    }
  }
  return false;
}

std::string Written(const FakeLine& line) {
  const std::vector<std::uint8_t> w = line.written();
  return std::string(w.begin(), w.end());
}

TEST(SbiDriver, AsksModelSerialAndReadingWithOrWithoutCrLf) {
  for (const bool crlf : {true, false}) {
    SCOPED_TRACE(crlf ? "with CR LF" : "bare");
    FakeClock clock;
    FakeLine line{clock};
    FakeSbi balance{line, clock};
    balance.queueLines({"N     +   0.1234 g  "});
    FamilySetup setup = SbiFactorySetup();
    setup.commandCrLf = crlf;
    SbiBalance driver{4, line.factory(), clock, setup};
    Outs o;
    ASSERT_TRUE(Reading(driver, o));
    EXPECT_EQ(line.lastLine(), (LineSettings{9600, Parity::Odd, 8, 1, Handshake::None}));
    EXPECT_EQ(driver.identity.model, "MSE1203S-100-DR");
    EXPECT_EQ(driver.identity.serial, "0031801165");
    EXPECT_EQ(o.serial, 31801165);
    EXPECT_STREQ(o.model.data(), "MSE1203S-100-DR");
    EXPECT_DOUBLE_EQ(o.value, 0.1234);
    EXPECT_EQ(o.stable, 1);
    EXPECT_EQ(driver.decimals, 4);
    EXPECT_FALSE(driver.streaming());
    // Identification: x1_, x2_ and one ESC P that proves the family; then
    // the reading's ESC P, and the next one as soon as its line is in.
    const std::string end = crlf ? "\r\n" : "";
    EXPECT_EQ(Written(line),
              "\x1Bx1_" + end + "\x1Bx2_" + end + "\x1BP" + end + "\x1BP" + end + "\x1BP" + end);
  }
}

TEST(SbiDriver, ABalanceThatKnowsNoIdentityCommandsIsReadAllTheSame) {
  FakeClock clock;
  FakeLine line{clock};
  FakeSbi balance{line, clock};
  balance.setModel("");  // silent to x1_ (and so never asked x2_)
  balance.queueLines({"+   123.56 g  "});
  SbiBalance driver{1, line.factory(), clock, SbiFactorySetup()};
  Outs o;
  ASSERT_TRUE(Reading(driver, o));
  EXPECT_EQ(driver.identity.model, "");
  EXPECT_EQ(driver.identity.serial, "");
  EXPECT_EQ(o.serial, 0);
  EXPECT_DOUBLE_EQ(o.value, 123.56);
  EXPECT_EQ(balance.commands(), (Strings{"x1_", "P", "P", "P"}));
}

TEST(SbiDriver, LinesAndStatesAsTheBalancePrintsThem) {
  struct Step {
    const char* line;
    ReadingCondition condition;
    double value;  // the latest weighing stands beside a state
    int stable;
    int decimals;
    int code;
  };
  const Step steps[] = {
      {"+   123.56 g  ", ReadingCondition::None, 123.56, 1, 2, -1},
      {"+   123.57    ", ReadingCondition::None, 123.57, 0, 2, -1},
      {"+        H    ", ReadingCondition::Overload, 123.57, 0, 2, -1},
      {"-        L    ", ReadingCondition::Underload, 123.57, 0, 2, -1},
      {"  Err 54      ", ReadingCondition::BalanceError, 123.57, 0, 2, 54},
      {"         C    ", ReadingCondition::Adjusting, 123.57, 0, 2, -1},
      {"Stat     Cal.Int.", ReadingCondition::Adjusting, 123.57, 0, 2, -1},
      {"Stat     ERR 101    ", ReadingCondition::BalanceError, 123.57, 0, 2, 101},
      {"N     -   1.2345 kg ", ReadingCondition::None, -1234.5, 1, 1, -1},
      // Unstable, no unit: still in kilograms, as the line before.
      {"N     -   1.2346    ", ReadingCondition::None, -1234.6, 0, 1, -1},
      {"+    12.50 ct ", ReadingCondition::NotGrams, -1234.6, 0, 1, -1},
      {"    1255 g    ", ReadingCondition::None, 1255, 1, 0, -1},
  };
  FakeClock clock;
  FakeLine line{clock};
  FakeSbi balance{line, clock};
  std::vector<std::string> lines = {"+     0.00 g  "};  // the identification's ESC P
  for (const Step& s : steps) lines.push_back(s.line);
  balance.queueLines(lines);
  SbiBalance driver{1, line.factory(), clock, SbiFactorySetup()};
  Outs o;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    ASSERT_TRUE(Reading(driver, o));
    EXPECT_EQ(driver.condition, s.condition);
    EXPECT_EQ(driver.conditionCode, s.code);
    EXPECT_DOUBLE_EQ(o.value, s.value);
    EXPECT_EQ(o.stable, s.stable);
    EXPECT_EQ(driver.decimals, s.decimals);
  }
}

TEST(SbiDriver, AutoprintIsReadAsItStreamsWithIdentityRepliesInBetween) {
  FakeClock clock;
  FakeLine line{clock};
  FakeSbi balance{line, clock};
  // sartoriuslib's bench note: identity replies come between stream lines.
  balance.setAutoprintLine("N     -    0.013    ");
  line.sendText("N     +    0.026    \r\n", 100);
  line.sendText("N     -    0.013    \r\n", 100);
  SbiBalance driver{1, line.factory(), clock, SbiFactorySetup()};
  Outs o;
  driver.Poll(o.value, o.unit, o.stable, o.model, o.serial);
  driver.Poll(o.value, o.unit, o.stable, o.model, o.serial);
  ASSERT_EQ(driver.state, DriverState::Linked);
  for (int i = 0; i < 4; ++i) line.sendText("N     +    0.026    \r\n", 100);
  std::vector<double> values;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(Reading(driver, o)) << i;
    values.push_back(o.value);
  }
  EXPECT_TRUE(driver.streaming());
  EXPECT_EQ(driver.identity.model, "MSE1203S-100-DR");
  EXPECT_EQ(driver.identity.serial, "0031801165");
  // ESC P would pause the stream on some models: never sent.
  EXPECT_EQ(balance.commands(), (Strings{"x1_", "x2_"}));
  EXPECT_EQ(values, (std::vector<double>{0.026, 0.026, 0.026, 0.026}));
}

TEST(SbiDriver, NoReplyToEscPIsALostLink) {
  FakeClock clock;
  FakeLine line{clock};
  FakeSbi balance{line, clock};
  balance.queueLines({"+     1.00 g  ", "+     1.00 g  ", ""});
  SbiBalance driver{1, line.factory(), clock, SbiFactorySetup()};
  Outs o;
  ASSERT_TRUE(Reading(driver, o));
  const DateTime before = clock.now();
  driver.Poll(o.value, o.unit, o.stable, o.model, o.serial);
  EXPECT_EQ(driver.state, DriverState::PortOpen);
  EXPECT_GE(ToSeconds(clock.now() - before), SbiBalance::kReadingMs / 1000.0);
  EXPECT_LT(ToSeconds(clock.now() - before), SbiBalance::kReadingMs / 1000.0 + 0.5);
}

}  // namespace
}  // namespace librato
