/*
 * Builds the conformity section of a protocol. EvaluationTextsOf turns an EvaluationResult into
 * column headings, one row of cell texts per weight, and one rule line naming the criteria, the
 * coverage factor, the tolerance table lines used, the air density and any warnings.
 * AddEvaluationTable writes these as WordprocessingML: a heading paragraph, a fixed-layout table
 * whose widths add up to the 9355 of `tblW`, and the rule line. It inserts the result before a
 * table of the document. Numbers are shown with a decimal comma.
 */
#include "protocol/evaluation_table.h"

#include <algorithm>
#include <cstdio>

#include "evaluation/evaluation_text.h"
#include "link/mass_text.h"
#include "protocol/document_text.h"
#include "protocol/docx_document.h"

namespace librato {

namespace {

using evaluation::EvaluationResult;
using evaluation::Verdict;
using evaluation::WeightEvaluation;

// Column widths in twentieths of a point; together the text width of the
// template's other tables (9355).
constexpr int kWidths[kEvaluationColumns] = {650, 950, 1350, 1200, 900, 1150, 900, 2255};

std::string Paragraph(const char* style, std::string_view text) {
  return ParagraphXml(style, text);
}

// Cell `c` takes its width from `kWidths[c]`. A heading row gets tblHeader so it repeats on every
// page, and cantSplit keeps each row whole across a page break.
std::string Row(const std::array<std::string, kEvaluationColumns>& cells, const char* style,
                bool heading) {
  std::string r = "<w:tr><w:trPr>";
  if (heading) r += "<w:tblHeader/>";
  r += "<w:cantSplit/></w:trPr>";
  for (std::size_t c = 0; c < cells.size(); ++c)
    r += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(kWidths[c]) +
         "\" w:type=\"dxa\"/></w:tcPr>" + Paragraph(style, cells[c]) + "</w:tc>";
  return r + "</w:tr>";
}

std::string Comma(std::string s) {
  // Every '.' is replaced, not only a decimal point.
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// Significant digits with a decimal comma, for values named in a text.
std::string Short(double v) {
  char buf[64];
  // %.6g keeps six significant digits and drops trailing zeros: 0.5 gives "0,5", 20 gives "20",
  // and 1234567 gives "1,23457e+06".
  std::snprintf(buf, sizeof buf, "%.6g", v);
  std::string s = buf;
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

}  // namespace

std::string VerdictText(const EvaluationResult& r, const WeightEvaluation& w) {
  const std::string cls = evaluation::ClassName(r.weightClass);
  switch (w.verdict) {
    case Verdict::Conforms:
      return "соответствует классу " + cls;
    case Verdict::Fails:
      return "не соответствует классу " + cls + (w.reasonRu.empty() ? "" : ": " + w.reasonRu);
    case Verdict::Undetermined:
      return "соответствие классу " + cls + " не установлено: U > δm/3";
    case Verdict::None:
      break;
  }
  // With no verdict, the first problem of the weight is shown, then the first problem of the whole
  // result, then a fixed text.
  if (!w.problems.empty()) return w.problems.front().ru;
  if (!r.problems.empty()) return r.problems.front().ru;
  return "не установлено";
}

EvaluationTexts EvaluationTextsOf(const EvaluationResult& r) {
  EvaluationTexts t;
  // A negative `decimals` means 5. Masses in grams get d + 2 digits and values in mg get at least
  // 3: d = 5 gives g = 7 and mg = 4, while d = 2 gives g = 4 and mg = 3.
  const int d = r.decimals >= 0 ? r.decimals : 5;
  const int g = d + 2, mg = std::max(3, d - 1);
  // `fromNuEff` is true exactly when no fixed k is set, so `*r.fixedK` in the rule line is read
  // only when it holds a value.
  const bool fromNuEff = !r.fixedK;
  t.headings = {"№",       "Номинал, г",
                "m_ct, г", "m_ct − m₀, г",
                "U, мг",   fromNuEff ? "k (по ν_eff)" : "k (задан)",
                "δm, мг",  "Заключение"};
  for (const WeightEvaluation& w : r.weights) {
    std::array<std::string, kEvaluationColumns> row;
    row[0] = std::to_string(w.number);
    if (!w.weightNumber.empty()) row[0] += " (" + w.weightNumber + ")";
    row[1] = Short(w.nominalGrams);
    if (w.mctGrams) row[2] = FormatFixed(g, *w.mctGrams);
    // The deviation is held in mg but the column is in grams: 1.5 mg becomes 0.0015, printed with
    // `g` decimals.
    if (w.deviationMg) row[3] = FormatFixed(g, *w.deviationMg / 1000);
    if (w.UMg) row[4] = FormatFixed(mg, *w.UMg);
    if (w.k) {
      row[5] = Comma(evaluation::CoverageFactorText(*w.k));
      if (w.kFromNuEff) row[5] += "; ν_eff = " + Comma(evaluation::DofText(w.nuEff));
    }
    if (w.mpeMg) row[6] = FormatFixed(mg, *w.mpeMg);
    row[7] = VerdictText(r, w);
    t.rows.push_back(std::move(row));
  }
  // Under V2 rules the rule line adds the clause on failing at any U, and an uncorrected buoyancy
  // gets its own explanation.
  const bool v2 = r.rules == evaluation::Rules::V2;
  std::string line =
      "Соответствие классу — по OIML R 111-1 (ГОСТ OIML R 111-1-2009), пп. 5.2 и 5.3.1: "
      "U ≤ δm/3 и |m_ct − m₀| ≤ δm − U";
  line += v2 ? "; при |m_ct − m₀| − U > δm гиря не соответствует классу при любой U." : ".";
  line += fromNuEff ? " U = k·u_c, k — коэффициент Стьюдента для 95,45 % при ν_eff по формуле "
                      "Уэлча–Саттерсуэйта (JCGM 100:2008, G.3 и G.4.1; EA-4/02)."
                    : " U = k·u_c, k = " + Comma(evaluation::CoverageFactorText(*r.fixedK)) +
                          " задан лабораторией.";
  // Collects each distinct tolerance table line in first-appearance order; weights with `mpeLine`
  // of 0 or less add nothing.
  std::vector<std::string> used;
  for (const WeightEvaluation& w : r.weights)
    if (w.mpeLine > 0) {
      const std::string u = "строка " + std::to_string(w.mpeLine) + " (" + w.mpeNominalText + ")";
      if (std::find(used.begin(), used.end(), u) == used.end()) used.push_back(u);
    }
  if (!used.empty()) {
    line += " δm — по таблице «" + r.mpePath + "», ";
    for (std::size_t i = 0; i < used.size(); ++i) line += (i ? ", " : "") + used[i];
    line += ".";
  } else if (r.weightClass == evaluation::WeightClass::None) {
    line += " Класс не выбран: определена только неопределённость.";
  }
  if (r.air) {
    // Air density is printed with 5 decimals and is followed by whether the buoyancy correction
    // was applied.
    line += " Плотность воздуха по формуле CIPM-2007: ρ_a = " + FormatFixed(5, r.air->rho) +
            " кг/м³; поправка на выталкивающую силу воздуха ";
    if (r.correctionApplied)
      line += "введена.";
    else if (v2)
      line +=
          "не введена: |C| учтена в заключении (|m_ct − m₀| + |C| ≤ δm − U; JCGM 100:2008, "
          "F.2.4.5).";
    else
      line += "не введена.";
  }
  for (const evaluation::Problem& p : r.warnings) line += " Внимание: " + p.ru + ".";
  t.ruleLine = line;
  return t;
}

void AddEvaluationTable(DocxDocument& doc, const EvaluationResult& r) {
  const EvaluationTexts t = EvaluationTextsOf(r);
  std::string xml = Paragraph("SectionHeading", "Оценка соответствия");
  xml +=
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"LibratoGrid\"/><w:tblW w:w=\"9355\" "
      "w:type=\"dxa\"/><w:tblLayout w:type=\"fixed\"/><w:tblLook w:val=\"0000\"/></w:tblPr>"
      "<w:tblGrid>";
  for (int w : kWidths) xml += "<w:gridCol w:w=\"" + std::to_string(w) + "\"/>";
  xml += "</w:tblGrid>" + Row(t.headings, "ResultsHead", true);
  for (const auto& row : t.rows) xml += Row(row, "ResultsText", false);
  // A table needs one row below its headings even for a run without weights.
  if (t.rows.empty()) xml += Row({}, "ResultsText", false);
  xml += "</w:tbl>";
  xml += Paragraph("Normal", t.ruleLine);
  // The new section goes before the last table, or `1` is passed when the document reports fewer
  // than one table.
  const int last = doc.tableCount();
  doc.insertBeforeTable(last >= 1 ? last : 1, xml);
}

}  // namespace librato
