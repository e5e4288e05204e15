/*
 * Drives the archive window. It opens the archive and lists its runs through ArchiveRunsModel,
 * filtered by the search text and optional date bounds. For the current list row it loads the
 * whole stored run into run_ and table_, which feed the results grid, the run line, the caption
 * under the grid and the difference chart. run_ and table_ change together, in ShowRun and
 * ClearRun. The results model holds a pointer into table_, so it is detached before table_ is
 * replaced. The protocol, print, export and evaluation buttons act only on the run shown;
 * ProtocolCommands reaches it through the Host adapter.
 */
#include "app/archive_form.h"

#include <QAbstractTableModel>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "app/archive_chart.h"
#include "app/archive_runs_model.h"
#include "app/archive_texts.h"
#include "app/data_files.h"
#include "app/fonts.h"
#include "app/message_dialogs.h"
#include "app/print_worker.h"
#include "app/server_form.h"
#include "app/window_fit.h"
#include "archive/archive_time.h"
#include "archive/protocol/stored_protocol.h"
#include "archive/sqlite_store.h"
#include "protocol/document_text.h"
#include "protocol/durable_file.h"

namespace librato::app {

namespace {

namespace fs = std::filesystem;

// Caption of the window and of its message boxes.
constexpr const char* kCaption = "Архив поверок";
constexpr const char* kExportCaption = "Экспорт таблицы";

// The stored results table as the grid shows it: the nine columns with
// their headings, row i of the table in line i - 1.
class ResultsModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  // The reset brackets the pointer swap so that attached views drop what they read and ask again.
  // Callers detach with nullptr before the table pointed to is replaced.
  void setTable(const ResultsTable* table) {
    beginResetModel();
    table_ = table;
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // Row 0 of the table is left out (the headings come from Headers()), hence the minus one.
    return parent.isValid() || !table_ ? 0 : table_->rowCount() - 1;
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : ResultsTable::kColumns;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!table_ || !index.isValid() || role != Qt::DisplayRole) return {};
    // Maps the view's row back to the table's row by adding one.
    return QString::fromStdString(table_->cell(index.column(), index.row() + 1));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ResultsTable::kColumns)
      return {};
    return QString::fromStdString(ResultsTable::Headers()[static_cast<std::size_t>(section)]);
  }

 private:
  const ResultsTable* table_ = nullptr;
};

bool EndsWith(const std::string& path, const std::string& tail) {
  // Only the path is lowered, so tail must be given in lower case. For example, "a.CSV" matches
  // ".csv".
  if (path.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - tail.size() + i])) != tail[i])
      return false;
  return true;
}

std::optional<DateTime> DayOf(const QDate& date) {
  // The date goes to the archive's day parser as yyyy-MM-dd text.
  return archive::DayOfDateText(date.toString("yyyy-MM-dd").toStdString());
}

// The run in one line above its table: protocol, start, how it ended, the
// balance, the scheme.
QString RunLine(const archive::StoredRun& run) {
  const archive::RunSummary& s = run.summary;
  const SessionParameters& p = run.header.params;
  std::string line = "Протокол № " + s.protocolNumber + ", начата " + ListDateText(s.started) +
                     ", " + OutcomeText(s.outcome);
  // The balance is named only when its model or serial is known. The model is converted from
  // Windows-1251 for display.
  if (!run.balance.model.empty() || run.balance.serial != 0)
    line += "; весы " + Windows1251ToUtf8(run.balance.model) + " № " +
            std::to_string(run.balance.serial);
  line += "; гирь: " + std::to_string(s.weightCount) + ", " + SchemeListText(s);
  // The cycle count is shown only when cycles are not grouped.
  if (!p.GroupCycle) line += ", циклов на гирю: " + std::to_string(p.CyclesToWeight);
  if (!p.Tester.empty()) line += "; поверитель: " + p.Tester;
  if (run.header.simulated) line += "; учебная поверка на имитаторе весов";
  return QString::fromStdString(line);
}

}  // namespace

