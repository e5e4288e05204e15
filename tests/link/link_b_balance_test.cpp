// First protocol: frame decoding on byte arrays, and the driver over a fake
// line that answers byte by byte.

#include <gtest/gtest.h>

#include <cstring>

#include "link/b_balance/b_balance.h"
#include "link_fake_balance.h"
#include "support/fake_clock.h"
#include "support/fake_serial.h"

namespace librato {
namespace {

using b_protocol::DecodeIdentity;
using b_protocol::DecodeWeighing;
using b_protocol::ModelName;
using b_protocol::UnitName;
using testing::FakeBBalance;
using testing::FakeClock;
using testing::FakeLine;
using testing::Frame8;

// Two complete weighing replies reused below. The first decoding test shows the first decodes to a
// stable 12.3456 and the second to an unstable -0.01, both with unit index 0.
const Frame8 kStable12_3456 = {0xE2, 0x40, 0x5B, 0x82, 0x01, 0xE2, 0x40, 0x00};
const Frame8 kUnstableMinus0_01 = {0xFF, 0x9C, 0x64, 0x02, 0xFF, 0xFF, 0x9C, 0x00};

// Expected decode of one reply. unit is the index that UnitName turns into text.
struct WeighCase {
  Frame8 reply;
  double value;
  int decimals;
  bool stable;
  int unit;
};

// The WeighFrame cases show how the second argument scales the raw count. With 6 the count stays
// as it is with 0 decimals, with 0 it gets 6 decimals (8388607 becomes 8.388607), and with 7 it is
// multiplied by ten with decimals -1 (12 becomes 120).
TEST(BFrames, DecodesWeighingReplies) {
  const WeighCase cases[] = {
      {kStable12_3456, 12.3456, 4, true, 0},
      {kUnstableMinus0_01, -0.01, 4, false, 0},
      {testing::WeighFrame(-8388608, 6, true, 5), -8388608, 0, true, 5},
      {testing::WeighFrame(8388607, 0, false, 7), 8.388607, 6, false, 7},
      {testing::WeighFrame(12, 7, true, 1), 120, -1, true, 1},
  };
  for (const WeighCase& c : cases) {
    b_protocol::Weighing w;
    // ASSERT stops the loop at a rejected frame, so the field checks never read an undecoded
    // Weighing.
    ASSERT_EQ(DecodeWeighing(c.reply, w), FrameStatus::FrameOk);
    // Exact double equality: the decoder must produce the same double as the literal, such as
    // 12.3456.
    EXPECT_EQ(w.value, c.value);
    EXPECT_EQ(w.decimals, c.decimals);
    EXPECT_EQ(w.stable, c.stable);
    EXPECT_EQ(w.unitIndex, c.unit);
  }
}

// Changing any one of bytes 0 to 6 must make the frame FrameBad, and the output must stay as it
// was.
TEST(BFrames, EverySingleChangedCheckedByteIsBad) {
  for (const Frame8& good : {kStable12_3456, kUnstableMinus0_01}) {
    for (int i = 0; i < 7; ++i) {
      for (int delta : {1, 0x80, 0xFF}) {
        Frame8 bad = good;
        // The cast wraps modulo 256, so adding 0xFF takes one from the byte, and every delta
        // really changes it.
        bad[i] = static_cast<std::uint8_t>(bad[i] + delta);
        b_protocol::Weighing w;
        // A sentinel value, so the test can see whether a rejected frame wrote into w.
        w.value = 7;
        EXPECT_EQ(DecodeWeighing(bad, w), FrameStatus::FrameBad) << "byte " << i;
        EXPECT_EQ(w.value, 7);
      }
    }
    // r7 is outside every sum.
    Frame8 other = good;
    // Changing byte 7 leaves weighing frames valid. The identity test below shows identity frames
    // do check that byte.
    other[7] ^= 0x5A;
    b_protocol::Weighing w;
    EXPECT_EQ(DecodeWeighing(other, w), FrameStatus::FrameOk);
  }
}

TEST(BFrames, DecodesIdentity) {
  b_protocol::Identity id;
  ASSERT_TRUE(DecodeIdentity(Frame8{0xE2, 0x40, 0xB8, 0x25, 0x01, 0xE2, 0x40, 0x01}, id));
  EXPECT_EQ(id.modelCode, 0x25);
  EXPECT_EQ(id.serial, 123456);
  EXPECT_EQ(id.decimals, 4);
  EXPECT_EQ(ModelName(id.modelCode), "QZ7334");

  struct {
    int code;
    int decimals;
  } const presets[] = {{4, 3}, {5, 3}, {12, 3}, {13, 3}, {0x24, 4}, {0, 4}, {0xFF, 4}};
  for (const auto& p : presets) {
    ASSERT_TRUE(DecodeIdentity(testing::IdentFrame(p.code, 0xFFFFFF), id));
    EXPECT_EQ(id.decimals, p.decimals) << p.code;
    EXPECT_EQ(id.serial, 0xFFFFFF);
  }

  // Zeroing the last byte is enough to reject an identity frame, unlike a weighing frame.
  Frame8 noTail = testing::IdentFrame(0x25, 1);
  noTail[7] = 0;
  EXPECT_FALSE(DecodeIdentity(noTail, id));
  Frame8 badSum = testing::IdentFrame(0x25, 1);
  // One flipped bit in byte 5 fails the checksum.
  badSum[5] ^= 1;
  EXPECT_FALSE(DecodeIdentity(badSum, id));
}

TEST(BFrames, ModelAndUnitNames) {
  const struct {
    int code;
    const char* name;
  } models[] = {
      {0x20, "QZ71"},     {0x27, "QZ74426"},     {0xFF, "QZ74426"},
      {0x00, "LWQ7-01"},  {0x95, "LWR150M-1A"},  {0x0C, "LWV65-1C"},
      {0x03, "LWT35-01"}, {0x9F, "LWX250M-1AC"}, {0x46, "LWU55-1"},
  };
  // Code 0xFF gives the same name as 0x27.
  for (const auto& m : models) EXPECT_EQ(ModelName(m.code), m.name) << m.code;

  // Indexes 0 to 7 name units. Index 8 and anything out of range, such as 9 or -1, give "|".
  const char* units[] = {"g", "ct", "%", "pcs", "mg", "kg", "oz", "ozt", "|"};
  for (int i = 0; i <= 8; ++i) EXPECT_STREQ(UnitName(i), units[i]);
  EXPECT_STREQ(UnitName(9), "|");
  EXPECT_STREQ(UnitName(-1), "|");
}

// The driver over a fake line.
struct BDriver : ::testing::Test {
  // Members are built in declaration order, so each fake exists before the one that takes it by
  // reference.
  FakeClock clock;
  FakeLine line{clock};
  FakeBBalance balance{line};
  // The driver uses port 3, which the first test checks through lastPort.
  B_balance driver{3, line.factory(), clock};

