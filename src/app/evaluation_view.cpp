// The evaluation window's results: a row per test weight, the selected
// weight's budget, the notes; and the laboratory's choices in the settings.
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <algorithm>
#include <cmath>

#include "app/evaluation_form.h"
#include "app/settings_store.h"
#include "evaluation/evaluation_text.h"
#include "link/mass_text.h"
#include "protocol/evaluation_table.h"
#include "results/results_table.h"

namespace librato::app {

namespace {

using evaluation::Component;

// Gives each budget component the Russian label shown in the budget's first column; a value
// outside the listed components gets an empty label.
const char* ComponentName(Component c) {
  switch (c) {
    case Component::Weighing:
      return "u_w — взвешивание";
    case Component::Reference:
      return "U_r/k_r — эталон";
    case Component::Instability:
      return "нестабильность эталона";
    case Component::BuoyancyAir:
      return "u_b — плотность воздуха";
    case Component::BuoyancyTest:
      return "u_b — плотность гири";
    case Component::BuoyancyRef:
      return "u_b — плотность эталона";
    case Component::Display:
      return "дискретность весов d/√6";
    case Component::Sensitivity:
      return "чувствительность весов";
    case Component::Eccentricity:
      return "эксцентриситет";
    case Component::Magnetism:
      return "магнетизм";
  }
  return "";
}

// The table takes ownership of the returned item once it is passed to setItem.
QTableWidgetItem* Item(const std::string& text) {
  return new QTableWidgetItem(QString::fromStdString(text));
}

// Every text put into the rich-text labels goes through this, so a '<' or '&' in a path or a
// message is shown as written and not read as markup.
QString Escaped(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

// Prefix of every key of the evaluation choice in the settings.
constexpr const char* kGroup = "Evaluation/";

}  // namespace

// Each input's current text in `choice` is its default: a key the store lacks leaves that input as
// it was.
void LoadEvaluationChoice(const SettingsStore& store, EvaluationChoice& choice) {
  choice.on = store.readBool(QString(kGroup) + "On", false);
  // Settings written before k could come from ν_eff hold k = 2, the only
  // default there was then: they now take k from ν_eff. Another k was the
  // laboratory's own and stays.
  const bool before = store.readText(QString(kGroup) + "Rules", "").isEmpty();
  evaluation::Pairs pairs;
  // The names come from the inputs themselves, so only the names PairsOf yields are read; other
  // keys in the group are ignored.
  for (const auto& [name, value] : evaluation::PairsOf(choice.inputs)) {
    const QString key = QString(kGroup) + QString::fromStdString(name);
    std::string text = store.readText(key, QString::fromStdString(value)).toStdString();
    // Example: old settings holding k = "2" and no "Rules" now read k as kKFromNuEff; k = "3" in
    // the same settings stays "3".
    if (before && name == "k" && text == "2") text = evaluation::kKFromNuEff;
    pairs.emplace_back(name, std::move(text));
  }
  // A value the store holds badly keeps its default (the reader skips it).
  choice.inputs = evaluation::InputsOfPairs(pairs);
}

void SaveEvaluationChoice(SettingsStore& store, const EvaluationChoice& choice) {
  // Marks the settings as current, so the next load no longer turns a saved k = 2 into k from
  // ν_eff.
  store.writeText(QString(kGroup) + "Rules", "2");
  store.writeBool(QString(kGroup) + "On", choice.on);
  for (const auto& [name, value] : evaluation::PairsOf(choice.inputs))
    store.writeText(QString(kGroup) + QString::fromStdString(name), QString::fromStdString(value));
}

namespace {

// The ambient texts as the run gives them, and where they come from.
QString ConditionsText(const evaluation::RunOfEvaluation& run) {
  const SessionParameters& p = run.params;
  QString t = "Условия поверки для оценки: t = " + QString::fromStdString(p.Temperature) +
              " °C, ν = " + QString::fromStdString(p.Humidity) +
              " %, P = " + QString::fromStdString(p.Pressure) + " " +
              QString::fromStdString(p.PressureUnitText);
  // The source of the ambient values follows a dash, only when the run names one.
  if (!run.conditionsFrom.empty()) t += " — " + QString::fromStdString(run.conditionsFrom);
  return t + ".";
}

}  // namespace

void TEvaluationForm::Refresh() {
  // The run is asked for anew on every refresh, so the evaluation follows the main window's
  // current state.
  const evaluation::RunOfEvaluation run = services_.run();
  // Without a parsed δm table the evaluation gets a null table; the parse error is then copied
  // into the result.
  result_ = evaluation::Evaluate(run, choice_.inputs, mpe_.value ? &*mpe_.value : nullptr);
  result_.mpeError = mpe_.value ? std::string() : mpe_.error;
  // The conditions line is cleared unless the run has a table with a reading.
  lblEvalConditions->setText(run.table && run.table->hasReading() ? ConditionsText(run)
                                                                  : QString());
  ShowResult();
}

void TEvaluationForm::ShowResult() {
  const EvaluationTexts texts = EvaluationTextsOf(result_);
  // The selected row is taken before the table is cleared; no selection (−1) counts as row 0.
  const int keep = std::max(sgEval->currentRow(), 0);
  sgEval->clearContents();
  sgEval->setRowCount(static_cast<int>(texts.rows.size()));
  QStringList headings;
  for (const std::string& h : texts.headings) headings << QString::fromStdString(h);
  sgEval->setHorizontalHeaderLabels(headings);
  // The verdict is the last of the kEvaluationColumns columns.
  const int verdictColumn = static_cast<int>(kEvaluationColumns) - 1;
  for (int r = 0; r < static_cast<int>(texts.rows.size()); ++r) {
    for (int c = 0; c < static_cast<int>(kEvaluationColumns); ++c)
      sgEval->setItem(r, c,
                      Item(texts.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]));
    // Row r of the texts is read as the weight at the same index of result_.weights.
    const evaluation::WeightEvaluation& w = result_.weights[static_cast<std::size_t>(r)];
    QTableWidgetItem* verdict = sgEval->item(r, verdictColumn);
    // Fails is shown in red and Conforms in green; any other verdict keeps the table's colour.
    if (w.verdict == evaluation::Verdict::Fails) verdict->setForeground(QColor(192, 0, 0));
    if (w.verdict == evaluation::Verdict::Conforms) verdict->setForeground(QColor(0, 128, 0));
    // Every verdict's reason, the inequality that decided it.
    if (!w.reasonRu.empty()) verdict->setToolTip(QString::fromStdString(w.reasonRu));
  }
  sgEval->resizeColumnsToContents();
  if (!texts.rows.empty()) {
    // The kept row is clamped to the new row count: row 7 with 3 rows now selects row 2.
    const int row = std::min(keep, static_cast<int>(texts.rows.size()) - 1);
    sgEval->setCurrentCell(row, 0);
    ShowBudget(row);
  } else {
    // With no weights the budget table is left empty.
    ShowBudget(-1);
  }

