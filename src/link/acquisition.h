#pragma once
// The acquisition thread and what it shares with the step machine: the
// snapshot of the latest and of the handed-over reading, the four hand-over
// flags and the one lock. The thread reads the balance without pause,
// publishes every reading as the live part, and hands a settled reading over
// when the step machine has asked for one.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "link/balance_family.h"
#include "link/clock.h"
#include "link/port_failure.h"
#include "link/serial_device.h"

namespace librato {

// The accepted part: written by the thread under the lock at a hand-over,
// copied by the step machine under the same lock.
struct AcceptedReading {
  double acceptedValue = 0;
  std::uint8_t acceptedInvalid = 0;
  std::array<char, 16> balanceModel{};  // zero-terminated
  std::int32_t balanceSerial = 0;
  std::int32_t balanceCapacity = -1;  // grams; -1 while the model is not recognised
  std::int32_t clearanceDigits = -1;  // removal threshold in display steps
  std::int32_t balanceProtocol = 0;   // 1 to 4 (BalanceFamily) as detected; 0 while unknown
  // What a text family's balance said about itself (model whole, serial as
  // text, capacity), and the family with the set-up that answered.
  BalanceIdentity balanceIdentity;
  FoundFamily balanceFound;
};

// One instance for the program's life; nothing in it is reset between runs.
struct AcquisitionShared {
  // The one lock. Held only for short updates, never during serial traffic.
  std::mutex SnapshotLock;

  // Live part: written by the thread (under the lock), read plainly by the
  // live display and the number routines.
  std::atomic<double> liveValue{0};
  std::atomic<std::uint8_t> liveIsStable{0};
  std::atomic<std::int32_t> liveDecimals{-1};
  std::atomic<std::uint8_t> liveInvalid{0};
  // The latest reading is no weighing (a ReadingCondition other than None):
  // the live value keeps the latest weighing, the display says the state.
  std::atomic<std::uint8_t> liveCondition{0};
  std::atomic<std::int32_t> liveConditionCode{-1};

  // Accepted part (guarded by SnapshotLock).
  AcceptedReading accepted;
  // Time of the latest hand-over; the step machine also sets it when a
  // removal step passes, and reads it for the time-out.
  std::atomic<DateTime> lastReadingTime{0};

  // Hand-over flags: written under the lock, read plainly.
  std::atomic<bool> readingRequested{false};
  std::atomic<bool> readingReady{false};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> linkLost{false};
  // Why the port would not open when the link was lost (fault None when it
  // opened but no reading came): written with linkLost, under the lock.
  PortFailure linkFailure;

  // Run state that the thread reads; the step machine writes them between
  // hand-overs.
  std::atomic<std::int32_t> stepsDone{-2};
  std::atomic<bool> inWaitForClear{false};  // plan[stepPos] is WaitForClear
  std::atomic<bool> prevStepInvalid{false};
};

struct AcquisitionConfig {
  int portNumber = 1;
  int readoutSeconds = 3;  // ReadoutTime
};

class GetW;
class ReadingSource;
struct LinkChoice;

// Makes what the thread reads from, on the thread, for a port number: a
// BalanceLink in the program, fakes in tests.
using ReadingSourceFactory = std::function<std::unique_ptr<ReadingSource>(int port)>;
// Which family a run on a port reads, asked on the window's thread at Start.
using LinkChooser = std::function<LinkChoice(int port)>;

// Owns the thread. Start() makes sure an earlier thread has ended (joins it)
// before it starts the next; the destructor stops and joins, so the port is
// closed when the program ends.
class AcquisitionThread {
 public:
  // The thread reads through a BalanceLink over devices from `devices`,
  // with the family the chooser names for the run's port (none given:
  // autodetection).
  AcquisitionThread(AcquisitionShared& shared, SerialDeviceFactory devices, Clock& clock,
                    LinkChooser chooser = {});
  AcquisitionThread(AcquisitionShared& shared, ReadingSourceFactory sources, Clock& clock);
  ~AcquisitionThread();
  AcquisitionThread(const AcquisitionThread&) = delete;
  AcquisitionThread& operator=(const AcquisitionThread&) = delete;

  // Clears stopRequested and linkLost, then starts the thread.
  void Start(const AcquisitionConfig& config);
  // Under the lock: stopRequested = true, readingRequested = readingReady = false.
  // Does not wait; the thread ends at its next pass.
  void RequestStop();
  // Waits for the thread to end (if one runs).
  void Join();
  bool running() const;

 private:
  AcquisitionShared& shared_;
  ReadingSourceFactory sources_;
  // With devices: makes the BalanceLink for a port and a choice.
  std::function<std::unique_ptr<ReadingSource>(int port, const LinkChoice&)> links_;
  LinkChooser chooser_;
  Clock& clock_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace librato
