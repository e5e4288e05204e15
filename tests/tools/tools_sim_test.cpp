// The simulated balance in fake time: frames and check sums, overload,
// settling, noise, zero tracking, drift, capacity and the lifted pan, the
// byte exchanges of protocol 1, the paced lines of protocol 2, and the faults.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "balance_sim.h"
#include "sim_cli.h"
#include "sim_device.h"
#include "support/fake_clock.h"

namespace librato::sim {
namespace {

using librato::testing::FakeClock;

// Builds a byte vector from integer literals; each value is converted to std::uint8_t, so it must
// lie in 0 to 255 to keep its meaning.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> v) {
  return std::vector<std::uint8_t>(v.begin(), v.end());
}

// Copies a Frame's bytes through its begin and end, so a frame can be indexed and compared against
// Bytes() with EXPECT_EQ.
std::vector<std::uint8_t> ToVector(const Frame& f) { return {f.begin(), f.end()}; }

// A frame is sound when each of the three overlapping five-byte windows starting at bytes 0, 1 and
// 2 sums to zero modulo 256. The frame needs at least seven bytes, and any bytes after them are
// ignored. Example from the first reply: 0xE2+0x40+0x5B+0x82+0x01 = 512, which is 0 modulo 256.
bool SumsZero(const std::vector<std::uint8_t>& r) {
  return static_cast<std::uint8_t>(r[0] + r[1] + r[2] + r[3] + r[4]) == 0 &&
         static_cast<std::uint8_t>(r[1] + r[2] + r[3] + r[4] + r[5]) == 0 &&
         static_cast<std::uint8_t>(r[2] + r[3] + r[4] + r[5] + r[6]) == 0;
}

// Reads bytes 4 to 6 as a big-endian 24-bit two's-complement count. Example: 0xFF 0xFF 0x9C gives
// 0xFFFF9C = 16777116; bit 23 is set, so 16777216 is subtracted, leaving -100.
std::int64_t CountOf(const std::vector<std::uint8_t>& r) {
  std::int64_t c = (r[4] << 16) | (r[5] << 8) | r[6];
  return (c & 0x800000) ? c - 0x1000000 : c;
}

// Pins three frames byte for byte. In a weighing reply, byte 3 carries 0x80 when stable plus the
// exponent, so 4 decimals give 0x82 stable and 0x02 unstable; bytes 4 to 6 hold the count,
// 0x01E240 = 123456. The identification reply puts model code 0x25 in byte 3 and the serial where
// the count goes. It ends in 0x01 where weighing replies end in 0x00.
TEST(SimFrames, RepliesAreByteExact) {
  struct Case {
    const char* what;
    Frame frame;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"12.3456 g stable", WeighingReply(123456, 4, true),
       Bytes({0xE2, 0x40, 0x5B, 0x82, 0x01, 0xE2, 0x40, 0x00})},
      {"-0.01 g unstable", WeighingReply(-100, 4, false),
       Bytes({0xFF, 0x9C, 0x64, 0x02, 0xFF, 0xFF, 0x9C, 0x00})},
      {"identification QZ7334 123456", IdentificationReply(0x25, 123456),
       Bytes({0xE2, 0x40, 0xB8, 0x25, 0x01, 0xE2, 0x40, 0x01})},
  };
  for (const auto& c : cases) EXPECT_EQ(ToVector(c.frame), c.bytes) << c.what;
  // The acknowledge frame is checked only for its sums and for the two letters in bytes 3 and 4.
  const auto ack = ToVector(AcknowledgeReply());
  EXPECT_TRUE(SumsZero(ack));
  EXPECT_EQ(ack[3], 'S');
  EXPECT_EQ(ack[4], 'q');
}

// For decimals 0 to 6, the low three bits of byte 3 are 6 minus the decimals; for example, 4
// decimals give 2. The counts straddle the one-byte, two-byte and 2^22 boundaries on both signs,
// and each must decode back unchanged through CountOf.
TEST(SimFrames, ExponentCarriesTheDecimalsAndSumsHoldForAnyCount) {
  for (int d = 0; d <= 6; ++d) {
    for (std::int64_t count : {0LL, 1LL, -1LL, 255LL, -256LL, 65535LL, 4194304LL, -4194305LL}) {
      const auto r = ToVector(WeighingReply(count, d, true));
      EXPECT_TRUE(SumsZero(r)) << d << " " << count;
      EXPECT_EQ(r[3] & 0x07, 6 - d);
      EXPECT_EQ(CountOf(r), count);
    }
  }
}

