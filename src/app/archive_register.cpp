// The national register in the archive window: "Данные для реестра…" opens
// the shown run's register data (its latest, else the laboratory's part from
// the settings) and stores them with the ended run; "Выгрузка в реестр…"
// writes the import file of the runs selected in the list (checked against
// the laboratory's schema when one is set, else ours), asks before weights
// already exported go again, records the export on every run it holds and
// names what was left out; "Ответ реестра…" stores the register's
// certificate numbers with the runs of the export the operator says it
// answers.
#include <QHBoxLayout>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/archive_form.h"
#include "app/archive_runs_model.h"
#include "app/archive_texts.h"
#include "app/data_files.h"
#include "archive/register/register_runs.h"
#include "archive/register/stored_register.h"
#include "archive/run_recorder.h"
#include "link/data_folders.h"
#include "protocol/durable_file.h"
#include "register/register_schema.h"

namespace librato::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRegisterCaption = "Выгрузка в реестр";
// The laboratory's list numbers the runs as its server does; the program
// writes to this computer's archive, whose numbers differ.
constexpr const char* kLocalOnly =
    "Данные для реестра и выгрузка — в списке «Этот компьютер»: в реестр выгружаются поверки "
    "архива этого компьютера.";

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

}  // namespace

void TArchiveForm::BuildRegisterButtons(QHBoxLayout* buttons) {
  btnRegisterData = new QPushButton("Данные для реестра…", this);
  btnRegister = new QPushButton("Выгрузка в реестр…", this);
  btnRegisterAnswer = new QPushButton("Ответ реестра…", this);
  btnRegisterData->setObjectName("btnRegisterData");
  btnRegister->setObjectName("btnRegister");
  btnRegisterAnswer->setObjectName("btnRegisterAnswer");
  // Their texts are longer than the others': never cut by the status line.
  for (QPushButton* b : {btnRegisterData, btnRegister, btnRegisterAnswer}) {
    b->setMinimumSize(std::max(100, b->sizeHint().width()), 28);
    buttons->addWidget(b);
  }
  connect(btnRegisterData, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnRegisterDataClick(); }); });
  connect(btnRegister, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnRegisterClick(); }); });
  connect(btnRegisterAnswer, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnRegisterAnswerClick(); }); });
}

QString TArchiveForm::RegisterExportsText(const archive::StoredRun& run) {
  const std::vector<const archive::Entry*> exports = archive::ExportsOf(run);
  if (exports.empty()) return {};
  // Exported weights of the run against its weights: a weight left out is
  // not hidden behind the word "выгружена".
  const std::size_t exported = archive::ExportedPositions(run).size();
  const int total = run.summary.weightCount;
  std::string text = "; выгружена в реестр";
  if (total > 0 && exported < static_cast<std::size_t>(total))
    text += " частично (" + std::to_string(exported) + " из " + std::to_string(total) + ")";
  text += ": ";
  for (std::size_t i = 0; i < exports.size(); ++i) {
    const archive::ExportRecordOfRun x = archive::ReadExported(run.id, *exports[i]);
    text += (i ? ", " : "") + ListDateText(x.atIso) + " (" +
            std::filesystem::path(x.file).filename().string() + ")";
  }
  if (exports.size() > 1) text += " (выгрузок: " + std::to_string(exports.size()) + ")";
  return QString::fromStdString(text);
}

