#include "link/balance_link.h"

#include <cstring>
#include <tuple>
#include <vector>

#include "link/b_balance/b_balance.h"
#include "link/mt_sics/mt_reply.h"
#include "link/mt_sics/mt_sics_balance.h"
#include "link/pt_balance/pt_balance.h"
#include "link/sbi/sbi_balance.h"
#include "link/sbi/sbi_line.h"
#include "link/text_balance.h"

namespace librato {

FamilySetup OtherWidth(FamilySetup setup) {
  setup.line.dataBits = setup.line.dataBits == 7 ? 8 : 7;
  return setup;
}

bool IsTextFamilyLine(std::string_view bytes) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(start, end - start);
    if (!line.empty()) {
      if (mt_sics::DecodeWeight(line)) return true;
      const sbi::Line l = sbi::DecodeLine(line);
      if (l.fixedWidth && l.kind != sbi::LineKind::Other) return true;
    }
    start = end + 1;
  }
  return false;
}

namespace {

enum class Heard { Nothing, MtSics, Sbi };

// What a line heard unasked says of the balance that sent it, counting
// only the families listened for at this set-up.
Heard HeardOf(const std::string& line, bool mtSics, bool sbiFamily) {
  if (mtSics && mt_sics::DecodeWeight(line)) return Heard::MtSics;
  if (!sbiFamily) return Heard::Nothing;
  const sbi::Line l = sbi::DecodeLine(line);
  if (l.fixedWidth && l.kind != sbi::LineKind::Other) return Heard::Sbi;
  return Heard::Nothing;
}

}  // namespace

BalanceLink::BalanceLink(std::int32_t port, SerialDeviceFactory devices, Clock& clock,
                         const std::atomic<bool>* stop, const LinkChoice& choice)
    : port_(port), devices_(std::move(devices)), clock_(clock), stop_(stop), choice_(choice) {
  if (choice.family != BalanceFamily::Unknown) {
    family_ = choice.family;
    setup_ = family_ == BalanceFamily::Sbi ? choice.sbi : choice.mtSics;
  }
}

BalanceLink::~BalanceLink() = default;

CBalance* BalanceLink::driver() const {
  if (driver_) return driver_.get();
  return getw_ ? getw_->driver() : nullptr;
}

std::unique_ptr<CBalance> BalanceLink::MakeDriver(BalanceFamily family, const FamilySetup& setup,
                                                  bool streaming) {
  std::unique_ptr<CBalance> d;
  switch (family) {
    case BalanceFamily::First:
      d = std::make_unique<B_balance>(port_, devices_, clock_);
      break;
    case BalanceFamily::Second:
      d = std::make_unique<PT_balance>(port_, devices_, clock_);
      break;
    case BalanceFamily::MtSics:
      d = std::make_unique<MtSicsBalance>(port_, devices_, clock_, setup, streaming);
      break;
    case BalanceFamily::Sbi:
      d = std::make_unique<SbiBalance>(port_, devices_, clock_, setup, streaming);
      break;
    case BalanceFamily::Unknown:
      return nullptr;
  }
  d->watchStop(stop_);
  d->reportOpenFailures(&failure_);
  return d;
}

void BalanceLink::TakeReading(CBalance& driver, BalanceFamily family) {
  protocol_ = static_cast<std::int32_t>(family);
  condition_ = driver.condition;
  conditionCode_ = driver.conditionCode;
  identity_ = driver.identity;
  identity_.family = family;
  found_.family = family;
  if (auto* text = dynamic_cast<TextBalance*>(&driver)) found_.setup = text->setup();
}

bool BalanceLink::Window(CBalance& driver, Outputs out) {
  auto& [value, unit, stable, model, serial, decimals] = out;
  DateTime windowStart = clock_.now();
  do {
    driver.Poll(value, unit, stable, model, serial);
    decimals = driver.decimals;
    if (driver.state == DriverState::Linked) windowStart = clock_.now();
    if (driver.state == DriverState::ReadingComplete) {
      driver.Resume();
      return true;
    }
    if (stop_ && stop_->load()) break;
  } while (clock_.now() - windowStart < GetW::kWindow);
  return false;
}

bool BalanceLink::TryFamily(BalanceFamily family, const FamilySetup& setup, bool streaming,
                            Outputs out) {
  if (stop_ && stop_->load()) return false;
  std::unique_ptr<CBalance> d = MakeDriver(family, setup, streaming);
  if (!Window(*d, out)) return false;  // its port closes with it
  family_ = family;
  setup_ = setup;
  driver_ = std::move(d);
  phase_ = 2;
  TakeReading(*driver_, family);
  return true;
}