  // Sentinel values, so a test can tell which outputs Poll actually wrote.
  double value = -1;
  UnitText unit{};
  std::uint8_t stable = 9;
  ModelText model{};
  std::int32_t serial = -1;

  void poll() { driver.Poll(value, unit, stable, model, serial); }
  void pollToLinked() {
    // At most three polls are needed: one opens the port, and the next synchronises and
    // identifies.
    for (int i = 0; i < 3 && driver.state != DriverState::Linked; ++i) poll();
    ASSERT_EQ(driver.state, DriverState::Linked);
  }
};

// The first poll only opens the port at 19200 baud with no parity, and leaves modelCode at -1. The
// second reaches Linked with the identity. The third yields a reading and then holds
// ReadingComplete until Resume.
TEST_F(BDriver, ConnectsSynchronisesIdentifiesAndReads) {
  balance.queueFrames({kStable12_3456, kUnstableMinus0_01});
  poll();
  EXPECT_EQ(driver.state, DriverState::PortOpen);
  EXPECT_EQ(line.lastPort(), 3);
  EXPECT_EQ(line.lastLine().baud, 19200u);
  EXPECT_EQ(line.lastLine().parity, Parity::None);
  EXPECT_EQ(driver.modelCode, -1);
  poll();
  ASSERT_EQ(driver.state, DriverState::Linked);
  EXPECT_EQ(driver.modelCode, 0x25);
  EXPECT_EQ(driver.serialNumber, 123456);
  EXPECT_EQ(driver.decimals, 4);

  poll();
  ASSERT_EQ(driver.state, DriverState::ReadingComplete);
  EXPECT_EQ(value, 12.3456);
  EXPECT_STREQ(unit.data(), "g");
  EXPECT_EQ(stable, 1);
  EXPECT_STREQ(model.data(), "QZ7334");
  EXPECT_EQ(serial, 123456);
  // Waiting for Resume: another poll does nothing.
  const auto written = line.written().size();
  // While the driver waits for Resume, nothing more is written to the line.
  poll();
  EXPECT_EQ(line.written().size(), written);
  // After Resume, the next poll reads the second queued frame.
  driver.Resume();
  poll();
  ASSERT_EQ(driver.state, DriverState::ReadingComplete);
  EXPECT_EQ(value, -0.01);
  EXPECT_EQ(stable, 0);
}

// For each of the 8 reply bytes in turn, that byte alone is delayed 900 ms. This is under the read
// timeout of about 1 s that the silent-line test measures, so every frame must still decode.
TEST_F(BDriver, RepliesDelayedWithinTheTimeoutAtEveryByteStillDecode) {
  for (int split = 0; split < 8; ++split) {
    // Fresh clock, line and balance for each split, so no earlier split's queue or time carries
    // over.
    FakeClock c;
    FakeLine l{c};
    FakeBBalance b{l};
    b.queueFrames({kStable12_3456});
    b.setWeighDelay([split](int i) { return i == split ? 900.0 : 0.0; });
    B_balance d{1, l.factory(), c};
    for (int i = 0; i < 3; ++i) d.Poll(value, unit, stable, model, serial);
    ASSERT_EQ(d.state, DriverState::ReadingComplete) << split;
    EXPECT_EQ(value, 12.3456);
  }
}

TEST_F(BDriver, BadFrameIsTheInvalidFrameReading) {
  Frame8 bad = kUnstableMinus0_01;
  // Byte 4 is among the checked bytes, so this frame fails decoding.
  bad[4] ^= 0x10;
  balance.queueFrames({bad});
  pollToLinked();
  poll();
  // A bad frame does not drop the link. It is reported as a reading of 0 with unit "|" and stable
  // 1, while the model stays.
  ASSERT_EQ(driver.state, DriverState::ReadingComplete);
  EXPECT_EQ(value, 0.0);
  EXPECT_STREQ(unit.data(), "|");
  EXPECT_EQ(stable, 1);
  EXPECT_STREQ(model.data(), "QZ7334");
}

TEST_F(BDriver, LostReplyByteResynchronises) {
  balance.queueFrames({kStable12_3456});
  pollToLinked();
  EXPECT_EQ(balance.syncs(), 1);
  // Losing a reply byte costs one read timeout. The driver falls back to PortOpen, not
  // Disconnected, so the next poll synchronises again (syncs becomes 2) and the one after reads.
  balance.dropNextWeighAfter(3);
  const DateTime before = clock.now();
  poll();
  EXPECT_EQ(driver.state, DriverState::PortOpen);
  EXPECT_GE(ToSeconds(clock.now() - before), 1.0);  // one read timed out
  poll();
  EXPECT_EQ(driver.state, DriverState::Linked);
  EXPECT_EQ(balance.syncs(), 2);
  poll();
  EXPECT_EQ(driver.state, DriverState::ReadingComplete);
  EXPECT_EQ(value, 12.3456);
}

TEST_F(BDriver, LineErrorOnAWeighingByteLosesTheFrame) {
  balance.queueFrames({kStable12_3456});
  pollToLinked();
  // An overrun on a reply byte ends up like a lost byte: back to PortOpen.
  line.markNextByte(line_error::kOverrun);
  poll();
  EXPECT_EQ(driver.state, DriverState::PortOpen);
}

// A failed open leaves the driver Disconnected, and the next poll tries to open again.
TEST_F(BDriver, PortThatDoesNotOpenStaysDisconnected) {
  line.setOpenFails(true);
  poll();
  EXPECT_EQ(driver.state, DriverState::Disconnected);
  line.setOpenFails(false);
  poll();
  EXPECT_EQ(driver.state, DriverState::PortOpen);
}

TEST_F(BDriver, SilentLineFailsSynchronisationAfterOneTimeout) {
  balance.setSilent(true);
  poll();
  const DateTime before = clock.now();
  // The first poll opened the port. This one fails synchronisation after a single timeout of 1.0
  // to 1.1 s.
  poll();
  EXPECT_EQ(driver.state, DriverState::PortOpen);
  const double took = ToSeconds(clock.now() - before);
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 1.1);
}

// Synchronisation against scripted replies to the zero bytes.
struct SyncCase {
  std::vector<std::uint8_t> zeroReplies;  // replies to the 0x00 requests, in order
  // Reply to the 0x01 byte sent after the zeros. Only 0x02 lets Synchronize succeed in these
  // cases.
  std::uint8_t finalReply;
  bool ok;
  int exchanges;  // bytes written in all
};

// Worked counts. "late" resets the run at 0x05 after two zeros, so 18 zeros plus the 0x01 make 19
// writes. "fifteen" needs 15 plus 1, which is 16. With a non-zero every tenth reply, the run never
// reaches 15, and the driver stops after 40 zeros without sending 0x01.
TEST(BSynchronize, CountsFifteenZerosInARow) {
  std::vector<std::uint8_t> nonzeroEveryTenth;
  for (int i = 0; i < 40; ++i) nonzeroEveryTenth.push_back(i % 10 == 9 ? 0x07 : 0x00);
  std::vector<std::uint8_t> late = {0x00, 0x00, 0x05};
  late.insert(late.end(), 15, 0x00);
  std::vector<std::uint8_t> fifteen(15, 0x00);
  const SyncCase cases[] = {
      {late, 0x02, true, 19},
      {fifteen, 0x02, true, 16},
      {fifteen, 0x03, false, 16},
      {nonzeroEveryTenth, 0x02, false, 40},
  };
  for (const SyncCase& c : cases) {
    FakeClock clock;
    FakeLine line{clock};
    std::size_t next = 0;
    // Each 0x00 gets the next scripted reply, or silence once the script runs out. Each 0x01 gets
    // finalReply.
    line.setWriteHandler([&](FakeLine& l, std::uint8_t b) {
      if (b == 0x00 && next < c.zeroReplies.size()) l.send({c.zeroReplies[next++]});
      if (b == 0x01) l.send({c.finalReply});
    });
    B_balance driver{1, line.factory(), clock};
    // Connect and Synchronize are called directly, without Poll's state machine.
    ASSERT_TRUE(driver.Connect(1, 19200, Parity::None));
    EXPECT_EQ(driver.Synchronize(), c.ok);
    EXPECT_EQ(static_cast<int>(line.written().size()), c.exchanges);
  }
}

TEST(BIdentify, RetriesAndGivesUpAfterTwentyAttempts) {
  // A balance that never passes the first check: 20 attempts, 100 ms each.
  FakeClock clock;
  FakeLine line{clock};
  // Every byte is answered 0x11, so each attempt fails its first check. 20 attempts of 16 bytes
  // make 320 writes, and at least 2 s pass.
  line.setWriteHandler([](FakeLine& l, std::uint8_t) { l.send({0x11}); });
  B_balance driver{1, line.factory(), clock};
  ASSERT_TRUE(driver.Connect(1, 19200, Parity::None));
  const DateTime before = clock.now();
  EXPECT_FALSE(driver.Identify());
  EXPECT_EQ(line.written().size(), 20u * 16u);
  EXPECT_GE(ToSeconds(clock.now() - before), 2.0);
  EXPECT_EQ(driver.modelCode, -1);
}

TEST(BIdentify, MissingReplyInTheFinalExchangesEndsAtOnce) {
  // The first exchange passes its check; then the balance answers the
  // acknowledgement (8 bytes) and the identification request (8 bytes) up
  // to one byte and falls silent. Identify fails at that byte: one read
  // timeout, no further bytes written, no further attempt.
  const struct {
    int exchange;  // 4 the acknowledgement, 5 the identification request
    int missing;   // first reply byte that does not arrive
  } cases[] = {{4, 0}, {4, 3}, {4, 7}, {5, 0}, {5, 5}, {5, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "step " << c.exchange << ", byte " << c.missing);
    FakeClock clock;
    FakeLine line{clock};
    // Worked example: exchange 5, byte 5 answers 16 + 8 + 5 = 29 writes. The 30th write gets no
    // reply, hence answered + 1 bytes written.
    const int answered = 16 + (c.exchange == 5 ? 8 : 0) + c.missing;
    int n = 0;
    line.setWriteHandler([&](FakeLine& l, std::uint8_t b) {
      // Writes 8 to 14 get this fixed tail instead of an echo, which, as the opening comment says,
      // lets the first exchange pass its check.
      const std::uint8_t tail[7] = {0x00, 0x00, 0x3C, 0x53, 0x71, 0x00, 0x00};
      if (n < answered) l.send({n >= 8 && n < 15 ? tail[n - 8] : b});
      // n counts every write, answered or not, so it lines up with line.written().
      ++n;
    });
    B_balance driver{1, line.factory(), clock};
    ASSERT_TRUE(driver.Connect(1, 19200, Parity::None));
    const DateTime before = clock.now();
    EXPECT_FALSE(driver.Identify());
    EXPECT_EQ(static_cast<int>(line.written().size()), answered + 1);
    // One timeout of about 1 s plus a few ms per byte exchanged, not one
    // second for every byte left in the exchange.
    const double took = ToSeconds(clock.now() - before);
    EXPECT_GE(took, 1.0);
    // The upper bound shows that only one read timed out, not one for each byte still owed.
    EXPECT_LT(took, 1.2);
    EXPECT_EQ(driver.modelCode, -1);
  }
}

}  // namespace
}  // namespace librato
