// The acquisition loop one pass at a time in fake time: publishing, arming,
// the read-out time, the fast path, the hand-over with the model lookup, the
// lost-link rule; and the real thread against the fake line.

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "link/acquisition.h"
#include "link/acquisition_loop.h"
#include "link/get_w.h"
#include "link/posix_serial.h"
#include "link_fake_balance.h"
#include "link_stop_in_flight.h"
#include "support/fake_clock.h"
#include "support/fake_serial.h"

extern char** environ;

namespace librato {
namespace {

using testing::FakeBBalance;
using testing::FakeClock;
using testing::FakeLine;

// One scripted Acquire: a reading (or none) after costMs of fake time.
struct Scripted {
  bool ok = true;
  double value = 0;
  bool stable = true;
  int decimals = 4;
  const char* unit = "g";
  const char* model = "QZ7334";
  double costMs = 180;  // with the 20 ms pause: a reading every 0.2 s
};

class ScriptedSource final : public ReadingSource {
 public:
  ScriptedSource(FakeClock& clock, std::deque<Scripted>& script, bool& destroyed)
      : clock_(clock), script_(script), destroyed_(destroyed) {}
  ~ScriptedSource() override { destroyed_ = true; }
  bool Acquire(double& value, UnitText& unit, std::uint8_t& stable, ModelText& model,
               std::int32_t& serial, std::int32_t& decimals) override {
    if (script_.empty()) return false;
    const Scripted s = script_.front();
    script_.pop_front();
    clock_.advanceMs(s.costMs);
    if (!s.ok) return false;
    value = s.value;
    std::strncpy(unit.data(), s.unit, 3);
    stable = s.stable ? 1 : 0;
    b_protocol::CopyText(model, s.model);
    serial = 42;
    decimals = s.decimals;
    return true;
  }

 private:
  FakeClock& clock_;
  std::deque<Scripted>& script_;
  bool& destroyed_;
};

struct Loop : ::testing::Test {
  FakeClock clock;
  AcquisitionShared shared;
  std::deque<Scripted> script;
  bool destroyed = false;
  std::unique_ptr<AcquisitionLoop> loop;