// Counts outside the signed 24-bit range -8388608 to 8388607 are clamped to the nearer end and
// flagged as overload. Unclamped, 8388608 would wrap to -8388608 in three bytes.
TEST(SimFrames, CountsBeyondTwentyFourBitsAreOverloadNeverAWrongNumber) {
  struct Case {
    std::int64_t count;
    bool overload;
    std::int64_t carried;
  };
  const Case cases[] = {{8388607, false, 8388607},
                        {8388608, true, 8388607},
                        {50000000000LL, true, 8388607},
                        {-8388608, false, -8388608},
                        {-8388609, true, -8388608}};
  for (const auto& c : cases) {
    // Starts the flag at the opposite of the expected result, so the check proves WeighingReply
    // writes it whichever way it goes.
    bool over = !c.overload;
    const auto r = ToVector(WeighingReply(c.count, 4, true, &over));
    EXPECT_EQ(over, c.overload) << c.count;
    EXPECT_EQ(CountOf(r), c.carried) << c.count;
    // Every call passes stable = true, so bit 0x80 must be set exactly when there is no overload.
    EXPECT_EQ((r[3] & 0x80) != 0, !c.overload) << "overload is never stable";
    EXPECT_TRUE(SumsZero(r));
  }
}

// The field is right-aligned to exactly eight characters, sign and point included, with a zero
// before the point. It is empty when the value cannot fit. Example: 99999999 at 4 decimals would
// be 9999.9999, nine characters, so the field is empty; -999999 gives -99.9999, eight characters,
// and fits.
TEST(SimLines, ValueFieldIsEightCharactersOrNothing) {
  struct Case {
    std::int64_t count;
    int decimals;
    const char* field;
  };
  const Case cases[] = {
      {123456, 3, " 123.456"}, {-123456, 4, "-12.3456"}, {1234567, 4, "123.4567"},
      {5, 4, "  0.0005"},      {-5, 4, " -0.0005"},      {0, 4, "  0.0000"},
      {123, 0, "     123"},    {9999999, 6, "9.999999"}, {99999999, 4, ""},
      {-1000000, 4, ""},       {-999999, 4, "-99.9999"}, {10000000, 6, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueField(c.count, c.decimals), c.field) << c.count;
}

// A reading line is the value field, then g when stable or a space when not, three spaces, the
// model, a space, the serial and CR LF. A count whose field is empty yields only OVERLOAD.
TEST(SimLines, LineLayout) {
  EXPECT_EQ(ReadingLine(123456, 3, true, "PT300", 10452), " 123.456g   PT300 10452\r\n");
  EXPECT_EQ(ReadingLine(123456, 3, false, "PT300", 10452), " 123.456    PT300 10452\r\n");
  EXPECT_EQ(ReadingLine(99999999, 4, true, "PT300", 10452), "OVERLOAD\r\n");
}

// Every code 0 to 255 has a designation. That designation maps back to a code with the same
// designation and no higher value, so codes sharing a designation resolve to the lowest of them.
TEST(SimModels, EveryModelCodeRoundTrips) {
  for (int code = 0; code < 256; ++code) {
    const std::string name = DesignationOfCode(code);
    const int back = ModelCodeOf(name);
    ASSERT_GE(back, 0) << name;
    EXPECT_EQ(DesignationOfCode(back), name);
    EXPECT_LE(back, code);
  }
  EXPECT_EQ(DesignationOfCode(0x95), "LWR150M-1A");
  EXPECT_EQ(DesignationOfCode(0x0C), "LWV65-1C");
  EXPECT_EQ(ModelCodeOf("QZ7334"), 0x25);
  EXPECT_EQ(ModelCodeOf("QZ713"), 0x21);
  // The name must match exactly: a trailing space is refused, and PT300 is not a designation in
  // this table.
  EXPECT_EQ(ModelCodeOf("QZ7334 "), -1);
  EXPECT_EQ(ModelCodeOf("PT300"), -1);
}

TEST(SimModel, SettlesThenReadsTheLoadAndTracksZero) {
  FakeClock clock;
  // A fresh model with an empty pan reads 0 and is stable at the very moment it is made.
  BalanceModel m(ModelSettings{4, 0.0, 1.0}, 7, clock.now());
  EXPECT_EQ(m.sample(clock.now()).count, 0);
  EXPECT_TRUE(m.sample(clock.now()).stable);

  // 100.0002 g at 4 decimals is 1000002 steps. The reading is still unstable and below that count
  // 100 ms and 999 ms after the put, and stable at the exact count at 1001 ms.
  m.put(100.0002, clock.now());
  clock.advanceMs(100);
  Sample s = m.sample(clock.now());
  EXPECT_FALSE(s.stable);
  EXPECT_LT(s.count, 1000002) << "still swinging up";
  clock.advanceMs(899);
  EXPECT_FALSE(m.sample(clock.now()).stable);
  clock.advanceMs(2);
  s = m.sample(clock.now());
  EXPECT_TRUE(s.stable);
  EXPECT_EQ(s.count, 1000002);

  // Zeroing under load makes the load the new zero. Removing the load afterwards keeps that tare,
  // so the empty pan reads the negative of the load.
  m.zero(clock.now());
  clock.advanceMs(1001);
  EXPECT_EQ(m.sample(clock.now()).count, 0);
  m.remove(clock.now());
  clock.advanceMs(1001);
  EXPECT_EQ(m.sample(clock.now()).count, -1000002) << "empty pan after a tare with load";
}

TEST(SimModel, NoiseWhileLoadedButEmptyTaredPanReadsExactlyZero) {
  FakeClock clock;
  // With noise set, the empty pan after construction still reads exactly 0 and stable at every 50
  // ms sample for 10 s; noise shows only once a load is on.
  BalanceModel m(ModelSettings{4, 0.3, 0.0}, 11, clock.now());
  for (int i = 0; i < 200; ++i) {
    clock.advanceMs(50);
    const Sample s = m.sample(clock.now());
    ASSERT_EQ(s.count, 0);
    ASSERT_TRUE(s.stable);
  }
  // 50 g at 4 decimals is 500000 steps; each of the 2000 samples contributes its deviation from
  // that count.
  m.put(50.0, clock.now());
  double sum = 0, squares = 0;
  int differing = 0;
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    clock.advanceMs(50);
    const double d = static_cast<double>(m.sample(clock.now()).count - 500000);
    sum += d;
    squares += d * d;
    differing += d != 0;
  }
  const double mean = sum / n;
  // Population standard deviation: the mean of the squares minus the square of the mean.
  const double sd = std::sqrt(squares / n - mean * mean);
  EXPECT_NEAR(mean, 0.0, 0.05);
  // Rounding a 0.3-step noise to whole steps leaves about 0.3 to 0.4 steps.
  EXPECT_GT(sd, 0.2);
  EXPECT_LT(sd, 0.5);
  // At least 5 % of samples must differ from the exact count, so the noise is not rounded away
  // entirely.
  EXPECT_GT(differing, n / 20);
  // A load within half a step of the tare: zero tracking holds the zero.
  m.zero(clock.now());
  // 50.00004 g lies 0.4 step above the tare at 4 decimals.
  m.put(50.00004, clock.now());
  for (int i = 0; i < 100; ++i) {
    clock.advanceMs(50);
    ASSERT_EQ(m.sample(clock.now()).count, 0);
  }
}

