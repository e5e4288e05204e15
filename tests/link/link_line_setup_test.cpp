// Line set-ups beyond the two original families' fixed one: 7 or 8 data
// bits, 1 or 2 stop bits, software or hardware handshake. A pseudo-terminal
// keeps the stop bits, the handshake flags and ISTRIP but forces 8 data bits
// and drops the parity (platform facts), so what it shows here is the
// handshake, the stripping of the eighth bit and the parity bit we put on
// what we write; the parity of the line itself only a real port shows.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "link/b_balance/b_balance.h"
#include "link/posix_serial.h"
#include "link/pt_balance/pt_balance.h"
#include "link_fake_balance.h"
#include "support/fake_clock.h"
#include "support/fake_serial.h"
#include "support/tty_state.h"

namespace librato {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ------------------------------------------------------------ the decoder

struct FilterCase {
  const char* name;
  bool sevenBits, dropFlow;
  Bytes raw;  // as the tty hands it over (PARMRK escapes)
  Bytes decoded;
};

const FilterCase kFilterCases[] = {
    {"8 bits, no handshake: flow bytes are data",
     false,
     false,
     {0x41, 0x11, 0x13, 0xC1},
     {0x41, 0x11, 0x13, 0xC1}},
    {"software handshake drops XON and XOFF",
     false,
     true,
     {0x41, 0x11, 0x42, 0x13, 0x43},
     {0x41, 0x42, 0x43}},
    {"a flow byte with a parity mark is dropped too",
     false,
     true,
     {0x41, 0xFF, 0x00, 0x13, 0x42, 0xFF, 0x00, 0x11},
     {0x41, 0x42}},
    {"a real FF stays a byte", false, true, {0xFF, 0xFF, 0x13}, {0xFF}},
    {"7 bits strips the eighth bit",
     true,
     false,
     {0xC1, 0x8D, 0x0A, 0x91},
     {0x41, 0x0D, 0x0A, 0x11}},
    {"7 bits: 0x93 is an XOFF with its parity bit",
     true,
     true,
     {0x93, 0xD0, 0x91, 0xFF, 0x00, 0x93},
     {0x50}},
    {"7 bits: an escaped FF becomes 7F", true, false, {0xFF, 0xFF, 0xFF, 0x00, 0xC2}, {0x7F, 0x42}},
};

TEST(LineFilter, FlowBytesAndTheEighthBitAreJudgedOnTheDecodedByte) {
  for (const FilterCase& c : kFilterCases) {
    // Whole, and one raw byte per feed: an escape split across reads.
    for (bool split : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (split ? ", byte by byte" : ""));
      ParmrkDecoder d;
      d.configure(c.sevenBits, c.dropFlow);
      std::uint32_t errors = 0;
      if (split) {
        for (std::uint8_t b : c.raw) d.feed(&b, 1, errors);
      } else {
        d.feed(c.raw.data(), static_cast<int>(c.raw.size()), errors);
      }
      Bytes out(c.raw.size() + 2, 0xA7);
      const int n = d.take(out.data(), static_cast<int>(out.size()));
      out.resize(static_cast<std::size_t>(n));
      EXPECT_EQ(out, c.decoded);
    }
  }
}

// ------------------------------------------------------------ on a pty

struct PtyLine : ::testing::Test {
  int master = -1;
  std::string path;
  std::unique_ptr<PosixSerialDevice> device;

  void SetUp() override {
    int slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
    ::close(slave);
    device = std::make_unique<PosixSerialDevice>(path);
  }
  void TearDown() override {
    device.reset();
    if (master >= 0) ::close(master);
  }
  void open(const LineSettings& line) {
    ASSERT_TRUE(device->open(1, line));
    device->setTimeouts(CommTimeouts{1, 1, 300, 1, 300});
  }
  void masterWrite(const Bytes& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until n bytes came or a read times out empty.
  Bytes readUpTo(std::size_t n) {
    Bytes out;
    while (out.size() < n) {
      std::uint8_t buffer[64];
      const int got = device->read(buffer, static_cast<int>(n - out.size()));
      if (got <= 0) break;
      out.insert(out.end(), buffer, buffer + got);
    }
    return out;
  }
  // The terminal has handled every byte sent before the marker once the
  // marker has been read.
  void syncThrough(std::uint8_t before) {
    masterWrite({before, 'M'});
    EXPECT_EQ(readUpTo(1), Bytes{'M'});
  }
};

TEST_F(PtyLine, EachSetUpReachesTheTerminal) {
  struct Case {
    LineSettings line;
    bool twoStop, rtsCts, xon, strip;
  };
  const Case cases[] = {
      {{9600, Parity::None, 8, 1, Handshake::None}, false, false, false, false},
      {{9600, Parity::None, 8, 1, Handshake::XonXoff}, false, false, true, false},
      {{1200, Parity::Odd, 7, 1, Handshake::RtsCts}, false, true, false, true},
      {{19200, Parity::Even, 8, 2, Handshake::None}, true, false, false, false},
      {{38400, Parity::Odd, 7, 2, Handshake::XonXoff}, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.line.baud << " " << int(c.line.dataBits) << " bits "
                                      << int(c.line.stopBits) << " stop");
    open(c.line);
    termios t{};
    ASSERT_EQ(tcgetattr(master, &t), 0);  // a master reads its terminal's settings
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xon);
    EXPECT_EQ((t.c_iflag & ISTRIP) != 0, c.strip);
    EXPECT_TRUE(t.c_iflag & PARMRK);
    EXPECT_TRUE(device->close());
  }
}

