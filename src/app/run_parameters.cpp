// The run parameters on the main window: the key filters of the entry
// fields, the exit rules of the mass fields, the weight count and
// standard-deviation rules, opening the weight numbers dialog, and the
// validation at Start that captures the parameters and builds the plan.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "app/combo_selection.h"
#include "app/conversions.h"
#include "app/key_filter.h"
#include "app/load_names_form.h"
#include "app/main_form.h"
#include "app/message_dialogs.h"
#include "app/up_down.h"
#include "link/mass_text.h"
#include "session/operator_dialogs.h"
#include "session/plan.h"

namespace librato::app {
namespace {

// Shared by the eReal exit check and by CheckParameters, so the operator reads the same words on
// leaving the field and at Start.
const char* const kRealUnreadable =
    "Введите положительное действительное число в поле \"Условная масса эталонной гири\".";
const char* const kNominalUnreadable =
    "Введите положительное действительное число в поле \"Номинальное значение массы эталонной "
    "гири\".";
// Caption of every refusal in this file except the real-mass range check, which has its own.
const char* const kBadValue = "Некорректное значение";

}  // namespace

// Each filter is parented to the window, and every refused key beeps through the same lambda. The
// measurement fields and the interval combo take decimal characters, the weight count takes digits
// only, and the port combo takes nothing.
void TMainForm::InstallKeyFilters() {
  auto beep = [this] { Beep(); };
  auto* decimal =
      new KeyFilter(KeyFilter::DecimalCharacters(), KeyFilter::Backspace::Accepted, beep, this);
  // cbInterval is editable, so an interval can be typed as well as picked; ShowChoice later
  // restores a typed value as edit text.
  for (QObject* w : std::initializer_list<QObject*>{eW, eReal, eTemp, eWet, ePressure, cbInterval})
    decimal->attach(w);
  auto* digits =
      new KeyFilter(KeyFilter::DigitCharacters(), KeyFilter::Backspace::Accepted, beep, this);
  digits->attach(eTotLoad);
  // The port field takes no character at all, backspace included, and its
  // text is never edited (Delete, cut, drop): it always shows the selected
  // port, or nothing when none is selected.
  auto* none = new KeyFilter(QString(), KeyFilter::Backspace::Refused, beep, this);
  none->attach(ComCB);
  ComCB->lineEdit()->setReadOnly(true);
}

// An unreadable text is reported and left as typed. A readable one is rewritten in MassText's form
// with the live decimals and then read again, so the cap is tested against the value as shown.
// Example: 215000 is above 210000, so a warning appears and the field becomes "200000"; 205000
// stays.
void TMainForm::MassFieldExit(QLineEdit* field, const char* unreadableMessage) {
  double value = 0;
  if (!ParseDecimal(field->text().toStdString(), value)) {
    services_.dialogs->message(unreadableMessage, kBadValue, kMsgOk);
    return;
  }
  const MassText mass(liveDecimals(), &trace_);
  field->setText(QString::fromStdString(mass.FormatMass(false, value)));
  if (ParseDecimal(field->text().toStdString(), value) && value > 210000) {
    services_.dialogs->message(
        "Данная версия программы предназначена для работы с гирями с номинальной массой не "
        "более 200 кг",
        kBadValue, kMsgOkWarning);
    field->setText("200000");
  }
}

void TMainForm::eWExit() { MassFieldExit(eW, kNominalUnreadable); }

// Same rules as the nominal field; only the unreadable-value message differs.
void TMainForm::eRealChange() { MassFieldExit(eReal, kRealUnreadable); }

// Lowering the count blanks the numbers of the rows above the new count; raising it clears
// nothing. Example: rowCount 6 and a count going from 5 to 3 clear rows 5 and 4 and keep rows 1 to
// 3. The table's row count is left to OpenNumbersDialog.
void TMainForm::eTotLoadChange() {
  const int n = StrToInt(eTotLoad->text());
  if (n < rememberedWeightCount_) {
    const int r = loadNames_->rowCount() - 1;
    for (int row = r; row > n && row >= 1; --row) loadNames_->setCell(1, row, {});
  }
  rememberedWeightCount_ = n;
}

// Asks only when the tick is being set and more than one cycle per weight is chosen; any answer
// other than No sets the cycles to 1.
void TMainForm::cbSKOClick() {
  if (!cbSKO->isChecked() || seCyclesToWeight->value() < 2) return;
  const Answer a = services_.dialogs->message(
      "Количество циклов на гирю будет установлено равным 1. Продолжить?", "Вычисление СКО",
      kMsgYesNoQuestion);
  if (a != Answer::No) seCyclesToWeight->setValue(1);
}

// Sizes the table to the weight count plus header row 0 and numbers column 0 from 1 to n. Column
// 1, the entered numbers, is not written here, and the dialog is not shown.
void TMainForm::OpenNumbersDialog(bool writeHeaders) {
  const int n = StrToInt(eTotLoad->text());
  loadNames_->setRowCount(n + 1);
  if (writeHeaders) {
    loadNames_->setCell(0, 0, "№");
    loadNames_->setCell(1, 0, "№ гири");
  }
  for (int i = 1; i <= n; ++i) loadNames_->setCell(0, i, QString::number(i));
}

// Unticking only hides the reopen button; the entered numbers stay in the table.
void TMainForm::cbAddNamesClick() {
  if (!cbAddNames->isChecked()) {
    bLNShow->hide();
    return;
  }
  OpenNumbersDialog(true);
  KeepAbove(loadNames_.get(), this);  // never behind the window it disables
  loadNames_->show();
  loadNames_->raise();
  loadNames_->activateWindow();
  bLNShow->show();
  setEnabled(false);
}

// Reopens without rewriting the headers, disabling the window before the dialog is shown.
void TMainForm::bLNShowClick() {
  OpenNumbersDialog(false);
  setEnabled(false);
  KeepAbove(loadNames_.get(), this);
  loadNames_->show();
  loadNames_->raise();
  loadNames_->activateWindow();
}

// Checks run in order: port, real mass, nominal mass, then the counter reset, the weight count,
// the plan and the mass range. Each refusal shows its message and returns nothing. lblSKO is
// cleared even when the start is refused. A ConversionError from any conversion ends in the error
// box below.
std::optional<RunSetup> TMainForm::CheckParameters(const std::function<void()>& resetCounters) {
  try {
    lblSKO->clear();
    if (ComCB->currentIndex() < 0) {
      services_.dialogs->message("Укажите COM порт", kBadValue, kMsgOk);
      return std::nullopt;
    }
    RunSetup setup;
    SessionParameters& p = setup.params;
    ReadTextParameters(p);
    // Ports are numbered from 1: combo index 0 is port 1. ShowParameters subtracts the 1 again.
    p.PortNumber = ComCB->currentIndex() + 1;
    p.ReadoutTime = StrToInt(cbInterval->currentText());
    if (!ParseDecimal(eReal->text().toStdString(), p.RealMass)) {
      services_.dialogs->message(kRealUnreadable, kBadValue, kMsgOk);
      return std::nullopt;
    }
    if (!ParseDecimal(eW->text().toStdString(), p.NominalMass)) {
      services_.dialogs->message(kNominalUnreadable, kBadValue, kMsgOk);
      return std::nullopt;
    }
    p.WeightCount = StrToInt(eTotLoad->text());
    // The run counters, once everything above has read: a start refused
    // before this point keeps those of the last run.
    if (resetCounters) resetCounters();
    // A run needs at least one weight under test; without one there is no plan.
    if (p.WeightCount < 1) {
      services_.dialogs->message("Количество проверяемых гирь должно быть не меньше 1", kBadValue,
                                 kMsgOk);
      return std::nullopt;
    }
    PlanInputs in;
    in.DetermineSKO = cbSKO->isChecked();
    in.Depend = rbDepend->isChecked();
    in.GroupCycle = rbFirst->isChecked();
    in.LoadInCycle = seLoadInCycle->value();
    in.CyclesToWeight = seCyclesToWeight->value();
    in.MethodABA = cbMethod->currentIndex() == 0;
    in.WeightCount = p.WeightCount;
    // The parameters take the same values as the plan inputs, so the stored run describes the plan
    // that was built.
    p.DetermineSKO = in.DetermineSKO;
    p.Depend = in.Depend;
    p.GroupCycle = in.GroupCycle;
    p.LoadInCycle = in.LoadInCycle;
    p.CyclesToWeight = in.CyclesToWeight;
    p.MethodABA = in.MethodABA;
    std::optional<Plan> plan = BuildPlan(in, trace_);
    // No message is shown here when no plan comes back.
    if (!plan) return std::nullopt;
    setup.plan = std::move(*plan);

    // A 2% band either side of the nominal mass: nominal 1000 g gives 980 to 1020, so a real mass
    // of 1025 is refused with both bounds formatted. By now the counters are reset and the plan
    // has been built, but it is discarded.
    const double low = 0.98 * p.NominalMass;
    const double high = 1.02 * p.NominalMass;
    if (low <= p.RealMass && p.RealMass <= high) return setup;
    prompts_->PlayNotify();
    const MassText mass(liveDecimals(), &trace_);
    services_.dialogs->message("Действительное значение гири должно быть не меньше " +
                                   mass.FormatMass(false, low) + " г и не больше " +
                                   mass.FormatMass(false, high) + " г.",
                               "Несоответствие данных", kMsgOkWarning);
    return std::nullopt;
  } catch (const ConversionError& e) {
    services_.dialogs->error(e.what());
    return std::nullopt;
  }
}

namespace {

// An item of the list when the text is one, else the text as typed.
void ShowChoice(QComboBox* combo, const std::string& text) {
  const QString t = QString::fromStdString(text);
  const int i = combo->findText(t);
  if (i >= 0) {
    combo->setCurrentIndex(i);
  } else {
    combo->setEditText(t);
  }
}

}  // namespace

// Puts saved parameters back into the controls. The mass, environment and text fields take their
// saved texts rather than parsed numbers, so each field shows what was typed.
void TMainForm::ShowParameters(const SessionParameters& p,
                               const std::vector<std::string>& numbers) {
  SelectIndex(ComCB, p.PortNumber - 1);
  ShowChoice(cbInterval, std::to_string(p.ReadoutTime));
  // Both the up-down and the count field are set, so the two agree.
  ud->setPosition(p.WeightCount);
  eTotLoad->setText(QString::number(p.WeightCount));
  cbSKO->setChecked(p.DetermineSKO);
  rbFirst->setChecked(p.GroupCycle);
  rbSecond->setChecked(!p.GroupCycle);
  seLoadInCycle->setValue(p.LoadInCycle);
  seCyclesToWeight->setValue(p.CyclesToWeight);
  cbMethod->setCurrentIndex(p.MethodABA ? 0 : 1);
  rbDepend->setChecked(p.Depend);
  rbIndepend->setChecked(!p.Depend);
  eW->setText(QString::fromStdString(p.NominalText));
  eReal->setText(QString::fromStdString(p.RealText));
  ShowChoice(cbAccClass, p.AccuracyClass);
  eSampleNumber->setText(QString::fromStdString(p.ReferenceNumber));
  eCer->setText(QString::fromStdString(p.CertifNum));
  eCustomer->setText(QString::fromStdString(p.Customer));
  eCompany->setText(QString::fromStdString(p.Company));
  eTester->setText(QString::fromStdString(p.Tester));
  eTemp->setText(QString::fromStdString(p.Temperature));
  eWet->setText(QString::fromStdString(p.Humidity));
  ePressure->setText(QString::fromStdString(p.Pressure));
  ShowChoice(cbUoM, p.PressureUnitText);
  edtProtoNum->setText(QString::fromStdString(p.ProtocolNumber));
  // The numbers in their dialog, which stays closed.
  OpenNumbersDialog(true);
  // Example: two saved numbers and a weight count of 4 fill rows 1 and 2 and blank rows 3 and 4.
  for (int w = 1; w < loadNames_->rowCount(); ++w)
    loadNames_->setCell(1, w,
                        static_cast<std::size_t>(w) <= numbers.size()
                            ? QString::fromStdString(numbers[static_cast<std::size_t>(w) - 1])
                            : QString());
  cbAddNames->setChecked(p.NumbersEntered);
  bLNShow->setVisible(p.NumbersEntered);
}

// Only texts and choices are read here; the masses, port, interval and count are parsed in
// CheckParameters. Pressure unit index 1 is HPa, and any other index, including none selected, is
// MmHg.
void TMainForm::ReadTextParameters(SessionParameters& p) const {
  p.NominalText = eW->text().toStdString();
  p.RealText = eReal->text().toStdString();
  p.AccuracyClass = cbAccClass->currentText().toStdString();
  p.ReferenceNumber = eSampleNumber->text().toStdString();
  p.CertifNum = eCer->text().toStdString();
  p.Customer = eCustomer->text().toStdString();
  p.Company = eCompany->text().toStdString();
  p.Tester = eTester->text().toStdString();
  p.Temperature = eTemp->text().toStdString();
  p.Humidity = eWet->text().toStdString();
  p.Pressure = ePressure->text().toStdString();
  p.PressureUnitIndex = cbUoM->currentIndex() == 1 ? PressureUnit::HPa : PressureUnit::MmHg;
  p.PressureUnitText = cbUoM->currentText().toStdString();
  p.ProtocolNumber = edtProtoNum->text().toStdString();
  p.NumbersEntered = cbAddNames->isChecked();
}

}  // namespace librato::app
