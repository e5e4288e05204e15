#include "register/register_inputs.h"

#include <charconv>
#include <functional>
#include <map>
#include <string_view>

namespace librato::registry {

namespace {

constexpr std::string_view kPrefix = "Register.";
constexpr std::size_t kMaxIndex = 10000;

bool ReadInt(std::string_view t, int& v) {
  int r = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  if (ec != std::errc() || p != t.data() + t.size() || t.empty()) return false;
  v = r;
  return true;
}

bool ReadBool(std::string_view t, bool& v) {
  if (t != "0" && t != "1") return false;
  v = t == "1";
  return true;
}

template <typename T>
struct Field {
  const char* name;
  std::function<std::string(const T&)> get;
  std::function<bool(T&, std::string_view)> set;
};

template <typename T, auto Member>
Field<T> Text(const char* name) {
  return {name, [](const T& e) { return e.*Member; },
          [](T& e, std::string_view t) {
            e.*Member = std::string(t);
            return true;
          }};
}
template <typename T, auto Member>
Field<T> Flag(const char* name) {
  return {name, [](const T& e) { return std::string(e.*Member ? "1" : "0"); },
          [](T& e, std::string_view t) { return ReadBool(t, e.*Member); }};
}

const std::vector<Field<LaboratoryEntry>>& LabFields() {
  using L = LaboratoryEntry;
  static const std::vector<Field<L>> fields = {
      Text<L, &L::signCipher>("SignCipher"),
      Text<L, &L::docTitle>("DocTitle"),
      Text<L, &L::metrologist>("Metrologist"),
  };
  return fields;
}

const std::vector<Field<RunEntry>>& RunFields() {
  using R = RunEntry;
  static const std::vector<Field<R>> fields = {
      {"StandardGroup",
       [](const R& r) {
         return std::string(r.standardGroup ? StandardGroupWord(*r.standardGroup) : "");
       },
       [](R& r, std::string_view t) {
         if (t.empty()) {
           r.standardGroup.reset();
           return true;
         }
         r.standardGroup = StandardGroupOfWord(t);
         return r.standardGroup.has_value();
       }},
      Text<R, &R::typeNumber>("TypeNumber"),
      Text<R, &R::modification>("Modification"),
      Text<R, &R::manufactureYear>("ManufactureYear"),
      Text<R, &R::owner>("Owner"),
      {"VerificationKind",
       [](const R& r) {
         return std::string(r.kind == VerificationKind::Primary ? "primary" : "periodic");
       },
       [](R& r, std::string_view t) {
         if (t != "primary" && t != "periodic") return false;
         r.kind = t == "primary" ? VerificationKind::Primary : VerificationKind::Periodic;
         return true;
       }},
      {"IntervalMonths", [](const R& r) { return std::to_string(r.intervalMonths); },
       [](R& r, std::string_view t) { return ReadInt(t, r.intervalMonths); }},
      Flag<R, &R::markPassport>("MarkPassport"),
      Flag<R, &R::markWeight>("MarkWeight"),
      Text<R, &R::briefProcedure>("BriefProcedure"),
      Text<R, &R::additionalInfo>("AdditionalInfo"),
  };
  return fields;
}

std::string Name(std::string_view rest) { return std::string(kPrefix) + std::string(rest); }

std::string Indexed(const char* list, std::size_t i, const char* sub) {
  std::string n = Name(list) + "." + std::to_string(i + 1);
  if (sub) n += std::string(".") + sub;
  return n;
}

// "List.N" or "List.N.Sub" after the prefix: the index (from 0) and the sub
// name; false for anything else.
bool SplitIndexed(std::string_view rest, std::string_view list, std::size_t& index,
                  std::string_view& sub) {
  if (rest.substr(0, list.size()) != list || rest.size() <= list.size() + 1 ||
      rest[list.size()] != '.')
    return false;
  rest.remove_prefix(list.size() + 1);
  const std::size_t dot = rest.find('.');
  const std::string_view number = rest.substr(0, dot);
  sub = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  if (number.empty() || number[0] == '0') return false;
  std::size_t n = 0;
  auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (ec != std::errc() || p != number.data() + number.size() || n > kMaxIndex) return false;
  index = n - 1;
  return true;
}

template <typename T>
T& At(std::vector<T>& list, std::size_t i) {
  if (list.size() <= i) list.resize(i + 1);
  return list[i];
}

// One pair into the laboratory's part; false when the name is not one of it.
bool SetLab(LaboratoryEntry& lab, std::string_view rest, const std::string& value) {
  for (const auto& f : LabFields())
    if (rest == f.name) {
      f.set(lab, value);
      return true;
    }
  std::size_t i = 0;
  std::string_view sub;
  if (!SplitIndexed(rest, "Instrument", i, sub)) return false;
  if (sub == "Type")
    At(lab.instruments, i).typeNumber = value;
  else if (sub == "Serial")
    At(lab.instruments, i).serialNumber = value;
  else if (sub == "Inventory")
    At(lab.instruments, i).inventoryNumber = value;
  else
    return false;
  return true;
}

bool SetRun(RunEntry& run, std::string_view rest, const std::string& value) {
  for (const auto& f : RunFields())
    if (rest == f.name) {
      f.set(run, value);
      return true;
    }
  std::size_t i = 0;
  std::string_view sub;
  if (SplitIndexed(rest, "StandardNumber", i, sub)) {
    if (!sub.empty()) return false;
    At(run.standardNumbers, i) = value;
    return true;
  }
  if (!SplitIndexed(rest, "Weight", i, sub)) return false;
  if (sub == "Serial")
    At(run.weights, i).serialNumber = value;
  else if (sub == "SetSerial")
    At(run.weights, i).setSerial = value;
  else if (sub == "Reasons")
    At(run.weights, i).reasons = value;
  else if (sub == "Sticker")
    At(run.weights, i).stickerNumber = value;
  else
    return false;
  return true;
}

}  // namespace

Pairs PairsOf(const LaboratoryEntry& lab) {
  Pairs out;
  for (const auto& f : LabFields()) out.emplace_back(Name(f.name), f.get(lab));
  for (std::size_t i = 0; i < lab.instruments.size(); ++i) {
    const UsedInstrument& m = lab.instruments[i];
    out.emplace_back(Indexed("Instrument", i, "Type"), m.typeNumber);
    out.emplace_back(Indexed("Instrument", i, "Serial"), m.serialNumber);
    out.emplace_back(Indexed("Instrument", i, "Inventory"), m.inventoryNumber);
  }
  return out;
}

Pairs PairsOf(const RegisterInputs& inputs) {
  Pairs out = PairsOf(inputs.laboratory);
  const RunEntry& run = inputs.run;
  for (std::size_t i = 0; i < run.standardNumbers.size(); ++i)
    out.emplace_back(Indexed("StandardNumber", i, nullptr), run.standardNumbers[i]);
  for (const auto& f : RunFields()) out.emplace_back(Name(f.name), f.get(run));
  for (std::size_t i = 0; i < run.weights.size(); ++i) {
    const WeightEntry& w = run.weights[i];
    out.emplace_back(Indexed("Weight", i, "Serial"), w.serialNumber);
    out.emplace_back(Indexed("Weight", i, "SetSerial"), w.setSerial);
    out.emplace_back(Indexed("Weight", i, "Reasons"), w.reasons);
    out.emplace_back(Indexed("Weight", i, "Sticker"), w.stickerNumber);
  }
  return out;
}

StandardGroup GroupOfStandard(const RunEntry& run, std::string_view number) {
  if (run.standardGroup) return *run.standardGroup;
  return StandardGroupOfNumber(number).value_or(StandardGroup::Mieta);
}

LaboratoryEntry LaboratoryOf(const Pairs& pairs, Pairs* extra) {
  LaboratoryEntry lab;
  for (const auto& [name, value] : pairs) {
    const std::string_view n(name);
    const bool ours =
        n.substr(0, kPrefix.size()) == kPrefix && SetLab(lab, n.substr(kPrefix.size()), value);
    if (!ours && extra) extra->emplace_back(name, value);
  }
  return lab;
}

RegisterInputs RegisterInputsOf(const Pairs& pairs, Pairs* extra) {
  RegisterInputs in;
  for (const auto& [name, value] : pairs) {
    const std::string_view n(name);
    bool ours = false;
    if (n.substr(0, kPrefix.size()) == kPrefix) {
      const std::string_view rest = n.substr(kPrefix.size());
      ours = SetLab(in.laboratory, rest, value) || SetRun(in.run, rest, value);
    }
    if (!ours && extra) extra->emplace_back(name, value);
  }
  return in;
}

}  // namespace librato::registry
