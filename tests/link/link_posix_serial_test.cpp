// The POSIX tty backend over a pseudo-terminal: timeouts, 0xFF escaping,
// hang-up, exclusivity and the port-name link. Parity marks cannot be
// injected into a pty; the decoder is tested on byte arrays instead.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "link/posix_serial.h"
#include "link/serko_com.h"
#include "support/fake_clock.h"
#include "support/tty_state.h"

namespace librato {
namespace {

using Bytes = std::vector<std::uint8_t>;

// raw is what a tty with PARMRK set delivers: a real 0xFF doubled, a byte received with a parity
// or framing error as FF 00 byte, a break as FF 00 00.
struct DecodeCase {
  const char* name;
  Bytes raw;  // as the tty hands it over
  Bytes decoded;
  bool parity;
};

// Trace of the last case: 1; FF FF gives FF; FF 00 41 gives 41 with a parity error; FF 07 is no
// known escape and passes as both bytes; FF FF gives FF; FF 00 FF gives FF with a parity error;
// then 2.
const DecodeCase kDecodeCases[] = {
    {"plain", {1, 2, 3}, {1, 2, 3}, false},
    {"real 0xFF", {0xFF, 0xFF, 7}, {0xFF, 7}, false},
    {"marked byte", {5, 0xFF, 0x00, 0x41, 6}, {5, 0x41, 6}, true},
    {"marked zero (break)", {0xFF, 0x00, 0x00}, {0x00}, true},
    {"marked 0xFF", {0xFF, 0x00, 0xFF}, {0xFF}, true},
    {"unknown escape kept", {0xFF, 0x07}, {0xFF, 0x07}, false},
    {"every kind in a row",
     {1, 0xFF, 0xFF, 0xFF, 0x00, 0x41, 0xFF, 0x07, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 2},
     {1, 0xFF, 0x41, 0xFF, 0x07, 0xFF, 0xFF, 2},
     true},
};

// Reads the way the device does: whatever was decoded first, then the next
// chunk from the tty, with `room` bytes of room per call. Every call gets a
// buffer of exactly `room` bytes followed by guard bytes that must survive.
Bytes ReadThrough(ParmrkDecoder& d, const std::vector<Bytes>& chunks, int room,
                  std::uint32_t& errors) {
  // Four guard bytes lie past the room; any change to them means take wrote beyond what it was
  // given.
  constexpr std::uint8_t kGuard = 0xA7;
  Bytes out;
  std::size_t next = 0;
  for (;;) {
    // A fresh buffer for every call, so nothing left from an earlier call can hide a short or
    // stray write.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(room) + 4, kGuard);
    const int n = d.take(buffer.data(), room);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, room);
    for (std::size_t i = static_cast<std::size_t>(room); i < buffer.size(); ++i)
      EXPECT_EQ(buffer[i], kGuard) << "wrote past the room of " << room;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    // The decoder is emptied before the next chunk is fed, as the device hands out what it already
    // decoded before reading the tty again.
    if (n > 0) continue;
    // The loop ends only when every chunk is fed and take returns 0, so bytes held back at the end
    // would be missing from out.
    if (next == chunks.size()) break;
    const Bytes& chunk = chunks[next++];
    // feed keeps the decoded bytes in the decoder and records line errors in errors.
    d.feed(chunk.data(), static_cast<int>(chunk.size()), errors);
  }
  return out;
}

// An escape cut between two reads, or its output cut between two takes, must decode the same as
// when whole.
TEST(ParmrkDecoderTest, EscapesSplitAtEveryPositionNeverOverrunTheRoom) {
  for (const DecodeCase& c : kDecodeCases) {
    // Chunkings: whole, split in two at every position, one byte per read.
    std::vector<std::vector<Bytes>> chunkings = {{c.raw}};
    // With the byte-by-byte chunking this gives n+1 chunkings for n raw bytes: for 3 bytes, whole,
    // two splits and one per byte.
    for (std::size_t k = 1; k < c.raw.size(); ++k)
      chunkings.push_back({Bytes(c.raw.begin(), c.raw.begin() + static_cast<long>(k)),
                           Bytes(c.raw.begin() + static_cast<long>(k), c.raw.end())});
    std::vector<Bytes> single;
    for (std::uint8_t b : c.raw) single.push_back({b});
    chunkings.push_back(single);
    for (std::size_t split = 0; split < chunkings.size(); ++split) {
      // Rooms of 1 to 3 force an escape's output across several calls; 64 takes everything at
      // once.
      for (int room : {1, 2, 3, 64}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", chunking " << split << ", room " << room);
        ParmrkDecoder d;
        std::uint32_t errors = 0;
        EXPECT_EQ(ReadThrough(d, chunkings[split], room, errors), c.decoded);
        // The parity flag is expected only for cases with a marked byte; an unknown escape raises
        // none.
        EXPECT_EQ(errors, c.parity ? line_error::kParity : 0u);
        // Nothing, not even half an escape, may remain once all input is taken.
        EXPECT_EQ(d.available(), 0);
      }
    }
  }
}

