#pragma once
// The evaluation in the protocol: a heading "Оценка соответствия", one table
// with a row per test weight (№, номинал, m_ct, m_ct − m₀, U, k, δm,
// заключение; masses in g, U and δm in mg; the k column's heading says
// whether k was fixed or taken from ν_eff, its cells the k and ν_eff of each
// weight) and one line under it naming the rule, the coverage factor, the
// table of δm, the air density used and any warning. Placed after the
// results tables, before the signatures.

#include <array>
#include <string>
#include <vector>

#include "evaluation/evaluation.h"

namespace librato {

class DocxDocument;

// The texts of the table as the protocol and the window show them.
inline constexpr std::size_t kEvaluationColumns = 8;
struct EvaluationTexts {
  std::array<std::string, kEvaluationColumns> headings;
  std::vector<std::array<std::string, kEvaluationColumns>> rows;
  std::string ruleLine;
};
EvaluationTexts EvaluationTextsOf(const evaluation::EvaluationResult& r);

// The verdict text of one weight: one of the three verdicts (a "не
// соответствует" with the inequality that failed, with its numbers), or why
// there is none.
std::string VerdictText(const evaluation::EvaluationResult& r,
                        const evaluation::WeightEvaluation& w);

// Adds the heading, the table and the rule line before the document's last
// table (the signatures). Throws DocxError as the document does.
void AddEvaluationTable(DocxDocument& doc, const evaluation::EvaluationResult& r);

}  // namespace librato
