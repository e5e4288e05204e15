#pragma once
// The window "Сервер лаборатории": the laboratory server's connection
// string, as libpq reads it (a service name such as "service=librato", or
// "host=... dbname=... user=..."). Empty: no server, the program keeps its
// archive on this computer only. A string that names a password is not
// taken: passwords live in ~/.pgpass or the service file, never in the
// program's settings.

#include <QWidget>
#include <functional>
#include <stdexcept>
#include <string>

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
  TServerForm(OperatorDialogs& dialogs, Accepted accepted, QWidget* parent = nullptr);

  template <class T>
  T* control(const QString& name) const {
    T* c = findChild<T*>(name);
    if (!c) throw std::logic_error("no control " + name.toStdString() + " of that kind");
    return c;
  }

  // Shown with the string the program holds now.
  void ShowWith(const std::string& conninfo);

 public slots:
  void btnOkClick();

 private:
  OperatorDialogs& dialogs_;
  Accepted accepted_;
  QLabel* Label1 = nullptr;
  QLineEdit* eConninfo = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
};

}  // namespace librato::app