TEST(ParmrkDecoderTest, ResetDropsAHalfEscapeAndWhatWasNotTaken) {
  ParmrkDecoder d;
  std::uint32_t errors = 0;
  const std::uint8_t raw[] = {0x41, 0x42, 0xFF};
  // 41 and 42 are ready while the trailing FF waits to see its next byte.
  d.feed(raw, 3, errors);
  EXPECT_EQ(d.available(), 2);
  d.reset();
  EXPECT_EQ(d.available(), 0);
  const std::uint8_t next[] = {0x07};
  d.feed(next, 1, errors);  // no FF pending any more
  std::uint8_t out[4] = {};
  // The 07 comes out alone, not as FF 07, so the held FF was dropped.
  ASSERT_EQ(d.take(out, 4), 1);
  EXPECT_EQ(out[0], 0x07);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The slave is held by a PosixSerialDevice on port 1 at 19200 without parity; master is the far
// end the tests write to and read from.
struct Pty : ::testing::Test {
  int master = -1;
  std::string slavePath;
  PosixSerialDevice* device = nullptr;
  std::unique_ptr<PosixSerialDevice> owned;

  void SetUp() override {
    int slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    slavePath = name;
    ::close(slave);  // the device opens it by name
    // owned keeps the device; tests that need the terminal for something else reset it.
    owned = std::make_unique<PosixSerialDevice>(slavePath);
    device = owned.get();
    ASSERT_TRUE(device->open(1, LineSettings{19200, Parity::None}));
    // With these timeouts a silent read ends after about a second (see
    // SilentReadEndsAfterTheTotalTimeout).
    device->setTimeouts(CommTimeouts{1, 1, 1000, 1, 1000});
  }
  void TearDown() override {
    owned.reset();
    if (master >= 0) ::close(master);
  }
  void masterWrite(const Bytes& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

TEST_F(Pty, ConfiguresRawLineWithParityMarks) {
  // O_NONBLOCK so the open does not wait for carrier.
  const int fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // TIOCEXCL keeps others out unless privileged; then read the settings.
  if (fd < 0) GTEST_SKIP() << "exclusive pty cannot be inspected without privileges";
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  ::close(fd);
  // INPCK with PARMRK and without IGNPAR or ISTRIP marks bad bytes in the stream instead of
  // dropping them and keeps bit 7; the decoder tested above relies on this.
  EXPECT_TRUE(tio.c_iflag & INPCK);
  EXPECT_TRUE(tio.c_iflag & PARMRK);
  EXPECT_FALSE(tio.c_iflag & (IGNPAR | ISTRIP));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(tio.c_cflag & CLOCAL);
  // VMIN and VTIME 0 make every read return at once, so both timeouts must be timed by the device,
  // not the tty.
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
  EXPECT_FALSE(tio.c_lflag & ICANON);
}

TEST_F(Pty, SecondOpenIsRefused) {
  PosixSerialDevice other(slavePath);
  // The first device still holds the terminal, so opening the same path again fails and leaves
  // this one closed.
  EXPECT_FALSE(other.open(1, LineSettings{19200, Parity::None}));
  EXPECT_FALSE(other.isOpen());
  EXPECT_TRUE(device->close());
  // A second close of the same device returns false.
  EXPECT_FALSE(device->close());
  // Once closed, the terminal is free for the other device.
  EXPECT_TRUE(other.open(1, LineSettings{19200, Parity::None}));
}

TEST_F(Pty, SilentReadEndsAfterTheTotalTimeout) {
  std::uint8_t b = 0x5A;
  const auto start = std::chrono::steady_clock::now();
  // Nothing arrives, so 0 bytes after the full timeout and b untouched.
  EXPECT_EQ(device->read(&b, 1), 0);
  const double took = SecondsSince(start);
  // About one second, the total timeout, with room for scheduling.
  EXPECT_GE(took, 0.99);
  EXPECT_LT(took, 3.0);
  EXPECT_EQ(b, 0x5A);
}

TEST_F(Pty, GapAfterTheFirstBytesEndsTheReadEarly) {
  masterWrite({1, 2});
  std::uint8_t buffer[10] = {};
  const auto start = std::chrono::steady_clock::now();
  // After 1 and 2 the line goes quiet, and the read returns those two well before the one-second
  // total.
  EXPECT_EQ(device->read(buffer, 10), 2);
  EXPECT_LT(SecondsSince(start), 0.5);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 2);
  // Bytes past those read are left as they were.
  EXPECT_EQ(buffer[2], 0);
}

TEST_F(Pty, RealFFBytesArriveOnceEachAlsoByteByByte) {
  // FF 00 looks like the start of a parity mark but is sent here as data; the tty doubles each
  // real FF, so exactly these five bytes must come back with no error.
  const Bytes sent = {0xFF, 0x00, 0xFF, 0xFF, 0x41};
  masterWrite(sent);
  Bytes got;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::uint8_t b = 0;
    // One byte of room per read; the rest of a decoded escape waits in the decoder for the next
    // call.
    ASSERT_EQ(device->read(&b, 1), 1) << i;
    got.push_back(b);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(device->takeErrors(), 0u);
  masterWrite(sent);
  std::uint8_t all[5] = {};
  // The same bytes in a single read.
  ASSERT_EQ(device->read(all, 5), 5);
  EXPECT_EQ(Bytes(all, all + 5), sent);
}

TEST_F(Pty, WritesReachTheOtherEnd) {
  const std::uint8_t out[3] = {0x53, 0xFF, 0x01};
  // Writes are not escaped: 0xFF reaches the master as one byte.
  EXPECT_EQ(device->write(out, 3), 3);
  std::uint8_t in[3] = {};
  ASSERT_EQ(::read(master, in, 3), 3);
  EXPECT_EQ(Bytes(in, in + 3), Bytes(out, out + 3));
}

TEST_F(Pty, HangUpEndsTransfersAtOnce) {
  masterWrite({7});
  ::close(master);
  // Closing the master hangs up the slave; -1 keeps TearDown from closing it again.
  master = -1;
  std::uint8_t buffer[4] = {};
  const auto start = std::chrono::steady_clock::now();
  // The byte written before the hang-up may or may not still be read, hence at most one.
  EXPECT_LE(device->read(buffer, 4), 1);
  EXPECT_TRUE(device->hungUp());
  EXPECT_EQ(device->read(buffer, 1), 0);
  const std::uint8_t b = 1;
  EXPECT_EQ(device->write(&b, 1), 0);
  // All within half a second although the total timeout is one second: after a hang-up, transfers
  // end without waiting.
  EXPECT_LT(SecondsSince(start), 0.5);
}

TEST_F(Pty, ChannelOverTheTty) {
  // Destroying the fixture's device ends its exclusive hold, so the channel's own device can open
  // the same path.
  owned.reset();
  testing::FakeClock clock;
  // The channel makes its device through this factory, so it opens the slave by path.
  SerkoComA com([this] { return std::make_unique<PosixSerialDevice>(slavePath); }, clock);
  com.baudRate = 19200;
  ASSERT_TRUE(com.OpenPort());
  masterWrite({0xFF, 0xFF});  // the far end sends FF FF; the tty escapes each
  std::uint8_t two[2] = {};
  // The two escaped pairs decode to two real FF bytes, so a 2-byte read is complete.
  EXPECT_EQ(com.ReadBytes(two, 2), read_result::kComplete);
  EXPECT_EQ(two[0], 0xFF);
  EXPECT_EQ(two[1], 0xFF);
  std::uint8_t b = 3;
  // Nothing more is pending, so a 1-byte read ends short.
  EXPECT_EQ(com.ReadBytes(&b, 1), read_result::kShort);
  EXPECT_TRUE(com.WriteBytes(&b, 1));
}

// A tty that stops escaping its 0xFF bytes (someone cleared PARMRK) hands a
// lone FF and then a byte that makes no escape: two bytes for one. Read one
// byte at a time, as every driver reads, each read still gets exactly one.
TEST(PtyEscape, UnescapedFFReadByteByByteNeverOverrunsTheBuffer) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  PosixSerialDevice device(name);
  ASSERT_TRUE(device.open(1, LineSettings{19200, Parity::None}));
  device.setTimeouts(CommTimeouts{1, 1, 1000, 1, 1000});
  termios tio{};
  // PARMRK is cleared through the slave descriptor still held here, after the device has set up
  // the line, so the device now sees unescaped bytes.
  ASSERT_EQ(tcgetattr(slave, &tio), 0);
  tio.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
  const Bytes sent = {0xFF, 0x41, 0xFF, 0x42, 0x43};
  ASSERT_EQ(::write(master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  Bytes got;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::uint8_t buffer[2] = {0x00, 0xA7};  // one byte of room and a guard
    // FF 41 is no escape and decodes to two bytes at once; with one byte of room the second must
    // wait for the next call.
    ASSERT_EQ(device.read(buffer, 1), 1) << i;
    EXPECT_EQ(buffer[1], 0xA7) << "read " << i << " wrote past its one byte";
    got.push_back(buffer[0]);
  }
  EXPECT_EQ(got, sent);
  device.close();
  ::close(slave);
  ::close(master);
}

TEST(PortLink, ComPortOpensTheLinkedDevice) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  // A folder for this process under the temp directory, used as XDG_CONFIG_HOME so port 7 resolves
  // through the COM7 link.
  const auto dir =
      std::filesystem::temp_directory_path() / ("link-posix-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Norvane" / "ports");
  std::filesystem::create_symlink(name, dir / "Norvane" / "ports" / "COM7");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  {
    // Built without a path, the device finds its terminal from the port number.
    PosixSerialDevice device;
    EXPECT_TRUE(device.open(7, LineSettings{2400, Parity::Even}));
    device.setTimeouts(CommTimeouts{1, 1, 1000, 1, 1000});
    const std::uint8_t b = 0x42;
    EXPECT_EQ(device.write(&b, 1), 1);
    std::uint8_t in = 0;
    // Reading the master shows the byte went to the linked pseudo-terminal.
    EXPECT_EQ(::read(master, &in, 1), 1);
    EXPECT_EQ(in, 0x42);
    PosixSerialDevice absent;
    EXPECT_FALSE(absent.open(8, LineSettings{2400, Parity::Even}));  // no link, no ttyS7 here
  }
  // XDG_CONFIG_HOME is put back, or unset again if it was unset.
  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir);
  ::close(master);
}