std::vector<archive::RunId> TArchiveForm::selectedRuns() const {
  std::vector<int> rows;
  for (const QModelIndex& i : gRuns->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  std::vector<archive::RunId> ids;
  for (int r : rows)
    if (const archive::RunSummary* s = runs_->run(r)) ids.push_back(s->id);
  return ids;
}

void TArchiveForm::btnRegisterDataClick() {
  if (laboratory_) {
    services_.dialogs->message(kLocalOnly, kRegisterCaption, kMsgOk);
    return;
  }
  if (!run_) {
    services_.dialogs->message("Выберите поверку в списке.", kRegisterCaption, kMsgOk);
    return;
  }
  if (!registerForm_) {
    TRegisterDataForm::Services s;
    s.store = [this](const registry::RegisterInputs& in, const std::string& schema) {
      return StoreRegisterData(in, schema);
    };
    registerForm_ = std::make_unique<TRegisterDataForm>(s);
  }
  RegisterLaboratory lab;
  if (services_.registerLaboratory) lab = services_.registerLaboratory();
  registry::RegisterInputs in;
  if (std::optional<registry::RegisterInputs> stored = archive::StoredRegisterInputs(*run_))
    in = std::move(*stored);
  else
    in.laboratory = lab.entry;
  registerRun_ = run_->id;
  registerForm_->Show(in, lab.schemaFile, run_->header.weightNumbers,
                      QString::fromStdString("протокол № " + run_->summary.protocolNumber + " от " +
                                             ListDateText(run_->summary.started)));
}

std::string TArchiveForm::StoreRegisterData(const registry::RegisterInputs& inputs,
                                            const std::string& schemaFile) {
  // The laboratory's part is remembered whether or not the run takes it.
  if (services_.keepRegisterLaboratory)
    services_.keepRegisterLaboratory(RegisterLaboratory{inputs.laboratory, schemaFile});
  if (laboratory_) return kLocalOnly;
  archive::StoredRun run;
  if (!store_ || !store_->loadRun(registerRun_, run).ok())
    return "Не записано: поверка не читается из архива.";
  if (run.summary.outcome == archive::Outcome::Open)
    return "Не записано: поверка не закончена, её записывает программа, которая её ведёт.";
  archive::ArchiveStore* writer = services_.writer ? services_.writer() : nullptr;
  if (!writer) return "Не записано: архив поверок не открыт программой для записи.";
  const archive::Status st = archive::AppendToEndedRun(
      *writer, registerRun_, {archive::RegisterDataEntry(inputs, services_.clock->moment())});
  if (!st.ok()) return "Не записано: архив поверок " + ArchiveProblemText(st) + ".";
  if (run_ && run_->id == registerRun_ && store_->loadRun(registerRun_, run).ok())
    run_ = std::move(run);
  return "Данные для реестра записаны в архив поверок.";
}

void TArchiveForm::btnRegisterClick() {
  if (laboratory_) {
    services_.dialogs->message(kLocalOnly, kRegisterCaption, kMsgOk);
    return;
  }
  // Oldest first, as the runs were verified, whatever the list's order.
  std::vector<archive::RunId> ids = selectedRuns();
  std::sort(ids.begin(), ids.end());
  if (ids.empty()) {
    services_.dialogs->message("Выберите в списке поверки для выгрузки в реестр.", kRegisterCaption,
                               kMsgOk);
    return;
  }
  archive::ArchiveStore* writer = services_.writer ? services_.writer() : nullptr;
  if (!writer) {
    services_.dialogs->message(
        "Выгрузка невозможна: архив поверок не открыт программой для записи.", kRegisterCaption,
        kMsgOkWarning);
    return;
  }
  const RegisterLaboratory lab =
      services_.registerLaboratory ? services_.registerLaboratory() : RegisterLaboratory{};
  std::string schemaError;
  const auto schema = registry::ExportSchema(
      lab.schemaFile, DataFolders(DataStartDir().toStdString()), &schemaError);
  if (!schema) {
    services_.dialogs->message("Схема реестра не загружена: " + schemaError + ".", kRegisterCaption,
                               kMsgOkWarning);
    return;
  }
  const Moment now = services_.clock->moment();
  archive::RegisterExport x = archive::PlanRegisterExport(*writer, ids, now, false);
  if (x.readOnly) {
    services_.dialogs->message(
        "Выгрузка не выполнена: архив поверок открыт только для чтения, выгрузка не была бы в нём "
        "отмечена.",
        kRegisterCaption, kMsgOkWarning);
    return;
  }
  // Weights already exported go again only when the operator says so.
  std::vector<std::string> before;
  for (const registry::Exclusion& e : x.composed.excluded)
    if (e.cause == registry::ExclusionCause::Exported) before.push_back(registry::ExclusionText(e));
  if (!before.empty()) {
    std::string ask = "Уже выгружены:";
    for (const std::string& b : before) ask += "\n" + b;
    ask +=
        "\n\nВыгрузить их снова? «Да» — выгрузить снова вместе с остальными, «Нет» — выгрузить "
        "остальные без них.";
    const Answer a = services_.dialogs->message(ask, kRegisterCaption, kMsgYesNoCancelQuestion);
    if (a == Answer::Cancel) return;
    if (a == Answer::Yes) x = archive::PlanRegisterExport(*writer, ids, now, true);
  }
  if (x.composed.records.empty()) {
    // Nothing to write: no file is asked for, the report says why.
    x.result.failure = registry::ExportFailure::NoRecords;
  } else {
    // The folder the protocol and the table are saved to.
    std::error_code ec;
    fs::create_directories(commands_->saveFolder(), ec);  // the dialog copes with a missing one
    const std::optional<std::string> path = services_.dialogs->saveFile(
        kRegisterCaption, (fs::path(commands_->saveFolder()) / "poverki.xml").string(),
        "Файлы XML (*.xml)");
    if (!path || path->empty()) return;
    const registry::FileWrite write = [](const std::string& p, std::string_view bytes) {
      const SaveResult r = WriteFileAtomically(p, bytes);
      return r.ok ? std::string{} : r.error;
    };
    // The save dialog asked before replacing the file chosen; a numbered
    // sibling of it is never replaced.
    archive::WriteRegisterExport(*writer, x, *path, *schema, write, registry::Overwrite::NameAsked,
                                 services_.clock->moment());
    if (!x.result.files.empty()) {
      const fs::path parent = fs::path(*path).parent_path();
      if (!parent.empty()) commands_->setSaveFolder(parent.string());
    }
  }

  std::string text = registry::ExportResultText(x.result, true) + ".";
  for (const registry::ExportFile& f : x.result.files)
    text += "\n" + f.path + " (записей " + std::to_string(f.records.size()) + ")";
  if (!x.gathered.empty()) {
    text += "\n\nДля полноты наборов взяты также поверки, не выбранные в списке:";
    for (const registry::RunForExport& r : x.runs)
      if (!r.selected) text += "\n" + r.label;
  }
  std::vector<std::string> left;
  for (const archive::RunRefusal& r : x.refused) left.push_back(r.ru);
  for (const registry::Exclusion& e : x.composed.excluded)
    left.push_back(registry::ExclusionText(e));
  if (!left.empty()) {
    text += "\n\nНе выгружены:";
    for (const std::string& l : left) text += "\n" + l;
  }
  if (x.result.ok() && !x.composed.warnings.empty()) {
    text += "\n\nПредупреждения:";
    for (const registry::ExportWarning& w : x.composed.warnings) text += "\n" + w.ru;
  }
  for (const archive::RunRefusal& r : x.notRecorded) text += "\n" + r.ru;
  const bool clean =
      x.result.ok() && x.notRecorded.empty() && left.empty() && x.composed.warnings.empty();
  services_.dialogs->message(text, kRegisterCaption, clean ? kMsgOk : kMsgOkWarning);
  // The marks of the runs now exported, and the shown run's line; the
  // selection as it was.
  ApplyFilter();
  if (run_) ShowRun(gRuns->currentIndex().row());
}

void TArchiveForm::btnRegisterAnswerClick() {
  archive::ArchiveStore* writer = services_.writer ? services_.writer() : nullptr;
  if (!writer) {
    services_.dialogs->message("Ответ не записан: архив поверок не открыт программой для записи.",
                               kRegisterCaption, kMsgOkWarning);
    return;
  }
  // The operator says which export the answer is to: an export split into
  // files has an answer per file, and the latest export need not be it.
  std::vector<archive::ExportRecordOfRun> recorded;
  const archive::Status st = archive::ExportsInArchive(*writer, recorded);
  if (!st.ok()) {
    services_.dialogs->message("Архив поверок " + ArchiveProblemText(st) + ".", kRegisterCaption,
                               kMsgOkWarning);
    return;
  }
  const std::vector<archive::ExportedFile> files = archive::ExportedFiles(recorded);
  if (files.empty()) {
    services_.dialogs->message("В архиве нет ни одной выгрузки в реестр: ответ не к чему отнести.",
                               kRegisterCaption, kMsgOkWarning);
    return;
  }
  std::vector<std::string> items;
  for (const archive::ExportedFile& f : files)
    items.push_back(fs::path(f.file).filename().string() + " — " + ListDateText(f.atIso) +
                    ", записей " + std::to_string(f.records) + " (" + f.file + ")");
  std::optional<int> chosen;
  if (services_.chooseExport) {
    chosen = services_.chooseExport(items);
  } else {
    QStringList list;
    for (const std::string& i : items) list << QString::fromStdString(i);
    bool ok = false;
    const QString item = QInputDialog::getItem(this, kRegisterCaption,
                                               "Ответ реестра на выгрузку:", list, 0, false, &ok);
    if (ok) chosen = static_cast<int>(list.indexOf(item));
  }
  if (!chosen || *chosen < 0 || *chosen >= static_cast<int>(files.size())) return;
  const archive::ExportedFile& exported = files[static_cast<std::size_t>(*chosen)];

  const std::optional<std::string> path =
      services_.openFile ? services_.openFile("Ответ реестра", "Файлы XML (*.xml)") : std::nullopt;
  if (!path) return;
  const std::optional<std::string> bytes = ReadWholeFile(*path);
  if (!bytes) {
    services_.dialogs->message("Файл " + *path + " не читается.", kRegisterCaption, kMsgOkWarning);
    return;
  }
  const archive::AnswerStored s = archive::StoreRegisterAnswer(
      *writer, *bytes, exported.sha256, services_.clock->moment(), exported.file);
  services_.dialogs->message(s.ru + ".", kRegisterCaption, s.ok ? kMsgOk : kMsgOkWarning);
  if (s.ok) ApplyFilter();
}

}  // namespace librato::app
