// The run parameters: key filters, the mass fields' exit rule, the weight
// count and standard-deviation rules, and the validation at Start.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include "app/load_names_form.h"
#include "app/up_down.h"
#include "app_test_support.h"
#include "session/plan.h"

namespace librato::app::testing {
namespace {

// Tests for the main form's run parameters. They cover the order in which Start checks and refuses
// them, and what it captures into SessionParameters and the plan. They also cover how the mass
// fields are normalised on leaving, which keys each field's filter lets through, and the weight
// count limits. Further tests check the emptying of weight numbers beyond a lowered count and the
// cycle rule tied to the standard deviation box. Refusals are matched against expected message
// boxes queued on dialogs_ before the action, and refused keys are counted in beeps_.
const char* const kBad = "Некорректное значение";
const char* const kRealMsg =
    "Введите положительное действительное число в поле \"Условная масса эталонной гири\".";
const char* const kNominalMsg =
    "Введите положительное действительное число в поле \"Номинальное значение массы эталонной "
    "гири\".";
const char* const kTooHeavy =
    "Данная версия программы предназначена для работы с гирями с номинальной массой не более "
    "200 кг";

// One Start check: the port list index, the three texts typed, and the message box expected, if
// any.
struct ValidationCase {
  const char* name;
  int port;  // list index, -1 none
  const char* nominal;
  const char* real;
  const char* count;
  const char* message;  // nullptr: accepted
  const char* caption;
  int flags;
};

class ValidationTest : public AppTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(ValidationTest, StartChecksTheParametersInOrder) {
  const ValidationCase& c = GetParam();
  TMainForm& f = start();
  f.control<QComboBox>("ComCB")->setCurrentIndex(c.port);
  f.control<QLineEdit>("eW")->setText(c.nominal);
  f.control<QLineEdit>("eReal")->setText(c.real);
  f.control<QLineEdit>("eTotLoad")->setText(c.count);
  // lblSKO is filled in, so that the check can be seen to empty it whatever the outcome.
  f.control<QLabel>("lblSKO")->setText("0,0001");
  if (c.message) dialogs_.expect(c.message, c.caption, c.flags);

