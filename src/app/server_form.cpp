#include "app/server_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/fonts.h"
#include "archive/server/pg_connection.h"
#include "session/operator_dialogs.h"

namespace librato::app {

TServerForm::TServerForm(OperatorDialogs& dialogs, Accepted accepted, QWidget* parent)
    : QWidget(parent, Qt::Dialog), dialogs_(dialogs), accepted_(std::move(accepted)) {
  setObjectName("TServerForm");
  setWindowTitle("Сервер лаборатории");
  setFont(DialogFont());
  setWindowModality(Qt::ApplicationModal);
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
  const std::pair<QObject*, const char*> names[] = {{Label1, "Label1"},
                                                    {eConninfo, "eConninfo"},
                                                    {Label2, "Label2"},
                                                    {btnOk, "btnOk"},
                                                    {btnCancel, "btnCancel"}};
  for (const auto& [object, name] : names) object->setObjectName(name);
  auto* buttons = new QHBoxLayout;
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
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &TServerForm::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
}

void TServerForm::ShowWith(const std::string& conninfo) {
  eConninfo->setText(QString::fromStdString(conninfo));
  show();
  raise();
  activateWindow();
  eConninfo->setFocus();
}

void TServerForm::btnOkClick() {
  const std::string text = eConninfo->text().trimmed().toStdString();
  if (const std::string why = archive::ConninfoProblem(text); !why.empty()) {
    const std::string reason = why == "it holds a password"
                                   ? "в ней указан пароль. Пароль хранится в файле ~/.pgpass, "
                                     "а не в настройках программы"
                                   : "она не читается (" + why + ")";
    dialogs_.message("Строка подключения не сохранена: " + reason + ".", "Сервер лаборатории",
                     kMsgOkWarning);
    return;
  }
  hide();
  if (accepted_) accepted_(text);
}

}  // namespace librato::app