TEST(SimModel, DriftCapacityLiftAndUnsettle) {
  // The model takes DateTime values directly, and Seconds() offsets them, so this test needs no
  // clock.
  const DateTime t0 = 46000.5;
  BalanceModel m(ModelSettings{4, 0.0, 0.0, 1.0, 3.0, 1010.0}, 1, t0);
  EXPECT_EQ(m.sample(t0 + Seconds(120)).count, 0) << "zero tracking holds the empty pan";
  m.put(100, t0 + Seconds(120));
  // 3 steps a minute from the start: 6 steps after two minutes, 9 after three.
  EXPECT_EQ(m.sample(t0 + Seconds(120)).count, 1000006);
  EXPECT_EQ(m.sample(t0 + Seconds(180)).count, 1000009);

  // With no drift and a capacity of 1010 g at 4 decimals, one step e is 0.0001 g, so Max + 9 e is
  // 1010.0009 g. 1010.0008 reads normally as 10100008 steps, while 1010.0011 is 11 steps over,
  // reads as Over and is not stable.
  BalanceModel c(ModelSettings{4, 0.0, 0.0, 1.0, 0.0, 1010.0}, 1, t0);
  c.put(1010.0008, t0);
  EXPECT_EQ(c.sample(t0).range, Range::Normal) << "up to Max + 9 e";
  EXPECT_EQ(c.sample(t0).count, 10100008);
  c.put(1010.0011, t0);
  EXPECT_EQ(c.sample(t0).range, Range::Over);
  EXPECT_FALSE(c.sample(t0).stable);
  // Lifting the pan reads Under until a load is put back; putting on 5 g restores Normal.
  c.lift(t0);
  EXPECT_EQ(c.sample(t0 + Seconds(5)).range, Range::Under);
  c.put(5, t0 + Seconds(5));
  EXPECT_EQ(c.sample(t0 + Seconds(5)).range, Range::Normal);
  // The unsettling lasts until 7 s while sampling happens at 6 s. The sample is unstable but keeps
  // the 5 g count of 50000, stableFrom reports the 7 s point, and the reading is stable from then
  // on.
  c.unsettle(t0 + Seconds(7));
  EXPECT_FALSE(c.sample(t0 + Seconds(6)).stable);
  EXPECT_EQ(c.sample(t0 + Seconds(6)).count, 50000) << "unsettled, not moving";
  EXPECT_EQ(c.stableFrom(t0 + Seconds(6)), t0 + Seconds(7));
  EXPECT_TRUE(c.sample(t0 + Seconds(7)).stable);

  // With 6 decimals and 1000 as the fourth setting, the 123.4567 put reads as 0.1234567. At 6
  // decimals that rounds to 123457 steps.
  BalanceModel kg(ModelSettings{6, 0.0, 0.0, 1000.0, 0.0, 0.0}, 1, t0);
  kg.put(123.4567, t0);
  EXPECT_EQ(kg.sample(t0).count, 123457) << "0.123457 kg";
}