TEST_F(PtyLine, SetUpsTheLineCannotTakeAreRefused) {
  for (LineSettings line : {LineSettings{9600, Parity::None, 6, 1, Handshake::None},
                            LineSettings{9600, Parity::None, 8, 3, Handshake::None},
                            LineSettings{9600, Parity::None, 9, 1, Handshake::None}}) {
    EXPECT_FALSE(device->open(1, line));
    EXPECT_TRUE(device->isOpen());  // opened, then refused: the owner closes it
    EXPECT_EQ(device->openFailure().fault, PortFault::SetupRefused);
    EXPECT_TRUE(device->close());
  }
}

TEST_F(PtyLine, FlowBytesNeverReachARead) {
  const Bytes sent = {'S', kXoff, ' ', kXon, 'S', 0x0D, 0x0A};
  open({9600, Parity::None, 8, 1, Handshake::XonXoff});
  masterWrite(sent);
  masterWrite({'!'});
  EXPECT_EQ(readUpTo(6), (Bytes{'S', ' ', 'S', 0x0D, 0x0A, '!'}));
  EXPECT_TRUE(device->close());
  // Without software handshake they are bytes like any other.
  open({9600, Parity::None, 8, 1, Handshake::None});
  masterWrite(sent);
  EXPECT_EQ(readUpTo(7), sent);
}

TEST_F(PtyLine, XoffHoldsOurOutputUntilXon) {
  open({9600, Parity::None, 8, 1, Handshake::XonXoff});
  syncThrough(kXoff);
  const std::uint8_t command[] = {'S', 'I', 0x0D, 0x0A};
  EXPECT_EQ(device->write(command, 4), 0);  // held until the write times out
  EXPECT_EQ(testing::Waiting(master), "");
  syncThrough(kXon);
  EXPECT_EQ(device->write(command, 4), 4);
  EXPECT_EQ(testing::Waiting(master), "SI\r\n");
}

TEST_F(PtyLine, SevenBitsStripWhatComesAndCarryTheParityInWhatGoes) {
  // A 7-O-1 peer on a pty sends its parity as the eighth bit: 'P' 0x50 has
  // two ones, so odd parity sets it; CR 0x0D has three and leaves it clear.
  open({1200, Parity::Odd, 7, 1, Handshake::None});
  masterWrite({0xD0, 0x0D, 0x8A});
  EXPECT_EQ(readUpTo(3), (Bytes{'P', 0x0D, 0x0A}));
  const std::uint8_t out[] = {0x1B, 'P', 0x0D, 0x0A};
  ASSERT_EQ(device->write(out, 4), 4);
  std::uint8_t in[4] = {};
  ASSERT_EQ(::read(master, in, 4), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(in[i] & 0x7F, out[i]);
    EXPECT_EQ(std::popcount(static_cast<unsigned>(in[i])) % 2, 1) << "odd parity";
  }
  EXPECT_TRUE(device->close());
  open({9600, Parity::Even, 7, 1, Handshake::None});
  ASSERT_EQ(device->write(out, 4), 4);
  ASSERT_EQ(::read(master, in, 4), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(in[i] & 0x7F, out[i]);
    EXPECT_EQ(std::popcount(static_cast<unsigned>(in[i])) % 2, 0) << "even parity";
  }
  EXPECT_TRUE(device->close());
  // 8 data bits: what goes is what was written.
  open({9600, Parity::Odd, 8, 1, Handshake::None});
  ASSERT_EQ(device->write(out, 4), 4);
  ASSERT_EQ(::read(master, in, 4), 4);
  EXPECT_EQ(Bytes(in, in + 4), Bytes(out, out + 4));
}

// ------------------------------------------------ the original families

TEST(FixedSetUps, TheTwoOriginalFamiliesOpenWithTheirOwnLineAlone) {
  testing::FakeClock clock;
  testing::FakeLine line{clock};
  double value = 0;
  UnitText unit{};
  std::uint8_t stable = 0;
  ModelText model{};
  std::int32_t serial = 0;
  B_balance b{3, line.factory(), clock};
  b.Poll(value, unit, stable, model, serial);
  EXPECT_EQ(line.lastLine(), (LineSettings{19200, Parity::None, 8, 1, Handshake::None}));
  b.ClosePort();
  PT_balance pt{3, line.factory(), clock};
  pt.Poll(value, unit, stable, model, serial);
  EXPECT_EQ(line.lastLine(), (LineSettings{2400, Parity::Even, 8, 1, Handshake::None}));
}

}  // namespace
}  // namespace librato
