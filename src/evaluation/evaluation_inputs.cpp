/*
 * Turns the laboratory's evaluation inputs into name/value pairs and back through one table of
 * fields, each with a getter that writes its text and a setter that reads it. PairsOf walks that
 * table in order, InputsOfPairs finds each name through a map built from the same table, and
 * InputNames lists the same names, so adding a field in one place changes all three. Numbers go
 * out through ExactText and come back through ReadExact, so a double survives the round trip
 * unchanged. Equality of inputs is equality of their pairs.
 */
#include "evaluation/evaluation_inputs.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace librato::evaluation {

namespace {

using In = EvaluationInputs;

// One field: its name, how it is written and how it is read back.
struct Field {
  // The pair's key, also used as the JSON key; string literals, so the pointer stays valid.
  const char* name;
  std::function<std::string(const In&)> get;
  // Returns false when the text does not read; every setter here then leaves the member as it was.
  std::function<bool(In&, std::string_view)> set;
};

// An absent value is written as empty text, which ReadOpt reads back as absent.
std::string OptText(const std::optional<double>& v) { return v ? ExactText(*v) : std::string(); }

// Empty text clears the value. "1,5" fails, because from_chars stops at the comma before the end
// of the text, and v keeps its old value.
bool ReadOpt(std::string_view t, std::optional<double>& v) {
  if (t.empty()) {
    v.reset();
    return true;
  }
  double r = 0;
  if (!ReadExact(t, r)) return false;
  v = r;
  return true;
}

// A plain field has no absent state, so empty text fails to read and the default stays.
bool ReadNumber(std::string_view t, double& v) { return ReadExact(t, v); }

// Member is a pointer to a member, fixed at compile time, so the lambdas need no captures.
template <auto Member>
Field OptField(const char* name) {
  return {name, [](const In& in) { return OptText(in.*Member); },
          [](In& in, std::string_view t) { return ReadOpt(t, in.*Member); }};
}
template <auto Member>
Field NumberField(const char* name) {
  return {name, [](const In& in) { return ExactText(in.*Member); },
          [](In& in, std::string_view t) { return ReadNumber(t, in.*Member); }};
}

// Value is also the fallback for any enumerator not listed.
const char* SourceName(DensitySource s) {
  switch (s) {
    case DensitySource::Material:
      return "material";
    case DensitySource::ClassLimits:
      return "class_limits";
    case DensitySource::Value:
      break;
  }
  return "value";
}

// Empty text means Value. "class_limits" is accepted only where limitsAllowed is true; elsewhere
// it counts as unreadable and the source is not changed.
bool ReadSource(std::string_view t, DensitySource& s, bool limitsAllowed) {
  if (t == "value" || t.empty()) {
    s = DensitySource::Value;
  } else if (t == "material") {
    s = DensitySource::Material;
  } else if (t == "class_limits" && limitsAllowed) {
    s = DensitySource::ClassLimits;
  } else {
    return false;
  }
  return true;
}

// The density fields of one weight, under the prefix "reference" or "test".
template <auto Member>
std::vector<Field> DensityFields(const char* source, const char* material, const char* rho,
                                 const char* u, bool limitsAllowed) {
  // Four fields in a fixed order: source, material, density, u. The test weight's half-width is
  // added separately in Fields.
  std::vector<Field> f;
  f.push_back({source, [](const In& in) { return std::string(SourceName((in.*Member).source)); },
               [limitsAllowed](In& in, std::string_view t) {
                 return ReadSource(t, (in.*Member).source, limitsAllowed);
               }});
  // Any text is a valid material name, so this setter never fails.
  f.push_back({material, [](const In& in) { return (in.*Member).material; },
               [](In& in, std::string_view t) {
                 (in.*Member).material = std::string(t);
                 return true;
               }});
  f.push_back({rho, [](const In& in) { return OptText((in.*Member).rho); },
               [](In& in, std::string_view t) { return ReadOpt(t, (in.*Member).rho); }});
  f.push_back({u, [](const In& in) { return OptText((in.*Member).u); },
               [](In& in, std::string_view t) { return ReadOpt(t, (in.*Member).u); }});
  return f;
}

// Built once on the first call. Its order is the order of PairsOf and InputNames, and the name map
// in InputsOfPairs keeps pointers into this vector, so it must never be changed after it is built.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = [] {
    std::vector<Field> f;
    f.push_back({"class", [](const In& in) { return ClassName(in.weightClass); },
                 [](In& in, std::string_view t) {
                   const std::optional<WeightClass> c = ClassOfName(t);
                   if (!c) return false;
                   in.weightClass = *c;
                   return true;
                 }});
    f.push_back(OptField<&In::referenceUmg>("reference_U_mg"));
    f.push_back(NumberField<&In::referenceK>("reference_k"));
    f.push_back(OptField<&In::referenceDof>("reference_dof"));
    f.push_back(OptField<&In::referenceInstabilityMg>("reference_instability_mg"));
    // false: the reference density cannot come from the class limits.
    for (Field& d :
         DensityFields<&In::referenceDensity>("reference_density_source", "reference_material",
                                              "reference_density", "reference_density_u", false))
      f.push_back(std::move(d));
    f.push_back(OptField<&In::referenceAirDensity>("reference_air_density"));
    for (Field& d : DensityFields<&In::testDensity>("test_density_source", "test_material",
                                                    "test_density", "test_density_u", true))
      f.push_back(std::move(d));
    f.push_back({"test_density_half_width",
                 [](const In& in) { return OptText(in.testDensity.halfWidth); },
                 [](In& in, std::string_view t) { return ReadOpt(t, in.testDensity.halfWidth); }});
    f.push_back(OptField<&In::temperatureU>("temperature_u"));
    f.push_back(OptField<&In::pressureU>("pressure_u"));
    f.push_back(OptField<&In::humidityU>("humidity_u"));
    f.push_back(NumberField<&In::co2>("co2"));
    f.push_back(OptField<&In::co2U>("co2_u"));
    f.push_back(OptField<&In::balanceSmg>("balance_s_mg"));
    f.push_back({"balance_s_source", [](const In& in) { return in.balanceSsource; },
                 [](In& in, std::string_view t) {
                   in.balanceSsource = std::string(t);
                   return true;
                 }});
    f.push_back(OptField<&In::balanceSdof>("balance_s_dof"));
    f.push_back(OptField<&In::sensitivityUmg>("sensitivity_u_mg"));
    f.push_back(OptField<&In::eccentricityUmg>("eccentricity_u_mg"));
    f.push_back(OptField<&In::magnetismUmg>("magnetism_u_mg"));
    // A number is a fixed k; "nu_eff" (or nothing) is k from ν_eff.
    f.push_back({"k",
                 [](const In& in) { return in.k ? ExactText(*in.k) : std::string(kKFromNuEff); },
                 [](In& in, std::string_view t) {
                   // Empty text and "nu_eff" both mean k from ν_eff. Any other text must be a
                   // finite number.
                   if (t.empty() || t == kKFromNuEff) {
                     in.k.reset();
                     return true;
                   }
                   return ReadOpt(t, in.k);
                 }});
    f.push_back({"buoyancy_correction",
                 [](const In& in) {
                   switch (in.buoyancy) {
                     case BuoyancyChoice::Applied:
                       return std::string("1");
                     case BuoyancyChoice::NotApplied:
                       return std::string("0");
                     case BuoyancyChoice::Auto:
                       break;
                   }
                   return std::string("auto");
                 },
                 [](In& in, std::string_view t) {
                   // Empty text reads as Auto, the default.
                   if (t == "1")
                     in.buoyancy = BuoyancyChoice::Applied;
                   else if (t == "0")
                     in.buoyancy = BuoyancyChoice::NotApplied;
                   else if (t == "auto" || t.empty())
                     in.buoyancy = BuoyancyChoice::Auto;
                   else
                     return false;
                   return true;
                 }});
    return f;
  }();
  return fields;
}

}  // namespace

