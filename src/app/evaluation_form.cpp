// The evaluation window: its layout and its inputs. The results it shows are
// in evaluation_view.cpp.
#include "app/evaluation_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "app/message_dialogs.h"
#include "link/mass_text.h"
#include "protocol/evaluation_table.h"

namespace librato::app {

namespace {

using evaluation::BuoyancyChoice;
using evaluation::DensitySource;
using evaluation::WeightClass;

// Both density lists start with this item at index 0. ShowInputs and ReadInputs compare the
// combos' text with these strings.
constexpr const char* kValueItem = "значение";
// Added only at the end of the test weight's density list.
constexpr const char* kLimitsItem = "в границах класса (8000 кг/м³)";

QLineEdit* AddField(QWidget* owner, QFormLayout* form, const char* name, const char* label) {
  auto* e = new QLineEdit(owner);
  e->setObjectName(name);
  e->setMaximumWidth(110);
  form->addRow(QString::fromUtf8(label), e);
  return e;
}

// A number as the field shows it: up to ten significant digits, a decimal comma.
QString FieldText(const std::optional<double>& v) {
  // "%.10g" gives, for example, 7950 → "7950" and 0.0123 → "0,0123". The point is swapped for a
  // comma.
  if (!v) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", *v);
  return QString::fromLatin1(buf).replace('.', ',');
}

// The field's number; none when empty. A text that is no number is marked
// red and counts as not given, so the evaluation names it as missing.
std::optional<double> FieldValue(QLineEdit* e) {
  // Marking the field is a side effect of each read, so every ReadInputs pass recolours all the
  // fields.
  const std::string t = e->text().trimmed().toStdString();
  double v = 0;
  const bool bad = !t.empty() && !ParseDecimal(t, v);
  e->setStyleSheet(bad ? "color: red" : "");
  if (t.empty() || bad) return std::nullopt;
  return v;
}

// Sets `form` to a new layout owned by the group box; the caller adds its rows through it.
QGroupBox* Group(QWidget* owner, const char* title, QFormLayout*& form) {
  auto* g = new QGroupBox(QString::fromUtf8(title), owner);
  form = new QFormLayout(g);
  return g;
}

}  // namespace

// `choice` is held by reference. Edits write straight into the caller's EvaluationChoice, which
// must outlive the window.
TEvaluationForm::TEvaluationForm(const Services& services, EvaluationChoice& choice,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), services_(services), choice_(choice) {
  setObjectName("EvaluationForm");
  setWindowTitle("Оценка результатов");
  BuildLayout();
}

TEvaluationForm::~TEvaluationForm() = default;

void TEvaluationForm::BuildLayout() {
  auto* top = new QVBoxLayout(this);
  cbEvalOn = new QCheckBox("Оценка включена (таблица «Оценка соответствия» в протоколе)", this);
  cbEvalOn->setObjectName("cbEvalOn");
  top->addWidget(cbEvalOn);

  // The four input groups sit side by side in one grid row, columns 0 to 3.
  auto* inputs = new QGridLayout();
  QFormLayout* f = nullptr;
  QGroupBox* test = Group(this, "Поверяемые гири", f);
  cbEvalClass = new QComboBox(test);
  cbEvalClass->setObjectName("cbEvalClass");
  // Because of this "none" item at index 0, class i of kClasses sits at index i + 1. ShowInputs
  // and ReadInputs both rely on that offset.
  cbEvalClass->addItem("нет (только U)");
  for (WeightClass c : evaluation::kClasses)
    cbEvalClass->addItem(QString::fromStdString(evaluation::ClassName(c)));
  f->addRow("Класс точности:", cbEvalClass);
  cbTestDensity = new QComboBox(test);
  cbTestDensity->setObjectName("cbTestDensity");
  f->addRow("Плотность:", cbTestDensity);
  eTestRho = AddField(test, f, "eTestRho", "ρ_t, кг/м³:");
  eTestRhoU = AddField(test, f, "eTestRhoU", "u(ρ_t), кг/м³:");
  eTestHalfWidth = AddField(test, f, "eTestHalfWidth", "полуширина, кг/м³:");
  inputs->addWidget(test, 0, 0);

  QGroupBox* ref = Group(this, "Эталонная гиря", f);
  eRefU = AddField(ref, f, "eRefU", "U_r, мг:");
  eRefK = AddField(ref, f, "eRefK", "k_r:");
  eRefDof = AddField(ref, f, "eRefDof", "ν для U_r (пусто: ∞):");
  eRefInst = AddField(ref, f, "eRefInst", "нестабильность ±, мг:");
  cbRefDensity = new QComboBox(ref);
  cbRefDensity->setObjectName("cbRefDensity");
  f->addRow("Плотность:", cbRefDensity);
  eRefRho = AddField(ref, f, "eRefRho", "ρ_r, кг/м³:");
  eRefRhoU = AddField(ref, f, "eRefRhoU", "u(ρ_r), кг/м³:");
  eRefAir = AddField(ref, f, "eRefAir", "ρ_al при калибровке, кг/м³:");
  eRefAir->setToolTip("Плотность воздуха при калибровке эталона; пусто: ρ₀ = 1,2 кг/м³");
  inputs->addWidget(ref, 0, 1);

  QGroupBox* air = Group(this, "Воздух (стандартные неопределённости)", f);
  eUt = AddField(air, f, "eUt", "u(t), К:");
  eUp = AddField(air, f, "eUp", "u(P), гПа:");
  eUh = AddField(air, f, "eUh", "u(ν), %:");
  eCo2 = AddField(air, f, "eCo2", "x_CO₂:");
  eCo2U = AddField(air, f, "eCo2U", "u(x_CO₂) (пусто: не учтена):");
  inputs->addWidget(air, 0, 2);

  QGroupBox* balance = Group(this, "Весы (стандартные неопределённости)", f);
  eBalanceS = AddField(balance, f, "eBalanceS", "СКО s (при C = 1), мг:");
  eBalanceDof = AddField(balance, f, "eBalanceDof", "ν для s (пусто: ∞):");
  btnSkoFromArchive = new QPushButton("Из архива", balance);
  btnSkoFromArchive->setObjectName("btnSkoFromArchive");
  btnSkoFromArchive->setToolTip("СКО последнего определения СКО этих весов в архиве");
  // TakeSkoFromArchive calls archivedSko without a check, so the button is enabled only when that
  // service exists.
  btnSkoFromArchive->setEnabled(static_cast<bool>(services_.archivedSko));
  f->addRow("", btnSkoFromArchive);
  lblBalanceSSource = new QLabel(balance);
  lblBalanceSSource->setObjectName("lblBalanceSSource");
  lblBalanceSSource->setWordWrap(true);
  f->addRow(lblBalanceSSource);
  eSens = AddField(balance, f, "eSens", "чувствительность, мг:");
  eEcc = AddField(balance, f, "eEcc", "эксцентриситет, мг:");
  eMag = AddField(balance, f, "eMag", "магнетизм, мг:");
  inputs->addWidget(balance, 0, 3);
  top->addLayout(inputs);

  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel("Коэффициент охвата k:", this));
  cbKRule = new QComboBox(this);
  cbKRule->setObjectName("cbKRule");
  cbKRule->addItems({"по ν_eff (Стьюдент, 95,45 %)", "задан:"});
  row->addWidget(cbKRule);
  eK = new QLineEdit(this);
  eK->setObjectName("eK");
  eK->setMaximumWidth(60);
  eK->setToolTip("k от 1,0 до 5,0");
  row->addWidget(eK);
  row->addWidget(new QLabel("Поправка на выталкивающую силу:", this));
  cbBuoyancy = new QComboBox(this);
  cbBuoyancy->setObjectName("cbBuoyancy");
  cbBuoyancy->addItems({"вводится, если плотности известны", "вводится", "не вводится"});
  row->addWidget(cbBuoyancy);
  row->addStretch(1);
  btnEvalRefresh = new QPushButton("Обновить", this);
  btnEvalRefresh->setObjectName("btnEvalRefresh");
  row->addWidget(btnEvalRefresh);
  top->addLayout(row);
  // A stored run: its evaluation is stored on request, not switched on.
  lblEvalStored = new QLabel(this);
  lblEvalStored->setObjectName("lblEvalStored");
  lblEvalStored->setWordWrap(true);
  btnEvalStore = new QPushButton("Записать в архив", this);
  btnEvalStore->setObjectName("btnEvalStore");
  btnEvalStore->setToolTip("Записать эту оценку в архив поверок вместе с поверкой");
  // A stored run hides the switch, and its store row goes to the top. Otherwise the row goes right
  // below the switch.
  if (services_.storedRun) cbEvalOn->hide();
  if (services_.store) {
    auto* storeRow = new QHBoxLayout();
    storeRow->addWidget(btnEvalStore);
    storeRow->addWidget(lblEvalStored, 1);
    top->insertLayout(services_.storedRun ? 0 : 1, storeRow);
  } else {
    btnEvalStore->hide();
    lblEvalStored->hide();
  }
  // Which ambient conditions the evaluation used.
  lblEvalConditions = new QLabel(this);
  lblEvalConditions->setObjectName("lblEvalConditions");
  lblEvalConditions->setWordWrap(true);
  lblEvalConditions->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(lblEvalConditions);

