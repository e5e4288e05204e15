#pragma once
// The balance as the program reads it: the family the laboratory chose, or
// autodetection. Autodetection first runs GetW, the alternation of the two
// original families, exactly as it runs alone (same bytes, order and
// times); only when both of its windows have failed does it try the text
// families within one call: it listens for a balance that streams (at the
// MT-SICS set-up, the SBI set-up and SBI's other width), then asks MT-SICS
// ("@"), then SBI (ESC x1_, then ESC P) at its set-up and at the other
// width. Then GetW again, and so on, until one answers. The family found
// is kept for the thread's life; the owner may remember it for the port,
// and a run with a known family starts with its driver alone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <tuple>

#include "link/balance.h"
#include "link/balance_family.h"
#include "link/get_w.h"

namespace librato {

struct LinkChoice {
  BalanceFamily family = BalanceFamily::Unknown;  // Unknown: autodetection
  FamilySetup mtSics = MtSicsFactorySetup();
  FamilySetup sbi = SbiFactorySetup();
};

// The other data width of a set-up (7 for 8, 8 for 7), parity kept.
FamilySetup OtherWidth(FamilySetup setup);

// True when a line read as the second original family's is a text family's
// line: an MT-SICS weight reply, or an SBI data line of the exact width.
// Such lines also come with CR LF, and on a line that ignores the baud
// rate (a pseudo-terminal) the second family's driver would otherwise stay
// linked to them for ever, or read a blank-sign SBI line as its own.
bool IsTextFamilyLine(std::string_view bytes);

class BalanceLink final : public ReadingSource {
 public:
  BalanceLink(std::int32_t port, SerialDeviceFactory devices, Clock& clock,
              const std::atomic<bool>* stop, const LinkChoice& choice);
  ~BalanceLink() override;

  bool Acquire(double& value, UnitText& unit, std::uint8_t& stable, ModelText& model,
               std::int32_t& serial, std::int32_t& decimals) override;

  std::int32_t readingProtocol() const override { return protocol_; }
  PortFailure portFailure() const override { return failure_; }
  ReadingCondition readingCondition() const override { return condition_; }
  std::int32_t readingConditionCode() const override { return conditionCode_; }
  BalanceIdentity balanceIdentity() const override { return identity_; }
  FoundFamily foundFamily() const override { return found_; }

  // How many times the text families have all been tried without an answer
  // (each after a whole round of GetW): a prober stops after the first.
  int textRoundsFailed() const { return textRoundsFailed_; }

  // The driver in use (GetW's while it runs), for the tests.
  CBalance* driver() const;
  GetW* getW() const { return getw_.get(); }

  // Listening for a stream, per set-up: long enough for a complete line of
  // a balance that prints once a second.
  static constexpr int kListenMs = 1500;

 private:
  using Outputs =
      std::tuple<double&, UnitText&, std::uint8_t&, ModelText&, std::int32_t&, std::int32_t&>;
  std::unique_ptr<CBalance> MakeDriver(BalanceFamily family, const FamilySetup& setup,
                                       bool streaming);
  // GetW's window rule over one driver: polls until a reading, or until
  // 1.5 s pass without the driver linked.
  bool Window(CBalance& driver, Outputs out);
  // The text families, in order, within one call.
  bool DetectText(Outputs out);
  bool TryFamily(BalanceFamily family, const FamilySetup& setup, bool streaming, Outputs out);
  // What the driver said beside the reading it completed.
  void TakeReading(CBalance& driver, BalanceFamily family);

  std::int32_t port_;
  SerialDeviceFactory devices_;
  Clock& clock_;
  const std::atomic<bool>* stop_;
  LinkChoice choice_;

  // Autodetection's first part, and the original families once found.
  std::unique_ptr<GetW> getw_;
  bool originalFound_ = false;
  bool textNext_ = false;
  int textRoundsFailed_ = 0;

  // A known family (chosen, or found): its driver, re-made after a failed
  // window as GetW re-makes its own.
  BalanceFamily family_ = BalanceFamily::Unknown;
  FamilySetup setup_;
  bool streaming_ = false;
  std::unique_ptr<CBalance> driver_;
  std::int32_t phase_ = 1;

  std::int32_t protocol_ = 0;
  ReadingCondition condition_ = ReadingCondition::None;
  std::int32_t conditionCode_ = -1;
  BalanceIdentity identity_;
  FoundFamily found_;
  PortFailure failure_;
};

}  // namespace librato
