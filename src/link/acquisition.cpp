#include "link/acquisition.h"

#include <algorithm>
#include <cmath>

#include "link/acquisition_loop.h"
#include "link/balance_link.h"
#include "link/port_holders.h"

namespace librato {

AcquisitionLoop::AcquisitionLoop(AcquisitionShared& shared, const AcquisitionConfig& config,
                                 std::unique_ptr<ReadingSource> source, Clock& clock)
    : shared_(shared),
      readoutTime_(Seconds(config.readoutSeconds)),
      source_(std::move(source)),
      clock_(clock) {
  threadStart_ = clock_.now();
  stabilityStart_ = threadStart_;
  lastCompleted_ = threadStart_;
}

void AcquisitionLoop::run() {
  while (runPass()) {
  }
}

bool AcquisitionLoop::runPass() {
  clock_.sleepMs(20);
  if (shared_.stopRequested.load()) {
    source_.reset();  // closes the port
    return false;
  }
  const bool ok = source_ && source_->Acquire(value_, unit_, stable_, model_, serial_, decimals_);
  const DateTime now = clock_.now();
  // A stop that came during Acquire cut it short: that is no lost link.
  if (!ok && shared_.stopRequested.load()) return true;
  if (!ok) {
    // "No reading for 40 s": counted from the thread's start, the latest
    // read-out interval and the latest reading, whichever is latest, so a
    // single failed window of a working balance does not end the run.
    const DateTime base = std::max({threadStart_, stabilityStart_, lastCompleted_});
    if (now > base + kLinkLostAfter) {
      PortFailure why = source_ ? source_->portFailure() : PortFailure{};
      if (why.fault == PortFault::Busy && !why.device.empty()) {
        if (const std::optional<PortHolder> holder = FindPortHolder(why.device)) {
          why.holderPid = holder->pid;
          why.holderName = holder->name;
        }
      }
      std::lock_guard lock(shared_.SnapshotLock);
      shared_.linkFailure = std::move(why);
      shared_.linkLost = true;
      shared_.stopRequested = true;
    }
    return true;
  }

  lastCompleted_ = now;
  // A state of the balance (overload, an error, an adjustment, busy) is an
  // answer, so no lost link; but no weighing: it is shown, never handed
  // over, and a read-out interval running is broken as by an unstable one.
  const ReadingCondition condition = source_->readingCondition();
  if (condition != ReadingCondition::None) {
    {
      std::lock_guard lock(shared_.SnapshotLock);
      shared_.liveIsStable = 0;
      shared_.liveInvalid = 0;
      shared_.liveConditionCode = source_->readingConditionCode();
      shared_.liveCondition = static_cast<std::uint8_t>(condition);
    }
    if (shared_.readingRequested.load()) armed_ = false;
    return true;
  }
  invalid_ = unit_[0] == '|';
  double accepted;
  std::int32_t clearance;
  {
    std::lock_guard lock(shared_.SnapshotLock);
    shared_.liveValue = value_;
    shared_.liveIsStable = stable_;
    shared_.liveDecimals = decimals_;
    shared_.liveInvalid = invalid_ ? 1 : 0;
    shared_.liveCondition = 0;
    shared_.liveConditionCode = -1;
    accepted = shared_.accepted.acceptedValue;
    clearance = shared_.accepted.clearanceDigits;
  }

  // Fast path: an invalid frame, or a clear drop below the last handed-over
  // reading while the step waits for a removal, counts as settled at once.
  if (!shared_.prevStepInvalid.load()) {
    bool fast = invalid_;
    if (!invalid_ && shared_.inWaitForClear.load()) {
      const double threshold = (clearance * 100.0) / std::pow(10.0, decimals_ + 2);
      fast = (accepted - value_) > threshold;
    }
    if (fast) {
      stable_ = 1;
      armed_ = true;
      stabilityStart_ = now - readoutTime_;
    }
  }

  if (!shared_.readingRequested.load()) return true;
  if (!stable_) {
    armed_ = false;
    return true;
  }
  if (!armed_) {
    armed_ = true;
    stabilityStart_ = now;
    return true;
  }
  if (now >= stabilityStart_ + readoutTime_ || shared_.stepsDone.load() < 0) handOver(now);
  return true;
}

void AcquisitionLoop::handOver(DateTime now) {
  armed_ = false;
  std::lock_guard lock(shared_.SnapshotLock);
  AcceptedReading& a = shared_.accepted;
  shared_.readingReady = true;
  shared_.readingRequested = false;
  a.acceptedValue = value_;
  a.acceptedInvalid = invalid_ ? 1 : 0;
  a.balanceSerial = serial_;
  a.balanceModel = model_;
  a.balanceProtocol = source_->readingProtocol();
  a.balanceIdentity = source_->balanceIdentity();
  a.balanceFound = source_->foundFamily();
  if (a.balanceCapacity < 0) {
    LookupModel(a.balanceModel, a.clearanceDigits, a.balanceCapacity, 2);
    // A text family's balance tells its capacity itself (whole grams).
    const double told = a.balanceIdentity.capacityGrams;
    if (a.balanceCapacity < 0 && told >= 1 && told < 2147483647.0)
      a.balanceCapacity = static_cast<std::int32_t>(told);
    // An unrecognised model still gets the removal threshold; otherwise
    // every reading would count as a removal or a placement.
    if (a.clearanceDigits < 0) a.clearanceDigits = kClearanceDigits;
  }
  shared_.lastReadingTime = now;
}

AcquisitionThread::AcquisitionThread(AcquisitionShared& shared, SerialDeviceFactory devices,
                                     Clock& clock, LinkChooser chooser)
    : shared_(shared), chooser_(std::move(chooser)), clock_(clock) {
  links_ = [devices = std::move(devices), &clock, &shared](
               int port, const LinkChoice& choice) -> std::unique_ptr<ReadingSource> {
    return std::make_unique<BalanceLink>(port, devices, clock, &shared.stopRequested, choice);
  };
}

AcquisitionThread::AcquisitionThread(AcquisitionShared& shared, ReadingSourceFactory sources,
                                     Clock& clock)
    : shared_(shared), sources_(std::move(sources)), clock_(clock) {}

AcquisitionThread::~AcquisitionThread() {
  RequestStop();
  Join();
}

void AcquisitionThread::Start(const AcquisitionConfig& config) {
  if (thread_.joinable()) {
    // Normally stopped already; never wait on a thread nobody told to end.
    if (running_.load()) {
      std::lock_guard lock(shared_.SnapshotLock);
      shared_.stopRequested = true;
    }
    thread_.join();
  }
  // Both flags are cleared while no thread exists: a thread that lost its
  // link before a later clear would end without anyone hearing of it (in
  // fake time its 40 s can pass before Start returns).
  shared_.stopRequested = false;
  shared_.linkLost = false;
  shared_.linkFailure = {};
  running_ = true;
  LinkChoice choice;
  if (chooser_) choice = chooser_(config.portNumber);
  thread_ = std::thread([this, config, choice] {
    std::unique_ptr<ReadingSource> source =
        links_ ? links_(config.portNumber, choice) : sources_(config.portNumber);
    AcquisitionLoop loop(shared_, config, std::move(source), clock_);
    loop.run();
    running_ = false;
  });
}

void AcquisitionThread::RequestStop() {
  std::lock_guard lock(shared_.SnapshotLock);
  shared_.stopRequested = true;
  shared_.readingRequested = false;
  shared_.readingReady = false;
}

void AcquisitionThread::Join() {
  if (thread_.joinable()) thread_.join();
}

bool AcquisitionThread::running() const { return running_.load(); }

}  // namespace librato