  // What the numbers rest on, and what stands in their way.
  QString notes;
  // The air-density part of the notes appears only when the evaluation computed ρ_a.
  if (result_.air) {
    notes += QString(
                 "Плотность воздуха по формуле CIPM-2007: ρ_a = %1 кг/м³, u(ρ_a) = %2 кг/м³ "
                 "(для поправки; в таблице условий протокола — своя приближённая). ")
                 .arg(QString::fromStdString(FormatFixed(5, result_.air->rho)),
                      QString::fromStdString(FormatFixed(5, result_.air->u)));
    // Under Rules::V2 an unapplied correction is still named as counted in the verdict; under
    // other rules only its absence is stated.
    if (result_.correctionApplied)
      notes += "Поправка на выталкивающую силу введена.";
    else if (result_.rules == evaluation::Rules::V2)
      notes +=
          "Поправка на выталкивающую силу не введена: |C| учтена в заключении "
          "(|m_ct − m₀| + |C| ≤ δm − U).";
    else
      notes += "Поправка на выталкивающую силу не введена.";
    // A zero CO₂ share of u(ρ_a) is taken as x_CO₂ having no uncertainty given.
    if (result_.air->u_from_x == 0) notes += " u(x_CO₂) не задана — не учтена в u(ρ_a).";
  }
  notes += result_.fixedK
               ? " k задан лабораторией."
               : " k — коэффициент Стьюдента для 95,45 % при ν_eff каждой гири (JCGM 100, G.3, "
                 "G.4.1; EA-4/02).";
  if (result_.weights.empty())
    notes += " Нет гирь с определённой массой (прогон не начат, не закончен или определяет СКО).";
  // Warnings in amber come before problems in red, each on its own line.
  for (const evaluation::Problem& p : result_.warnings)
    notes += "<br><span style='color:#a06000'>" + Escaped(p.ru) + "</span>";
  for (const evaluation::Problem& p : result_.problems)
    notes += "<br><span style='color:#c00000'>" + Escaped(p.ru) + "</span>";
  lblEvalNotes->setText(notes);