// Protocol 1 over the in-process device: one byte out, one byte in, as the
// driver does it. Returns the reply; a missing byte leaves the request byte.
struct Exchanger {
  // The device the bytes go through; the exchanger only refers to it.
  SimSerialDevice& device;
  // Counts reads that did not deliver exactly one byte, summed over every call.
  int missing = 0;
  // Writes each request byte and reads one byte back into the same slot before writing the next.
  // The reply therefore has the request's length, and a byte that never came keeps the request's
  // value.
  std::vector<std::uint8_t> operator()(const std::vector<std::uint8_t>& request) {
    std::vector<std::uint8_t> reply = request;
    for (auto& b : reply) {
      device.write(&b, 1);
      if (device.read(&b, 1) != 1) ++missing;
    }
    return reply;
  }
};

// Builds an eight-byte command: the six fixed letters followed by the two command bytes.
std::vector<std::uint8_t> Cmd(std::uint8_t a, std::uint8_t b) {
  return {'S', 'i', 'm', 'p', 'l', 'e', a, b};
}

// Members are initialised in declaration order. clock comes before balance, which reads
// clock.now(), and before device, which keeps the clock; ex comes after device. Reordering the
// fields would hand them members not yet constructed.
struct Protocol1Rig {
  explicit Protocol1Rig(SimConfig c = {})
      : config(Checked(c)), balance(config, clock.now()), device(balance, clock, 3) {
    // With these timeouts, a read that gets nothing costs about 1001 ms of fake time, as the
    // silence test measures.
    device.setTimeouts(CommTimeouts{1, 1, 1000, 1, 1000});
    // The device answers only on port 3, the number it was built with; another port fails to open.
    EXPECT_TRUE(device.open(3, LineSettings{19200, Parity::None}));
  }
  // Forces protocol 1 and turns on the log of sent replies that the fault test reads. A config
  // error fails the test, but the rig still runs with that config.
  static SimConfig Checked(SimConfig c) {
    c.protocol = 1;
    c.keepLog = true;
    EXPECT_EQ(CheckConfig(c), "");
    return c;
  }
  // Synchronisation and identification; returns the identification reply.
  std::vector<std::uint8_t> link() {
    // Fifteen zero bytes are each echoed, then 0x01 is answered with 0x02.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(ex({0x00}), Bytes({0x00}));
    EXPECT_EQ(ex({0x01}), Bytes({0x02}));
    // Two commands go out back to back as one 16-byte request. Bytes 8 to 15 of the reply answer
    // the second command and must form an acknowledge frame, with S and q at its bytes 3 and 4 (11
    // and 12 overall).
    auto request = Cmd(0xA5, 0x01);
    const auto second = Cmd(0x00, 0x00);
    request.insert(request.end(), second.begin(), second.end());
    const auto first = ex(request);
    EXPECT_TRUE(SumsZero(std::vector<std::uint8_t>(first.begin() + 8, first.end())));
    EXPECT_EQ(first[11], 'S');
    EXPECT_EQ(first[12], 'q');
    // This reply is not checked; the next command asks for identification, and link() returns that
    // reply.
    ex(Cmd('|', 0x01));
    return ex(Cmd(0x00, 0x01));
  }
  FakeClock clock;
  SimConfig config;
  BalanceSimulator balance;
  SimSerialDevice device;
  Exchanger ex{device};
};