  void start(int readoutSeconds = 3, int stepsDone = 0) {
    shared.stepsDone = stepsDone;
    shared.readingRequested = true;
    loop = std::make_unique<AcquisitionLoop>(
        shared, AcquisitionConfig{1, readoutSeconds},
        std::make_unique<ScriptedSource>(clock, script, destroyed), clock);
  }
  // Runs one pass with the given reading; true when it handed over.
  bool pass(Scripted s) {
    script.push_back(s);
    const bool before = shared.readingReady;
    EXPECT_TRUE(loop->runPass());
    const bool handed = !before && shared.readingReady;
    return handed;
  }
  // What the step machine does when it takes a reading.
  void take() {
    std::lock_guard lock(shared.SnapshotLock);
    shared.readingReady = false;
    shared.readingRequested = true;
  }
  Scripted at(double value, bool stable = true, int decimals = 4) {
    Scripted s;
    s.value = value;
    s.stable = stable;
    s.decimals = decimals;
    return s;
  }
};

TEST_F(Loop, PublishesEveryReadingToTheLivePart) {
  start();
  shared.readingRequested = false;
  Scripted s = at(1.5, false, 3);
  pass(s);
  EXPECT_EQ(shared.liveValue, 1.5);
  EXPECT_EQ(shared.liveIsStable, 0);
  EXPECT_EQ(shared.liveDecimals, 3);
  EXPECT_EQ(shared.liveInvalid, 0);
  s.unit = "|";
  pass(s);
  EXPECT_EQ(shared.liveInvalid, 1);
}

TEST_F(Loop, EarlyStepsHandOverTheSecondStableReading) {
  start(3, -2);
  EXPECT_FALSE(pass(at(10)));
  EXPECT_TRUE(loop->armed());
  EXPECT_TRUE(pass(at(10.0001)));
  EXPECT_FALSE(loop->armed());
  EXPECT_FALSE(shared.readingRequested);
  EXPECT_EQ(shared.accepted.acceptedValue, 10.0001);
  EXPECT_EQ(shared.lastReadingTime, clock.now());
  EXPECT_EQ(shared.accepted.balanceSerial, 42);
  EXPECT_STREQ(shared.accepted.balanceModel.data(), "QZ7334");
}

TEST_F(Loop, HandsOverAfterTheReadOutTimeAndAnUnstableReadingRestarts) {
  start(3, 0);
  pass(at(10));  // arms
  const DateTime armedAt = clock.now();
  int passes = 0;
  while (!pass(at(10))) {
    ASSERT_LT(++passes, 100);
  }
  const double waited = ToSeconds(clock.now() - armedAt);
  EXPECT_GE(waited, 3.0);
  EXPECT_LT(waited, 3.2);

  // Second interval: unstable at 2 s restarts the wait.
  take();
  pass(at(10));
  const DateTime start2 = clock.now();
  while (ToSeconds(clock.now() - start2) < 1.9) ASSERT_FALSE(pass(at(10)));
  EXPECT_FALSE(pass(at(10, false)));
  EXPECT_FALSE(loop->armed());
  EXPECT_FALSE(pass(at(10)));  // arms again
  const DateTime rearmed = clock.now();
  while (!pass(at(10))) ASSERT_LT(ToSeconds(clock.now() - rearmed), 4.0);
  EXPECT_GE(ToSeconds(clock.now() - rearmed), 3.0);
}

TEST_F(Loop, UnrequestedReadingsNeitherHandOverNorChangeTheArmedState) {
  start(3, 0);
  pass(at(10));
  ASSERT_TRUE(loop->armed());
  shared.readingRequested = false;
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(pass(at(10, i % 2 == 0)));
  EXPECT_TRUE(loop->armed());
  EXPECT_EQ(shared.liveValue, 10);
  shared.readingRequested = true;
  EXPECT_TRUE(pass(at(10)));  // the interval started 6 s ago
}

struct ClearCase {
  int decimals;
  double accepted;
  double reading;
  bool fast;
};

TEST_F(Loop, RemovalFastPathThresholds) {
  const ClearCase cases[] = {
      {4, 100.0, 99.9950, false}, {4, 100.0, 99.9800, true},
      {1, 100.0, 90.0, false},  // the drop equals the threshold
      {1, 100.0, 89.9, true},     {4, 100.0, 100.5, false},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.reading);
    shared.accepted.acceptedValue = c.accepted;
    shared.accepted.clearanceDigits = 100;
    shared.inWaitForClear = true;
    shared.prevStepInvalid = false;
    shared.readingReady = false;
    start(3, 0);
    // Unstable: only the fast path can hand it over in this pass.
    EXPECT_EQ(pass(at(c.reading, false, c.decimals)), c.fast);
    if (c.fast) {
      EXPECT_EQ(shared.accepted.acceptedValue, c.reading);
    }
  }
}

TEST_F(Loop, RemovalFastPathOnlyWhileWaitingForClear) {
  shared.accepted.acceptedValue = 100.0;
  shared.accepted.clearanceDigits = 100;
  shared.inWaitForClear = false;
  start(3, 0);
  EXPECT_FALSE(pass(at(0.0, false)));
  // Recorded while unrequested, the fast path arms with the interval elapsed.
  shared.inWaitForClear = true;
  shared.readingRequested = false;
  EXPECT_FALSE(pass(at(0.0, false)));
  EXPECT_TRUE(loop->armed());
  shared.readingRequested = true;
  EXPECT_TRUE(pass(at(0.0, true)));
}

TEST_F(Loop, InvalidFrameAfterAValidStepIsHandedOverAtOnce) {
  start(3, 0);
  Scripted invalid = at(0);
  invalid.unit = "|";
  EXPECT_TRUE(pass(invalid));
  EXPECT_EQ(shared.accepted.acceptedInvalid, 1);
  EXPECT_EQ(shared.accepted.acceptedValue, 0);

  // The step used it: the next invalid frame waits like an ordinary reading.
  take();
  shared.prevStepInvalid = true;
  EXPECT_FALSE(pass(invalid));  // arms
  const DateTime armedAt = clock.now();
  while (!pass(invalid)) ASSERT_LT(ToSeconds(clock.now() - armedAt), 4.0);
  EXPECT_GE(ToSeconds(clock.now() - armedAt), 3.0);
  EXPECT_EQ(shared.accepted.acceptedInvalid, 1);
}

TEST_F(Loop, UnrecognisedModelStillGetsTheClearanceAndIsLookedUpAgain) {
  start(3, -2);
  Scripted unknown = at(5);
  unknown.model = "XYZ-1";
  pass(unknown);
  ASSERT_TRUE(pass(unknown));
  EXPECT_EQ(shared.accepted.clearanceDigits, 100);
  EXPECT_EQ(shared.accepted.balanceCapacity, -1);

  // With the threshold at 100 steps a reading at the same mass during the
  // removal step is no removal.
  take();
  shared.inWaitForClear = true;
  EXPECT_FALSE(pass(unknown));
  shared.inWaitForClear = false;
  // Recognised at a later hand-over.
  Scripted known = at(5);
  known.model = "LWR150M-1A";
  ASSERT_TRUE(pass(known));
  EXPECT_EQ(shared.accepted.balanceCapacity, 1200);
  EXPECT_EQ(shared.accepted.clearanceDigits, 100);
  // Looked up once per program life: another balance changes nothing.
  take();
  Scripted other = at(5);
  other.model = "QZ71";
  pass(other);
  ASSERT_TRUE(pass(other));
  EXPECT_EQ(shared.accepted.balanceCapacity, 1200);
  EXPECT_STREQ(shared.accepted.balanceModel.data(), "QZ71");
}

TEST_F(Loop, StopRequestEndsAtTheNextPassAndReleasesTheSource) {
  start();
  pass(at(1));
  shared.stopRequested = true;
  script.push_back(at(1));
  EXPECT_FALSE(loop->runPass());
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(script.size(), 1u);  // no Acquire after the stop
}

// The 40 s rule.
TEST_F(Loop, SilentSourceLosesTheLinkJustAfterFortySeconds) {
  start(3, 0);
  Scripted none;
  none.ok = false;
  none.costMs = 980;
  const DateTime started = clock.now();
  while (!shared.linkLost) {
    pass(none);
    ASSERT_LT(ToSeconds(clock.now() - started), 45);
  }
  EXPECT_GT(ToSeconds(clock.now() - started), 40.0);
  EXPECT_LT(ToSeconds(clock.now() - started), 41.1);
  EXPECT_TRUE(shared.stopRequested);
  EXPECT_FALSE(loop->runPass());
}

TEST_F(Loop, AWorkingBalanceSurvivesASingleFailedWindowLongAfterTheLastInterval) {
  start(3, 0);
  shared.readingRequested = false;  // nobody asks: no interval is armed
  const DateTime started = clock.now();
  while (ToSeconds(clock.now() - started) < 60) pass(at(10));
  Scripted none;
  none.ok = false;
  none.costMs = 1500;
  pass(none);
  EXPECT_FALSE(shared.linkLost);
  // A balance that really stops is still given up 40 s after its last reading.
  const DateTime last = clock.now() - Milliseconds(1520);
  while (!shared.linkLost) {
    pass(none);
    ASSERT_LT(ToSeconds(clock.now() - last), 45);
  }
  EXPECT_GT(ToSeconds(clock.now() - last), 40.0);
  EXPECT_LT(ToSeconds(clock.now() - last), 41.6);
}

// The loop over the real GetW and drivers, on the fake line.
struct LoopOnLine : ::testing::Test {
  FakeClock clock;
  FakeLine line{clock};
  AcquisitionShared shared;

