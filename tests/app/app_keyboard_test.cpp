// The filtered fields under real key events, sent to the shown window as the
// keyboard delivers them (QTest gives Tab the text "\t", Backspace "\b",
// Enter "\r" and Escape "\x1b", as X11 does; Delete is sent with its X11
// text "\x7f").
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "app_test_support.h"

namespace librato::app::testing {
namespace {

class KeyboardTest : public AppTest {
 protected:
  TMainForm& shown() {
    startAndShow();
    QApplication::setActiveWindow(form_.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    return *form_;
  }
  // Gives `w` the keyboard focus; false (and a failure) when it does not get it.
  static bool focus(QWidget* w) {
    w->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(w->hasFocus()) << w->objectName().toStdString();
    return w->hasFocus();
  }
  static void pressDelete(QWidget* w) {
    QTest::sendKeyEvent(QTest::Click, w, Qt::Key_Delete, QStringLiteral("\x7f"), Qt::NoModifier);
  }
  // The field the keyboard is in: an editable combo box's edit belongs to it.
  static QWidget* focused() {
    QWidget* w = QApplication::focusWidget();
    if (w && qobject_cast<QComboBox*>(w->parentWidget())) return w->parentWidget();
    return w;
  }
};

TEST_F(KeyboardTest, TabFromTheNominalMassReachesTheNextFieldAndRunsTheExitRule) {
  TMainForm& f = shown();
  f.control<QLineEdit>("eReal")->setText("1000");
  ASSERT_TRUE(focus(f.control<QLineEdit>("eW")));
  QTest::keyClicks(f.control<QLineEdit>("eW"), "1,500");
  EXPECT_EQ(f.control<QLineEdit>("eW")->text(), "1,500");
  QTest::keyClick(f.control<QLineEdit>("eW"), Qt::Key_Tab);
  EXPECT_EQ(focused(), f.control<QLineEdit>("eReal"));
  EXPECT_EQ(f.control<QLineEdit>("eW")->text(), "1,5");  // eWExit ran
  EXPECT_EQ(beeps_, 0);

  // Shift+Tab goes back, running the conventional mass's exit rule.
  f.control<QLineEdit>("eReal")->setText("999,10");
  QTest::keyClick(f.control<QLineEdit>("eReal"), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), f.control<QLineEdit>("eW"));
  EXPECT_EQ(f.control<QLineEdit>("eReal")->text(), "999,1");
  EXPECT_EQ(beeps_, 0);
}

TEST_F(KeyboardTest, TabAndShiftTabLeaveEveryFilteredField) {
  TMainForm& f = shown();
  f.control<QLineEdit>("eW")->setText("2000");
  f.control<QLineEdit>("eReal")->setText("2000");
  f.control<QComboBox>("ComCB")->setCurrentIndex(0);
  for (const char* name :
       {"eW", "eReal", "eTemp", "eWet", "ePressure", "eTotLoad", "cbInterval", "ComCB"}) {
    SCOPED_TRACE(name);
    QWidget* field = f.findChild<QWidget*>(name);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(focus(field));
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_NE(focused(), field);
    ASSERT_TRUE(focus(field));
    QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_NE(focused(), field);
  }
  EXPECT_EQ(beeps_, 0);
}

TEST_F(KeyboardTest, DeleteRemovesTheCharacterAfterTheCursor) {
  TMainForm& f = shown();
  for (const char* name : {"eW", "eReal", "eTemp", "eWet", "ePressure", "eTotLoad"}) {
    SCOPED_TRACE(name);
    auto* field = f.findChild<QLineEdit*>(name);
    ASSERT_NE(field, nullptr);
    field->setText("123");
    ASSERT_TRUE(focus(field));
    field->setCursorPosition(1);
    pressDelete(field);
    EXPECT_EQ(field->text(), "13");
    // Backspace takes the character before the cursor.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "3");
  }
  EXPECT_EQ(beeps_, 0);
}

TEST_F(KeyboardTest, RefusedKeysBeepAndChangeNothing) {
  TMainForm& f = shown();
  struct Case {
    const char* field;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  };
  const Case cases[] = {
      {"eW", Qt::Key_A, Qt::NoModifier},
      {"eW", Qt::Key_Minus, Qt::NoModifier},
      {"eW", Qt::Key_Return, Qt::NoModifier},
      {"eW", Qt::Key_Escape, Qt::NoModifier},
      {"eW", Qt::Key_V, Qt::ControlModifier},
      {"eReal", Qt::Key_X, Qt::ControlModifier},
      {"eTemp", Qt::Key_C, Qt::NoModifier},
      {"eTotLoad", Qt::Key_Comma, Qt::NoModifier},
      {"eTotLoad", Qt::Key_Return, Qt::NoModifier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " key " + std::to_string(c.key));
    auto* field = f.findChild<QLineEdit*>(c.field);
    ASSERT_NE(field, nullptr);
    field->setText("12");
    ASSERT_TRUE(focus(field));
    field->setCursorPosition(2);
    const int before = beeps_;
    QTest::keyClick(field, c.key, c.mods);
    EXPECT_EQ(field->text(), "12");
    EXPECT_EQ(beeps_, before + 1);
  }
}

TEST_F(KeyboardTest, ThePortFieldShowsTheSelectedPortWhateverIsTyped) {
  TMainForm& f = shown();
  f.control<QComboBox>("ComCB")->setCurrentIndex(2);
  ASSERT_EQ(f.control<QComboBox>("ComCB")->currentText(), "COM3");
  ASSERT_TRUE(focus(f.control<QComboBox>("ComCB")));
  QLineEdit* edit = f.control<QComboBox>("ComCB")->lineEdit();

  edit->setCursorPosition(4);
  QTest::keyClick(f.control<QComboBox>("ComCB"), Qt::Key_Backspace);
  EXPECT_EQ(beeps_, 1);  // a character, refused
  QTest::keyClick(f.control<QComboBox>("ComCB"), Qt::Key_5);
  EXPECT_EQ(beeps_, 2);
  edit->setCursorPosition(0);
  pressDelete(f.control<QComboBox>("ComCB"));
  EXPECT_EQ(edit->text(), "COM3");
  EXPECT_EQ(f.control<QComboBox>("ComCB")->currentIndex(), 2);

  // The arrows still choose another port, and the field shows it.
  QTest::keyClick(f.control<QComboBox>("ComCB"), Qt::Key_Down);
  EXPECT_EQ(f.control<QComboBox>("ComCB")->currentIndex(), 3);
  EXPECT_EQ(edit->text(), "COM4");
}

}  // namespace
}  // namespace librato::app::testing