// At 3 decimals, 200.5 g is 200500 steps and the exponent is 6 - 3 = 3, so a settled reply's byte
// 3 is 0x80 | 3. Straight after the put the stable bit is still clear. No byte may go missing in
// any exchange.
TEST(SimProtocol1, LinksIdentifiesAndWeighs) {
  SimConfig c;
  c.model = "LWR150M-1A";
  c.serial = 654321;
  c.decimals = 3;
  c.noiseSteps = 0;
  Protocol1Rig rig(c);
  const auto id = rig.link();
  EXPECT_TRUE(SumsZero(id));
  EXPECT_EQ(id[3], 0x95);
  // Serial 654321 sits in bytes 4 to 6, big-endian.
  EXPECT_EQ(id[4] * 65536 + id[5] * 256 + id[6], 654321);
  EXPECT_EQ(id[7], 0x01);

  rig.balance.put(200.5, rig.clock.now());
  const auto unstable = rig.ex(Cmd(0x47, 0x01));
  EXPECT_TRUE(SumsZero(unstable));
  EXPECT_EQ(unstable[3] & 0x80, 0);
  rig.clock.advanceMs(1000);
  const auto w = rig.ex(Cmd(0x47, 0x01));
  EXPECT_TRUE(SumsZero(w));
  EXPECT_EQ(w[3], 0x80 | 3);
  EXPECT_EQ(CountOf(w), 200500);
  EXPECT_EQ(rig.ex.missing, 0);
}

// With corruptRate 1, every weighing reply fails the sums yet arrives whole. With dropRate 1, each
// reply loses exactly one byte.
TEST(SimProtocol1, FaultsBreakTheFrameTheWayTheyShould) {
  {
    SimConfig c;
    c.corruptRate = 1;
    Protocol1Rig rig(c);
    rig.link();
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(SumsZero(rig.ex(Cmd(0x47, 0x01))));
    EXPECT_EQ(rig.ex.missing, 0);
  }
  {
    SimConfig c;
    c.dropRate = 1;
    Protocol1Rig rig(c);
    rig.link();
    for (int i = 0; i < 10; ++i) {
      const int before = rig.ex.missing;
      rig.ex(Cmd(0x47, 0x01));
      EXPECT_EQ(rig.ex.missing, before + 1) << "one byte of each reply goes missing";
      // The driver then synchronises again; the balance answers at once.
      int zeros = 0;
      // Sends up to 40 zero bytes until 15 in a row come back as zero; any other byte restarts the
      // run. A byte that never came also counts, since it keeps its zero.
      for (int k = 0; k < 40 && zeros < 15; ++k) zeros = rig.ex({0x00})[0] == 0 ? zeros + 1 : 0;
      EXPECT_EQ(zeros, 15);
      EXPECT_EQ(rig.ex({0x01}), Bytes({0x02}));
      rig.link();
    }
    // keepLog records every reply the balance made, and with dropRate 1 each one is marked
    // Dropped.
    for (const auto& r : rig.balance.sent()) EXPECT_EQ(r.kind, SentKind::Dropped);
  }
}