// -------------------------------------------------------------- give-back

using testing::CookedAt9600;
using testing::Exclusive;
using testing::SameSettings;

// Every way the device is closed gives the terminal back with its settings
// as they were and exclusive mode off; while open it is raw and exclusive.
TEST(PtyGiveBack, EveryCloseRestoresTheSettingsAndEndsExclusiveMode) {
  struct Case {
    const char* name;
    Parity parity;  // Mark: the set-up is refused, the device stays open
    std::function<void(std::unique_ptr<PosixSerialDevice>&)> close;
  };
  const Case cases[] = {
      {"normal close", Parity::None, [](auto& d) { EXPECT_TRUE(d->close()); }},
      {"close after a refused set-up", Parity::Mark, [](auto& d) { EXPECT_TRUE(d->close()); }},
      {"destroyed while open", Parity::Even, [](auto& d) { d.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // These settings are the baseline every kind of close must restore.
    const termios before = CookedAt9600(slave);
    ::close(slave);  // the terminal stays, held by its master
    termios found{};
    ASSERT_EQ(tcgetattr(master, &found), 0);  // a master reads its slave's settings
    ASSERT_TRUE(SameSettings(found, before));
    ASSERT_EQ(Exclusive(name), 0);

    auto device = std::make_unique<PosixSerialDevice>(name);
    // open reports false only for Mark parity, and the next assertion requires the device open in
    // all three cases, so the give-back is also tested after a refused set-up.
    const bool accepted = device->open(1, LineSettings{2400, c.parity});
    EXPECT_EQ(accepted, c.parity != Parity::Mark);
    ASSERT_TRUE(device->isOpen());
    // Exclusive mode is on in every case, even after a refused set-up.
    EXPECT_EQ(Exclusive(name), 1);
    termios during{};
    ASSERT_EQ(tcgetattr(master, &during), 0);
    // Raw mode is checked only when the set-up was accepted.
    if (accepted) {
      EXPECT_FALSE(during.c_lflag & ICANON) << "raw while open";
    }

    c.close(device);
    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    // After each kind of close: the settings from before the open, and exclusive mode off.
    EXPECT_TRUE(SameSettings(after, before));
    EXPECT_EQ(Exclusive(name), 0);
    ::close(master);
  }
}

// An open that fails keeps why, and leaves nothing held.
TEST(PtyGiveBack, FailedOpensKeepTheReason) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const auto dir =
      std::filesystem::temp_directory_path() / ("link-fail-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Norvane" / "ports");
  // A link whose target does not exist.
  std::filesystem::create_symlink("/dev/librato-no-such-adapter",
                                  dir / "Norvane" / "ports" / "COM3");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = oldRuntime ? oldRuntime : "";
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // Unset so that a COM3 link in the user's real runtime folder cannot take precedence over the
  // link made here.
  unsetenv("XDG_RUNTIME_DIR");
  {
    PosixSerialDevice absent;
    // The link exists but its target does not: NoDevice with ENOENT, and the failure names both
    // the target and the link.
    EXPECT_FALSE(absent.open(3, LineSettings{19200, Parity::None}));
    PortFailure f = absent.openFailure();
    EXPECT_EQ(f.fault, PortFault::NoDevice);
    EXPECT_EQ(f.error, ENOENT);
    EXPECT_EQ(f.device, "/dev/librato-no-such-adapter");
    EXPECT_EQ(f.link, (dir / "Norvane" / "ports" / "COM3").string());

    // Held by another program's lock.
    ASSERT_EQ(flock(slave, LOCK_EX | LOCK_NB), 0);
    PosixSerialDevice held(name);
    // An flock held through another descriptor makes the open fail as Busy and leaves the device
    // closed.
    EXPECT_FALSE(held.open(1, LineSettings{19200, Parity::None}));
    EXPECT_FALSE(held.isOpen());
    EXPECT_EQ(held.openFailure().fault, PortFault::Busy);
    EXPECT_EQ(held.openFailure().device, name);
    flock(slave, LOCK_UN);
    EXPECT_TRUE(held.open(1, LineSettings{19200, Parity::None}));
    // A successful open clears the recorded failure.
    EXPECT_EQ(held.openFailure().fault, PortFault::None);

    // Not a terminal: closed again at once.
    PosixSerialDevice notTty("/dev/null");
    // /dev/null opens but is not a terminal, so it is refused as NotSerial and closed.
    EXPECT_FALSE(notTty.open(1, LineSettings{19200, Parity::None}));
    EXPECT_FALSE(notTty.isOpen());
    EXPECT_EQ(notTty.openFailure().fault, PortFault::NotSerial);
  }
  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  // Set back only if it had a value; otherwise it stays unset, as it was before.
  if (oldRuntime) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  std::filesystem::remove_all(dir);
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace librato