  // The column count comes from kEvaluationColumns in protocol/evaluation_table.h.
  sgEval = new QTableWidget(0, static_cast<int>(kEvaluationColumns), this);
  sgEval->setObjectName("sgEval");
  sgEval->setSelectionBehavior(QAbstractItemView::SelectRows);
  sgEval->setSelectionMode(QAbstractItemView::SingleSelection);
  sgEval->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgEval->verticalHeader()->hide();
  sgEval->horizontalHeader()->setStretchLastSection(true);
  top->addWidget(sgEval, 2);

  sgBudget = new QTableWidget(0, 5, this);
  sgBudget->setObjectName("sgBudget");
  sgBudget->setHorizontalHeaderLabels({"Составляющая", "u, мг", "Доля u_c², %", "ν", "Источник"});
  sgBudget->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgBudget->verticalHeader()->hide();
  sgBudget->horizontalHeader()->setStretchLastSection(true);
  top->addWidget(sgBudget, 3);

  lblEvalNotes = new QLabel(this);
  lblEvalNotes->setObjectName("lblEvalNotes");
  lblEvalNotes->setWordWrap(true);
  lblEvalNotes->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(lblEvalNotes);
  lblDataFiles = new QLabel(this);
  lblDataFiles->setObjectName("lblDataFiles");
  lblDataFiles->setWordWrap(true);
  lblDataFiles->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(lblDataFiles);
  resize(1100, 720);

