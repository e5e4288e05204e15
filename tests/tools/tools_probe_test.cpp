// librato-probe against the simulated balance on a pseudo-terminal, and on
// ports that cannot give a reading: the reading mode (--port), the scan of
// devices (--scan) and the port links (--link, --links, --unlink).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "balance_sim.h"
#include "device_scan.h"
#include "link/clock.h"
#include "link/get_w.h"
#include "link/port_names.h"
#include "link/posix_serial.h"
#include "port_links.h"
#include "pty_balance.h"
#include "pty_support.h"

namespace librato::sim {
namespace {

using librato::testing::Child;
using librato::testing::TempConfigHome;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t')) out.push_back(f);
  return out;
}

// All output lines of a probe run, and its exit status.
int Probe(const std::vector<std::string>& args, std::vector<std::string>& lines) {
  std::vector<std::string> argv{LIBRATO_PROBE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  Child probe(argv);
  for (std::string l; !(l = probe.line(15000)).empty();) lines.push_back(l);
  return probe.wait(15000);
}

TEST(Probe, PrintsEveryReadingAndTheSummary) {
  struct Case {
    int protocol;
    const char* model;
    const char* seconds;
    const char* reading;  // the expected reading line
    const char* summary;
    bool streaming = false;  // the text families: found at once when they stream
  };
  const Case cases[] = {
      {1, "LWR150M-1A", "1", "1\t100.0000\tg\t1\t4\tLWR150M-1A\t123456",
       "; protocol: 1; model: LWR150M-1A; recognised: yes"},
      {2, "XY12", "3.5", "2\t100.0000\tg\t1\t4\tXY12\t123456",
       "; protocol: 2; model: XY12; recognised: no"},
      // The text families as detection finds them after the two original
      // ones; a streaming balance is heard within seconds. The type with a
      // space is kept whole; the serial as the balance said it.
      {kMtSics, "KB1005 Comparator", "8", "mt-sics\t100.0000\tg\t1\t4\tKB1005 Comparator\t123456",
       "; protocol: mt-sics; model: KB1005 Comparator; recognised: yes", true},
      {kSbi, "QS1005", "10", "sbi\t100.0000\tg\t1\t4\tQS1005\t123456",
       "; protocol: sbi; model: QS1005; recognised: yes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    TempConfigHome home;
    SimConfig config;
    config.protocol = c.protocol;
    config.model = c.model;
    config.noiseSteps = 0;
    config.streaming = c.streaming;
    ASSERT_EQ(CheckConfig(config), "");
    BalanceSimulator balance(config, RealClock().now() - Seconds(5));
    balance.put(100.0, RealClock().now() - Seconds(5));
    PtyBalance pty(balance, RealClock());
    std::string error;
    ASSERT_TRUE(pty.open(error) && pty.linkAs(12, error)) << error;
    pty.start();

    std::vector<std::string> lines;
    EXPECT_EQ(Probe({"--port", "12", "--seconds", c.seconds}, lines), 0);
    ASSERT_GE(lines.size(), 2u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(Fields(lines[i]).size(), 7u) << lines[i];
      EXPECT_EQ(lines[i], c.reading);
    }
    const std::string count = std::to_string(lines.size() - 1);
    EXPECT_EQ(lines.back(), "readings: " + count + c.summary);
    pty.stop();
  }
}

TEST(Probe, PortsWithoutAReadingEndWithStatusOne) {
  TempConfigHome home;
  const std::string none = "readings: 0; protocol: none; model: ; recognised: no";
  std::vector<std::string> lines;
  EXPECT_EQ(Probe({"--port", "13", "--seconds", "1"}, lines), 1) << "absent";
  EXPECT_EQ(lines, std::vector<std::string>{none});

  // A pty that nobody serves: silent line; the probe still ends on time.
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);  // nobody has it open: free, and silent
  std::filesystem::create_directories(home.ports());
  std::filesystem::create_symlink(name, home.ports() + "/COM14");
  lines.clear();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Probe({"--port", "14", "--seconds", "1"}, lines), 1) << "silent";
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 6);
  EXPECT_EQ(lines, std::vector<std::string>{none});

