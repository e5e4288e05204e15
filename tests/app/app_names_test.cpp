// The weight numbers dialog.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "app/load_names_form.h"
#include "app_test_support.h"

namespace librato::app::testing {
namespace {

// Tests for the weight numbers dialog, driven through the main form's controls. Each test starts
// and shows the main form, then ticks cbAddNames through open() and gets the dialog from
// form_->loadNames(). The tests check how the dialog opens, what its table shows for the current
// weight count, and that it locks the main form while it is visible. They also cover that typed
// numbers survive closing and unticking, that the voicing and clear buttons ask first, and that
// nothing is kept across a restart.
class NamesTest : public AppTest {
 protected:
  // Clicking the box ticks it, and ticking is what opens the dialog. The reference points at the
  // dialog the main form holds, so it stays valid after the dialog closes and can be checked
  // again.
  TLoadNamesForm& open() {
    form_->control<QCheckBox>("cbAddNames")->click();
    return form_->loadNames();
  }
  // The base SetUp has to run first, because startAndShow needs the harness it prepares.
  void SetUp() override {
    AppTest::SetUp();
    startAndShow();
  }
};

TEST_F(NamesTest, TickingOpensOneRowPerWeightAndLocksTheMainWindow) {
  TLoadNamesForm& names = open();
  EXPECT_TRUE(names.isVisible());
  EXPECT_EQ(names.windowTitle(), "Введите номера гирь");
  EXPECT_FALSE(form_->isEnabled());
  EXPECT_TRUE(form_->control<QPushButton>("bLNShow")->isVisible());
  // The default count of 5 weights gives 6 rows: the header plus one row per weight.
  EXPECT_EQ(names.rowCount(), 6);
  // The grid hides one row, so only the 5 weight rows show: 6 grid rows minus 1 hidden gives 5.
  EXPECT_EQ(
      names.grid()->rowCount() -
          [&] {
            int hidden = 0;
            for (int r = 0; r < names.grid()->rowCount(); ++r)
              hidden += names.grid()->isRowHidden(r);
            return hidden;
          }(),
      5);
  EXPECT_EQ(names.cell(0, 0), "№");
  EXPECT_EQ(names.cell(1, 0), "№ гири");
  // cell() takes the column first and counts the header as row 0. So cell(0, i) is the grid's
  // item(i - 1, 0).
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(names.cell(0, i), QString::number(i));
    EXPECT_TRUE(names.cell(1, i).isEmpty());
    // Only the number column takes typing.
    EXPECT_FALSE(names.grid()->item(i - 1, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(names.grid()->item(i - 1, 1)->flags() & Qt::ItemIsEditable);
  }
  names.btnCloseClick();
  EXPECT_FALSE(names.isVisible());
  EXPECT_TRUE(form_->isEnabled());
}

TEST_F(NamesTest, NumbersStayAcrossClosingUntickingAndTickingAgain) {
  TLoadNamesForm& names = open();
  // Text goes straight into the grid items, bypassing the cell setter, to show that weightNumber()
  // reads the grid as it stands.
  names.grid()->item(0, 1)->setText("17-А/2026");
  names.grid()->item(2, 1)->setText("  x ");
  names.close();  // the title bar
  EXPECT_TRUE(form_->isEnabled());
  form_->control<QCheckBox>("cbAddNames")->click();  // unticked
  EXPECT_FALSE(form_->control<QPushButton>("bLNShow")->isVisible());
  EXPECT_FALSE(names.isVisible());
  EXPECT_TRUE(form_->isEnabled());
  form_->control<QCheckBox>("cbAddNames")->click();  // ticked again
  EXPECT_EQ(names.cell(1, 1), "17-А/2026");
  // Spaces are kept as typed: nothing trims them.
  EXPECT_EQ(names.cell(1, 3), "  x ");
  EXPECT_EQ(names.weightNumber(1), "17-А/2026");
  EXPECT_TRUE(names.weightNumber(2).isEmpty());
  EXPECT_TRUE(names.weightNumber(6).isEmpty());  // beyond the weights
  names.btnCloseClick();
}

TEST_F(NamesTest, ShowButtonOpensAgainWithTheCurrentCount) {
  TLoadNamesForm& names = open();
  names.btnCloseClick();
  form_->control<QLineEdit>("eTotLoad")->setText("8");
  form_->control<QPushButton>("bLNShow")->click();
  EXPECT_TRUE(names.isVisible());
  EXPECT_FALSE(form_->isEnabled());
  // A count of 8 read when reopening gives 9 rows, the header plus 8.
  EXPECT_EQ(names.rowCount(), 9);
  EXPECT_EQ(names.cell(0, 8), "8");
  names.btnCloseClick();
}

TEST_F(NamesTest, UnreadableCountKeepsTheDialogClosedAndTheBoxTicked) {
  dialogs_.expectError();  // the change rule
  form_->control<QLineEdit>("eTotLoad")->setText("");
  // Opening then fails to read the empty count, and the error quotes the empty text.
  dialogs_.expectError("\"\"");
  TLoadNamesForm& names = open();
  EXPECT_FALSE(names.isVisible());
  // The refusal leaves the box ticked, yet neither the dialog nor the main window lock takes
  // effect.
  EXPECT_TRUE(form_->control<QCheckBox>("cbAddNames")->isChecked());
  EXPECT_TRUE(form_->isEnabled());
}

TEST_F(NamesTest, VoicingWarningKeepsTheTickOnlyOnYes) {
  TLoadNamesForm& names = open();
  auto* sound = names.findChild<QCheckBox*>("cbSound");
  ASSERT_NE(sound, nullptr);
  const char* text =
      "Озвучивание длинных номеров может повлиять на ритмичность. Включить озвучивание?";
  // The warning is asked only when ticking, and the tick stays only if the answer is Yes.
  dialogs_.expect(text, "Предупреждение", kMsgYesNoWarning, Answer::No);
  sound->click();
  EXPECT_FALSE(names.voiceNumbers());
  dialogs_.expect(text, "Предупреждение", kMsgYesNoWarning, Answer::Yes);
  sound->click();
  EXPECT_TRUE(names.voiceNumbers());
  sound->click();  // unticking asks nothing
  EXPECT_FALSE(names.voiceNumbers());
  names.btnCloseClick();
}

TEST_F(NamesTest, ClearingEmptiesTheNumbersOnlyAfterOk) {
  TLoadNamesForm& names = open();
  // Every weight row gets a distinct number, so a partial clear would show.
  for (int i = 1; i <= 5; ++i) names.setCell(1, i, QString("W%1").arg(i));
  auto* clear = names.findChild<QPushButton*>("btnClear");
  ASSERT_NE(clear, nullptr);
  dialogs_.expect("Очистить номера гирь?", "Удаление данных", kMsgOkCancelQuestion, Answer::Cancel);
  clear->click();
  // On Cancel nothing is emptied, including the last row.
  EXPECT_EQ(names.cell(1, 5), "W5");
  dialogs_.expect("Очистить номера гирь?", "Удаление данных", kMsgOkCancelQuestion, Answer::Ok);
  clear->click();
  for (int i = 1; i <= 5; ++i) {
    EXPECT_TRUE(names.cell(1, i).isEmpty());
    // Clearing empties only the weight numbers. The running numbers and the row count stay.
    EXPECT_EQ(names.cell(0, i), QString::number(i));
  }
  EXPECT_EQ(names.rowCount(), 6);
  names.btnCloseClick();
}

TEST_F(NamesTest, NumbersAreNotStored) {
  TLoadNamesForm& names = open();
  names.setCell(1, 1, "A-1");
  names.btnCloseClick();
  // Closing the program with a Yes and starting it again gives a fresh form.
  exitYes();
  startAndShow();
  // After a restart the box is unticked, the numbers are empty and voicing is off, so none of them
  // was saved.
  EXPECT_FALSE(form_->control<QCheckBox>("cbAddNames")->isChecked());
  EXPECT_TRUE(form_->loadNames().weightNumber(1).isEmpty());
  EXPECT_FALSE(form_->loadNames().voiceNumbers());
}

}  // namespace
}  // namespace librato::app::testing