  int resets = 0;
  const std::optional<RunSetup> setup = f.CheckParameters([&] { ++resets; });
  EXPECT_EQ(setup.has_value(), c.message == nullptr);
  // The counters are reset once the port, the masses and the weight count
  // have read: a refusal of one of those comes before it.
  const std::string refusal = c.message ? c.message : "";
  // The refusals that come before the reset: no port, an unreadable real mass, or an unreadable
  // nominal mass. A zero weight count or a range refusal comes after it, so the reset has already
  // run once.
  const bool beforeReset =
      refusal == "Укажите COM порт" || refusal == kRealMsg || refusal == kNominalMsg;
  EXPECT_EQ(resets, beforeReset ? 0 : 1);
  EXPECT_TRUE(f.control<QLabel>("lblSKO")->text().isEmpty());
  if (setup) {
    const SessionParameters& p = setup->params;
    // The stored port number is the list index plus one, so index 2 gives 3.
    EXPECT_EQ(p.PortNumber, c.port + 1);
    EXPECT_EQ(p.ReadoutTime, 3);
    EXPECT_EQ(p.WeightCount, std::atoi(c.count));
    EXPECT_EQ(p.RealText, c.real);
    EXPECT_EQ(p.NominalText, c.nominal);
    PlanInputs in;
    in.WeightCount = p.WeightCount;
    // Only WeightCount differs from the plan defaults here, so the plan must be as long as
    // PlanLength says for that count.
    EXPECT_EQ(static_cast<int>(setup->plan.size()), PlanLength(in));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidationTest,
    ::testing::Values(
        ValidationCase{"NoPort", -1, "2000", "2000", "5", "Укажите COM порт", kBad, kMsgOk},
        ValidationCase{"RealUnreadable", 0, "2000", "", "5", kRealMsg, kBad, kMsgOk},
        ValidationCase{"RealGarbage", 0, "2000", "20,00,1", "5", kRealMsg, kBad, kMsgOk},
        ValidationCase{"NominalUnreadable", 0, "", "2000", "5", kNominalMsg, kBad, kMsgOk},
        ValidationCase{"LowerBound", 2, "2000", "1960", "5", nullptr, nullptr, 0},
        ValidationCase{"UpperBound", 2, "2000", "2040", "5", nullptr, nullptr, 0},
        ValidationCase{"BelowLowerBound", 2, "2000", "1959,99", "5",
                       "Действительное значение гири должно быть не меньше 1960 г и не больше "
                       "2040 г.",
                       "Несоответствие данных", kMsgOkWarning},
        ValidationCase{"AboveUpperBound", 2, "2000", "2040.01", "5",
                       "Действительное значение гири должно быть не меньше 1960 г и не больше "
                       "2040 г.",
                       "Несоответствие данных", kMsgOkWarning},
        ValidationCase{"BothZero", 0, "0", "0", "5", nullptr, nullptr, 0},
        ValidationCase{"DotSeparator", 254, "1.5", "1,5", "1", nullptr, nullptr, 0},
        ValidationCase{"ZeroWeights", 0, "2000", "2000", "0",
                       "Количество проверяемых гирь должно быть не меньше 1", kBad, kMsgOk},
        ValidationCase{"ManyWeightsTyped", 0, "2000", "2000", "500", nullptr, nullptr, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A full Start. List index 4 gives port 5, and interval index 3 gives a readout time of 10. The
// second scheme radio, the independent radio and method index 1 all read as false.
TEST_F(AppTest, StartCapturesTheSchemeAndReadoutTimeAndRuns) {
  TMainForm& f = start();
  f.control<QComboBox>("ComCB")->setCurrentIndex(4);
  f.control<QComboBox>("cbInterval")->setCurrentIndex(3);
  f.control<QLineEdit>("eW")->setText("500");
  f.control<QLineEdit>("eReal")->setText("500,0021");
  f.control<QLineEdit>("eTotLoad")->setText("3");
  f.control<QRadioButton>("rbSecond")->setChecked(true);
  f.control<QRadioButton>("rbIndepend")->setChecked(true);
  f.control<QComboBox>("cbMethod")->setCurrentIndex(1);
  f.control<QSpinBox>("seCyclesToWeight")->setValue(2);
  f.control<QSpinBox>("seLoadInCycle")->setValue(4);
  f.control<QPushButton>("btnStart")->click();
  ASSERT_EQ(f.machine().outcome(), RunOutcome::Running);
  const SessionParameters& p = f.machine().params();
  EXPECT_EQ(p.PortNumber, 5);
  EXPECT_EQ(p.ReadoutTime, 10);
  EXPECT_DOUBLE_EQ(p.NominalMass, 500);
  EXPECT_DOUBLE_EQ(p.RealMass, 500.0021);
  EXPECT_EQ(p.WeightCount, 3);
  EXPECT_FALSE(p.GroupCycle);
  EXPECT_FALSE(p.Depend);
  EXPECT_FALSE(p.MethodABA);
  EXPECT_EQ(p.CyclesToWeight, 2);
  EXPECT_EQ(p.LoadInCycle, 4);
  EXPECT_EQ(p.RealText, "500,0021");
  PlanInputs in;
  in.GroupCycle = false;
  in.Depend = false;
  in.MethodABA = false;
  in.CyclesToWeight = 2;
  in.LoadInCycle = 4;
  in.WeightCount = 3;
  EXPECT_EQ(static_cast<int>(f.machine().state().plan.size()), PlanLength(in));
  // The counters are set before the first step: steps done -2, A count -1, B count 0.
  EXPECT_EQ(f.machine().state().stepsDone, -2);
  EXPECT_EQ(f.machine().state().aCount, -1);
  EXPECT_EQ(f.machine().state().bCount, 0);
  EXPECT_FALSE(f.trace().lines().empty());  // the plan builder wrote its lines
  // The log shows the trace's lines: its first character matches the first trace line's.
  EXPECT_EQ(f.control<QPlainTextEdit>("reLog")->toPlainText().toStdString().substr(0, 1),
            f.trace().lines()[0].substr(0, 1));
  // The run is on: inputs locked, Stop in Start's place, the step timer on.
  EXPECT_TRUE(f.control<QPushButton>("btnStart")->isHidden());
  EXPECT_FALSE(f.control<QPushButton>("btnStop")->isHidden());
  EXPECT_FALSE(f.control<QLineEdit>("eW")->isEnabled());
  EXPECT_TRUE(f.control<QTimer>("timerWeight")->isActive());

  // The texts are read from the controls as they stand.
  f.control<QLineEdit>("eTemp")->setText("20,5");
  f.control<QComboBox>("cbUoM")->setCurrentIndex(1);
  f.control<QCheckBox>("cbAddNames")->setChecked(true);
  SessionParameters texts;
  // ReadTextParameters reads only the controls, not the values captured at Start, so changes made
  // during the run show up. Unit index 1 reads as HPa.
  f.ReadTextParameters(texts);
  EXPECT_EQ(texts.RealText, "500,0021");
  EXPECT_EQ(texts.AccuracyClass, "F1");
  EXPECT_EQ(texts.Temperature, "20,5");
  EXPECT_EQ(texts.PressureUnitIndex, PressureUnit::HPa);
  EXPECT_EQ(texts.PressureUnitText, "мбар (гПа)");
  EXPECT_TRUE(texts.NumbersEntered);

  f.control<QPushButton>("btnStop")->click();
  EXPECT_EQ(f.machine().outcome(), RunOutcome::Stopped);
  EXPECT_FALSE(f.control<QPushButton>("btnStart")->isHidden());
  EXPECT_TRUE(f.control<QLineEdit>("eW")->isEnabled());
}

TEST_F(AppTest, RangeRefusalPlaysTheNotifySound) {
  TMainForm& f = start();
  f.control<QComboBox>("ComCB")->setCurrentIndex(0);
  f.control<QLineEdit>("eW")->setText("100");
  f.control<QLineEdit>("eReal")->setText("103");
  // The nominal 100 allows 98 to 102, so 103 is refused with this warning.
  dialogs_.expect("Действительное значение гири должно быть не меньше 98 г и не больше 102 г.",
                  "Несоответствие данных", kMsgOkWarning);
  EXPECT_FALSE(f.CheckParameters().has_value());
  // The range refusal also plays the notify sound once.
  EXPECT_EQ(notifies(), 1);
}

TEST_F(AppTest, StartWithUnreadableIntegersShowsTheErrorBox) {
  TMainForm& f = start();
  f.control<QComboBox>("ComCB")->setCurrentIndex(0);
  f.control<QLineEdit>("eW")->setText("2000");
  f.control<QLineEdit>("eReal")->setText("2000");
  // With no interval chosen, the integer read fails with the empty text quoted. Start is refused
  // with no plan, and the outcome stays None.
  f.control<QComboBox>("cbInterval")->setCurrentIndex(-1);  // e.g. a stored index beyond the list
  dialogs_.expectError("\"\"");
  f.control<QPushButton>("btnStart")->click();
  EXPECT_TRUE(f.machine().state().plan.empty());
  EXPECT_TRUE(f.machine().startRefused());
  EXPECT_EQ(f.machine().outcome(), RunOutcome::None);  // no run before, none now

  f.control<QComboBox>("cbInterval")->setCurrentIndex(0);
  dialogs_.expectError();  // the change rule meets the empty count at once
  f.control<QLineEdit>("eTotLoad")->setText("");
  dialogs_.expectError("\"\"");
  f.control<QPushButton>("btnStart")->click();
  EXPECT_TRUE(f.machine().state().plan.empty());
  EXPECT_TRUE(f.machine().startRefused());
  EXPECT_EQ(f.machine().outcome(), RunOutcome::None);  // no run before, none now
}

struct ExitCase {
  const char* name;
  bool nominalField;
  const char* typed;
  const char* after;
  const char* message;
  int flags;
};

class MassExitTest : public AppTest, public ::testing::WithParamInterface<ExitCase> {};

// The field is left with its text as typed. The expected message, if any, is queued first, and the
// resulting text is compared afterwards.
TEST_P(MassExitTest, LeavingTheFieldNormalisesOrRefusesIt) {
  const ExitCase& c = GetParam();
  TMainForm& f = start();
  QLineEdit* field = c.nominalField ? f.control<QLineEdit>("eW") : f.control<QLineEdit>("eReal");
  field->setText(c.typed);
  if (c.message) dialogs_.expect(c.message, kBad, c.flags);
  LeaveField(field);
  EXPECT_EQ(field->text().toStdString(), c.after);
}

// Leaving the field trims trailing zeros, turns a dot into a comma and drops a trailing separator.
// "12," becomes "12", and an unreadable text stays as typed. The heavy-weight warning replaces the
// text with 200000.
INSTANTIATE_TEST_SUITE_P(
    Cases, MassExitTest,
    ::testing::Values(ExitCase{"Whole", true, "2000", "2000", nullptr, 0},
                      ExitCase{"TrailingZeros", true, "1,500", "1,5", nullptr, 0},
                      ExitCase{"DotReadToo", false, "1.500", "1,5", nullptr, 0},
                      ExitCase{"TrailingSeparator", false, "12,", "12", nullptr, 0},
                      ExitCase{"Zero", false, "0", "0", nullptr, 0},
                      ExitCase{"LimitKept", false, "210000", "210000", nullptr, 0},
                      ExitCase{"AboveLimit", false, "210000,5", "200000", kTooHeavy, kMsgOkWarning},
                      ExitCase{"NominalAboveLimit", true, "250000", "200000", kTooHeavy,
                               kMsgOkWarning},
                      ExitCase{"EmptyReal", false, "", "", kRealMsg, kMsgOk},
                      ExitCase{"EmptyNominal", true, "", "", kNominalMsg, kMsgOk},
                      ExitCase{"TwoSeparators", true, "1,2.3", "1,2.3", kNominalMsg, kMsgOk}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Losing focus to another window or to a popup does not count as leaving the field. So an empty
// field raises no refusal and is not rewritten.
TEST_F(AppTest, SwitchingToAnotherWindowIsNotLeavingTheField) {
  TMainForm& f = start();
  f.control<QLineEdit>("eW")->setText("");
  LeaveField(f.control<QLineEdit>("eW"), Qt::ActiveWindowFocusReason);
  LeaveField(f.control<QLineEdit>("eW"), Qt::PopupFocusReason);
  EXPECT_TRUE(f.control<QLineEdit>("eW")->text().isEmpty());  // and no message
}

struct KeyCase {
  const char* name;
  const char* field;
  int key;
  const char* text;
  Qt::KeyboardModifiers mods;
  bool accepted;
};

class KeyFilterTest : public AppTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyFilterTest, RefusedCharactersBeepAndChangeNothing) {
  const KeyCase& c = GetParam();
  TMainForm& f = start();
  // The clipboard holds digits, so a paste that got through would change the field.
  QApplication::clipboard()->setText("123");
  QWidget* w = f.findChild<QWidget*>(c.field);
  ASSERT_NE(w, nullptr);
  auto textOf = [&]() -> QString {
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    return static_cast<QComboBox*>(w)->currentText();
  };
  // Line edits start at "12" with the cursor at the end, so an accepted character would be
  // appended.
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText("12");
    e->setCursorPosition(2);
  }
  const QString before = textOf();
  const std::size_t messagesBefore = dialogs_.shown().size();
  TypeKey(w, c.key, QString::fromUtf8(c.text), c.mods);
  if (c.accepted) {
    EXPECT_EQ(beeps_, 0);
  } else {
    EXPECT_EQ(beeps_, 1);
    EXPECT_EQ(textOf(), before);
  }
  // The weight count rule may not complain either way.
  EXPECT_EQ(dialogs_.shown().size(), messagesBefore);
}

constexpr auto kNone = Qt::NoModifier;
// The mass fields take digits, a comma, a dot, editing keys and arrows, but no letters, minus,
// paste or cut, even with an empty key text. The count field takes digits only. The port list
// refuses every key tried, the interval list takes digits but not letters, and eCustomer takes
// letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFilterTest,
    ::testing::Values(
        KeyCase{"DigitInMass", "eW", Qt::Key_5, "5", kNone, true},
        KeyCase{"CommaInMass", "eReal", Qt::Key_Comma, ",", kNone, true},
        KeyCase{"DotInMass", "eW", Qt::Key_Period, ".", kNone, true},
        KeyCase{"LetterInMass", "eW", Qt::Key_A, "a", kNone, false},
        KeyCase{"MinusInMass", "eW", Qt::Key_Minus, "-", kNone, false},
        KeyCase{"PasteInMass", "eW", Qt::Key_V, "\x16", Qt::ControlModifier, false},
        KeyCase{"PasteNoTextInMass", "eReal", Qt::Key_V, "", Qt::ControlModifier, false},
        KeyCase{"CutInMass", "eW", Qt::Key_X, "\x18", Qt::ControlModifier, false},
        KeyCase{"BackspaceInMass", "eW", Qt::Key_Backspace, "\b", kNone, true},
        KeyCase{"ArrowInMass", "eW", Qt::Key_Left, "", kNone, true},
        KeyCase{"LetterInTemperature", "eTemp", Qt::Key_C, "c", kNone, false},
        KeyCase{"CommaInHumidity", "eWet", Qt::Key_Comma, ",", kNone, true},
        KeyCase{"SpaceInPressure", "ePressure", Qt::Key_Space, " ", kNone, false},
        KeyCase{"DigitInCount", "eTotLoad", Qt::Key_7, "7", kNone, true},
        KeyCase{"CommaInCount", "eTotLoad", Qt::Key_Comma, ",", kNone, false},
        KeyCase{"PasteInCount", "eTotLoad", Qt::Key_V, "\x16", Qt::ControlModifier, false},
        KeyCase{"DigitInPort", "ComCB", Qt::Key_1, "1", kNone, false},
        KeyCase{"LetterInPort", "ComCB", Qt::Key_C, "C", kNone, false},
        KeyCase{"LetterInInterval", "cbInterval", Qt::Key_A, "a", kNone, false},
        KeyCase{"DigitInInterval", "cbInterval", Qt::Key_5, "5", kNone, true},
        KeyCase{"LetterInCustomer", "eCustomer", Qt::Key_A, "a", kNone, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(AppTest, TypedCharactersReachTheFieldsThatAcceptThem) {
  TMainForm& f = start();
  TypeText(f.control<QLineEdit>("eW"), "12,5");
  EXPECT_EQ(f.control<QLineEdit>("eW")->text(), "12,5");
  TypeText(f.control<QLineEdit>("eW"), "x-");
  EXPECT_EQ(f.control<QLineEdit>("eW")->text(), "12,5");
  // Each of the two refused characters beeps once.
  EXPECT_EQ(beeps_, 2);
}

TEST_F(AppTest, WeightCountArrowsStayWithinOneToHundred) {
  TMainForm& f = start();
  EXPECT_EQ(f.control<QLineEdit>("eTotLoad")->text(), "5");
  // The arrows stay within 1 to 100. Stepping past either end leaves the count at the end.
  f.control<UpDown>("ud")->setPosition(100);
  f.control<UpDown>("ud")->stepBy(1);
  EXPECT_EQ(f.control<QLineEdit>("eTotLoad")->text(), "100");
  f.control<UpDown>("ud")->setPosition(1);
  f.control<UpDown>("ud")->stepBy(-1);
  EXPECT_EQ(f.control<QLineEdit>("eTotLoad")->text(), "1");
  f.control<QLineEdit>("eTotLoad")->setText("42");  // typed: the arrows go on from it
  f.control<UpDown>("ud")->stepBy(1);
  EXPECT_EQ(f.control<QLineEdit>("eTotLoad")->text(), "43");
  f.control<QLineEdit>("eTotLoad")->setText("500");
  // A typed 500 is outside the range. Stepping down from it gives 99, the top of the range less
  // one.
  f.control<UpDown>("ud")->stepBy(-1);
  EXPECT_EQ(f.control<QLineEdit>("eTotLoad")->text(), "99");
  // Four digits at most: no count that would make the dialog and the plan
  // allocate without bound.
  dialogs_.expectError();  // emptied: the change rule's conversion error
  f.control<QLineEdit>("eTotLoad")->clear();
  TypeText(f.control<QLineEdit>("eTotLoad"), "123456");
  // Only the first four of the six typed digits are kept.
  EXPECT_EQ(f.control<QLineEdit>("eTotLoad")->text(), "1234");
}

TEST_F(AppTest, LoweringTheWeightCountEmptiesTheNumbersBeyondIt) {
  TMainForm& f = start();
  f.control<QCheckBox>("cbAddNames")->click();  // 5 weights: the dialog opens
  TLoadNamesForm& names = f.loadNames();
  for (int i = 1; i <= 5; ++i) names.setCell(1, i, QString("N%1").arg(i));
  names.btnCloseClick();

  f.control<QLineEdit>("eTotLoad")->setText("3");
  // Lowering the count to 3 empties rows 4 and 5 at once. The table keeps its 6 rows until the
  // dialog is shown again.
  EXPECT_EQ(names.rowCount(), 6);  // the row count is not changed by the rule
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(names.cell(1, i), QString("N%1").arg(i));
  EXPECT_TRUE(names.cell(1, 4).isEmpty());
  EXPECT_TRUE(names.cell(1, 5).isEmpty());
  f.bLNShowClick();
  EXPECT_EQ(names.rowCount(), 4);
  names.btnCloseClick();

  f.control<QLineEdit>("eTotLoad")->setText("5");
  f.bLNShowClick();
  // Raising the count back to 5 brings the rows back, but rows 4 and 5 stay empty: the emptied
  // numbers are not restored.
  EXPECT_EQ(names.rowCount(), 6);
  EXPECT_EQ(names.cell(1, 3), "N3");
  EXPECT_TRUE(names.cell(1, 4).isEmpty());
  EXPECT_TRUE(names.cell(1, 5).isEmpty());
  EXPECT_EQ(names.cell(0, 5), "5");
  names.btnCloseClick();
}

TEST_F(AppTest, UnreadableWeightCountKeepsTheRememberedCount) {
  TMainForm& f = start();
  f.control<QCheckBox>("cbAddNames")->click();
  TLoadNamesForm& names = f.loadNames();
  for (int i = 1; i <= 5; ++i) names.setCell(1, i, QString("N%1").arg(i));
  names.btnCloseClick();
  // Deleting all digits raises the conversion error and empties nothing. The remembered count
  // stays at 5.
  dialogs_.expectError("\"\"");
  f.control<QLineEdit>("eTotLoad")->setText("");  // all digits deleted
  EXPECT_EQ(names.cell(1, 5), "N5");
  f.control<QLineEdit>("eTotLoad")->setText("4");  // lower than the 5 remembered before the error
  // Since 5 is still remembered, going to 4 empties row 5 and keeps row 4.
  EXPECT_TRUE(names.cell(1, 5).isEmpty());
  EXPECT_EQ(names.cell(1, 4), "N4");
}

struct SkoCase {
  const char* name;
  int cycles;
  bool asked;
  Answer answer;
  int cyclesAfter;
};

class SkoRuleTest : public AppTest, public ::testing::WithParamInterface<SkoCase> {};

// Ticking cbSKO with more than one cycle per weight asks to set the cycles to 1. Yes sets 1 and No
// keeps the value, and the box stays ticked either way. With one cycle nothing is asked.
TEST_P(SkoRuleTest, TickingAsksToSetOneCycle) {
  const SkoCase& c = GetParam();
  TMainForm& f = start();
  f.control<QSpinBox>("seCyclesToWeight")->setValue(c.cycles);
  if (c.asked)
    dialogs_.expect("Количество циклов на гирю будет установлено равным 1. Продолжить?",
                    "Вычисление СКО", kMsgYesNoQuestion, c.answer);
  f.control<QCheckBox>("cbSKO")->click();
  EXPECT_TRUE(f.control<QCheckBox>("cbSKO")->isChecked());
  EXPECT_EQ(f.control<QSpinBox>("seCyclesToWeight")->value(), c.cyclesAfter);
  f.control<QCheckBox>("cbSKO")->click();  // unticking asks nothing
  EXPECT_FALSE(f.control<QCheckBox>("cbSKO")->isChecked());
}

INSTANTIATE_TEST_SUITE_P(Cases, SkoRuleTest,
                         ::testing::Values(SkoCase{"Yes", 3, true, Answer::Yes, 1},
                                           SkoCase{"No", 3, true, Answer::No, 3},
                                           SkoCase{"TwoCyclesYes", 2, true, Answer::Yes, 1},
                                           SkoCase{"OneCycle", 1, false, Answer::Yes, 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(AppTest, MassFieldsFollowTheBalanceResolutionOnlyInPreciseTexts) {
  TMainForm& f = start();
  // With the live balance decimals set to 4, leaving the nominal field still trims "2000.00000" to
  // "2000".
  f.acquisition().liveDecimals.store(4);
  f.control<QLineEdit>("eW")->setText("2000.00000");
  LeaveField(f.control<QLineEdit>("eW"));
  EXPECT_EQ(f.control<QLineEdit>("eW")->text(), "2000");
}

}  // namespace
}  // namespace librato::app::testing