  QString files = "Пределы δm: ";
  // The Russian error text is preferred; the plain one is shown when it is empty.
  files += mpe_.value ? Escaped(mpe_.value->path) + ", "
                      : "<span style='color:#c00000'>" +
                            Escaped(mpe_.errorRu.empty() ? mpe_.error : mpe_.errorRu) + "</span>";
  // Each δm table line is listed once, in the order the weights first use it; mpeLine 0 means the
  // weight used no line.
  std::vector<std::string> lines;
  for (const evaluation::WeightEvaluation& w : result_.weights)
    if (w.mpeLine > 0) {
      const std::string l = "строка " + std::to_string(w.mpeLine) + " (" + w.mpeNominalText + ")";
      if (std::find(lines.begin(), lines.end(), l) == lines.end()) lines.push_back(l);
    }
  for (const std::string& l : lines) files += Escaped(l) + " ";
  files += "<br>Материалы: ";
  files += materials_.value
               ? Escaped(materials_.value->path)
               : "<span style='color:#c00000'>" +
                     Escaped(materials_.errorRu.empty() ? materials_.error : materials_.errorRu) +
                     "</span>";
  files +=
      "<br>Таблица δm и материалы — данные, которые лаборатория сверяет со своим экземпляром "
      "OIML R 111-1 (ГОСТ OIML R 111-1-2009) и действующими изменениями.";
  lblDataFiles->setText(files);
}

// The budget is rebuilt from nothing; a row outside the weights (−1 included) leaves it empty.
void TEvaluationForm::ShowBudget(int row) {
  sgBudget->clearContents();
  sgBudget->setRowCount(0);
  if (row < 0 || row >= static_cast<int>(result_.weights.size())) return;
  const evaluation::WeightEvaluation& w = result_.weights[static_cast<std::size_t>(row)];
  // Unknown decimals (negative) count as 5; milligram values then get max(3, d − 1) + 1 digits: d
  // = 5 gives 5, d = 2 gives 4.
  const int d = result_.decimals >= 0 ? result_.decimals : 5;
  const int mg = std::max(3, d - 1) + 1;
  int r = 0;
  // Rows are inserted at r, which grows with each call, so lines appear in the order they are
  // added.
  auto add = [&](const std::string& name, const std::string& value, const std::string& share,
                 const std::string& dof, const std::string& source) {
    sgBudget->insertRow(r);
    sgBudget->setItem(r, 0, Item(name));
    sgBudget->setItem(r, 1, Item(value));
    sgBudget->setItem(r, 2, Item(share));
    sgBudget->setItem(r, 3, Item(dof));
    sgBudget->setItem(r, 4, Item(source));
    ++r;
  };
  // An infinite number of degrees of freedom is shown as ∞.
  auto dofText = [](double nu) { return std::isinf(nu) ? std::string("∞") : FormatFixed(1, nu); };
  for (const evaluation::BudgetLine& l : w.budget)
    add(ComponentName(l.component), (l.negative ? "−" : "") + FormatFixed(mg, l.u_mg),
        FormatFixed(1, l.share * 100), dofText(l.dof), l.sourceRu);
  // The combined and expanded lines appear only when u_c, U and k are all known.
  if (w.ucMg && w.UMg && w.k) {
    add("u_c — суммарная", FormatFixed(mg, *w.ucMg), "100,0", "ν_eff = " + dofText(w.nuEff),
        "√(Σ u²); ν_eff по формуле Уэлча–Саттерсуэйта (JCGM 100, G.4.1)");
    std::string k = evaluation::CoverageFactorText(*w.k);
    // Any decimal point of k becomes a comma, as in the other Russian numbers.
    std::replace(k.begin(), k.end(), '.', ',');
    add("U — расширенная", FormatFixed(mg, *w.UMg), "", "",
        "k = " + k +
            (w.kFromNuEff ? " — t Стьюдента для 95,45 % при ν_eff (JCGM 100, G.3; EA-4/02)"
                          : " — задан лабораторией") +
            ", U = k·u_c");
  }
  if (w.correctionMg)
    add("C — поправка на выталкивающую силу", FormatFixed(mg, *w.correctionMg), "", "",
        w.correctionApplied ? "введена в m_ct" : "не введена (показана)");
  // A nonzero uncorrected |C| is listed apart from C, since it enters the verdict and not m_ct.
  if (w.uncorrectedMg != 0)
    add("|C| — поправка не введена", FormatFixed(mg, w.uncorrectedMg), "", "",
        "поправка не введена: |C| учтена в заключении (JCGM 100, F.2.4.5)");
  if (!w.reasonRu.empty()) add("заключение", "", "", "", w.reasonRu);
  // Each reason the weight could not be evaluated gets its own line.
  for (const evaluation::Problem& p : w.problems) add("нет оценки", "", "", "", p.ru);
  sgBudget->resizeColumnsToContents();
}

}  // namespace librato::app
