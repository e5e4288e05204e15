// The toolkit's standard dialogs speak Russian once the program has loaded
// the toolkit's own translations, as its entry does at start-up.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include "app/toolkit_texts.h"
#include "app_test_support.h"

namespace librato::app::testing {
namespace {

QString Plain(QString text) { return text.remove('&'); }

bool HasLatinLetters(const QString& text) { return text.contains(QRegularExpression("[A-Za-z]")); }

class ToolkitTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(InstallRussianToolkitTexts(*QCoreApplication::instance()));
  }
};

TEST_F(ToolkitTextsTest, MessageBoxButtonsAreRussian) {
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Save | QMessageBox::Cancel | QMessageBox::Yes |
                         QMessageBox::No | QMessageBox::Close);
  EXPECT_EQ(Plain(box.button(QMessageBox::Save)->text()), "Сохранить");
  EXPECT_EQ(Plain(box.button(QMessageBox::Cancel)->text()), "Отмена");
  EXPECT_EQ(Plain(box.button(QMessageBox::Yes)->text()), "Да");
  EXPECT_EQ(Plain(box.button(QMessageBox::No)->text()), "Нет");
  EXPECT_EQ(Plain(box.button(QMessageBox::Close)->text()), "Закрыть");
}

// The toolkit's own save dialog (the one the program shows where the
// desktop offers none): every label and button it shows is Russian.
TEST_F(ToolkitTextsTest, SaveDialogIsRussian) {
  QFileDialog dialog(nullptr, "Сохранить протокол");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.show();
  QCoreApplication::processEvents();
  auto* buttons = dialog.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(Plain(buttons->button(QDialogButtonBox::Save)->text()), "Сохранить");
  EXPECT_EQ(Plain(buttons->button(QDialogButtonBox::Cancel)->text()), "Отмена");
  int texts = 0;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    ++texts;
    EXPECT_FALSE(HasLatinLetters(label->text())) << label->text().toStdString();
  }
  for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    ++texts;
    EXPECT_FALSE(HasLatinLetters(button->text())) << button->text().toStdString();
  }
  EXPECT_GE(texts, 4);  // "Look in", "File name", "Files of type", Save, Cancel
}

}  // namespace
}  // namespace librato::app::testing