  // Ignores signals raised while the window itself fills the controls (showing_), marks the
  // evaluation as edited and reads it in. With a dialogs service an error becomes a box; without
  // one it propagates.
  auto edited = [this] {
    if (showing_) return;
    edited_ = true;
    if (services_.dialogs)
      ShowErrorsOf(*services_.dialogs, [this] { ReadInputs(); });
    else
      ReadInputs();
  };
  connect(cbEvalOn, &QCheckBox::toggled, this, edited);
  // currentIndexChanged and toggled also fire when the code sets a value, which is why the
  // showing_ guard exists. The line edits use textEdited, which fires only on typing.
  for (QComboBox* c : {cbEvalClass, cbRefDensity, cbTestDensity, cbBuoyancy, cbKRule})
    connect(c, &QComboBox::currentIndexChanged, this, edited);
  for (QLineEdit* e : {eRefU,    eRefK,     eRefDof,        eRefInst, eRefRho, eRefRhoU, eRefAir,
                       eTestRho, eTestRhoU, eTestHalfWidth, eUt,      eUp,     eUh,      eCo2,
                       eCo2U,    eBalanceS, eBalanceDof,    eSens,    eEcc,    eMag,     eK})
    connect(e, &QLineEdit::textEdited, this, edited);
  // Computes only: nothing is kept until the operator keeps it.
  connect(btnEvalRefresh, &QPushButton::clicked, this, [this] {
    // Reloading the MPE table picks up a changed file without reopening the window.
    mpe_ = evaluation::LoadMpeTable(services_.startDir);
    Refresh();
  });
  connect(btnEvalStore, &QPushButton::clicked, this, [this] {
    if (services_.dialogs)
      ShowErrorsOf(*services_.dialogs, [this] { Store(); });
    else
      Store();
  });
  connect(btnSkoFromArchive, &QPushButton::clicked, this, [this] {
    if (services_.dialogs)
      ShowErrorsOf(*services_.dialogs, [this] { TakeSkoFromArchive(); });
    else
      TakeSkoFromArchive();
  });
  connect(sgEval, &QTableWidget::currentCellChanged, this,
          [this](int r, int, int, int) { ShowBudget(r); });
}