std::string ClassName(WeightClass c) {
  switch (c) {
    case WeightClass::E1:
      return "E1";
    case WeightClass::E2:
      return "E2";
    case WeightClass::F1:
      return "F1";
    case WeightClass::F2:
      return "F2";
    case WeightClass::M1:
      return "M1";
    case WeightClass::M2:
      return "M2";
    case WeightClass::M3:
      return "M3";
    case WeightClass::None:
      break;
  }
  return {};
}

std::optional<WeightClass> ClassOfName(std::string_view name) {
  // ClassName(None) is empty, so None comes back through the empty text. kClasses has no None, so
  // the loop below never matches it.
  if (name.empty() || name == "none") return WeightClass::None;
  for (WeightClass c : kClasses)
    if (ClassName(c) == name) return c;
  return std::nullopt;
}

bool operator==(const DensityInput& a, const DensityInput& b) {
  return a.source == b.source && a.rho == b.rho && a.u == b.u && a.material == b.material &&
         a.halfWidth == b.halfWidth;
}

// Inputs are equal when every field's written text is equal. For example, 0.1 and
// 0.1000000000000001 are different doubles, so they write different texts and the inputs differ.
bool EvaluationInputs::operator==(const EvaluationInputs& o) const {
  return PairsOf(*this) == PairsOf(o);
}

Pairs PairsOf(const EvaluationInputs& in) {
  Pairs out;
  out.reserve(Fields().size());
  // Every field gets a pair, empty when absent, so the output always has the same length and
  // order.
  for (const Field& f : Fields()) out.emplace_back(f.name, f.get(in));
  return out;
}

EvaluationInputs InputsOfPairs(const Pairs& pairs, std::vector<std::string>* unknown,
                               std::vector<std::string>* unreadable) {
  // Points into the static table of Fields, so the pointers stay valid for the life of the
  // program.
  static const std::map<std::string, const Field*> byName = [] {
    std::map<std::string, const Field*> m;
    for (const Field& f : Fields()) m.emplace(f.name, &f);
    return m;
  }();
  EvaluationInputs in;
  // Pairs are applied in order, so a later duplicate name overwrites an earlier one. A field with
  // no pair keeps its default.
  for (const auto& [name, value] : pairs) {
    auto it = byName.find(name);
    if (it == byName.end()) {
      if (unknown) unknown->push_back(name);
      continue;
    }
    if (!it->second->set(in, value) && unreadable) unreadable->push_back(name);
  }
  return in;
}

const std::vector<std::string>& InputNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const Field& f : Fields()) n.emplace_back(f.name);
    return n;
  }();
  return names;
}

std::string ExactText(double v) {
  // Plain decimals ("0.0004") where they stay short, the exponent form for
  // the rest; both are the shortest text that reads back exactly.
  char buf[400];
  // Fixed notation gives the shortest round-trip digits. A buffer of 400 holds the longest fixed
  // double, about 309 digits.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  // Example: 0.0004 gives "0.0004" (6 characters) and is kept. 1e-30 would need 32 characters in
  // fixed form, so the general form "1e-30" is used.
  if (ec == std::errc() && p - buf <= 24) return std::string(buf, p);
  auto [q, ec2] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec2 != std::errc()) return "0";
  return std::string(buf, q);
}

bool ReadExact(std::string_view t, double& v) {
  double r = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  // The whole text must be used up, so no spaces or trailing units are allowed. "inf" parses but
  // is refused as not finite.
  if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(r)) return false;
  v = r;
  return true;
}

}  // namespace librato::evaluation