bool BalanceLink::DetectText(Outputs out) {
  const FamilySetup sbiOther = OtherWidth(choice_.sbi);
  // Listen first: a streaming balance is read as it streams, never asked
  // (an SBI balance in autoprint may pause its stream on ESC P).
  std::vector<FamilySetup> ears = {choice_.mtSics};
  for (const FamilySetup& s : {choice_.sbi, sbiOther}) {
    bool same = false;
    for (const FamilySetup& e : ears) same = same || e.line == s.line;
    if (!same) ears.push_back(s);
  }
  for (const FamilySetup& ear : ears) {
    if (stop_ && stop_->load()) return false;
    // A family is heard only at its own set-up: a line that ignores the
    // framing (a pseudo-terminal) would let an SBI stream through at the
    // MT-SICS set-up, and the family would then be kept with a set-up
    // that a real line would garble.
    const bool forMt = ear.line == choice_.mtSics.line;
    const bool forSbi = ear.line == choice_.sbi.line || ear.line == sbiOther.line;
    Heard heard = Heard::Nothing;
    {
      TextBalance listener(port_, devices_, clock_, ear);
      listener.watchStop(stop_);
      listener.reportOpenFailures(&failure_);
      if (!listener.ConnectSetup()) continue;
      const DateTime deadline = clock_.now() + Milliseconds(kListenMs);
      std::string line;
      while (heard == Heard::Nothing) {
        const int left = static_cast<int>(ToSeconds(deadline - clock_.now()) * 1000.0);
        if (left <= 0 || listener.ReadLine(line, left) != TextBalance::LineRead::Line) break;
        heard = HeardOf(line, forMt, forSbi);
      }
    }  // closed before the driver opens the port
    if (heard == Heard::MtSics && TryFamily(BalanceFamily::MtSics, choice_.mtSics, true, out))
      return true;
    if (heard == Heard::Sbi) {
      FamilySetup s = ear;
      s.commandCrLf = choice_.sbi.commandCrLf;
      if (TryFamily(BalanceFamily::Sbi, s, true, out)) return true;
    }
  }
  if (TryFamily(BalanceFamily::MtSics, choice_.mtSics, false, out)) return true;
  for (const FamilySetup& s : {choice_.sbi, sbiOther})
    if (TryFamily(BalanceFamily::Sbi, s, false, out)) return true;
  return false;
}

bool BalanceLink::Acquire(double& value, UnitText& unit, std::uint8_t& stable, ModelText& model,
                          std::int32_t& serial, std::int32_t& decimals) {
  condition_ = ReadingCondition::None;
  conditionCode_ = -1;
  const Outputs out{value, unit, stable, model, serial, decimals};

  if (family_ == BalanceFamily::Unknown && (originalFound_ || !textNext_)) {
    if (!getw_) {
      getw_ = std::make_unique<GetW>(port_, devices_, clock_, stop_);
      getw_->setGiveUp([](const CBalance& d) {
        const auto* pt = dynamic_cast<const PT_balance*>(&d);
        return pt && IsTextFamilyLine(pt->latestLine);
      });
    }
    const bool ok = getw_->Acquire(value, unit, stable, model, serial, decimals);
    failure_ = getw_->portFailure();
    if (ok) {
      // Found: from now on it is GetW alone, as if it had run alone.
      originalFound_ = true;
      protocol_ = getw_->readingProtocol();
      identity_ = {};
      identity_.family = FamilyOfProtocol(protocol_);
      found_ = {identity_.family, {}};
      return true;
    }
    // Both windows of the round have failed once the second one has.
    if (!originalFound_ && getw_->protocol() == 2 && getw_->phase() == 1) textNext_ = true;
    return false;
  }

  if (family_ == BalanceFamily::Unknown) {
    textNext_ = false;
    getw_.reset();  // closes the port the second family's driver held
    if (DetectText(out)) return true;
    ++textRoundsFailed_;
    return false;  // the next call starts the round again with GetW
  }

  // A known family: one driver, re-made after every failed window.
  if (phase_ == 1) {
    if (driver_) {
      if (auto* mt = dynamic_cast<MtSicsBalance*>(driver_.get())) streaming_ = mt->streaming();
      if (auto* sb = dynamic_cast<SbiBalance*>(driver_.get())) streaming_ = sb->streaming();
    }
    driver_.reset();
    driver_ = MakeDriver(family_, setup_, streaming_);
    phase_ = 2;
    return false;
  }
  if (Window(*driver_, out)) {
    TakeReading(*driver_, family_);
    return true;
  }
  phase_ = 1;
  return false;
}

}  // namespace librato
