#pragma once
// The run's inputs as name and text pairs: every field of SessionParameters
// under its own name, numbers written so that they read back exactly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/session.h"

namespace librato::archive {

using Inputs = std::vector<std::pair<std::string, std::string>>;

Inputs InputsOf(const SessionParameters& params);
// The parameters back; names that are no field of SessionParameters go to
// `extra`. A field whose text does not read keeps its default.
SessionParameters ParamsOf(const Inputs& inputs, Inputs* extra = nullptr);

// What a saved protocol was built from beside the run's own record: the
// parameters with the texts the controls held at the save (they are unlocked
// after a run), the balance the window named and the resolution it wrote
// with, and the template it was built from (its path and the SHA-256 of
// its bytes). Kept with the protocol-saved entry, so that the archive's
// protocol is the one that was saved.
// What a balance of a text family said of itself beyond the model and the
// serial number the balance entry holds: its family ("mt-sics", "sbi"), the
// serial number as text (it may hold letters), the capacity as it said it
// ("220.00900 g"). Kept with the run's balance entry and with a saved
// protocol as name and text pairs, only when there is a family.
struct BalanceSaid {
  std::string family;
  std::string serial;
  std::string capacity;
  bool empty() const { return family.empty(); }
  bool operator==(const BalanceSaid&) const = default;
};
Inputs PairsOf(const BalanceSaid& said);
// From pairs; names that are not its own are passed over.
BalanceSaid BalanceSaidOf(const Inputs& inputs);

struct SavedProtocolInputs {
  SessionParameters params;
  std::string balanceModel;
  std::int64_t balanceSerial = 0;
  int decimals = -1;
  std::string templatePath;    // empty: not recorded (an older entry)
  std::string templateSha256;  // 64 lower-case hex digits
  BalanceSaid balanceSaid;     // empty for the two original families
};
Inputs InputsOf(const SavedProtocolInputs& saved);
// None when the inputs are empty (an entry from before they were kept).
std::optional<SavedProtocolInputs> SavedProtocolOf(const Inputs& inputs);

// Shortest text that reads back as exactly the same double.
std::string ExactText(double v);
bool ReadExact(std::string_view text, double& v);

// Lower case for the list's text filter: ASCII and the Russian alphabet.
std::string FoldCase(std::string_view text);

// The text the list's filter looks in, folded: the protocol number, the
// customer, the reference number and the weight numbers, a line each.
std::string ListSearchText(const std::string& protocol, const std::string& customer,
                           const std::string& reference, const std::vector<std::string>& numbers);

}  // namespace librato::archive
