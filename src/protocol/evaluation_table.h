#pragma once
// The evaluation in the protocol: a heading "Оценка соответствия", one table
// with a row per test weight (№, номинал, m_ct, m_ct − m₀, U, δm,
// заключение; masses in g, U and δm in mg) and one line under it naming
// the rule, the table of δm and the air density used. Placed after the
// results tables, before the signatures.

#include <array>
#include <string>
#include <vector>

#include "evaluation/evaluation.h"

namespace librato {

class DocxDocument;

// The texts of the table as the protocol and the window show them.
struct EvaluationTexts {
  std::array<std::string, 7> headings;
  std::vector<std::array<std::string, 7>> rows;
  std::string ruleLine;
};
EvaluationTexts EvaluationTextsOf(const evaluation::EvaluationResult& r);

// The verdict text of one weight: one of the three verdicts, or why there
// is none.
std::string VerdictText(const evaluation::EvaluationResult& r,
                        const evaluation::WeightEvaluation& w);

// Adds the heading, the table and the rule line before the document's last
// table (the signatures). Throws DocxError as the document does.
void AddEvaluationTable(DocxDocument& doc, const evaluation::EvaluationResult& r);

}  // namespace librato
