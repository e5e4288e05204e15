#pragma once
// What the laboratory enters for the evaluation of a run: the test weights'
// class, the reference weight's certificate and density, the test weights'
// density, the sensors' and the balance's uncertainties with the degrees of
// freedom known for them, the coverage factor (from ν_eff or fixed) and the
// buoyancy choice. The run itself (readings, ambient fields, display
// step) comes from the run, not from here.
//
// The name/value pairs form is what a run keeps: every field under a fixed
// name (the same names as the JSON input file), an empty value for a field
// that was not given, numbers written so that they read back exactly.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace librato::evaluation {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// OIML R 111-1 accuracy classes; None: no verdict, the uncertainty only.
enum class WeightClass { None, E1, E2, F1, F2, M1, M2, M3 };
inline constexpr WeightClass kClasses[] = {WeightClass::E1, WeightClass::E2, WeightClass::F1,
                                           WeightClass::F2, WeightClass::M1, WeightClass::M2,
                                           WeightClass::M3};
// "E1" .. "M3"; "" for None.
std::string ClassName(WeightClass c);
// The class a text names ("E1" .. "M3", "none" or empty for None); none when
// it names no class.
std::optional<WeightClass> ClassOfName(std::string_view name);

// Where a density comes from: a value with its standard uncertainty, a
// material of the materials list (its values copied in when chosen), or, for
// the test weights only, "within the class limits": 8000 kg/m³ with a
// rectangular half-width the laboratory enters (u = half-width/√3).
enum class DensitySource { Value, Material, ClassLimits };
struct DensityInput {
  DensitySource source = DensitySource::Value;
  std::optional<double> rho;        // kg/m³ (Value, Material)
  std::optional<double> u;          // kg/m³, standard uncertainty (Value, Material)
  std::string material;             // the material's name (Material)
  std::optional<double> halfWidth;  // kg/m³ (ClassLimits)
};
inline constexpr double kClassLimitsDensity = 8000.0;  // OIML R 111-1 §10, C.6.3

// Whether C is added to the mean difference. Auto: when both densities are
// known (a value or a material, not the class limits).
enum class BuoyancyChoice { Auto, Applied, NotApplied };

struct EvaluationInputs {
  WeightClass weightClass = WeightClass::None;
  // The reference weight: expanded uncertainty of its certificate, in mg,
  // with its coverage factor; its instability between calibrations as a
  // limit in mg (rectangular), optional.
  std::optional<double> referenceUmg;
  double referenceK = 2;
  // Degrees of freedom of U_r/k_r when the certificate states them; none:
  // infinite (a type-B value).
  std::optional<double> referenceDof;
  std::optional<double> referenceInstabilityMg;
  DensityInput referenceDensity;
  // Air density at the reference weight's own calibration, kg/m³; none: ρ₀
  // = 1.2 kg/m³. It enters the third term of u_b.
  std::optional<double> referenceAirDensity;
  DensityInput testDensity;
  // Standard uncertainties of the ambient sensors: K, hPa, % RH.
  std::optional<double> temperatureU;
  std::optional<double> pressureU;
  std::optional<double> humidityU;
  double co2 = 0.0004;  // mole fraction of CO₂
  // Its standard uncertainty (mole fraction); none: not counted.
  std::optional<double> co2U;
  // A known standard deviation of one difference on this balance, in mg,
  // and where it came from (typed, or a determination run of the archive),
  // with its degrees of freedom (none: infinite).
  std::optional<double> balanceSmg;
  std::string balanceSsource;
  std::optional<double> balanceSdof;
  // Further standard uncertainties of the balance, in mg, each optional.
  std::optional<double> sensitivityUmg;
  std::optional<double> eccentricityUmg;
  std::optional<double> magnetismUmg;
  // A fixed coverage factor; none: k from ν_eff (Student's t, 95.45 %).
  std::optional<double> k;
  BuoyancyChoice buoyancy = BuoyancyChoice::Auto;

  bool operator==(const EvaluationInputs&) const;
};
bool operator==(const DensityInput& a, const DensityInput& b);

// The pairs in a fixed order, every field present.
Pairs PairsOf(const EvaluationInputs& in);
// The inputs back. A name that is no field goes to `unknown`; a value that
// does not read names its field in `unreadable` and leaves the default.
EvaluationInputs InputsOfPairs(const Pairs& pairs, std::vector<std::string>* unknown = nullptr,
                               std::vector<std::string>* unreadable = nullptr);

// The text of `k` that chooses k from ν_eff (in the pairs and the JSON file).
inline constexpr const char* kKFromNuEff = "nu_eff";

// The field names in their order (docs, JSON keys, tests).
const std::vector<std::string>& InputNames();

// Shortest text that reads back as the same double.
std::string ExactText(double v);
bool ReadExact(std::string_view text, double& v);

}  // namespace librato::evaluation
