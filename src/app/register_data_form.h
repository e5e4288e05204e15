#pragma once
// The window "Данные для реестра": what the export of a stored run to the
// national register needs and the run does not hold. The laboratory's part
// (the mark cipher, the procedure, the metrologist, the instruments it
// verifies with, the schema it downloaded) is entered once and remembered in
// the settings; the run's part (the reference's register number and its
// group, the test weights' type, modification, serial numbers, year, owner,
// kind of verification, interval, marks, a reduced scope, other
// information, per weight its set, reasons and sticker) is stored with the
// run. "Записать в архив" adds both to the run as its register data; a
// reference number in the other group's form, or a sticker that is not a
// number, is refused there with a sentence.

#include <QWidget>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "register/register_inputs.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace librato::app {

class SettingsStore;

// The laboratory's part and the configured schema, in the settings'
// version group under "Register/" (the pairs' own names).
struct RegisterLaboratory {
  registry::LaboratoryEntry entry;
  std::string schemaFile;  // empty: the schema shipped with the program
};
void LoadRegisterLaboratory(const SettingsStore& store, RegisterLaboratory& lab);
void SaveRegisterLaboratory(SettingsStore& store, const RegisterLaboratory& lab);

class TRegisterDataForm final : public QWidget {
  Q_OBJECT
 public:
  struct Services {
    // Stores the inputs with the run; what happened, for the window to show.
    std::function<std::string(const registry::RegisterInputs&, const std::string& schemaFile)>
        store;
  };
  explicit TRegisterDataForm(const Services& services, QWidget* parent = nullptr);
  ~TRegisterDataForm() override;

  template <class T>
  T* control(const QString& name) const {
    T* c = findChild<T*>(name);
    if (!c) throw std::logic_error("no control " + name.toStdString() + " of that kind");
    return c;
  }

  // The fields filled from `inputs`; the weight list has one line per test
  // weight with its number from the numbers dialog.
  void Show(const registry::RegisterInputs& inputs, const std::string& schemaFile,
            const std::vector<std::string>& weightNumbers, const QString& title);
  // What the fields say.
  registry::RegisterInputs inputs() const;
  // Why the fields cannot be stored as they are (Russian); empty when they
  // can.
  std::string problem() const;
  std::string schemaFile() const;

 public slots:
  void btnStoreClick();

 private:
  Services services_;
  QLineEdit* eRegCipher = nullptr;
  QLineEdit* eRegDocTitle = nullptr;
  QLineEdit* eRegMetrologist = nullptr;
  QPlainTextEdit* mRegInstruments = nullptr;
  QLineEdit* eRegSchema = nullptr;
  QLineEdit* eRegStandard = nullptr;
  QComboBox* cbRegStandardGroup = nullptr;
  QLineEdit* eRegType = nullptr;
  QLineEdit* eRegModification = nullptr;
  QLineEdit* eRegYear = nullptr;
  QLineEdit* eRegOwner = nullptr;
  QComboBox* cbRegKind = nullptr;
  QSpinBox* seRegInterval = nullptr;
  QCheckBox* cbRegMarkPassport = nullptr;
  QCheckBox* cbRegMarkWeight = nullptr;
  QLineEdit* eRegBrief = nullptr;
  QLineEdit* eRegAdditional = nullptr;
  QTableWidget* sgRegWeights = nullptr;
  QLabel* lblRegStored = nullptr;
  QPushButton* btnRegStore = nullptr;
  QPushButton* btnRegClose = nullptr;
};

}  // namespace librato::app
