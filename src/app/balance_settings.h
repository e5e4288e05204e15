#pragma once
// The balance settings: which family the program reads ("Протокол весов":
// autodetection or one family by name), the line set-up of each text
// family (its factory set-up until the laboratory changes it), and the
// family autodetection found on each port. Kept in the settings group
// "Balance", apart from the main window's values:
//   Balance/Protocol  "auto", "1", "2", "mt-sics" or "sbi"
//   Balance/MtSics    "9600 8N1 xon-xoff"
//   Balance/Sbi       "9600 8O1 none crlf"
//   Balance/Found     "3=mt-sics 9600 8N1 xon-xoff;5=2", only while any
// A value that does not read takes its default.

#include <map>
#include <string>

#include "link/balance_link.h"

namespace librato::app {

class SettingsStore;

struct BalanceSettings {
  LinkChoice choice;
  std::map<int, FoundFamily> found;  // by port number
  bool operator==(const BalanceSettings& o) const {
    return choice.family == o.choice.family && choice.mtSics == o.choice.mtSics &&
           choice.sbi == o.choice.sbi && found == o.found;
  }
};

BalanceSettings LoadBalanceSettings(const SettingsStore& store);
void SaveBalanceSettings(SettingsStore& store, const BalanceSettings& settings);

// "3=mt-sics 9600 8N1 xon-xoff;5=2" and back; entries that do not read are
// left out.
std::string FoundText(const std::map<int, FoundFamily>& found);
std::map<int, FoundFamily> FoundOfText(const std::string& text);

// What a run on `port` reads: the chosen family; with autodetection the
// family found on that port before (then `remembered` is true), else
// detection.
LinkChoice ChoiceForPort(const BalanceSettings& settings, int port, bool* remembered = nullptr);

// After the laboratory changed a family's set-up, what detection found with
// the old one is forgotten: the next run detects again.
void ForgetChangedSetups(BalanceSettings& settings, const LinkChoice& before);

}  // namespace librato::app
