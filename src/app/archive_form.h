#pragma once
// The archive window "Архив поверок": every run the archive holds, newest
// first, with a filter by text and by date; the selected run's results table
// as it was stored, with a chart of its differences per test weight; and the
// run's protocol saved or printed through the same builder, dialogs and
// printer as the main window's, or its table exported for spreadsheets.
//
// The window reads the archive through a read-only connection of its own,
// opened afresh each time it is shown, so that it never writes to the file
// the run in progress is recorded in. The one thing it adds is a stored
// run's evaluation ("Оценка…", then "Записать в архив"), through the
// program's own store and only to a run that has ended.
//
// "Этот компьютер / Лаборатория": the laboratory's view lists every
// workstation's runs from the laboratory's server (with a column naming the
// workstation), with the same filter, table, chart, protocol and CSV. Its
// connection is made in a worker thread; a server that cannot be reached is
// said so in one line, and the local archive is shown. A line at the bottom
// tells how many entries wait to be sent to the server and when the last one
// reached it (archive_source.cpp).

#include <QWidget>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/evaluation_form.h"
#include "app/register_data_form.h"
#include "archive/archive_store.h"
#include "archive/server/replicator.h"
#include "archive/stored_results.h"
#include "link/clock.h"
#include "protocol/protocol_commands.h"
#include "session/operator_dialogs.h"

class QChart;
class QChartView;
class QCheckBox;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;

namespace librato::app {

class ArchiveRunsModel;
class PrintWorker;
class TServerForm;

class TArchiveForm final : public QWidget {
  Q_OBJECT
 public:
  struct Services {
    OperatorDialogs* dialogs = nullptr;
    librato::DocumentOpener* protocolOpener = nullptr;  // a saved protocol
    ProtocolPrinter* printer = nullptr;
    Clock* clock = nullptr;
    std::string archivePath;  // empty: the program keeps no archive
    // The laboratory's server: its connection string as the program holds
    // it (empty or unset: none), a change of it from "Сервер…", and the
    // program's replication to it (none while nothing is replicated).
    std::function<std::string()> serverConninfo;
    std::function<void(const std::string&)> setServerConninfo;
    std::function<std::optional<archive::Replicator::State>()> replication;
    // The program's own store, which a stored run's evaluation is added
    // through; null or empty: evaluations are shown, not stored.
    std::function<archive::ArchiveStore*()> writer;
    // The laboratory's evaluation inputs as the main window holds them: a
    // run without an evaluation starts from them.
    std::function<evaluation::EvaluationInputs()> laboratoryInputs;
    // The register export (archive_register.cpp): the laboratory's part of
    // the register data as the settings hold it, and kept there when the
    // operator stores a run's data; the desktop's open dialog for the
    // register's answer (nothing: cancelled).
    std::function<RegisterLaboratory()> registerLaboratory;
    std::function<void(const RegisterLaboratory&)> keepRegisterLaboratory;
    std::function<std::optional<std::string>(const std::string& caption, const std::string& filter)>
        openFile;
    // Which export an answer answers: one of `items` (file, time, records),
    // newest first; nothing: cancelled. Unset: the window's own list.
    std::function<std::optional<int>(const std::vector<std::string>& items)> chooseExport;
  };
  explicit TArchiveForm(const Services& services, QWidget* parent = nullptr);
  ~TArchiveForm() override;

  template <class T>
  T* control(const QString& name) const {
    T* c = findChild<T*>(name);
    if (!c) throw std::logic_error("no control " + name.toStdString() + " of that kind");
    return c;
  }

  // Shown and raised, with the archive read afresh.
  void ShowArchive();
  // The archive opened afresh and listed with the filter as it stands; a
  // message when it cannot be opened (a missing archive is an empty one).
  void Refresh();

  const ArchiveRunsModel& runs() const { return *runs_; }
  // Makes the run the list's current row; false when the list lacks it.
  bool selectRun(archive::RunId id);
  // The run shown below the list.
  std::optional<archive::RunId> shownRun() const;
  QChart& chart() const { return *chart_; }
  ProtocolCommands& commands() { return *commands_; }
  // A print job is under way.
  bool printing() const;
  // The list is the laboratory's (from its server); a connection to it is
  // being made (the list stays as it is meanwhile).
  bool showsLaboratory() const { return laboratory_; }
  bool connecting() const { return labOpening_.valid(); }
  TServerForm* serverForm() const { return serverForm_.get(); }
  // The evaluation window of the shown run, once "Оценка…" has opened it.
  TEvaluationForm* evaluationForm() const { return evaluationForm_.get(); }
  // The inputs that window shows and evaluates with.
  EvaluationChoice& evaluationChoice() { return evaluation_; }
  // The register data window of the shown run, once opened.
  TRegisterDataForm* registerDataForm() const { return registerForm_.get(); }
  // The runs selected in the list, in the list's order.
  std::vector<archive::RunId> selectedRuns() const;