TEST(SimProtocol1, SilenceCostsTheReadTimeoutThenAnswersAgain) {
  Protocol1Rig rig;
  rig.link();
  // Silences the balance for 3 s. A read within the silence returns nothing after 1001 ms of fake
  // time, within 1.5 ms. Two seconds later, past the 3 s, zero bytes are echoed again.
  rig.balance.silence(3, rig.clock.now());
  const DateTime start = rig.clock.now();
  std::uint8_t b = 0;
  rig.device.write(&b, 1);
  EXPECT_EQ(rig.device.read(&b, 1), 0);
  EXPECT_NEAR(ToSeconds(rig.clock.now() - start) * 1000, 1001, 1.5);
  rig.clock.advanceMs(2000);
  EXPECT_EQ(rig.ex({0x00}), Bytes({0x00}));
  // After a disconnect, writes send nothing and reads return 0 at once, without the read timeout
  // passing in fake time.
  rig.balance.disconnect();
  EXPECT_EQ(rig.device.write(&b, 1), 0);
  const DateTime hangUp = rig.clock.now();
  EXPECT_EQ(rig.device.read(&b, 1), 0);
  EXPECT_EQ(rig.clock.now(), hangUp) << "a hang-up does not wait";
}

// Port 4 has no balance and fails to open. Port 3 opens at 2400 baud with even parity, settings
// this balance does not answer, so a written byte gets nothing back.
TEST(SimProtocol1, WrongLineSettingsGetNoAnswer) {
  FakeClock clock;
  SimConfig c;
  ASSERT_EQ(CheckConfig(c), "");
  BalanceSimulator balance(c, clock.now());
  SimSerialDevice device(balance, clock, 3);
  device.setTimeouts(CommTimeouts{1, 1, 1000, 1, 1000});
  EXPECT_FALSE(device.open(4, LineSettings{19200, Parity::None})) << "no balance on COM4";
  ASSERT_TRUE(device.open(3, LineSettings{2400, Parity::Even}));
  std::uint8_t b = 0;
  device.write(&b, 1);
  EXPECT_EQ(device.read(&b, 1), 0);
}

// Protocol 2: reads what the device delivers for `seconds` of fake time,
// byte by byte like the driver, and splits it into lines.
std::vector<std::string> ReadLines(SimSerialDevice& device, FakeClock& clock, double seconds) {
  // The loop relies on device.read advancing the fake clock, by a byte's time or by the read
  // timeout. A byte that completes CR LF closes a line; a partial line at the end is dropped.
  std::vector<std::string> lines;
  std::string current;
  const DateTime end = clock.now() + Seconds(seconds);
  while (clock.now() < end) {
    std::uint8_t b = 0;
    if (device.read(&b, 1) != 1) continue;
    current += static_cast<char>(b);
    if (current.size() >= 2 && current.compare(current.size() - 2, 2, "\r\n") == 0) {
      lines.push_back(current);
      current.clear();
    }
  }
  return lines;
}

// Same layout and member order as the protocol 1 rig, here on port 5 at 2400 baud with even
// parity. There is no exchanger, because protocol 2 lines come without being asked for.
struct Protocol2Rig {
  explicit Protocol2Rig(SimConfig c)
      : config(Checked(c)), balance(config, clock.now()), device(balance, clock, 5) {
    device.setTimeouts(CommTimeouts{1, 1, 1000, 1, 1000});
    EXPECT_TRUE(device.open(5, LineSettings{2400, Parity::Even}));
  }
  static SimConfig Checked(SimConfig c) {
    c.protocol = 2;
    c.keepLog = true;
    EXPECT_EQ(CheckConfig(c), "");
    return c;
  }
  FakeClock clock;
  SimConfig config;
  BalanceSimulator balance;
  SimSerialDevice device;
};

