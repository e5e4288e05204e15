#pragma once
// The window "Сервер лаборатории": the laboratory server's connection
// string, as libpq reads it (a service name such as "service=librato", or
// "host=... dbname=... user=..."). Empty: no server, the program keeps its
// archive on this computer only. A string that names a password is not
// taken: passwords live in ~/.pgpass or the service file, never in the
// program's settings.

#include <QWidget>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/help_form.h"
#include "app/message_dialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace librato {
class OperatorDialogs;
}

namespace librato::app {

class TServerForm final : public QWidget {
  Q_OBJECT
 public:
  using Accepted = std::function<void(const std::string& conninfo)>;
  // A dialog of `parent`, modal to it; it asks through dialogs of its own
  // from `over`, else through `dialogs`.
  TServerForm(OperatorDialogs& dialogs, Accepted accepted, QWidget* parent = nullptr,
              const DialogsOver& over = {});

  template <class T>
  T* control(const QString& name) const {
    T* c = findChild<T*>(name);
    if (!c) throw std::logic_error("no control " + name.toStdString() + " of that kind");
    return c;
  }

  // Shown with the string the program holds now.
  void ShowWith(const std::string& conninfo);
  // F1 and "Справка" show the program's help on the server through `show`.
  void setShowHelp(const ShowHelp& show);

 public slots:
  void btnOkClick();

 private:
  std::unique_ptr<OperatorDialogs> ownDialogs_;
  OperatorDialogs& dialogs_;
  Accepted accepted_;
  QLabel* Label1 = nullptr;
  QLineEdit* eConninfo = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
};

}  // namespace librato::app
