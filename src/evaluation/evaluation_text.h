#pragma once
// The evaluation as text for the tools: the tab-separated result lines that
// `librato-archive evaluation` and `librato-demo --evaluation` print (the
// same function for both), and the JSON input file they read.

#include <string>
#include <string_view>
#include <vector>

#include "evaluation/data_tables.h"
#include "evaluation/evaluation.h"
#include "evaluation/evaluation_inputs.h"

namespace librato::evaluation {

// "number\tnominal_g\tmct_g\tdeviation_mg\tU_mg\tmpe_mg\tverdict\tk\tk_rule\tnu_eff"
std::string EvaluationHeader();

// k as the lines and the protocol print it: two decimals, more where a
// fixed k has them. ν_eff with one decimal, cut rather than rounded, "inf"
// when infinite.
std::string CoverageFactorText(double k);
std::string DofText(double nu);

// One line per test weight in the order of the run: its number, nominal and
// conventional mass in g, deviation, U and δm in mg (a decimal point; masses
// in g with the table's decimals plus one, in mg with at least three
// decimals; an empty cell where a value could not be had, mpe_mg empty when
// there is none), the verdict (conforms, fails, undetermined, none), then
// the k its U used, whether that k is "fixed" or from "nu_eff", and ν_eff
// ("inf" when infinite; empty where there is no U).
// With `budget`, each weight's line is followed by its budget lines:
//   budget <TAB> number <TAB> component <TAB> u_mg <TAB> share <TAB> source
// for u_w, u_ref, u_inst, u_b_air, u_b_test, u_b_ref (a minus before u_mg
// when the term lowers u_c²), u_d, u_sens, u_ecc, u_mag, then u_c (with
// ν_eff), U (with k and its rule) and, when the correction is not applied,
// |C|; a line "reason <TAB> number <TAB> inequality" that decided the
// verdict; and a line "note <TAB> number <TAB> text" for every reason the
// weight has no U or no verdict. Lines end without a line feed.
std::vector<std::string> EvaluationLines(const EvaluationResult& r, bool budget);

// Why the evaluation as a whole stands where it stands (the δm table's
// error, problems, warnings, a correction not applied), one English line
// each; the tools print them on stderr.
std::vector<std::string> EvaluationNotes(const EvaluationResult& r);

// The component's name in the budget lines ("u_w", ...).
const char* ComponentKey(Component c);

// The JSON input file: one object whose keys are the input names
// (InputNames(): class, reference_U_mg, reference_k, ...), numbers in the
// units the names say, null or a missing key for the program's default.
// "reference_material" and "test_material" name a material of `materials`
// (its density and uncertainty are taken); "test_density_half_width" chooses
// the class limits; "buoyancy_correction" is true, false or "auto". A key
// that is no input, a value of the wrong kind, an unknown material or two
// sources for one density are errors. "k" is a number (a fixed k) or
// "nu_eff" (k from ν_eff, as when it is missing). A text that is no JSON is
// named with the line and column where it fails. `materials` null: the list
// could not be read, `materialsError` says why (naming the file), and a
// material named is an error that says so.
Parsed<EvaluationInputs> ParseEvaluationJson(std::string_view text, const MaterialList* materials,
                                             const std::string& materialsError = {});

}  // namespace librato::evaluation