TEST(SimProtocol2, SendsLinesAtThePaceOfTheLine) {
  SimConfig c;
  c.noiseSteps = 0;
  c.serial = 10452;
  Protocol2Rig rig(c);
  rig.balance.put(123.4567, rig.clock.now());
  const auto lines = ReadLines(rig.device, rig.clock, 10);
  const std::string settled = "123.4567g   PT300 10452\r\n";
  // 25 bytes of 11 bits at 2400 baud: about 8.7 lines a second.
  EXPECT_NEAR(static_cast<double>(lines.size()), 10 * 2400.0 / 11 / settled.size(), 2);
  ASSERT_GT(lines.size(), 20u);
  EXPECT_EQ(lines.back(), settled);
  // Character 8 of a line is where the unit g goes; while the reading settles, it and the two
  // characters after it are spaces.
  EXPECT_EQ(lines[1].substr(8, 3), "   ") << "unstable while settling";
}

// Corrupted and garbage lines both lose every space but keep CR LF as their last two bytes and
// nowhere else. From the second line on, each line's index matches its record in sent(). Intact
// lines carry the recorded value in their first eight characters.
TEST(SimProtocol2, FaultyLinesFailTheLineChecksAndKeepTheirLineEnd) {
  SimConfig c;
  c.corruptRate = 0.2;
  c.garbageRate = 0.2;
  c.seed = 3;
  Protocol2Rig rig(c);
  rig.balance.put(42.0, rig.clock.now());
  const auto lines = ReadLines(rig.device, rig.clock, 30);
  const auto sent = rig.balance.sent();
  // The first line was joined part-way; the rest match the record one to one.
  ASSERT_GT(lines.size(), 100u);
  ASSERT_GE(sent.size(), lines.size());
  int faulty = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const SentRecord& r = sent[i];
    ASSERT_LT(line.size(), 50u);
    ASSERT_GE(line.size(), 8u) << "a line end is never within the first 6 bytes";
    const bool hasSpace = line.find(' ') != std::string::npos;
    if (r.kind == SentKind::Intact) {
      EXPECT_TRUE(hasSpace);
      EXPECT_NEAR(std::stod(line.substr(0, 8)), r.value, 1e-9) << line;
    } else {
      ++faulty;
      EXPECT_FALSE(hasSpace) << line;
      EXPECT_EQ(line.find('\r'), line.size() - 2);
      EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
  }
  // More than a fifth of the lines must be faulty at rates of 0.2 plus 0.2.
  EXPECT_GT(faulty, static_cast<int>(lines.size()) / 5);
}

TEST(SimProtocol2, SilenceFinishesTheLineAndWhatGoesByUnheardIsLost) {
  SimConfig c;
  Protocol2Rig rig(c);
  // 50 ms of reading leaves the balance part-way through a line.
  ReadLines(rig.device, rig.clock, 0.05);  // mid-line
  rig.balance.silence(3, rig.clock.now());
  // Stops early enough that no read is still waiting when the silence ends.
  const auto during = ReadLines(rig.device, rig.clock, 1.9);
  // 1.9 s plus 1.1 s takes the clock past the end of the 3 s silence.
  rig.clock.advanceMs(1100);
  ASSERT_EQ(during.size(), 1u) << "the line in progress ends";
  const auto after = ReadLines(rig.device, rig.clock, 1.0);
  EXPECT_GT(after.size(), 5u);
  // The first line after the silence is whole, with the default model and serial and an empty pan.
  EXPECT_EQ(after.front(), "  0.0000g   PT300 123456\r\n");

  // While the port is closed for 5 s nothing queues, so the first read after reopening has to wait
  // in fake time for a byte.
  rig.device.close();
  rig.clock.advanceMs(5000);
  ASSERT_TRUE(rig.device.open(5, LineSettings{2400, Parity::Even}));
  std::uint8_t b = 0;
  const DateTime t = rig.clock.now();
  ASSERT_EQ(rig.device.read(&b, 1), 1);
  EXPECT_GT(rig.clock.now(), t) << "nothing was queued while the port was closed";
}

// 10000 g lies beyond the capacity. With immediate settling, the lines turn to OVERLOAD within a
// second; the first line may be partial, so only the last one is checked.
TEST(SimProtocol2, OverloadLinesCarryNoNumber) {
  SimConfig c;
  c.noiseSteps = 0;
  c.settleSeconds = 0;
  Protocol2Rig rig(c);
  rig.balance.put(10000.0, rig.clock.now());
  const auto lines = ReadLines(rig.device, rig.clock, 1);
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "OVERLOAD\r\n");
}