  // Passes until linkLost or the fake-time limit; seconds since the start.
  double runUntilLinkLost(double limitSeconds) {
    AcquisitionLoop loop(shared, AcquisitionConfig{1, 3},
                         std::make_unique<GetW>(1, line.factory(), clock), clock);
    const DateTime started = clock.now();
    while (loop.runPass()) {
      if (ToSeconds(clock.now() - started) > limitSeconds) break;
    }
    return ToSeconds(clock.now() - started);
  }
};

TEST_F(LoopOnLine, PortThatCannotOpenEndsTheRunAfterAboutFortySeconds) {
  line.setOpenFails(true);
  const double took = runUntilLinkLost(120);
  EXPECT_TRUE(shared.linkLost);
  EXPECT_GT(took, 40.0);
  EXPECT_LT(took, 43.0);
}

// A port that will not open, whatever the reason: tried at most ten times a
// second, and the reason is there when the link is given up.
TEST(LoopOnFailingPort, AttemptsAreSpacedAndTheReasonIsKept) {
  struct Case {
    const char* name;
    PortFault fault;
    int error;
  };
  const Case cases[] = {
      {"no permission", PortFault::NoPermission, EACCES},
      {"busy", PortFault::Busy, EBUSY},
      {"no such device", PortFault::NoDevice, ENOENT},
      {"dangling link", PortFault::LinkDangling, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeLine line{clock};
    line.setCallCostMs(0);  // an open that fails at once, as a real one does
    PortFailure why;
    why.fault = c.fault;
    why.error = c.error;
    why.device = c.fault == PortFault::LinkDangling ? "" : "/dev/librato-test-ttyUSB0";
    why.link = "/home/u/.config/Norvane/ports/COM1";
    line.setOpenFailure(why);
    AcquisitionShared shared;
    AcquisitionLoop loop(shared, AcquisitionConfig{1, 3},
                         std::make_unique<GetW>(1, line.factory(), clock), clock);
    const DateTime started = clock.now();
    while (loop.runPass()) ASSERT_LT(ToSeconds(clock.now() - started), 120);
    ASSERT_TRUE(shared.linkLost);
    const std::vector<DateTime> attempts = line.openAttempts();
    const double seconds = ToSeconds(clock.now() - started);
    ASSERT_GT(attempts.size(), 100u);
    EXPECT_LE(static_cast<double>(attempts.size()), seconds * 10 + 1);
    // No two attempts closer than 100 ms, anywhere.
    for (std::size_t i = 1; i < attempts.size(); ++i)
      ASSERT_GE(ToSeconds(attempts[i] - attempts[i - 1]), 0.1 - 1e-9) << "attempt " << i;
    EXPECT_EQ(shared.linkFailure.fault, c.fault);
    EXPECT_EQ(shared.linkFailure.error, c.error);
    EXPECT_EQ(shared.linkFailure.link, why.link);
  }
}

// Busy: when the link is given up, the program that holds the port is
// named if it can be found (here one that has it open without any lock).
TEST(LoopOnFailingPort, BusyPortNamesItsHolder) {
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, 0);
  char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
  pid_t holder = -1;
  ASSERT_EQ(posix_spawn(&holder, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);

  FakeClock clock;
  FakeLine line{clock};
  PortFailure why;
  why.fault = PortFault::Busy;
  why.error = EBUSY;
  why.device = name;
  line.setOpenFailure(why);
  AcquisitionShared shared;
  AcquisitionLoop loop(shared, AcquisitionConfig{1, 3},
                       std::make_unique<GetW>(1, line.factory(), clock), clock);
  while (loop.runPass()) {
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(master);
  ASSERT_TRUE(shared.linkLost);
  EXPECT_EQ(shared.linkFailure.fault, PortFault::Busy);
  EXPECT_EQ(shared.linkFailure.holderPid, holder);
  EXPECT_EQ(shared.linkFailure.holderName, "sleep");
}

TEST_F(LoopOnLine, SilentPortEndsTheRunAfterAboutSeventySeconds) {
  const double took = runUntilLinkLost(200);
  EXPECT_TRUE(shared.linkLost);
  EXPECT_GT(took, 65.0);
  EXPECT_LT(took, 75.0);
  EXPECT_FALSE(line.isOpen());  // the port was closed on the way out
}

TEST_F(LoopOnLine, CablePulledInTheMiddleOfReadingsEndsInLinkLost) {
  FakeBBalance balance{line};
  balance.queueFrames({testing::WeighFrame(123456, 2, true)});
  shared.stepsDone = -2;
  shared.readingRequested = true;
  AcquisitionLoop loop(shared, AcquisitionConfig{1, 3},
                       std::make_unique<GetW>(1, line.factory(), clock), clock);
  while (!shared.readingReady) {
    ASSERT_TRUE(loop.runPass());
    ASSERT_LT(balance.weighings(), 10);
  }
  EXPECT_EQ(shared.accepted.acceptedValue, 12.3456);
  EXPECT_EQ(shared.accepted.balanceCapacity, 5000);
  EXPECT_EQ(shared.accepted.clearanceDigits, 100);
  EXPECT_EQ(shared.liveDecimals, 4);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(loop.runPass());
  ASSERT_FALSE(shared.linkLost);

  line.hangUp();
  const DateTime pulled = clock.now();
  while (loop.runPass()) ASSERT_LT(ToSeconds(clock.now() - pulled), 120);
  EXPECT_TRUE(shared.linkLost);
  const double after = ToSeconds(clock.now() - pulled);
  EXPECT_GT(after, 39.0);
  EXPECT_LT(after, 42.0);
  EXPECT_FALSE(line.isOpen());
}

// A second-protocol balance with a weight on the pan, while the step waits
// for its removal: blank and digitless lines between its readings must not
// look like an empty pan (they read as a stable 0 once, and the fast path
// handed that over as the removal at once).
TEST_F(LoopOnLine, BlankLinesDuringWaitForClearAreNoRemoval) {
  const std::string reading = " 123.456g   PT300 10452\r\n";
  shared.accepted.acceptedValue = 123.456;
  shared.liveValue = 123.456;
  shared.accepted.clearanceDigits = 100;
  shared.accepted.balanceCapacity = 3000;
  shared.inWaitForClear = true;
  shared.stepsDone = 5;
  shared.readingRequested = true;
  auto source = std::make_unique<GetW>(1, line.factory(), clock);
  GetW& getw = *source;
  AcquisitionLoop loop(shared, AcquisitionConfig{1, 3}, std::move(source), clock);
  // Silent until the detection has moved on to the second protocol.
  while (getw.protocol() != 2) ASSERT_TRUE(loop.runPass());
  line.sendText("\r\n");
  for (int i = 0; i < 40; ++i) {
    line.sendText(reading, 100);
    if (i % 4 == 1) line.sendText("      \r\n", 50);
    if (i % 4 == 3) line.sendText("\r\n", 50);  // glued to the next reading
  }
  int handOvers = 0;
  const DateTime started = clock.now();
  while (line.pending() > 0) {
    ASSERT_TRUE(loop.runPass());
    ASSERT_LT(ToSeconds(clock.now() - started), 60);
    ASSERT_EQ(shared.liveValue, 123.456);
    if (!shared.readingReady) continue;
    ++handOvers;
    EXPECT_EQ(shared.accepted.acceptedValue, 123.456);
    // Only after the full read-out time of stable readings, not at once.
    EXPECT_GE(ToSeconds(clock.now() - started), 3.0);
    std::lock_guard lock(shared.SnapshotLock);
    shared.readingReady = false;
    shared.readingRequested = true;
  }
  EXPECT_GE(handOvers, 1);
}

// Stop pressed while a driver is deep in a long run of exchanges (the second
// protocol's synchronisation takes 32 s on a silent line; a first-protocol
// balance that answers the synchronisation and then falls silent keeps the
// identification going for minutes; a balance that sends only bad lines
// keeps its driver linked for ever). The thread must end within the
// transfer in flight: at most one serial timeout, no further traffic, and
// no lost link reported for it.
TEST(StopInFlightTest, LoopEndsWithinOneTimeoutWhereverTheStopComes) {
  const std::string badLine = "     abcg   PT300 1\r\n";
  const struct {
    const char* name;
    Parity protocol;  // whose driver is in flight
    int k;            // the open or read of that driver during which Stop comes
    std::function<void(FakeLine&)> balance;
  } cases[] = {
      {"silent port, second protocol's synchronisation", Parity::Even, 3, [](FakeLine&) {}},
      {"silent port, first protocol's synchronisation", Parity::None, 2, [](FakeLine&) {}},
      {"balance silent after synchronising, identification", Parity::None, 25,
       [](FakeLine& l) {
         l.setWriteHandler([](FakeLine& line, std::uint8_t b) {
           if (b == 0x00) line.send({0x00});
           if (b == 0x01) line.send({0x02});
         });
       }},
      {"balance sending only bad lines", Parity::Even, 400,
       [&](FakeLine& l) {
         l.sendText("\r\n");
         for (int i = 0; i < 600; ++i) l.sendText(badLine);
       }},
      {"port that cannot be opened", Parity::None, 100, [](FakeLine& l) { l.setOpenFails(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeLine line{clock};
    c.balance(line);
    AcquisitionShared shared;
    testing::StopInFlight stop(clock, line.factory(), c.protocol, c.k, [&] {
      std::lock_guard lock(shared.SnapshotLock);
      shared.stopRequested = true;
    });
    AcquisitionLoop loop(shared, AcquisitionConfig{1, 3},
                         std::make_unique<GetW>(1, stop.factory(), clock, &shared.stopRequested),
                         clock);
    const DateTime started = clock.now();
    while (loop.runPass()) ASSERT_LT(ToSeconds(clock.now() - started), 600);
    ASSERT_TRUE(stop.reached());
    EXPECT_LE(ToSeconds(clock.now() - stop.reachedAt()), 1.5);
    EXPECT_EQ(stop.callsAfter(), 0);
    EXPECT_FALSE(shared.linkLost);
    EXPECT_FALSE(line.isOpen());
  }
}

// The hand-over names the protocol the balance was found to speak, as the
// run's record keeps it; a source that cannot tell gives 0.
TEST_F(LoopOnLine, HandOverNamesTheDetectedProtocol) {
  auto handOver = [&](std::unique_ptr<ReadingSource> source) {
    AcquisitionShared fresh;
    fresh.stepsDone = -2;
    fresh.readingRequested = true;
    AcquisitionLoop loop(fresh, AcquisitionConfig{1, 3}, std::move(source), clock);
    for (int pass = 0; pass < 400 && !fresh.readingReady; ++pass) EXPECT_TRUE(loop.runPass());
    EXPECT_TRUE(fresh.readingReady);
    return fresh.accepted.balanceProtocol;
  };
  {
    FakeBBalance balance{line};
    balance.queueFrames({testing::WeighFrame(123456, 2, true)});
    EXPECT_EQ(handOver(std::make_unique<GetW>(1, line.factory(), clock)), 1);
  }
  FakeLine textLine{clock};
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "  12.345g   PT300 10452\r\n";
  textLine.sendText(lines);
  EXPECT_EQ(handOver(std::make_unique<GetW>(1, textLine.factory(), clock)), 2);

  std::deque<Scripted> script(3, Scripted{});
  bool destroyed = false;
  EXPECT_EQ(handOver(std::make_unique<ScriptedSource>(clock, script, destroyed)), 0);
}

// The real thread. Waits are bounded generously in real time; the thread
// runs in fake time, so it moves fast.
bool WaitFor(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(AcquisitionThreadTest, HandsOverReadingsAndClosesThePortWhenStopped) {
  FakeClock clock;
  FakeLine line{clock};
  FakeBBalance balance{line};
  balance.queueFrames({testing::WeighFrame(50000, 2, true)});
  AcquisitionShared shared;
  AcquisitionThread thread(shared, line.factory(), clock);
  shared.stepsDone = -2;
  thread.Start(AcquisitionConfig{4, 3});
  EXPECT_TRUE(thread.running());
  for (int i = 0; i < 3; ++i) {
    {
      std::lock_guard lock(shared.SnapshotLock);
      shared.readingRequested = true;
    }
    ASSERT_TRUE(WaitFor([&] { return shared.readingReady.load(); }));
    std::lock_guard lock(shared.SnapshotLock);
    EXPECT_EQ(shared.accepted.acceptedValue, 5.0);
    shared.readingReady = false;
  }
  EXPECT_EQ(line.lastPort(), 4);
  thread.RequestStop();
  thread.Join();
  EXPECT_FALSE(thread.running());
  EXPECT_FALSE(line.isOpen());
  EXPECT_FALSE(shared.linkLost);
}

TEST(AcquisitionThreadTest, StartEndsThePreviousThreadAndClearsTheFlags) {
  FakeClock clock;
  FakeLine line{clock};
  line.setOpenFails(true);
  FakeBBalance balance{line};  // outlives the thread
  AcquisitionShared shared;
  AcquisitionThread thread(shared, line.factory(), clock);
  thread.Start(AcquisitionConfig{1, 3});
  ASSERT_TRUE(WaitFor([&] { return shared.linkLost.load(); }));
  ASSERT_TRUE(WaitFor([&] { return !thread.running(); }));
  EXPECT_TRUE(shared.stopRequested);

  line.setOpenFails(false);
  thread.Start(AcquisitionConfig{1, 3});
  EXPECT_FALSE(shared.linkLost);
  // A second Start while the first still runs: the first is ended and joined.
  thread.Start(AcquisitionConfig{1, 3});
  EXPECT_TRUE(thread.running());
  EXPECT_FALSE(shared.stopRequested);
  {
    std::lock_guard lock(shared.SnapshotLock);
    shared.stepsDone = -2;
    shared.readingRequested = true;
  }
  EXPECT_TRUE(WaitFor([&] { return shared.readingReady.load(); }))
      << "lost " << shared.linkLost.load() << " running " << thread.running() << " syncs "
      << balance.syncs() << " weighings " << balance.weighings() << " written "
      << line.written().size() << " pending " << line.pending() << " opens " << line.opens()
      << " stop " << shared.stopRequested.load() << " req " << shared.readingRequested.load();
}

TEST(AcquisitionThreadTest, DestructorStopsAndJoins) {
  FakeClock clock;
  FakeLine line{clock};
  FakeBBalance balance{line};
  AcquisitionShared shared;
  {
    AcquisitionThread thread(shared, line.factory(), clock);
    thread.Start(AcquisitionConfig{1, 3});
    ASSERT_TRUE(WaitFor([&] { return line.isOpen(); }));
  }
  EXPECT_FALSE(line.isOpen());
}

// Stop during the second protocol's synchronisation on a silent port, then
// the next Start (which waits for the old thread) or the exit (which stops
// and waits): the old thread is gone within one serial timeout of the Stop,
// in the fake time the thread runs in.
TEST(AcquisitionThreadTest, NextStartAndExitAfterStopOnASilentPortWaitOneTimeoutAtMost) {
  for (const bool exit : {false, true}) {
    SCOPED_TRACE(exit ? "exit" : "next Start");
    FakeClock clock;
    FakeLine line{clock};
    AcquisitionShared shared;
    std::unique_ptr<AcquisitionThread> thread;
    testing::StopInFlight stop(clock, line.factory(), Parity::Even, 3,
                               [&] { thread->RequestStop(); });
    thread = std::make_unique<AcquisitionThread>(shared, stop.factory(), clock);
    thread->Start(AcquisitionConfig{1, 3});
    ASSERT_TRUE(WaitFor([&] { return stop.reached(); }));
    if (exit) {
      thread.reset();
      EXPECT_EQ(stop.callsAfter(), 0);
    } else {
      thread->Start(AcquisitionConfig{1, 3});
    }
    // The old thread's last act is closing its port.
    EXPECT_GT(stop.firstCloseAfterReached(), 0);
    EXPECT_LE(ToSeconds(stop.firstCloseAfterReached() - stop.reachedAt()), 1.5);
    thread.reset();
  }
}

// The same over a pseudo-terminal in real time with the real serial device:
// Stop while the second protocol synchronises on the silent line, then the
// next Start, then Stop and the exit's wait. Each used to take up to 31 s
// more (the rest of the 32 one-second tries); now one read's timeout.
TEST(AcquisitionThreadOnPty, NextStartAndExitAfterStopDuringSynchronisation) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  const std::string path = name;
  std::atomic<bool> inSync{false};
  testing::StopInFlight watch(
      RealClock(), [path] { return std::make_unique<PosixSerialDevice>(path); }, Parity::Even, 2,
      [&] { inSync = true; });
  const auto waitInSync = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!inSync && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return inSync.load();
  };
  const auto secondsSince = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };
  AcquisitionShared shared;
  AcquisitionThread thread(shared, watch.factory(), RealClock());
  thread.Start(AcquisitionConfig{1, 3});
  ASSERT_TRUE(waitInSync());
  inSync = false;
  watch.rearm();
  thread.RequestStop();
  auto t = std::chrono::steady_clock::now();
  thread.Start(AcquisitionConfig{1, 3});
  EXPECT_LT(secondsSince(t), 5.0);

  ASSERT_TRUE(waitInSync());
  t = std::chrono::steady_clock::now();
  thread.RequestStop();
  thread.Join();
  EXPECT_LT(secondsSince(t), 5.0);
  ::close(master);
}

}  // namespace
}  // namespace librato
