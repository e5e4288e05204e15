/*
 * Turns SessionParameters and a saved protocol's other details into ordered name and text pairs,
 * reads them back, and builds the case-folded text the run list filters on. A static table of
 * Field entries drives both directions: each entry pairs a name with a writer and a reader bound
 * to one member. InputsOf walks the table in order, and ParamsOf looks names up in it and passes
 * unknown names on as extras. SavedProtocolOf then takes the balance, resolution and template from
 * those extras, so both layers share one list of pairs.
 */
#include "archive/archive_inputs.h"

#include <charconv>
#include <functional>
#include <map>

namespace librato::archive {

namespace {

std::string IntText(long long v) { return std::to_string(v); }

// Accepts only text that is wholly a decimal int: "12" reads, while "12a", " 12", "" and values
// beyond int's range fail. On failure `v` keeps its old value, which is how an unreadable field
// keeps its default in ParamsOf.
bool ReadInt(std::string_view t, int& v) {
  int r = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  if (ec != std::errc() || p != t.data() + t.size()) return false;
  v = r;
  return true;
}

// Only "0" and "1" read; "true" or an empty text fail and leave `v` unchanged.
bool ReadBool(std::string_view t, bool& v) {
  if (t != "0" && t != "1") return false;
  v = t == "1";
  return true;
}

// One field: how to write it and how to read it back.
struct Field {
  const char* name;
  // Both lambdas see the whole SessionParameters; set returns false when the text does not read,
  // leaving the member as it was.
  std::function<std::string(const SessionParameters&)> get;
  std::function<bool(SessionParameters&, std::string_view)> set;
};

// Member is a pointer to a SessionParameters member, so each instantiation makes capture-free
// lambdas bound to that one field; ReadInt writes through int&, so the member must be an int.
template <auto Member>
Field IntField(const char* name) {
  return {name, [](const SessionParameters& p) { return IntText(p.*Member); },
          [](SessionParameters& p, std::string_view t) { return ReadInt(t, p.*Member); }};
}
template <auto Member>
Field BoolField(const char* name) {
  return {name, [](const SessionParameters& p) { return std::string(p.*Member ? "1" : "0"); },
          [](SessionParameters& p, std::string_view t) { return ReadBool(t, p.*Member); }};
}
template <auto Member>
Field DoubleField(const char* name) {
  return {name, [](const SessionParameters& p) { return ExactText(p.*Member); },
          [](SessionParameters& p, std::string_view t) { return ReadExact(t, p.*Member); }};
}
template <auto Member>
Field TextField(const char* name) {
  // Text goes in and out unchanged, so this setter never fails and an empty text gives an empty
  // member.
  return {name, [](const SessionParameters& p) { return p.*Member; },
          [](SessionParameters& p, std::string_view t) {
            p.*Member = std::string(t);
            return true;
          }};
}

// Built on the first call and never changed afterwards; its order is the order InputsOf writes,
// and ParamsOf keeps pointers into it.
const std::vector<Field>& Fields() {
  using P = SessionParameters;
  static const std::vector<Field> fields = {
      IntField<&P::PortNumber>("PortNumber"),
      IntField<&P::ReadoutTime>("ReadoutTime"),
      DoubleField<&P::RealMass>("RealMass"),
      DoubleField<&P::NominalMass>("NominalMass"),
      IntField<&P::WeightCount>("WeightCount"),
      BoolField<&P::DetermineSKO>("DetermineSKO"),
      BoolField<&P::GroupCycle>("GroupCycle"),
      IntField<&P::LoadInCycle>("LoadInCycle"),
      IntField<&P::CyclesToWeight>("CyclesToWeight"),
      BoolField<&P::MethodABA>("MethodABA"),
      BoolField<&P::Depend>("Depend"),
      TextField<&P::NominalText>("NominalText"),
      TextField<&P::RealText>("RealText"),
      TextField<&P::AccuracyClass>("AccuracyClass"),
      TextField<&P::ReferenceNumber>("ReferenceNumber"),
      TextField<&P::CertifNum>("CertifNum"),
      TextField<&P::Customer>("Customer"),
      TextField<&P::Company>("Company"),
      TextField<&P::Tester>("Tester"),
      TextField<&P::Temperature>("Temperature"),
      TextField<&P::Humidity>("Humidity"),
      TextField<&P::Pressure>("Pressure"),
      {"PressureUnitIndex",
       [](const P& p) { return IntText(static_cast<int>(p.PressureUnitIndex)); },
       [](P& p, std::string_view t) {
         int v = 0;
         // Only 0 and 1 become PressureUnit values; "2" fails and the field keeps its default.
         if (!ReadInt(t, v) || (v != 0 && v != 1)) return false;
         p.PressureUnitIndex = static_cast<PressureUnit>(v);
         return true;
       }},
      TextField<&P::PressureUnitText>("PressureUnitText"),
      TextField<&P::ProtocolNumber>("ProtocolNumber"),
      BoolField<&P::NumbersEntered>("NumbersEntered"),
  };
  return fields;
}

}  // namespace

std::string ExactText(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

// Mirror of ExactText: the whole text must parse, so "1.5 g" fails and `v` stays unchanged.
bool ReadExact(std::string_view t, double& v) {
  double r = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  if (ec != std::errc() || p != t.data() + t.size()) return false;
  v = r;
  return true;
}

Inputs InputsOf(const SessionParameters& params) {
  Inputs out;
  // Every field is written, defaults included, in the table's order.
  out.reserve(Fields().size());
  for (const Field& f : Fields()) out.emplace_back(f.name, f.get(params));
  return out;
}

SessionParameters ParamsOf(const Inputs& inputs, Inputs* extra) {
  static const std::map<std::string, const Field*> byName = [] {
    std::map<std::string, const Field*> m;
    for (const Field& f : Fields()) m.emplace(f.name, &f);
    return m;
  }();
  SessionParameters p;
  for (const auto& [name, value] : inputs) {
    auto it = byName.find(name);
    if (it == byName.end()) {
      // Without `extra`, unknown names are dropped.
      if (extra) extra->emplace_back(name, value);
      continue;
    }
    // The result is ignored, so text that does not read leaves the member as a default
    // SessionParameters has it; a repeated name is set again, so its last readable text wins.
    it->second->set(p, value);
  }
  return p;
}

namespace {

const char* const kBalanceModel = "BalanceModel";
const char* const kBalanceSerial = "BalanceSerial";
const char* const kBalanceFamily = "BalanceFamily";
const char* const kBalanceSerialText = "BalanceSerialText";
const char* const kBalanceCapacity = "BalanceCapacity";
const char* const kDecimals = "Decimals";
const char* const kTemplatePath = "TemplatePath";
const char* const kTemplateSha256 = "TemplateSha256";

}  // namespace

Inputs PairsOf(const BalanceSaid& said) {
  // A balance without a family yields no pairs, so entries for balances of the other families
  // carry none.
  if (said.empty()) return {};
  return {{kBalanceFamily, said.family},
          {kBalanceSerialText, said.serial},
          {kBalanceCapacity, said.capacity}};
}

BalanceSaid BalanceSaidOf(const Inputs& inputs) {
  BalanceSaid said;
  // Other names are passed over; a name given twice ends with its last value.
  for (const auto& [name, value] : inputs) {
    if (name == kBalanceFamily) said.family = value;
    if (name == kBalanceSerialText) said.serial = value;
    if (name == kBalanceCapacity) said.capacity = value;
  }
  return said;
}

Inputs InputsOf(const SavedProtocolInputs& saved) {
  Inputs out = InputsOf(saved.params);
  // Model and serial always follow the parameter pairs, even when empty or 0.
  out.emplace_back(kBalanceModel, saved.balanceModel);
  out.emplace_back(kBalanceSerial, std::to_string(saved.balanceSerial));
  // Only for a text family's balance, so that what older protocols were
  // saved with reads the same.
  for (auto& pair : PairsOf(saved.balanceSaid)) out.push_back(std::move(pair));
  out.emplace_back(kDecimals, IntText(saved.decimals));
  // Path and hash are written together and only when a path is recorded, so an entry without one
  // reads back with both empty.
  if (!saved.templatePath.empty()) {
    out.emplace_back(kTemplatePath, saved.templatePath);
    out.emplace_back(kTemplateSha256, saved.templateSha256);
  }
  return out;
}

std::optional<SavedProtocolInputs> SavedProtocolOf(const Inputs& inputs) {
  // Only an empty list gives none; a non-empty list without a single known name still gives a
  // protocol with defaults.
  if (inputs.empty()) return std::nullopt;
  SavedProtocolInputs s;
  Inputs extra;
  // Field names fill params; every other name comes back in `extra` for the branches below.
  s.params = ParamsOf(inputs, &extra);
  for (const auto& [name, value] : extra) {
    if (name == kBalanceModel) {
      s.balanceModel = value;
    } else if (name == kBalanceSerial) {
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      // A serial that is not wholly an int64 leaves 0.
      if (ec == std::errc() && p == value.data() + value.size()) s.balanceSerial = v;
    } else if (name == kBalanceFamily) {
      s.balanceSaid.family = value;
    } else if (name == kBalanceSerialText) {
      s.balanceSaid.serial = value;
    } else if (name == kBalanceCapacity) {
      s.balanceSaid.capacity = value;
    } else if (name == kDecimals) {
      // An unreadable Decimals keeps the default of -1.
      ReadInt(value, s.decimals);
    } else if (name == kTemplatePath) {
      s.templatePath = value;
    } else if (name == kTemplateSha256) {
      s.templateSha256 = value;
    }
  }
  return s;
}

// Lowers ASCII A..Z by adding 32, and Cyrillic capitals in their two-byte UTF-8 form; every other
// byte, including a lone 0xD0 at the end, is copied unchanged.
std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
      continue;
    }
    if (c == 0xD0 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x90 && n <= 0x9F) {  // А..П -> а..п
        out += '\xD0';
        out += static_cast<char>(n + 0x20);
        ++i;
        continue;
      }
      if (n >= 0xA0 && n <= 0xAF) {  // Р..Я -> р..я
        // Р..Я move to the D1 lead byte: Я is D0 AF, and AF minus 0x20 gives D1 8F, which is я.
        out += '\xD1';
        out += static_cast<char>(n - 0x20);
        ++i;
        continue;
      }
      if (n == 0x81) {  // Ё -> ё
        out += "\xD1\x91";
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

// The three texts and each weight number are joined one per line and folded in a single pass; with
// no numbers the result has three lines.
std::string ListSearchText(const std::string& protocol, const std::string& customer,
                           const std::string& reference, const std::vector<std::string>& numbers) {
  std::string s = protocol + "\n" + customer + "\n" + reference;
  for (const std::string& n : numbers) s += "\n" + n;
  return FoldCase(s);
}

}  // namespace librato::archive