// What the protocol commands see of the archive window: the stored run as
// the window shows it. Nothing of a run in progress is touched from here.
class TArchiveForm::Host final : public ProtocolHost {
 public:
  // Holds a reference to the window, so the window must outlive it; its own member host_ does.
  explicit Host(TArchiveForm& w) : w_(w) {}
  // Stopping, sounds, hints and weight numbers belong to a live run; here they do nothing, and
  // hasWeightNumbers always reports none.
  void StopRun() override {}
  void PlayNotify() override {}
  // The protocol commands read and write the table of the run shown.
  ResultsTable& resultsTable() override { return w_.table_.table; }
  void clearHints() override {}
  void resetReadingCount() override {}
  bool hasWeightNumbers() override { return false; }
  void clearWeightNumbers() override {}
  ProtocolInputs protocolInputs() override { return w_.protocolInputs(); }

 private:
  TArchiveForm& w_;
};

TArchiveForm::TArchiveForm(const Services& services, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(services) {
  setObjectName("TArchiveForm");
  setWindowTitle(kCaption);
  setFont(DialogFont());
  setWindowIcon(QIcon(":/librato/icons/librato.png"));
  services_.dialogs = DialogsOf(this, services_.windowDialogs, services_.dialogs, ownDialogs_);
  // host_ is created before commands_, which is given a reference to it.
  host_ = std::make_unique<Host>(*this);
  commands_ = std::make_unique<ProtocolCommands>(*host_, *services_.dialogs,
                                                 *services_.protocolOpener, *services_.printer);
  // Parented to the window, so Qt deletes it with the window.
  printWorker_ = new PrintWorker(*services_.printer, this);
  BuildLayout();
  // BuildLayout must come first, because ClearRun touches the widgets it creates.
  ClearRun();
}

TArchiveForm::~TArchiveForm() { WaitForJobs(); }

void TArchiveForm::BuildLayout() {
  runs_ = new ArchiveRunsModel(this);
  // A page of runs that fails to load is reported in a warning box.
  runs_->setPageFailureListener([this](const archive::Status& st) {
    services_.dialogs->message(std::string("Архив поверок ") + ArchiveProblemText(st) + ".",
                               kCaption, kMsgOkWarning);
  });

  // The archive shown, the server's line and its status.
  QHBoxLayout* sourceRow = BuildSourceRow();

  Label1 = new QLabel("Поиск:", this);
  eFilter = new QLineEdit(this);
  eFilter->setPlaceholderText("№ протокола, заказчик или № гири");
  eFilter->setClearButtonEnabled(true);
  eFilter->setMinimumWidth(240);
  cbFrom = new QCheckBox("с", this);
  dtFrom = new QDateEdit(this);
  cbTo = new QCheckBox("по", this);
  dtTo = new QDateEdit(this);
  const QDate today = QDate::currentDate();
  // Both dates start at today and stay disabled until their checkbox is ticked; the start date is
  // then set a month back.
  for (QDateEdit* d : {dtFrom, dtTo}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat("dd.MM.yyyy");
    d->setDate(today);
    d->setEnabled(false);
  }
  dtFrom->setDate(today.addMonths(-1));
  lCount = new StatusLabel(this);

  gRuns = new QTableView(this);
  gRuns->setModel(runs_);
  gRuns->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several runs may be chosen for the register; the current one is shown.
  gRuns->setSelectionMode(QAbstractItemView::ExtendedSelection);
  gRuns->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gRuns->setWordWrap(false);
  gRuns->setAlternatingRowColors(true);
  // Rows of one height and columns of set widths: the view never measures
  // the runs it does not show.
  gRuns->verticalHeader()->hide();
  gRuns->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  gRuns->verticalHeader()->setDefaultSectionSize(18);
  gRuns->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  gRuns->horizontalHeader()->setStretchLastSection(true);
  // One width per list column, in the model's column order.
  const int runWidths[ArchiveRunsModel::kColumnCount] = {105, 90, 210, 130, 40, 190,
                                                         150, 70, 60,  70,  170};
  for (int c = 0; c < ArchiveRunsModel::kColumnCount; ++c) gRuns->setColumnWidth(c, runWidths[c]);
  // The workstation column stays hidden.
  gRuns->setColumnHidden(ArchiveRunsModel::kWorkstation, true);

  lRun = new QLabel(this);
  lRun->setWordWrap(true);
  gResults = new QTableView(this);
  // The model is parented to the grid. ShowRun and ClearRun cast it back, which relies on this
  // model staying set.
  gResults->setModel(new ResultsModel(gResults));
  gResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gResults->setSelectionMode(QAbstractItemView::ContiguousSelection);
  gResults->setWordWrap(false);
  gResults->verticalHeader()->hide();
  gResults->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  gResults->verticalHeader()->setDefaultSectionSize(18);
  const int resultWidths[ResultsTable::kColumns] = {32, 62, 36, 70, 82, 64, 64, 170, 84};
  for (int c = 0; c < ResultsTable::kColumns; ++c) gResults->setColumnWidth(c, resultWidths[c]);
  lblSKO = new QLabel(this);
  lblSKO->setFont(SansPx(13));

  // QChartView takes ownership of the chart it is given.
  chart_ = new QChart;
  chXi = new QChartView(chart_, this);
  chXi->setRenderHint(QPainter::Antialiasing);
  chXi->setMinimumWidth(320);

  btnProtocol = new QPushButton("Протокол…", this);
  btnPrint = new QPushButton("Печать", this);
  btnExport = new QPushButton("Экспорт CSV", this);
  btnEvaluation = new QPushButton("Оценка…", this);
  btnClose = new QPushButton("Закрыть", this);

  // objectNames: the names of the members.
  const std::pair<QObject*, const char*> names[] = {
      {Label1, "Label1"},           {eFilter, "eFilter"},   {cbFrom, "cbFrom"},
      {dtFrom, "dtFrom"},           {cbTo, "cbTo"},         {dtTo, "dtTo"},
      {lCount, "lCount"},           {gRuns, "gRuns"},       {lRun, "lRun"},
      {gResults, "gResults"},       {lblSKO, "lblSKO"},     {chXi, "chXi"},
      {btnProtocol, "btnProtocol"}, {btnPrint, "btnPrint"}, {btnExport, "btnExport"},
      {btnClose, "btnClose"}};
  // btnEvaluation and the chart are named apart, after this loop.
  for (const auto& [object, name] : names) object->setObjectName(name);
  btnEvaluation->setObjectName("btnEvaluation");
  chart_->setObjectName("chartXi");

  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(Label1);
  filterRow->addWidget(eFilter, 1);
  filterRow->addSpacing(12);
  filterRow->addWidget(cbFrom);
  filterRow->addWidget(dtFrom);
  filterRow->addWidget(cbTo);
  filterRow->addWidget(dtTo);
  filterRow->addSpacing(12);
  filterRow->addWidget(lCount);

  auto* tablePane = new QWidget(this);
  auto* tableColumn = new QVBoxLayout(tablePane);
  tableColumn->setContentsMargins(0, 0, 0, 0);
  tableColumn->addWidget(gResults, 1);
  tableColumn->addWidget(lblSKO);
  auto* runSplit = new QSplitter(Qt::Horizontal, this);
  runSplit->addWidget(tablePane);
  runSplit->addWidget(chXi);
  runSplit->setStretchFactor(0, 3);
  runSplit->setStretchFactor(1, 2);
  auto* runPane = new QWidget(this);
  auto* runColumn = new QVBoxLayout(runPane);
  runColumn->setContentsMargins(0, 0, 0, 0);
  runColumn->addWidget(lRun);
  runColumn->addWidget(runSplit, 1);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(gRuns);
  split->addWidget(runPane);
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 3);

  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {btnProtocol, btnPrint, btnExport, btnEvaluation}) {
    b->setMinimumSize(100, 28);
    buttons->addWidget(b);
  }
  BuildRegisterButtons(buttons);
  BuildCertificateButton(buttons);
  buttons->addStretch(1);
  btnClose->setMinimumSize(100, 28);
  buttons->addWidget(btnClose);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(8, 8, 8, 8);
  page->addLayout(sourceRow);
  page->addLayout(filterRow);
  page->addWidget(split, 1);
  page->addLayout(buttons);
  page->addWidget(lServer);  // the server's line, the width of the window

  // Each handler runs through Guarded, which hands it to ShowErrorsOf with the window's dialogs.
  connect(eFilter, &QLineEdit::textChanged, this, [this] { Guarded([this] { ApplyFilter(); }); });
  for (auto [check, date] : {std::pair{cbFrom, dtFrom}, std::pair{cbTo, dtTo}}) {
    // date is copied by an init-capture, because a structured binding cannot be captured directly
    // in C++17.
    connect(check, &QCheckBox::toggled, this, [this, date = date](bool on) {
      date->setEnabled(on);
      Guarded([this] { ApplyFilter(); });
    });
    connect(date, &QDateEdit::dateChanged, this, [this] { Guarded([this] { ApplyFilter(); }); });
  }
  connect(gRuns->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // An invalid current index gives row -1, which clears the run shown.
            Guarded([this, current] { ShowRun(current.isValid() ? current.row() : -1); });
          });
  connect(btnProtocol, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnProtocolClick(); }); });
  connect(btnPrint, &QPushButton::clicked, this, [this] { Guarded([this] { btnPrintClick(); }); });
  connect(btnExport, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnExportClick(); }); });
  connect(btnEvaluation, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnEvaluationClick(); }); });
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
}