 public slots:
  void ApplyFilter();
  void btnProtocolClick();
  void btnPrintClick();
  void btnExportClick();
  void rbLocalClick();
  void rbLabClick();
  void btnServerClick();
  void btnEvaluationClick();
  void btnRegisterDataClick();
  void btnRegisterClick();
  void btnRegisterAnswerClick();

 private:
  class Host;

  void BuildLayout();
  // archive_source.cpp
  QHBoxLayout* BuildSourceRow();
  void OpenLaboratory();
  void TakeLaboratory();
  void ShowLocal(const std::string& line);
  void ShowSourceColumns();
  void UpdateServerStatus();
  void ShowRun(int row);
  void ClearRun();
  void Guarded(const std::function<void()>& handler);
  ProtocolInputs protocolInputs();
  // archive_evaluation.cpp: the shown run's inputs into the evaluation
  // window (its latest evaluation's, else the laboratory's), and its
  // evaluation stored; what happened, for the window to show.
  void ShowRunEvaluation();
  std::string StoreEvaluation();
  // archive_register.cpp: its buttons, the shown run's register data stored,
  // the selected runs exported, an answer stored.
  void BuildRegisterButtons(QHBoxLayout* buttons);
  // The run's exports to the register, for the line above its table: empty
  // when it has none.
  static QString RegisterExportsText(const archive::StoredRun& run);
  std::string StoreRegisterData(const registry::RegisterInputs& inputs,
                                const std::string& schemaFile);

  Services services_;
  std::unique_ptr<archive::ArchiveStore> store_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<ProtocolCommands> commands_;
  PrintWorker* printWorker_ = nullptr;
  ArchiveRunsModel* runs_ = nullptr;
  QChart* chart_ = nullptr;
  bool laboratory_ = false;
  std::future<archive::ServerOpenResult> labOpening_;
  std::unique_ptr<TServerForm> serverForm_;

  // The run shown below the list, as the archive gave it back.
  std::optional<archive::StoredRun> run_;
  archive::StoredTable table_;
  EvaluationChoice evaluation_;
  std::unique_ptr<TEvaluationForm> evaluationForm_;
  // The inputs of the evaluation last stored from this window, and its run.
  std::optional<std::pair<std::string, evaluation::EvaluationInputs>> keptHere_;
  std::unique_ptr<TRegisterDataForm> registerForm_;
  archive::RunId registerRun_ = 0;  // the run that window was opened for

  // Controls, by their objectNames.
  QLabel* Label1 = nullptr;
  QLineEdit* eFilter = nullptr;
  QCheckBox* cbFrom = nullptr;
  QDateEdit* dtFrom = nullptr;
  QCheckBox* cbTo = nullptr;
  QDateEdit* dtTo = nullptr;
  QLabel* lCount = nullptr;
  QTableView* gRuns = nullptr;
  QLabel* lRun = nullptr;
  QTableView* gResults = nullptr;
  QLabel* lblSKO = nullptr;
  QChartView* chXi = nullptr;
  QPushButton* btnProtocol = nullptr;
  QPushButton* btnPrint = nullptr;
  QPushButton* btnExport = nullptr;
  QPushButton* btnEvaluation = nullptr;
  QPushButton* btnRegisterData = nullptr;
  QPushButton* btnRegister = nullptr;
  QPushButton* btnRegisterAnswer = nullptr;
  QPushButton* btnClose = nullptr;
  QRadioButton* rbLocal = nullptr;
  QRadioButton* rbLab = nullptr;
  QLabel* lSource = nullptr;
  QPushButton* btnServer = nullptr;
  QLabel* lServer = nullptr;
  QTimer* tOpening = nullptr;  // takes the connection once it is made
  QTimer* tServer = nullptr;   // the replication's line
};

}  // namespace librato::app