// Reloads the materials from the start folder. Clearing and filling the combos emits
// currentIndexChanged, so showing_ is held true and then put back as it was.
void TEvaluationForm::FillMaterialLists() {
  materials_ = evaluation::LoadMaterials(services_.startDir);
  const bool was = showing_;
  showing_ = true;
  cbRefDensity->clear();
  cbTestDensity->clear();
  cbRefDensity->addItem(kValueItem);
  cbTestDensity->addItem(kValueItem);
  // If the materials did not load, the reference list holds only the value item, and the test list
  // holds the value and limits items.
  if (materials_.value)
    for (const evaluation::Material& m : materials_.value->materials) {
      cbRefDensity->addItem(QString::fromStdString(m.name));
      cbTestDensity->addItem(QString::fromStdString(m.name));
    }
  cbTestDensity->addItem(kLimitsItem);
  showing_ = was;
}

// The store service returns the sentence shown beside the button. edited_ is cleared when no
// differs service exists or it reports no difference.
void TEvaluationForm::Store() {
  if (!services_.store) return;
  const std::string said = services_.store();
  lblEvalStored->setText(QString::fromStdString(said));
  // Kept, or the same as the one kept: nothing more to ask at the close.
  if (!services_.differs || !services_.differs()) edited_ = false;
}

// The question is asked only when edits exist, storing and dialogs are available, and the
// evaluation differs or no differs service exists. The window closes whatever the answer or the
// store's outcome.
void TEvaluationForm::closeEvent(QCloseEvent* event) {
  if (edited_ && services_.store && services_.dialogs &&
      (!services_.differs || services_.differs())) {
    const Answer a = services_.dialogs->message(
        "Оценка изменена и не записана в архив поверок. Записать её вместе с поверкой?",
        "Оценка результатов", kMsgYesNoQuestion);
    if (a == Answer::Yes) ShowErrorsOf(*services_.dialogs, [this] { Store(); });
  }
  // Reset in every case, so closing again does not ask a second time.
  edited_ = false;
  QWidget::closeEvent(event);
}

void TEvaluationForm::ShowEvaluation() {
  Reload();
  show();
  raise();
  activateWindow();
}

// The MPE table and the materials are loaded before ShowInputs, because the density combos must
// hold the material names before findText can select one.
void TEvaluationForm::Reload() {
  mpe_ = evaluation::LoadMpeTable(services_.startDir);
  FillMaterialLists();
  ShowInputs();
  lblEvalStored->clear();
  edited_ = false;
  Refresh();
}

