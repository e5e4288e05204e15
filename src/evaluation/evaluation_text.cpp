/*
 * Turns an evaluation result into the tab-separated lines and English notes the tools print, and
 * reads the JSON input file into evaluation inputs. Every number goes through to_chars with a
 * fixed count of decimals, so the text keeps a decimal point whatever the locale. EvaluationLines
 * writes each weight's result line, then, with budget, its component, u_c, U, |C|, reason and note
 * lines; CoverageFactorText and DofText supply the k and ν texts both kinds of line show.
 * ParseEvaluationJson turns each JSON value into a name and text pair, lets InputsOfPairs read the
 * pairs, then fills densities named by material and checks that each density has one source.
 */
#include "evaluation/evaluation_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

namespace librato::evaluation {

namespace {

// Numbers through to_chars: the window's process (and the demo's) runs under
// the user's locale, whose decimal separator printf follows, and the lines
// must be the tools' own.
std::string Fixed(double v, int decimals) {
  // A result that does not fit the buffer, or any other to_chars error, becomes the cell "?".
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "?";
  // "-0.000" says nothing a plain zero does not.
  std::string s(buf, end);
  // Only a minus followed by nothing but zeros and a point is dropped: −0.0004 at three decimals
  // prints "-0.000" and becomes "0.000", while "-0.001" keeps its sign.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

// A missing value gives an empty cell, not a zero, so the line keeps its count of cells.
std::string Opt(const std::optional<double>& v, int decimals) {
  return v ? Fixed(*v, decimals) : std::string();
}

// Verdict::None and any value outside the listed cases both come out as "none".
const char* VerdictKey(Verdict v) {
  switch (v) {
    case Verdict::Conforms:
      return "conforms";
    case Verdict::Fails:
      return "fails";
    case Verdict::Undetermined:
      return "undetermined";
    case Verdict::None:
      break;
  }
  return "none";
}

// The nominal value with a decimal point: the shortest fixed text that reads
// back, ".0" added to a whole number.
std::string NominalText(double g) {
  // Nine fixed decimals always hold a point, so the trimming below stops at it at the latest: 500
  // gives "500.000000000", trimmed to "500." and then "500.0"; 0.02 gives "0.02".
  std::string s = Fixed(g, 9);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s += '0';
  return s;
}

}  // namespace

// A value outside the listed components gives "?" rather than an empty cell.
const char* ComponentKey(Component c) {
  switch (c) {
    case Component::Weighing:
      return "u_w";
    case Component::Reference:
      return "u_ref";
    case Component::Instability:
      return "u_inst";
    case Component::BuoyancyAir:
      return "u_b_air";
    case Component::BuoyancyTest:
      return "u_b_test";
    case Component::BuoyancyRef:
      return "u_b_ref";
    case Component::Display:
      return "u_d";
    case Component::Sensitivity:
      return "u_sens";
    case Component::Eccentricity:
      return "u_ecc";
    case Component::Magnetism:
      return "u_mag";
  }
  return "?";
}

std::string EvaluationHeader() {
  return "number\tnominal_g\tmct_g\tdeviation_mg\tU_mg\tmpe_mg\tverdict\tk\tk_rule\tnu_eff";
}

std::string CoverageFactorText(double k) {
  // Two decimals as the tables of k print it, more where the laboratory's
  // fixed k has them.
  std::string s = Fixed(k, 2);
  // The two-decimal text stays only if it reads back and equals k to within 1e-12: k = 1.9634
  // prints "1.96", which is 0.0034 away, so ExactText's text is used instead. The comparison with
  // k rounded to hundredths also sends to ExactText any case where to_chars and std::round
  // disagree on the last digit.
  double back = 0;
  if (!ReadExact(s, back) || back != std::round(k * 100) / 100 || std::abs(back - k) > 1e-12)
    s = ExactText(k);
  return s;
}

std::string DofText(double nu) {
  // An infinite ν is caught before the arithmetic below, where ν × 10 would stay infinite. The
  // 1e-8 there keeps a product landing a hair below a whole tenth from being cut a tenth too low;
  // 3.96 still gives 39.6, floors to 39 and prints "3.9".
  if (std::isinf(nu)) return "inf";
  // Cut, not rounded: its whole part is the ν its k was taken for (3.96
  // shows as 3.9, never 4.0 beside the k of 3).
  return Fixed(std::floor(nu * 10 + 1e-8) / 10, 1);
}

std::vector<std::string> EvaluationLines(const EvaluationResult& r, bool budget) {
  // One digit beyond the table's results (d + 1 decimals in g).
  const int d = r.decimals >= 0 ? r.decimals : 5;
  // With r.decimals = 5, or unknown, which counts as 5, masses print with 7 decimals and mg values
  // with max(3, 4) = 4; with 2 decimals they print with 4 and 3.
  const int gDecimals = d + 2;
  const int mgDecimals = std::max(3, d - 1);
  std::vector<std::string> out;
  for (const WeightEvaluation& w : r.weights) {
    const std::string n = std::to_string(w.number);
    // k, its rule and ν are empty cells when the weight has no k or no u_c, so every result line
    // keeps ten cells.
    const std::string k = w.k ? CoverageFactorText(*w.k) : std::string();
    const std::string rule = w.k ? (w.kFromNuEff ? "nu_eff" : "fixed") : "";
    const std::string nu = w.ucMg ? DofText(w.nuEff) : std::string();
    out.push_back(n + '\t' + NominalText(w.nominalGrams) + '\t' + Opt(w.mctGrams, gDecimals) +
                  '\t' + Opt(w.deviationMg, mgDecimals) + '\t' + Opt(w.UMg, mgDecimals) + '\t' +
                  Opt(w.mpeMg, mgDecimals) + '\t' + VerdictKey(w.verdict) + '\t' + k + '\t' + rule +
                  '\t' + nu);
    // Without budget each weight gives only its result line: the reason and note lines below are
    // skipped too.
    if (!budget) continue;
    // Budget values print one decimal finer than the result columns and shares with four decimals;
    // a negative term shows a minus before its magnitude.
    for (const BudgetLine& l : w.budget)
      out.push_back("budget\t" + n + '\t' + ComponentKey(l.component) + '\t' +
                    (l.negative ? "-" : "") + Fixed(l.u_mg, mgDecimals + 1) + '\t' +
                    Fixed(l.share, 4) + '\t' + l.sourceEn);
    // The u_c and U lines come only with u_c; the u_c line's share is written as 1.0000 and
    // carries the result line's ν text, the U line its k text.
    if (w.ucMg) {
      out.push_back("budget\t" + n + "\tu_c\t" + Fixed(*w.ucMg, mgDecimals + 1) +
                    "\t1.0000\tnu_eff = " + nu);
      out.push_back("budget\t" + n + "\tU\t" + Fixed(*w.UMg, mgDecimals + 1) + "\t\tk = " + k +
                    (w.kFromNuEff ? " (Student's t, 95.45 %, nu_eff)" : " (fixed)"));
    }
    // A correction not applied is a known effect the verdict counts.
    if (w.uncorrectedMg != 0)
      out.push_back("budget\t" + n + "\t|C|\t" + Fixed(w.uncorrectedMg, mgDecimals + 1) +
                    "\t\tcorrection not applied: |C| counted in the verdict");
    if (!w.reasonEn.empty()) out.push_back("reason\t" + n + '\t' + w.reasonEn);
    for (const Problem& p : w.problems) out.push_back("note\t" + n + '\t' + p.en);
  }
  return out;
}

std::vector<std::string> EvaluationNotes(const EvaluationResult& r) {
  std::vector<std::string> out;
  // Notes keep a fixed order: the δm table's error, problems, warnings prefixed "warning: ", then
  // the buoyancy note, which needs r.air, the V2 rules and a correction not applied.
  if (!r.mpeError.empty()) out.push_back("the table of maximum permissible errors: " + r.mpeError);
  for (const Problem& p : r.problems) out.push_back(p.en);
  for (const Problem& p : r.warnings) out.push_back("warning: " + p.en);
  if (!r.correctionApplied && r.air && r.rules == Rules::V2)
    out.push_back(
        "the buoyancy correction is not applied: |C| is counted in every verdict (GUM F.2.4.5)");
  return out;
}

namespace {

// Where a parse error stands: line and column (in characters, as an editor
// counts them) of the byte the parser stopped at, 1-based.
std::string PlaceOf(std::string_view text, std::size_t byte) {
  const std::size_t end = std::min(byte > 0 ? byte - 1 : 0, text.size());
  int line = 1, column = 1;
  for (std::size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;  // a character's first byte
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

Parsed<EvaluationInputs> ParseEvaluationJson(std::string_view text, const MaterialList* materials,
                                             const std::string& materialsError) {
  using nlohmann::json;
  Parsed<EvaluationInputs> out;
  json doc;
  try {
    doc = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    // The parser's own words after its place ("...column 8: syntax error ...").
    std::string what = e.what();
    // The library's message is cut after "column N: " so that PlaceOf's place replaces its own; a
    // message with no "column " or no following ": " is kept whole.
    const std::size_t col = what.find("column ");
    const std::size_t colon = col == std::string::npos ? col : what.find(": ", col);
    if (colon != std::string::npos) what = what.substr(colon + 2);
    out.error = "not valid JSON at " + PlaceOf(text, e.byte) + ": " + what;
    return out;
  }
  // A top-level array, number or text is refused before any key is read.
  if (!doc.is_object()) {
    out.error = "the file must hold one JSON object";
    return out;
  }
  // Every value as its pair text; the pairs reader does the rest.
  const std::vector<std::string>& names = InputNames();
  Pairs pairs;
  std::set<std::string> given;
  for (const auto& [key, value] : doc.items()) {
    // The first key not among InputNames stops the reading; no pairs are passed on.
    if (std::find(names.begin(), names.end(), key) == names.end()) {
      out.error = "unknown key \"" + key + "\"";
      return out;
    }
    std::string t;
    // null becomes an empty text and is not marked as given, so it reads as the default and is not
    // counted as a second density source below.
    if (value.is_null()) {
      t.clear();
    } else if (value.is_number()) {
      // Numbers go through ExactText and booleans become "1" or "0", so InputsOfPairs sees every
      // JSON value only as a text.
      t = ExactText(value.get<double>());
    } else if (value.is_boolean()) {
      t = value.get<bool>() ? "1" : "0";
    } else if (value.is_string()) {
      t = value.get<std::string>();
    } else {
      // Arrays and objects have no pair text and are refused by key.
      out.error = "\"" + key + "\" must be a number, a text, true, false or null";
      return out;
    }
    if (!value.is_null()) given.insert(key);
    pairs.emplace_back(key, t);
  }
  std::vector<std::string> unreadable;
  // Only the first name InputsOfPairs could not read is reported; "k" gets its own sentence
  // because it also takes the text kKFromNuEff.
  EvaluationInputs in = InputsOfPairs(pairs, nullptr, &unreadable);
  if (!unreadable.empty()) {
    out.error = unreadable.front() == "k"
                    ? std::string("\"k\" must be a number (a fixed k from 1.0 to 5.0) or \"") +
                          kKFromNuEff + "\""
                    : "\"" + unreadable.front() + "\" has a value of the wrong kind";
    return out;
  }
  auto has = [&](const char* k) { return given.count(k) > 0; };
  // One source per density.
  auto material = [&](DensityInput& d, const char* nameKey, const char* rhoKey,
                      const char* uKey) -> bool {
    // A density without a material name keeps what the pairs gave it. A name beside that density's
    // value or its uncertainty is refused, and the message names the value key either way.
    if (!has(nameKey)) return true;
    if (has(rhoKey) || has(uKey)) {
      out.error = std::string("\"") + nameKey + "\" and \"" + rhoKey + "\" both given";
      return false;
    }
    // A name given with no list fails here, quoting materialsError when the caller passed one.
    if (!materials) {
      out.error = std::string("\"") + nameKey + "\" names a material, but the materials list " +
                  (materialsError.empty() ? std::string("was not read")
                                          : "could not be read: " + materialsError);
      return false;
    }
    // d.material is looked up in the list; a hit replaces the density and its uncertainty and
    // marks the source as Material.
    const Material* m = materials->find(d.material);
    if (!m) {
      out.error = "unknown material \"" + d.material + "\" (not in " +
                  (materials->path.empty() ? std::string("the materials list") : materials->path) +
                  ")";
      return false;
    }
    d.source = DensitySource::Material;
    d.rho = m->rho;
    d.u = m->u;
    return true;
  };
  // The reference is settled first; on its error the || stops, so the test density is not looked
  // at and out.error keeps the first message.
  if (!material(in.referenceDensity, "reference_material", "reference_density",
                "reference_density_u") ||
      !material(in.testDensity, "test_material", "test_density", "test_density_u"))
    return out;
  // A half-width together with any other test density key is refused; on its own, it only switches
  // the source to ClassLimits here.
  if (has("test_density_half_width")) {
    if (has("test_material") || has("test_density") || has("test_density_u")) {
      out.error = "\"test_density_half_width\" and another test density both given";
      return out;
    }
    in.testDensity.source = DensitySource::ClassLimits;
  }
  // Only this path sets out.value; every earlier return leaves it as the default Parsed holds and
  // sets only out.error.
  out.value = std::move(in);
  return out;
}

}  // namespace librato::evaluation