  // Busy: another program holds the port's lock.
  slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(::flock(slave, LOCK_EX | LOCK_NB), 0);
  lines.clear();
  EXPECT_EQ(Probe({"--port", "14", "--seconds", "1"}, lines), 1) << "busy";
  EXPECT_EQ(lines, std::vector<std::string>{none});
  ::close(slave);
  ::close(master);

  lines.clear();
  EXPECT_EQ(Probe({"--seconds", "1"}, lines), 2) << "no port given";
}

namespace fs = std::filesystem;

// A simulated balance serving a pseudo-terminal, with a 100 g load settled.
struct SimOnPty {
  SimOnPty(int protocol, const char* model, double corrupt_rate = 0) {
    config.protocol = protocol;
    config.model = model;
    config.noiseSteps = 0;
    config.corruptRate = corrupt_rate;
    EXPECT_EQ(CheckConfig(config), "");
    balance = std::make_unique<BalanceSimulator>(config, RealClock().now() - Seconds(5));
    balance->put(100.0, RealClock().now() - Seconds(5));
    pty = std::make_unique<PtyBalance>(*balance, RealClock());
    std::string error;
    EXPECT_TRUE(pty->open(error)) << error;
    pty->start();
  }
  ~SimOnPty() { pty->stop(); }
  const std::string& device() const { return pty->devicePath(); }

  SimConfig config;
  std::unique_ptr<BalanceSimulator> balance;
  std::unique_ptr<PtyBalance> pty;
};

// A pseudo-terminal nobody serves: its slave is a silent serial line.
struct SilentPty {
  SilentPty() {
    char name[128] = {};
    EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
  }
  ~SilentPty() {
    ::close(slave);
    ::close(master);
  }
  int master = -1, slave = -1;
  std::string path;
};

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/librato-probe-test-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// One scan over every kind of device, all at once: the answers tell them
// apart, and the scan ends although one device keeps the protocol-2 driver
// linked without ever completing a reading.
TEST(ProbeScan, TellsEveryKindOfDeviceApart) {
  SimOnPty first(1, "LWR150M-1A");
  SimOnPty second(2, "PT300");
  SimOnPty garbled(2, "PT300", 1.0);  // every line fails its checks
  // Asked, not streaming: found after a whole round of the original two.
  SimOnPty mt(kMtSics, "KB1005 Comparator");
  SimOnPty sbi(kSbi, "QS1005");
  SilentPty silent;
  SilentPty held;
  ASSERT_EQ(::flock(held.slave, LOCK_EX | LOCK_NB), 0);  // as the program holds its port
  TempDir by_id;
  const std::string stable = by_id.path + "/usb-Bench_Balance_A1-if00-port0";
  fs::create_symlink(first.device(), stable);
  const std::string missing = by_id.path + "/no-such-device";

  probe::ScanOptions options;
  options.byIdDir = by_id.path;
  std::map<std::string, probe::ScanResult> got;
  // The stable name given for the first balance: reported once, as its device.
  probe::Scan({stable, first.device(), second.device(), garbled.device(), mt.device(), sbi.device(),
               silent.path, held.path, missing},
              options, [&](const probe::ScanResult& r) {
                EXPECT_EQ(got.count(r.device), 0u) << r.device;
                got[r.device] = r;
              });

  struct Expect {
    std::string device;
    probe::Answer answer;
    const char* line;  // the whole line when not empty
    const char* note;  // part of the note otherwise
  };
  const std::string serial = "\t123456\t";
  const Expect expected[] = {
      {first.device(), probe::Answer::Balance, "", ""},
      {second.device(), probe::Answer::Balance, "", ""},
      {mt.device(), probe::Answer::Balance, "", "capacity 1010"},
      {sbi.device(), probe::Answer::Balance, "", ""},
      {garbled.device(), probe::Answer::NoReading, "", "no complete reading"},
      {silent.path, probe::Answer::Silent, "", "no answer in any family"},
      {held.path, probe::Answer::Busy, "", "held by another program"},
      {missing, probe::Answer::Missing, "", "no such device"},
  };
  ASSERT_EQ(got.size(), std::size(expected));
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.device);
    ASSERT_EQ(got.count(e.device), 1u);
    const probe::ScanResult& r = got[e.device];
    EXPECT_EQ(r.answer, e.answer) << probe::ResultLine(r);
    EXPECT_NE(r.note.find(e.note), std::string::npos) << r.note;
  }
  EXPECT_EQ(probe::ResultLine(got[first.device()]),
            first.device() + "\t" + stable + "\tbalance\t1\tLWR150M-1A\t123456\tcapacity 1200 g");
  EXPECT_EQ(probe::ResultLine(got[second.device()]),
            second.device() + "\t-\tbalance\t2\tPT300\t123456\tcapacity 3000 g");
  EXPECT_EQ(probe::ResultLine(got[mt.device()])
                .rfind(mt.device() + "\t-\tbalance\tmt-sics\tKB1005 Comparator\t123456\t", 0),
            0u)
      << probe::ResultLine(got[mt.device()]);
  EXPECT_EQ(probe::ResultLine(got[sbi.device()]),
            sbi.device() + "\t-\tbalance\tsbi\tQS1005\t123456\tcapacity not told");
  const std::string silent_start = silent.path + "\t-\tsilent\t-\t-\t-\t";
  EXPECT_EQ(probe::ResultLine(got[silent.path]).rfind(silent_start, 0), 0u);
}

