#pragma once
// The window "Весы": "Протокол весов" (autodetection or one family by name),
// the line set-up of the MT-SICS and SBI families (factory set-up at a
// button's press), the fixed set-up of the two original families, and what
// autodetection found on each port, which the laboratory may forget.

#include <QWidget>
#include <functional>
#include <stdexcept>

#include "app/balance_settings.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace librato::app {

class TBalanceForm final : public QWidget {
  Q_OBJECT
 public:
  using Accepted = std::function<void(const BalanceSettings& settings)>;
  explicit TBalanceForm(Accepted accepted, QWidget* parent = nullptr);

  template <class T>
  T* control(const QString& name) const {
    T* c = findChild<T*>(name);
    if (!c) throw std::logic_error("no control " + name.toStdString() + " of that kind");
    return c;
  }

  // Shown with the settings the program holds now.
  void ShowWith(const BalanceSettings& settings);
  // What the controls hold.
  BalanceSettings Settings() const;

  // The items of "Протокол весов", in the order of BalanceFamily.
  static constexpr const char* kProtocols[] = {"Автоопределение", "Протокол 1", "Протокол 2",
                                               "MT-SICS", "SBI"};

 public slots:
  void btnOkClick();
  void btnMtFactoryClick();
  void btnSbiFactoryClick();
  void btnForgetClick();

 private:
  struct LineControls {
    QComboBox* baud = nullptr;
    QComboBox* dataBits = nullptr;
    QComboBox* parity = nullptr;
    QComboBox* stopBits = nullptr;
    QComboBox* handshake = nullptr;
  };
  QGroupBox* LineGroup(const QString& title, const QString& prefix, LineControls& c);
  static void ShowSetup(const LineControls& c, const LineSettings& line);
  static LineSettings SetupOf(const LineControls& c);
  void ShowFound();

  Accepted accepted_;
  BalanceSettings shown_;
  QComboBox* cbProtocol = nullptr;
  QGroupBox* gbMtSics = nullptr;
  QGroupBox* gbSbi = nullptr;
  LineControls mt_, sbi_;
  QComboBox* cbSbiEnding = nullptr;
  QPushButton* btnMtFactory = nullptr;
  QPushButton* btnSbiFactory = nullptr;
  QLabel* lFixed = nullptr;
  QLabel* lFound = nullptr;
  QPushButton* btnForget = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
};

}  // namespace librato::app
