// The evaluation window's results: a row per test weight, the selected
// weight's budget, the notes; and the laboratory's choices in the settings.
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <algorithm>

#include "app/evaluation_form.h"
#include "app/settings_store.h"
#include "link/mass_text.h"
#include "protocol/evaluation_table.h"

namespace librato::app {

namespace {

using evaluation::Component;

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

QTableWidgetItem* Item(const std::string& text) {
  return new QTableWidgetItem(QString::fromStdString(text));
}

QString Escaped(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

constexpr const char* kGroup = "Evaluation/";

}  // namespace

void LoadEvaluationChoice(const SettingsStore& store, EvaluationChoice& choice) {
  choice.on = store.readBool(QString(kGroup) + "On", false);
  evaluation::Pairs pairs;
  for (const auto& [name, value] : evaluation::PairsOf(choice.inputs)) {
    const QString key = QString(kGroup) + QString::fromStdString(name);
    pairs.emplace_back(name, store.readText(key, QString::fromStdString(value)).toStdString());
  }
  // A value the store holds badly keeps its default (the reader skips it).
  choice.inputs = evaluation::InputsOfPairs(pairs);
}

void SaveEvaluationChoice(SettingsStore& store, const EvaluationChoice& choice) {
  store.writeBool(QString(kGroup) + "On", choice.on);
  for (const auto& [name, value] : evaluation::PairsOf(choice.inputs))
    store.writeText(QString(kGroup) + QString::fromStdString(name), QString::fromStdString(value));
}

void TEvaluationForm::Refresh() {
  const evaluation::RunOfEvaluation run = services_.run();
  result_ = evaluation::Evaluate(run, choice_.inputs, mpe_.value ? &*mpe_.value : nullptr);
  ShowResult();
}

void TEvaluationForm::ShowResult() {
  const EvaluationTexts texts = EvaluationTextsOf(result_);
  const int keep = std::max(sgEval->currentRow(), 0);
  sgEval->clearContents();
  sgEval->setRowCount(static_cast<int>(texts.rows.size()));
  QStringList headings;
  for (const std::string& h : texts.headings) headings << QString::fromStdString(h);
  sgEval->setHorizontalHeaderLabels(headings);
  for (int r = 0; r < static_cast<int>(texts.rows.size()); ++r) {
    for (int c = 0; c < 7; ++c)
      sgEval->setItem(r, c,
                      Item(texts.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]));
    const evaluation::Verdict v = result_.weights[static_cast<std::size_t>(r)].verdict;
    if (v == evaluation::Verdict::Fails) sgEval->item(r, 6)->setForeground(QColor(192, 0, 0));
    if (v == evaluation::Verdict::Conforms) sgEval->item(r, 6)->setForeground(QColor(0, 128, 0));
  }
  sgEval->resizeColumnsToContents();
  if (!texts.rows.empty()) {
    const int row = std::min(keep, static_cast<int>(texts.rows.size()) - 1);
    sgEval->setCurrentCell(row, 0);
    ShowBudget(row);
  } else {
    ShowBudget(-1);
  }

  // What the numbers rest on, and what stands in their way.
  QString notes;
  if (result_.air) {
    notes += QString(
                 "Плотность воздуха по формуле CIPM-2007: ρ_a = %1 кг/м³, u(ρ_a) = %2 кг/м³ "
                 "(для поправки; в таблице условий протокола — своя приближённая). ")
                 .arg(QString::fromStdString(FormatFixed(5, result_.air->rho)),
                      QString::fromStdString(FormatFixed(5, result_.air->u)));
    notes += result_.correctionApplied ? "Поправка на выталкивающую силу введена."
                                       : "Поправка на выталкивающую силу не введена.";
  }
  if (result_.weights.empty())
    notes += " Нет гирь с определённой массой (прогон не начат, не закончен или определяет СКО).";
  for (const evaluation::Problem& p : result_.warnings)
    notes += "<br><span style='color:#a06000'>" + Escaped(p.ru) + "</span>";
  for (const evaluation::Problem& p : result_.problems)
    notes += "<br><span style='color:#c00000'>" + Escaped(p.ru) + "</span>";
  lblEvalNotes->setText(notes);

  QString files = "Пределы δm: ";
  files += mpe_.value ? Escaped(mpe_.value->path) + ", "
                      : "<span style='color:#c00000'>" + Escaped(mpe_.error) + "</span>";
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
               : "<span style='color:#c00000'>" + Escaped(materials_.error) + "</span>";
  files +=
      "<br>Таблица δm и материалы — данные, которые лаборатория сверяет со своим экземпляром "
      "OIML R 111-1 (ГОСТ OIML R 111-1-2009) и действующими изменениями.";
  lblDataFiles->setText(files);
}

void TEvaluationForm::ShowBudget(int row) {
  sgBudget->clearContents();
  sgBudget->setRowCount(0);
  if (row < 0 || row >= static_cast<int>(result_.weights.size())) return;
  const evaluation::WeightEvaluation& w = result_.weights[static_cast<std::size_t>(row)];
  const int d = result_.decimals >= 0 ? result_.decimals : 5;
  const int mg = std::max(3, d - 1) + 1;
  int r = 0;
  auto add = [&](const std::string& name, const std::string& value, const std::string& share,
                 const std::string& source) {
    sgBudget->insertRow(r);
    sgBudget->setItem(r, 0, Item(name));
    sgBudget->setItem(r, 1, Item(value));
    sgBudget->setItem(r, 2, Item(share));
    sgBudget->setItem(r, 3, Item(source));
    ++r;
  };
  for (const evaluation::BudgetLine& l : w.budget)
    add(ComponentName(l.component), FormatFixed(mg, l.u_mg), FormatFixed(1, l.share * 100),
        l.sourceRu);
  if (w.ucMg && w.UMg) {
    add("u_c — суммарная", FormatFixed(mg, *w.ucMg), "100,0", "√(Σ u²)");
    add("U — расширенная", FormatFixed(mg, *w.UMg), "",
        "k = " + FormatFixed(1, result_.k) + ", U = k·u_c");
  }
  if (w.correctionMg)
    add("C — поправка на выталкивающую силу", FormatFixed(mg, *w.correctionMg), "",
        w.correctionApplied ? "введена в m_ct" : "не введена (показана)");
  for (const evaluation::Problem& p : w.problems) add("нет оценки", "", "", p.ru);
  sgBudget->resizeColumnsToContents();
}

}  // namespace librato::app