// The scan program: a balance found ends with status 0, none with 1.
TEST(ProbeScan, ProgramPrintsALinePerDeviceAndFindsTheBalance) {
  SimOnPty balance(1, "QZ7334");
  std::vector<std::string> lines;
  EXPECT_EQ(Probe({"--scan", balance.device(), "/dev/librato-no-such-tty"}, lines), 0);
  ASSERT_EQ(lines.size(), 3u);
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_EQ(lines[1],
            "/dev/librato-no-such-tty\t-\tmissing\t-\t-\t-\tno such device: is the "
            "adapter plugged in?");
  EXPECT_EQ(lines[2], balance.device() + "\t-\tbalance\t1\tQZ7334\t123456\tcapacity 5000 g");
  lines.clear();
  EXPECT_EQ(Probe({"--scan", "/dev/librato-no-such-tty"}, lines), 1);
}

TEST(ProbeScan, MachineDevicesAreTheSerialNamesInNaturalOrder) {
  TempDir dev, sys, by_id;
  // ttyS1 is a name without a port behind it (type 0).
  const std::map<std::string, const char*> types = {
      {"ttyS0", "4"}, {"ttyS1", "0"}, {"ttyS2", "4"}, {"ttyS10", "4"}};
  for (const char* name : {"ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyUSB0", "ttyACM0", "tty1",
                           "ttyprintk", "console", "ttyXR0", "ttyUSBx"}) {
    std::ofstream(dev.path + "/" + name).put('\n');
  }
  for (const auto& [name, type] : types) {
    fs::create_directories(sys.path + "/" + name);
    std::ofstream(sys.path + "/" + name + "/type") << type << "\n";
  }
  // A stable name of a device under a name no pattern covers.
  fs::create_symlink(dev.path + "/ttyXR0", by_id.path + "/usb-Vendor_Adapter-if00");
  fs::create_symlink(dev.path + "/ttyUSB0", by_id.path + "/usb-FTDI_A-if00-port0");
  const std::vector<std::string> expected = {dev.path + "/ttyACM0", dev.path + "/ttyS0",
                                             dev.path + "/ttyS2",   dev.path + "/ttyS10",
                                             dev.path + "/ttyUSB0", dev.path + "/ttyXR0"};
  EXPECT_EQ(probe::MachineSerialDevices(dev.path, by_id.path, sys.path), expected);
}

TEST(ProbeLinks, PortNumbersAreReadAsTheProgramNamesThem) {
  const std::pair<const char*, int> cases[] = {
      {"COM3", 3}, {"com12", 12}, {"7", 7},    {"COM255", 255}, {"COM256", 0}, {"COM0", 0},
      {"COM", 0},  {"COM03", 0},  {"COMx", 0}, {"-1", 0},       {"", 0},       {"ttyS0", 0}};
  for (const auto& [text, port] : cases) EXPECT_EQ(probe::ParsePort(text), port) << text;
}