// showing_ is true throughout, so the setters' signals do not call ReadInputs back. If the class
// is not in kClasses, cls stays 0 ("none").
void TEvaluationForm::ShowInputs() {
  const evaluation::EvaluationInputs& in = choice_.inputs;
  showing_ = true;
  cbEvalOn->setChecked(choice_.on);
  int cls = 0;
  for (std::size_t i = 0; i < std::size(evaluation::kClasses); ++i)
    if (evaluation::kClasses[i] == in.weightClass) cls = static_cast<int>(i) + 1;
  cbEvalClass->setCurrentIndex(cls);
  auto density = [&](const evaluation::DensityInput& d, QComboBox* combo, QLineEdit* rho,
                     QLineEdit* u) {
    int index = 0;
    if (d.source == DensitySource::Material) {
      const int found = combo->findText(QString::fromStdString(d.material));
      // A material that is no longer in the list, or one not found, falls back to the value item,
      // while the fields still show the stored ρ and u.
      index = found > 0 ? found : 0;
    } else if (d.source == DensitySource::ClassLimits) {
      index = combo->findText(kLimitsItem);
    }
    combo->setCurrentIndex(index);
    rho->setText(FieldText(d.rho));
    u->setText(FieldText(d.u));
  };
  density(in.referenceDensity, cbRefDensity, eRefRho, eRefRhoU);
  density(in.testDensity, cbTestDensity, eTestRho, eTestRhoU);
  eTestHalfWidth->setText(FieldText(in.testDensity.halfWidth));
  eRefU->setText(FieldText(in.referenceUmg));
  eRefK->setText(FieldText(in.referenceK));
  eRefDof->setText(FieldText(in.referenceDof));
  eRefInst->setText(FieldText(in.referenceInstabilityMg));
  eRefAir->setText(FieldText(in.referenceAirDensity));
  eUt->setText(FieldText(in.temperatureU));
  eUp->setText(FieldText(in.pressureU));
  eUh->setText(FieldText(in.humidityU));
  eCo2->setText(FieldText(in.co2));
  eCo2U->setText(FieldText(in.co2U));
  eBalanceS->setText(FieldText(in.balanceSmg));
  eBalanceDof->setText(FieldText(in.balanceSdof));
  lblBalanceSSource->setText(QString::fromStdString(in.balanceSsource));
  eSens->setText(FieldText(in.sensitivityUmg));
  eEcc->setText(FieldText(in.eccentricityUmg));
  eMag->setText(FieldText(in.magnetismUmg));
  cbKRule->setCurrentIndex(in.k ? 1 : 0);
  eK->setText(FieldText(in.k));
  // The k field can be edited only while the rule is "задан:".
  eK->setEnabled(in.k.has_value());
  cbBuoyancy->setCurrentIndex(in.buoyancy == BuoyancyChoice::Auto      ? 0
                              : in.buoyancy == BuoyancyChoice::Applied ? 1
                                                                       : 2);
  showing_ = false;
}

