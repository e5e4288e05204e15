/*
 * Keeps the balance settings as text under four keys, reads them back, and picks the link for a
 * port. The found ports are written as "port=word[ set-up]" entries joined by ';' and parsed back,
 * skipping any malformed entry. ChoiceForPort turns autodetection into a port's remembered family,
 * and ForgetChangedSetups drops remembered ports whose family's line set-up has changed.
 */
#include "app/balance_settings.h"

#include <charconv>

#include "app/settings_store.h"

namespace librato::app {

namespace {

constexpr const char* kProtocolKey = "Balance/Protocol";
constexpr const char* kMtSicsKey = "Balance/MtSics";
constexpr const char* kSbiKey = "Balance/Sbi";
constexpr const char* kFoundKey = "Balance/Found";

bool IsText(BalanceFamily f) { return f == BalanceFamily::MtSics || f == BalanceFamily::Sbi; }

}  // namespace

std::string FoundText(const std::map<int, FoundFamily>& found) {
  std::string out;
  // Unknown entries are never written; only MT-SICS and SBI carry a set-up after a space, so a
  // fixed family reads "3=<word>".
  for (const auto& [port, f] : found) {
    if (f.family == BalanceFamily::Unknown) continue;
    if (!out.empty()) out += ';';
    out += std::to_string(port) + "=" + FamilyWord(f.family);
    if (IsText(f.family)) out += " " + SetupText(f.setup, f.family == BalanceFamily::Sbi);
  }
  return out;
}

std::map<int, FoundFamily> FoundOfText(const std::string& text) {
  std::map<int, FoundFamily> out;
  std::size_t start = 0;
  // `<=` lets the entry after the last ';' be read, even an empty one; an empty text yields one
  // empty entry, which has no '=' and is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    int port = 0;
    const auto [p, ec] = std::from_chars(entry.data(), entry.data() + eq, port);
    // The whole text before '=' must be digits and the port at least 1, so "x=…" and "0=…" are
    // skipped.
    if (ec != std::errc() || p != entry.data() + eq || port < 1) continue;
    const std::string rest = entry.substr(eq + 1);
    const std::size_t space = rest.find(' ');
    const std::optional<BalanceFamily> family = FamilyOfWord(rest.substr(0, space));
    if (!family || *family == BalanceFamily::Unknown) continue;
    FoundFamily f{*family, {}};
    if (IsText(*family)) {
      // A text family without a set-up, or a fixed family with one, is skipped rather than
      // half-read.
      if (space == std::string::npos) continue;
      const std::optional<FamilySetup> setup = SetupOfText(rest.substr(space + 1));
      if (!setup) continue;
      f.setup = *setup;
    } else if (space != std::string::npos) {
      continue;
    }
    // A port listed twice keeps its later entry.
    out[port] = f;
  }
  return out;
}

BalanceSettings LoadBalanceSettings(const SettingsStore& store) {
  BalanceSettings s;
  const std::string protocol = store.readText(kProtocolKey, "auto").toStdString();
  // A missing key reads "auto"; any word FamilyOfWord does not know falls to Unknown, which
  // ChoiceForPort treats as autodetection.
  s.choice.family = FamilyOfWord(protocol).value_or(BalanceFamily::Unknown);
  // A missing or unparsable set-up leaves the default-constructed one.
  if (const std::optional<FamilySetup> mt =
          SetupOfText(store.readText(kMtSicsKey, {}).toStdString()))
    s.choice.mtSics = *mt;
  if (const std::optional<FamilySetup> sbi = SetupOfText(store.readText(kSbiKey, {}).toStdString()))
    s.choice.sbi = *sbi;
  s.found = FoundOfText(store.readText(kFoundKey, {}).toStdString());
  return s;
}

void SaveBalanceSettings(SettingsStore& store, const BalanceSettings& s) {
  store.writeText(kProtocolKey, QString::fromLatin1(FamilyWord(s.choice.family)));
  store.writeText(kMtSicsKey, QString::fromStdString(SetupText(s.choice.mtSics, false)));
  store.writeText(kSbiKey, QString::fromStdString(SetupText(s.choice.sbi, true)));
  const std::string found = FoundText(s.found);
  // No found ports removes the key rather than storing an empty value.
  if (found.empty())
    store.remove(kFoundKey);
  else
    store.writeText(kFoundKey, QString::fromStdString(found));
}

LinkChoice ChoiceForPort(const BalanceSettings& settings, int port, bool* remembered) {
  LinkChoice c = settings.choice;
  if (remembered) *remembered = false;
  // A family chosen by name is used on every port; only autodetection looks at what was found.
  if (c.family != BalanceFamily::Unknown) return c;
  const auto it = settings.found.find(port);
  if (it == settings.found.end()) return c;
  // Only the found family's set-up replaces the chosen one; the other family's set-up is left as
  // chosen.
  c.family = it->second.family;
  if (c.family == BalanceFamily::MtSics) c.mtSics = it->second.setup;
  if (c.family == BalanceFamily::Sbi) c.sbi = it->second.setup;
  if (remembered) *remembered = true;
  return c;
}

void ForgetChangedSetups(BalanceSettings& settings, const LinkChoice& before) {
  const bool mtChanged = !(settings.choice.mtSics == before.mtSics);
  const bool sbiChanged = !(settings.choice.sbi == before.sbi);
  for (auto it = settings.found.begin(); it != settings.found.end();) {
    const BalanceFamily f = it->second.family;
    // Only entries of the family whose set-up changed are erased; erase returns the next iterator,
    // so the loop advances only when nothing is erased.
    if ((f == BalanceFamily::MtSics && mtChanged) || (f == BalanceFamily::Sbi && sbiChanged))
      it = settings.found.erase(it);
    else
      ++it;
  }
}

}  // namespace librato::app