// --link writes the link the program's port look-up follows: the port then
// opens the balance's device and the program's detection reads from it.
TEST(ProbeLinks, LinkedPortOpensTheDevice) {
  TempConfigHome home;
  SimOnPty balance(1, "QZ713");
  std::vector<std::string> lines;
  EXPECT_EQ(Probe({"--link", "COM9", balance.device()}, lines), 0);
  EXPECT_EQ(lines, std::vector<std::string>{"COM9 -> " + balance.device()});
  EXPECT_EQ(PortDevicePath(9), balance.device());

  GetW getw(9, PosixSerialFactory(), RealClock());
  double value = 0;
  UnitText unit{};
  std::uint8_t stable = 0;
  ModelText model{};
  std::int32_t serial = 0, decimals = 0;
  bool read = false;
  for (int call = 0; call < 4 && !read; ++call)
    read = getw.Acquire(value, unit, stable, model, serial, decimals);
  EXPECT_TRUE(read);
  EXPECT_EQ(std::string(model.data()), "QZ713");

  lines.clear();
  EXPECT_EQ(Probe({"--links"}, lines), 0);
  EXPECT_EQ(lines, std::vector<std::string>{"COM9\t" + balance.device() + "\t" + balance.device() +
                                            "\t-"});

  // Linking again replaces the link; a device that does not exist is refused
  // and the link stays as it was.
  SilentPty other;
  lines.clear();
  EXPECT_EQ(Probe({"--link", "com9", other.path}, lines), 0);
  EXPECT_EQ(PortDevicePath(9), other.path);
  lines.clear();
  EXPECT_EQ(Probe({"--link", "COM9", "/dev/librato-no-such-tty"}, lines), 1);
  EXPECT_EQ(PortDevicePath(9), other.path);
  lines.clear();
  EXPECT_EQ(Probe({"--link", "COM256", other.path}, lines), 2);

  lines.clear();
  EXPECT_EQ(Probe({"--unlink", "COM9"}, lines), 0);
  EXPECT_EQ(PortDevicePath(9), "/dev/ttyS8");
  EXPECT_EQ(Probe({"--unlink", "COM9"}, lines), 1) << "no link left";
  lines.clear();
  EXPECT_EQ(Probe({"--links"}, lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("No links in ", 0), 0u) << lines[0];

  // Something that is not a link is never replaced or removed.
  fs::create_directories(home.ports());
  std::ofstream(home.ports() + "/COM4") << "keep";
  EXPECT_EQ(Probe({"--link", "COM4", other.path}, lines), 1);
  EXPECT_EQ(Probe({"--unlink", "COM4"}, lines), 1);
  EXPECT_TRUE(fs::is_regular_file(home.ports() + "/COM4"));
}

// A device with a stable name is linked through it, so the link survives the
// adapter coming back under another ttyUSB number.
TEST(ProbeLinks, LinkGoesThroughTheStableName) {
  TempConfigHome home;
  TempDir by_id;
  SilentPty pty;
  const std::string stable = by_id.path + "/usb-Bench_Balance_A1-if00-port0";
  fs::create_symlink(pty.path, stable);
  EXPECT_EQ(probe::LinkTarget(pty.path, by_id.path), stable);
  EXPECT_EQ(probe::LinkTarget(stable, by_id.path), stable);
  SilentPty plain;
  EXPECT_EQ(probe::LinkTarget(plain.path, by_id.path), plain.path);

  std::string target;
  EXPECT_EQ(probe::MakeLink(3, pty.path, by_id.path, target), "");
  EXPECT_EQ(target, stable);
  EXPECT_EQ(PortDevicePath(3), stable);
  EXPECT_EQ(fs::canonical(PortDevicePath(3)), fs::path(pty.path));
  // Re-plugged: the stable name now leads to another device.
  fs::remove(stable);
  fs::create_symlink(plain.path, stable);
  PosixSerialDevice device;
  ASSERT_TRUE(device.open(3, LineSettings{19200, Parity::None}));
  device.setTimeouts(CommTimeouts{1, 1, 1000, 1, 1000});
  const std::uint8_t byte = 0x5A;
  ASSERT_EQ(device.write(&byte, 1), 1);
  EXPECT_EQ(librato::testing::ReadFor(plain.master, 1, 1000), "Z");
  const std::vector<probe::PortLink> links = probe::ListLinks();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].port, 3);
  EXPECT_EQ(links[0].target, stable);
  EXPECT_EQ(links[0].device, plain.path);
}

}  // namespace
}  // namespace librato::sim
