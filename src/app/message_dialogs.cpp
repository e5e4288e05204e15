/*
 * Shows the operator's messages, errors and file choices as Qt dialogs, each placed over the
 * window that asks through PutOver. MessageBoxDialogs maps the flag values of OperatorDialogs onto
 * icons and standard buttons, gives those buttons Russian labels, and turns the button clicked
 * back into an Answer. MessageBoxesOver and DialogsOf tie a window to dialogs of its own.
 * KeepAbove keeps a dialog over its owner, and ShowErrorsOf sends a control handler's exceptions
 * to the error box.
 */
#include "app/message_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QWindow>
#include <exception>

namespace librato::app {

namespace {

// Over the window and modal to it only; without one, modal to the program.
void PutOver(QDialog& dialog, QWidget* window) {
  dialog.setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
}

}  // namespace

Answer MessageBoxDialogs::message(const std::string& text, const std::string& caption, int flags) {
  QMessageBox box(window());
  PutOver(box, window());
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  Answer onClose = Answer::Ok;  // what closing the box by its title bar means
  // Only the five flag values listed are recognised, and each is matched whole; any other value,
  // combinations included, gives a plain box with OK and no icon.
  switch (flags) {
    case kMsgOkCancelQuestion:
      icon = QMessageBox::Question;
      buttons = QMessageBox::Ok | QMessageBox::Cancel;
      onClose = Answer::Cancel;
      break;
    case kMsgYesNoCancelQuestion:
      icon = QMessageBox::Question;
      buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      onClose = Answer::Cancel;
      break;
    case kMsgYesNoQuestion:
      icon = QMessageBox::Question;
      buttons = QMessageBox::Yes | QMessageBox::No;
      onClose = Answer::No;
      break;
    case kMsgOkWarning:
      icon = QMessageBox::Warning;
      break;
    case kMsgYesNoWarning:
      icon = QMessageBox::Warning;
      buttons = QMessageBox::Yes | QMessageBox::No;
      onClose = Answer::No;
      break;
    default:
      break;
  }
  box.setIcon(icon);
  box.setStandardButtons(buttons);
  // Russian button texts whatever the Qt translation installed.
  if (auto* b = box.button(QMessageBox::Ok)) b->setText("OK");
  if (auto* b = box.button(QMessageBox::Cancel)) b->setText("Отмена");
  if (auto* b = box.button(QMessageBox::Yes)) b->setText("Да");
  if (auto* b = box.button(QMessageBox::No)) b->setText("Нет");
  box.exec();
  auto* clicked = box.clickedButton();
  // When no button was clicked, the case's close answer is returned: No for the two Yes/No cases,
  // Cancel for the two cases with Cancel, otherwise Ok.
  if (!clicked) return onClose;
  switch (box.standardButton(clicked)) {
    case QMessageBox::Ok:
      return Answer::Ok;
    case QMessageBox::Yes:
      return Answer::Yes;
    case QMessageBox::No:
      return Answer::No;
    case QMessageBox::Cancel:
      return Answer::Cancel;
    default:
      return onClose;
  }
}

void MessageBoxDialogs::error(const std::string& text) {
  // The title is the application's name, or "Librato" when the application has no name set.
  QMessageBox box(QMessageBox::Critical,
                  QApplication::applicationName().isEmpty() ? QStringLiteral("Librato")
                                                            : QApplication::applicationName(),
                  QString::fromStdString(text), QMessageBox::Ok, window());
  PutOver(box, window());
  box.exec();
}

std::optional<std::string> MessageBoxDialogs::saveFile(const std::string& caption,
                                                       const std::string& defaultPath,
                                                       const std::string& filter) {
  QFileDialog dialog(window(), QString::fromStdString(caption));
  PutOver(dialog, window());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QString::fromStdString(filter));
  const QFileInfo proposed(QString::fromStdString(defaultPath));
  // A folder opens the dialog in it with no name filled in; a file path such as /home/u/p.docx
  // opens /home/u with p.docx proposed.
  if (proposed.isDir()) {
    dialog.setDirectory(proposed.absoluteFilePath());
  } else {
    dialog.setDirectory(proposed.absolutePath());
    dialog.selectFile(proposed.fileName());
  }
  // Cancelling, or accepting with nothing selected, returns no path.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString path = dialog.selectedFiles().first();
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

DialogsOver MessageBoxesOver() {
  return [](QWidget* window) -> std::unique_ptr<OperatorDialogs> {
    return std::make_unique<MessageBoxDialogs>(window);
  };
}

OperatorDialogs* DialogsOf(QWidget* window, const DialogsOver& over, OperatorDialogs* given,
                           std::unique_ptr<OperatorDialogs>& own) {
  // With a factory, each call builds fresh dialogs into `own` and destroys any it held before;
  // without one, `own` keeps what it held and is preferred over `given`.
  if (over) own = over(window);
  return own ? own.get() : given;
}

std::optional<std::string> OpenFileOver(QWidget* window, const std::string& caption,
                                        const std::string& folder, const std::string& filter) {
  QFileDialog dialog(window, QString::fromStdString(caption), QString::fromStdString(folder),
                     QString::fromStdString(filter));
  PutOver(dialog, window);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // ExistingFile lets the operator accept only a file that already exists.
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

void KeepAbove(QWidget* dialog, QWidget* owner) {
  if (!dialog || !owner) return;
  // winId() makes Qt create native windows for both widgets; without them windowHandle() can be
  // null and the transient parent could not be set.
  owner->winId();
  dialog->winId();
  if (dialog->windowHandle() && owner->windowHandle())
    dialog->windowHandle()->setTransientParent(owner->windowHandle());
}

void ShowErrorsOf(OperatorDialogs& dialogs, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    dialogs.error(e.what());
  } catch (...) {
    // Exceptions not derived from std::exception carry no text, so the error box shows an empty
    // one.
    dialogs.error("");
  }
}

}  // namespace librato::app
