#pragma once
// The window "Оценка результатов": what the laboratory enters for the
// evaluation (class, reference weight, densities, sensors, balance, k, the
// buoyancy choice), and the evaluation of the run in the main window's
// results table: one row per test weight (№, номинал, m_ct, m_ct − m₀, U,
// δm, заключение) and the selected weight's whole budget, each contribution
// with its value, its source and its share of u_c².
//
// The evaluation is off until the laboratory ticks "Оценка включена"; only
// then does the protocol carry its table. The choices live in the main
// window (EvaluationChoice) and are kept in the settings between starts.
//
// "Обновить" only computes. An evaluation is kept with its run only when
// the operator keeps it ("Записать в архив", or Yes to the question at the
// window's close when it was changed and differs from the one kept) or the
// run's own events keep it (its end, a saved or printed protocol).

#include <QWidget>
#include <functional>
#include <stdexcept>
#include <string>

#include "app/archived_sko.h"
#include "evaluation/data_tables.h"
#include "evaluation/evaluation.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QPushButton;

namespace librato {
class OperatorDialogs;
}

namespace librato::app {

class SettingsStore;

// The laboratory's evaluation choices.
struct EvaluationChoice {
  bool on = false;
  evaluation::EvaluationInputs inputs;
};
// Kept in the settings' version group under "Evaluation/" (the 18 values of
// the main window stay as they are): "On", and every input pair by its name.
void LoadEvaluationChoice(const SettingsStore& store, EvaluationChoice& choice);
void SaveEvaluationChoice(SettingsStore& store, const EvaluationChoice& choice);

class TEvaluationForm final : public QWidget {
  Q_OBJECT
 public:
  struct Services {
    OperatorDialogs* dialogs = nullptr;
    // The run as the main window holds it now.
    std::function<evaluation::RunOfEvaluation()> run;
    // Where the data files are looked for first: the start folder when it
    // counts (link/data_folders.h), else empty.
    std::string startDir;
    // The balance's s from the latest determination run in the archive;
    // empty: the program keeps no archive.
    std::function<ArchivedSko()> archivedSko;
    // "Записать в архив": keeps the evaluation as it stands with its run;
    // what it says is shown beside the button.
    std::function<std::string()> store;
    // Whether the evaluation as it stands differs from the one the run
    // keeps (none kept: it differs); asked at the close of a window whose
    // inputs the operator changed.
    std::function<bool()> differs;
    // A stored run's evaluation (the archive window): no switch "Оценка
    // включена", the run's own evaluation is what is shown.
    bool storedRun = false;
  };
  TEvaluationForm(const Services& services, EvaluationChoice& choice, QWidget* parent = nullptr);
  ~TEvaluationForm() override;

  template <class T>
  T* control(const QString& name) const {
    T* c = findChild<T*>(name);
    if (!c) throw std::logic_error("no control " + name.toStdString() + " of that kind");
    return c;
  }

  // Shown and raised, the data files read and the run evaluated afresh.
  void ShowEvaluation();
  // The run evaluated again with the inputs as they stand.
  void Refresh();
  // The data files read again and the choice shown afresh, without raising
  // the window (another run chosen in the archive window).
  void Reload();
  const evaluation::EvaluationResult& result() const { return result_; }
  // The operator changed an input since the window was shown or its
  // evaluation kept.
  bool edited() const { return edited_; }

 protected:
  // A changed evaluation that differs from the kept one: asked whether to keep it.
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildLayout();
  void ShowInputs();         // the choice into the controls
  void ReadInputs();         // the controls into the choice, then Refresh
  void FillMaterialLists();  // the materials file into both lists
  void ShowResult();         // the weights' rows, the selected budget, the notes
  void ShowBudget(int row);
  void TakeSkoFromArchive();
  void Store();

  Services services_;
  EvaluationChoice& choice_;
  evaluation::Parsed<evaluation::MpeTable> mpe_;
  evaluation::Parsed<evaluation::MaterialList> materials_;
  evaluation::EvaluationResult result_;
  bool showing_ = false;  // controls being set: their signals are not edits
  bool edited_ = false;

  QCheckBox* cbEvalOn = nullptr;
  QComboBox* cbEvalClass = nullptr;
  QLineEdit* eRefU = nullptr;
  QLineEdit* eRefK = nullptr;
  QLineEdit* eRefDof = nullptr;
  QLineEdit* eRefInst = nullptr;
  QLineEdit* eRefAir = nullptr;
  QComboBox* cbRefDensity = nullptr;
  QLineEdit* eRefRho = nullptr;
  QLineEdit* eRefRhoU = nullptr;
  QComboBox* cbTestDensity = nullptr;
  QLineEdit* eTestRho = nullptr;
  QLineEdit* eTestRhoU = nullptr;
  QLineEdit* eTestHalfWidth = nullptr;
  QLineEdit* eUt = nullptr;
  QLineEdit* eUp = nullptr;
  QLineEdit* eUh = nullptr;
  QLineEdit* eCo2 = nullptr;
  QLineEdit* eCo2U = nullptr;
  QLineEdit* eBalanceS = nullptr;
  QLineEdit* eBalanceDof = nullptr;
  QPushButton* btnSkoFromArchive = nullptr;
  QLabel* lblBalanceSSource = nullptr;
  QLineEdit* eSens = nullptr;
  QLineEdit* eEcc = nullptr;
  QLineEdit* eMag = nullptr;
  QComboBox* cbKRule = nullptr;
  QLineEdit* eK = nullptr;
  QComboBox* cbBuoyancy = nullptr;
  QPushButton* btnEvalRefresh = nullptr;
  QPushButton* btnEvalStore = nullptr;
  QLabel* lblEvalStored = nullptr;
  QTableWidget* sgEval = nullptr;
  QTableWidget* sgBudget = nullptr;
  QLabel* lblEvalConditions = nullptr;
  QLabel* lblEvalNotes = nullptr;
  QLabel* lblDataFiles = nullptr;
};

}  // namespace librato::app
