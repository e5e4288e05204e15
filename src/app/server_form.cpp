/*
 * TServerForm is a dialog for editing the laboratory server's connection string. It is modal to
 * its parent when it has one, and application-modal otherwise. The constructor builds the labels,
 * field and buttons and names them so that control<T>() can find them. ShowWith fills the field,
 * places the dialog on screen and focuses the field. OK trims the text and checks it with
 * archive::ConninfoProblem: any reason keeps the dialog open with a warning, while an accepted
 * text hides the dialog and goes to the Accepted callback. Cancel only closes the dialog.
 */
#include "app/server_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/fonts.h"
#include "app/window_fit.h"
#include "archive/server/pg_connection.h"
#include "session/operator_dialogs.h"

namespace librato::app {

TServerForm::TServerForm(OperatorDialogs& dialogs, Accepted accepted, QWidget* parent,
                         const DialogsOver& over)
    : QWidget(parent, Qt::Dialog),
      dialogs_(*DialogsOf(this, over, &dialogs, ownDialogs_)),
      accepted_(std::move(accepted)) {
  setObjectName("TServerForm");
  setWindowTitle("Сервер лаборатории");
  setFont(DialogFont());
  // Over the window that opened it, which waits for the answer; the others
  // stay usable.
  setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  Label1 = new QLabel("Подключение к серверу лаборатории:", this);
  eConninfo = new QLineEdit(this);
  eConninfo->setPlaceholderText("service=librato");
  eConninfo->setMinimumWidth(420);
  Label2 = new QLabel(
      "Строка подключения PostgreSQL (libpq) или имя службы, например service=librato.\n"
      "Пароль здесь не указывается: он хранится в файле ~/.pgpass.\n"
      "Пустая строка: архив ведётся только на этом компьютере.",
      this);
  btnOk = new QPushButton("OK", this);
  btnCancel = new QPushButton("Отмена", this);
  btnHelp = new QPushButton("Справка", this);
  btnHelp->setObjectName("btnHelp");
  btnHelp->setMinimumSize(90, 26);
  // The help button shows only once setShowHelp receives a non-empty function.
  btnHelp->hide();  // until the help is offered
  // Object names let control<T>() and findChild locate these widgets; btnHelp is named separately
  // above.
  const std::pair<QObject*, const char*> names[] = {{Label1, "Label1"},
                                                    {eConninfo, "eConninfo"},
                                                    {Label2, "Label2"},
                                                    {btnOk, "btnOk"},
                                                    {btnCancel, "btnCancel"}};
  for (const auto& [object, name] : names) object->setObjectName(name);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnHelp);
  buttons->addStretch(1);
  for (QPushButton* b : {btnOk, btnCancel}) {
    b->setMinimumSize(90, 26);
    buttons->addWidget(b);
  }
  auto* page = new QVBoxLayout(this);
  page->addWidget(Label1);
  page->addWidget(eConninfo);
  page->addWidget(Label2);
  page->addLayout(buttons);
  // As the default button, OK also answers Enter in the connection field.
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &TServerForm::btnOkClick);
  // Cancel closes without calling accepted_, so the string the program holds stays unchanged.
  connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
}

void TServerForm::setShowHelp(const ShowHelp& show) {
  if (!show) return;
  btnHelp->show();
  OfferHelp(this, btnHelp, "server", show);
}

void TServerForm::ShowWith(const std::string& conninfo) {
  eConninfo->setText(QString::fromStdString(conninfo));
  // The dialog is sized from its size hint and placed relative to its parent before it is shown.
  PlaceOnScreen(this, sizeHint(), parentWidget());
  show();
  raise();
  activateWindow();
  eConninfo->setFocus();
}

void TServerForm::btnOkClick() {
  const std::string text = eConninfo->text().trimmed().toStdString();
  // A non-empty reason rejects the text. The password reason gets its own wording, and any other
  // reason is quoted inside the message.
  if (const std::string why = archive::ConninfoProblem(text); !why.empty()) {
    const std::string reason = why == "it holds a password"
                                   ? "в ней указан пароль. Пароль хранится в файле ~/.pgpass, "
                                     "а не в настройках программы"
                                   : "она не читается (" + why + ")";
    dialogs_.message("Строка подключения не сохранена: " + reason + ".", "Сервер лаборатории",
                     kMsgOkWarning);
    return;
  }
  // Hidden before the callback runs; a null accepted_ simply leaves the dialog hidden.
  hide();
  if (accepted_) accepted_(text);
}

}  // namespace librato::app