// Protocol 1 carries the serial in 24 bits, 0 to 16777215, and protocol 2 in 7 digits. Protocol 1
// needs a known designation, protocol 2 refuses one that is too long, and only protocols 1 and 2
// exist. Each error must contain the given words.
TEST(SimConfigCheck, RefusesWhatTheBalanceCannotReport) {
  struct Case {
    int protocol;
    const char* model;
    std::int64_t serial;
    const char* error;  // a part of the sentence; "" when accepted
  };
  const Case cases[] = {
      {1, "", 123456, ""},
      {1, "LWQ7-01", 0, ""},
      {1, "QZ7999", 1, "not a designation"},
      {1, "QZ713", 16777216, "0 to 16777215"},
      {2, "", 9999999, ""},
      {2, "PT300", 10000000, "7 digits"},
      {2, "A VERY LONG BALANCE DESIGNATION XXXX", 1, "too long"},
      {3, "", 1, "1 or 2"},
  };
  for (const auto& c : cases) {
    SimConfig config;
    config.protocol = c.protocol;
    config.model = c.model;
    config.serial = c.serial;
    const std::string error = CheckConfig(config);
    // An empty expected text means the config must be accepted.
    if (*c.error == 0) {
      EXPECT_EQ(error, "") << c.model;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.model << ": " << error;
    }
  }
}

// ParseOptions returns an empty string on success, or an error containing the listed words.
// Protocol and port are required, port 0 is refused, an option needs a value, a rate must be a
// fraction, decimals must be a number, and unknown options are refused.
TEST(SimCommandLine, OptionsAndCommands) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--protocol", "2", "--port", "3"}, ""},
      {{"--protocol", "1", "--port", "3", "--drop-rate", "0.05", "--decimals", "5"}, ""},
      {{"--port", "3"}, "--protocol 1"},
      {{"--protocol", "1"}, "--port"},
      {{"--protocol", "1", "--port", "0"}, "port number"},
      {{"--protocol", "1", "--port", "3", "--noise"}, "needs a value"},
      {{"--protocol", "1", "--port", "3", "--garbage-rate", "1.5"}, "fraction"},
      {{"--protocol", "1", "--port", "3", "--decimals", "x"}, "decimals"},
      {{"--protocol", "1", "--port", "3", "--colour", "red"}, "Unknown option"},
  };
  for (const auto& c : cases) {
    SimOptions o;
    const std::string error = ParseOptions(c.args, o);
    if (*c.error == 0) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }

  FakeClock clock;
  SimConfig config;
  config.noiseSteps = 0;
  config.settleSeconds = 0;
  ASSERT_EQ(CheckConfig(config), "");
  BalanceSimulator balance(config, clock.now());
  bool quit = false;
  // RunCommand answers ok, or a text starting with "error: "; rfind with position 0 tests for that
  // prefix.
  const auto run = [&](const char* line) {
    return RunCommand(line, balance, nullptr, clock.now(), quit);
  };
  EXPECT_EQ(run("put 12.5"), "ok");
  EXPECT_EQ(run("zero"), "ok");
  // Bad numbers, negative loads, extra words and unknown commands are all refused.
  EXPECT_EQ(run("put abc").rfind("error: ", 0), 0u);
  EXPECT_EQ(run("put -1").rfind("error: ", 0), 0u);
  EXPECT_EQ(run("remove now").rfind("error: ", 0), 0u);
  EXPECT_EQ(run("launch").rfind("error: ", 0), 0u);
  EXPECT_EQ(run("silence 0.5"), "ok");
  EXPECT_EQ(run("disconnect"), "ok");
  EXPECT_FALSE(balance.connected());
  // A second disconnect is refused because the balance is already disconnected; only quit sets the
  // flag.
  EXPECT_EQ(run("disconnect").rfind("error: ", 0), 0u);
  EXPECT_FALSE(quit);
  EXPECT_EQ(run("quit"), "ok");
  EXPECT_TRUE(quit);
}

}  // namespace
}  // namespace librato::sim