void TArchiveForm::Guarded(const std::function<void()>& handler) {
  ShowErrorsOf(*services_.dialogs, handler);
}

void TArchiveForm::ShowArchive() {
  // The window is sized and placed, then the archive is read afresh each time it is shown.
  PlaceOnScreen(this, QSize(1060, 720));
  show();
  raise();
  activateWindow();
  Refresh();
}

void TArchiveForm::Refresh() {
  // The laboratory's archive is opened by its own path.
  if (laboratory_) {
    OpenLaboratory();
    return;
  }
  // The old store is released first, so a failure below leaves no stale archive behind.
  store_.reset();
  if (services_.archivePath.empty()) {
    runs_->show(nullptr, {});
    ClearRun();
    lCount->setText("Архив не ведётся");
    return;
  }
  std::error_code ec;
  // A missing file means no run has been recorded yet, so no error is shown.
  if (!fs::exists(services_.archivePath, ec)) {
    // No run has been recorded yet: an empty archive, nothing wrong.
    runs_->show(nullptr, {});
    ClearRun();
    lCount->setText("Поверок в архиве нет");
    return;
  }
  archive::OpenOptions options;
  options.mode = archive::OpenOptions::Mode::Existing;
  // Opened in Mode::Existing only after the file has been seen to exist.
  archive::OpenResult opened = archive::OpenSqliteArchive(services_.archivePath, options);
  if (!opened.store) {
    runs_->show(nullptr, {});
    ClearRun();
    lCount->setText("Архив не открыт");
    services_.dialogs->message(std::string("Архив поверок ") + ArchiveProblemText(opened.status) +
                                   ".\nФайл архива: " + services_.archivePath,
                               kCaption, kMsgOkWarning);
    return;
  }
  store_ = std::move(opened.store);
  ApplyFilter();
}