// Writes every control into choice_.inputs and then runs Refresh. An unreadable number becomes
// "not given" rather than an exception.
void TEvaluationForm::ReadInputs() {
  evaluation::EvaluationInputs& in = choice_.inputs;
  choice_.on = cbEvalOn->isChecked();
  const int cls = cbEvalClass->currentIndex();
  in.weightClass = cls >= 1 ? evaluation::kClasses[cls - 1] : WeightClass::None;
  // A material's values come from the list and are not typed over.
  auto density = [&](evaluation::DensityInput& d, QComboBox* combo, QLineEdit* rho, QLineEdit* u) {
    const QString item = combo->currentText();
    const evaluation::Material* m =
        materials_.value ? materials_.value->find(item.toStdString()) : nullptr;
    showing_ = true;
    if (item == kLimitsItem) {
      d.source = DensitySource::ClassLimits;
    } else if (m && combo->currentIndex() > 0) {
      d.source = DensitySource::Material;
      d.material = m->name;
      d.rho = m->rho;
      d.u = m->u;
      rho->setText(FieldText(d.rho));
      u->setText(FieldText(d.u));
    } else {
      d.source = DensitySource::Value;
      d.material.clear();
      d.rho = FieldValue(rho);
      d.u = FieldValue(u);
    }
    showing_ = false;
    const bool typed = d.source == DensitySource::Value;
    // A material's or class limits' ρ and u cannot be typed over; only the value source allows
    // editing.
    rho->setReadOnly(!typed);
    u->setReadOnly(!typed);
  };
  density(in.referenceDensity, cbRefDensity, eRefRho, eRefRhoU);
  density(in.testDensity, cbTestDensity, eTestRho, eTestRhoU);
  in.testDensity.halfWidth = FieldValue(eTestHalfWidth);
  // The half width is read in every case but can be edited only for class limits.
  eTestHalfWidth->setEnabled(in.testDensity.source == DensitySource::ClassLimits);
  in.referenceUmg = FieldValue(eRefU);
  // An empty k_r is stored as 0 and an empty x_CO₂ as -1.
  in.referenceK = FieldValue(eRefK).value_or(0);
  in.referenceDof = FieldValue(eRefDof);
  in.referenceInstabilityMg = FieldValue(eRefInst);
  in.referenceAirDensity = FieldValue(eRefAir);
  in.temperatureU = FieldValue(eUt);
  in.pressureU = FieldValue(eUp);
  in.humidityU = FieldValue(eUh);
  in.co2 = FieldValue(eCo2).value_or(-1);
  in.co2U = FieldValue(eCo2U);
  const std::optional<double> s = FieldValue(eBalanceS);
  const std::optional<double> sDof = FieldValue(eBalanceDof);
  // The source text changes only when s or its ν changes. A value taken from the archive therefore
  // keeps its archive text while other fields are edited. Clearing s empties the text, and typing
  // a new s sets "введено".
  if (s != in.balanceSmg || sDof != in.balanceSdof) {
    in.balanceSsource = s ? "введено" : "";
    lblBalanceSSource->setText(QString::fromStdString(in.balanceSsource));
  }
  in.balanceSmg = s;
  in.balanceSdof = sDof;
  in.sensitivityUmg = FieldValue(eSens);
  in.eccentricityUmg = FieldValue(eEcc);
  in.magnetismUmg = FieldValue(eMag);
  // A fixed k that is empty or no number is 0, which the evaluation refuses
  // with its sentence.
  const bool fixedK = cbKRule->currentIndex() == 1;
  in.k = fixedK ? std::optional<double>(FieldValue(eK).value_or(0)) : std::nullopt;
  eK->setEnabled(fixedK);
  // A blank k field, as right after choosing "задан:", becomes 2 in both the field and the inputs.
  // Only text that is not a number stays 0.
  if (fixedK && eK->text().trimmed().isEmpty()) {
    showing_ = true;
    eK->setText("2");
    showing_ = false;
    in.k = 2.0;
  }
  const int b = cbBuoyancy->currentIndex();
  // Index 0 gives Auto, and so does any other unexpected index.
  in.buoyancy = b == 1   ? BuoyancyChoice::Applied
                : b == 2 ? BuoyancyChoice::NotApplied
                         : BuoyancyChoice::Auto;
  Refresh();
}

void TEvaluationForm::TakeSkoFromArchive() {
  // When found.sMg is set, s, ν and source text are all replaced, the evaluation counts as edited,
  // and ShowInputs redraws every field from choice_.inputs before Refresh runs.
  const ArchivedSko found = services_.archivedSko();
  if (found.sMg) {
    choice_.inputs.balanceSmg = found.sMg;
    choice_.inputs.balanceSdof = found.dof;
    choice_.inputs.balanceSsource = found.text;
    edited_ = true;
    ShowInputs();
    Refresh();
  } else {
    // The value entered stays; the reason is shown where the source would be.
    lblBalanceSSource->setText(QString::fromStdString(found.text));
  }
}

}  // namespace librato::app