void TArchiveForm::ApplyFilter() {
  if (!store_) return;
  archive::RunFilter filter;
  filter.text = eFilter->text().trimmed().toStdString();
  if (cbFrom->isChecked()) filter.fromDay = DayOf(dtFrom->date());
  if (cbTo->isChecked()) filter.toDay = DayOf(dtTo->date());
  // The shown run is remembered before the model reloads, so it can be found again in the new
  // list.
  const std::optional<archive::RunId> shown = shownRun();
  const archive::Status st = runs_->show(store_.get(), filter);
  // When the laboratory server fails, the window falls back to this computer's archive.
  if (!st.ok() && laboratory_) {
    ShowLocal(std::string("Сервер лаборатории ") + ArchiveProblemText(st) +
              ". Показан архив этого компьютера.");
    return;
  }
  if (!st.ok()) {
    lCount->setText("Архив не прочитан");
    ClearRun();
    services_.dialogs->message(std::string("Архив поверок ") + ArchiveProblemText(st) + ".",
                               kCaption, kMsgOkWarning);
    return;
  }
  lCount->setText(QString("Поверок: %1").arg(runs_->total()));
  // The run shown stays shown while the filter keeps it.
  const int row = shown ? runs_->rowOf(*shown) : -1;
  if (row >= 0) {
    // Signals are blocked, so currentRowChanged does not reload a run that is already shown.
    const QSignalBlocker quiet(gRuns->selectionModel());
    gRuns->selectionModel()->setCurrentIndex(
        runs_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  } else {
    // The filter dropped the shown run, so nothing is shown.
    ClearRun();
  }
}

bool TArchiveForm::selectRun(archive::RunId id) {
  const int row = runs_->rowOf(id);
  if (row < 0) return false;
  // Signals are not blocked here, so ShowRun loads the run.
  gRuns->selectionModel()->setCurrentIndex(
      runs_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  gRuns->scrollTo(runs_->index(row, 0));
  // False also when the run is listed but fails to load, because ShowRun then clears run_.
  return shownRun() == id;
}

std::optional<archive::RunId> TArchiveForm::shownRun() const {
  if (!run_) return std::nullopt;
  return run_->id;
}

bool TArchiveForm::printing() const { return printWorker_->busy(); }

void TArchiveForm::ShowRun(int row) {
  const archive::RunSummary* summary = runs_->run(row);
  // Row -1 or a row with no summary clears the run.
  if (!summary || !store_) {
    ClearRun();
    return;
  }
  archive::StoredRun run;
  const archive::Status st = store_->loadRun(summary->id, run);
  if (!st.ok()) {
    ClearRun();
    services_.dialogs->message("Поверка не читается из архива: " + ArchiveProblemText(st) + ".",
                               kCaption, kMsgOkWarning);
    return;
  }
  auto* model = static_cast<ResultsModel*>(gResults->model());
  // Detached before table_ is replaced, so the grid never reads a table in the middle of being
  // replaced.
  model->setTable(nullptr);
  table_ = archive::TableOf(run);
  run_ = std::move(run);
  model->setTable(&table_.table);
  lRun->setText(RunLine(*run_) + RegisterExportsText(*run_) + CertificatesText(*run_));
  lblSKO->setText(QString::fromStdString(table_.skoCaption));
  lblSKO->setVisible(table_.skoVisible);
  // The table's own decimal count is used, else the balance's.
  const int decimals = table_.decimals >= 0 ? table_.decimals : run_->balance.decimals;
  const archive::RunHeader& h = run_->header;
  FillDifferencesChart(*chart_, DifferencesByWeight(table_.table, h.params, h.weightNumbers),
                       decimals);
  btnProtocol->setEnabled(true);
  btnExport->setEnabled(true);
  btnEvaluation->setEnabled(true);
  // Print stays disabled while a print job is still running.
  btnPrint->setEnabled(!printing());
  // An open evaluation window follows the newly shown run.
  if (evaluationForm_ && evaluationForm_->isVisible()) ShowRunEvaluation();
}

void TArchiveForm::ClearRun() {
  static_cast<ResultsModel*>(gResults->model())->setTable(nullptr);
  run_.reset();
  table_ = {};
  lRun->setText("Выберите поверку в списке");
  lblSKO->clear();
  // With decimals -1 the chart falls back to 5 decimals.
  FillDifferencesChart(*chart_, {}, -1);
  // Clears the chart's "no differences" title: with no run chosen, the run line already tells the
  // user what to do.
  chart_->setTitle({});
  btnProtocol->setEnabled(false);
  btnPrint->setEnabled(false);
  btnExport->setEnabled(false);
  btnEvaluation->setEnabled(false);
  if (evaluationForm_) evaluationForm_->hide();
}

ProtocolInputs TArchiveForm::protocolInputs() {
  // Throws when no run is shown.
  if (!run_) throw std::logic_error("no run shown");
  // A value that does not read ends the command with the error box, as the
  // main window's Save does.
  const archive::StoredTemplate used = archive::TemplateForStoredRun(*run_, ProtocolTemplateFile());
  const std::string notice = TemplateNoticeText(used);
  if (!notice.empty()) services_.dialogs->message(notice, kCaption, kMsgOkWarning);
  return archive::ProtocolInputsOf(*run_, table_, used.path);
}

void TArchiveForm::btnProtocolClick() {
  if (!run_) return;
  commands_->SaveAndOpenProtocol();
}

void TArchiveForm::btnPrintClick() {
  if (!run_ || printing()) return;
  // beginPrint may decline to print; the button then stays as it was.
  std::optional<PrintJob> job = commands_->beginPrint();
  if (!job) return;
  btnPrint->setEnabled(false);
  // Printing runs in the worker. The callback re-enables Print only if a run is still shown, since
  // the list may have been cleared in the meantime.
  printWorker_->start(std::move(*job), [this](PrintJob done, const PrintOutcome& outcome) {
    btnPrint->setEnabled(run_.has_value());
    commands_->endPrint(std::move(done), outcome);
  });
}

void TArchiveForm::btnExportClick() {
  if (!run_) return;
  // "Протокол <number> <date>.docx" becomes "Результаты <number> <date>.csv".
  std::string name = ProtocolCommands::DefaultFileName(run_->summary.protocolNumber,
                                                       archive::ProtocolDayOf(*run_));
  const std::string word = "Протокол", ext = ".docx";
  // The sizes are counted in UTF-8 bytes, so the prefix and extension are cut exactly. For
  // example, "Протокол 7 X.docx" keeps " 7 X" and becomes "Результаты 7 X.csv".
  name = "Результаты" + name.substr(word.size(), name.size() - word.size() - ext.size()) + ".csv";
  std::error_code ec;
  // A failure here is ignored.
  fs::create_directories(commands_->saveFolder(), ec);  // the dialog copes with a missing folder
  std::optional<std::string> chosen = services_.dialogs->saveFile(
      kExportCaption, (fs::path(commands_->saveFolder()) / name).string(), "Таблица CSV (*.csv)");
  // A cancelled dialog or an empty name writes nothing.
  if (!chosen || chosen->empty()) return;
  std::string path = *chosen;
  // ".csv" is added unless the name already ends with it, in any letter case.
  if (!EndsWith(path, ".csv")) path += ".csv";
  const SaveResult saved = WriteFileAtomically(path, archive::CsvText(table_.table));
  if (!saved) {
    services_.dialogs->error("Таблица не сохранена: " + saved.error);
    return;
  }
  const fs::path parent = fs::path(path).parent_path();
  // The folder chosen becomes the default for the next save.
  if (!parent.empty()) commands_->setSaveFolder(parent.string());
  // A warning from the write is shown even though the table was saved.
  if (!saved.warning.empty())
    services_.dialogs->message("Таблица сохранена: " + saved.warning, kExportCaption,
                               kMsgOkWarning);
}

}  // namespace librato::app
