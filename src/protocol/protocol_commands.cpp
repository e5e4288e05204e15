/*
 * Carries out the save, print and clear commands on the last run's results, working only through
 * the host, dialogs, opener and printer it was given. Save and print both build the protocol from
 * the host's current inputs through BuildProtocol. Save writes the protocol where the operator
 * chooses, reports the file to the host and then opens it. Print writes it into a fresh temporary
 * folder owned by a PrintJob, which deletes that folder when the job is destroyed. protocol_saved_
 * is set only by a successful save from the Save button or from Clear's question, and Clear reads
 * it to decide whether to offer a save before emptying the table.
 */
#include "protocol_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "results/results_table.h"
#include "system_error_text.h"

namespace librato {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClearCaption = "Очистка окна";
constexpr const char* kSaveCaption = "Сохранение протокола";

// Compares the last five characters without regard to case, so "Report.DOCX" counts and gets no
// second extension; a path shorter than five characters never matches.
bool EndsWithDocx(const std::string& path) {
  if (path.size() < 5) return false;
  std::string tail = path.substr(path.size() - 5);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".docx";
}

// A fresh private folder below the system's temporary folder.
std::string MakeTempFolder(const char* prefix) {
  // When the system's temporary folder cannot be determined, /tmp is used instead.
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place with a unique suffix and creates the folder, so
  // `pattern` becomes the real path; a failure surfaces as a DocxError carrying the Russian errno
  // text.
  if (!::mkdtemp(pattern.data()))
    throw DocxError("временная папка не создаётся: " + SystemErrorText(errno));
  return pattern;
}

}  // namespace

PrintJob::PrintJob(std::string folder, std::string docx, std::string title)
    : folder_(std::move(folder)), docx_(std::move(docx)), title_(std::move(title)) {}

// Clearing the source's folder leaves the moved-from job nothing to delete, so only one object
// ever removes a given folder.
PrintJob::PrintJob(PrintJob&& o) noexcept
    : folder_(std::move(o.folder_)), docx_(std::move(o.docx_)), title_(std::move(o.title_)) {
  o.folder_.clear();
}

PrintJob& PrintJob::operator=(PrintJob&& o) noexcept {
  if (this != &o) {
    // Moving into a local and swapping leaves the previous folder of *this in `old`, whose
    // destructor removes it at the end of the block.
    PrintJob old(std::move(o));  // takes the other's folder; ours goes with `old`
    std::swap(folder_, old.folder_);
    std::swap(docx_, old.docx_);
    std::swap(title_, old.title_);
  }
  return *this;
}

// An empty folder marks a moved-from job; removal errors go into the error_code, so the destructor
// never throws.
PrintJob::~PrintJob() {
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

// Starts from ~/Documents (./Documents without HOME), then lets an XDG_DOCUMENTS_DIR line of
// user-dirs.dirs replace it; a missing file leaves the default. Example: "$HOME/Docs" with
// HOME=/home/op gives /home/op/Docs/Librato.
std::string DefaultProtocolFolder() {
  const char* home = std::getenv("HOME");
  fs::path docs = fs::path(home && *home ? home : ".") / "Documents";
  // The desktop may name the documents folder in the user's language.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path dirs =
      (config && *config ? fs::path(config) : fs::path(home ? home : ".") / ".config") /
      "user-dirs.dirs";
  std::ifstream in(dirs);
  for (std::string line; std::getline(in, line);) {
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    // Only lines that begin with the key count, and the last such line with a non-empty value
    // wins.
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (!v.empty() && v.back() == '"') v.pop_back();
    // Only a leading $HOME is expanded; any other variable stays in the path as written.
    if (v.rfind("$HOME", 0) == 0) v = std::string(home ? home : ".") + v.substr(5);
    if (!v.empty()) docs = v;
  }
  return (docs / "Librato").string();
}

ProtocolCommands::ProtocolCommands(ProtocolHost& host, OperatorDialogs& dialogs,
                                   DocumentOpener& opener, ProtocolPrinter& printer)
    : host_(host),
      dialogs_(dialogs),
      opener_(opener),
      printer_(printer),
      save_folder_(DefaultProtocolFolder()) {}

std::string ProtocolCommands::DefaultFileName(const std::string& protocol_number, DateTime today) {
  std::string number;
  for (unsigned char c : protocol_number)
    number += (c < 0x20 || std::strchr("/\\:*?\"<>|", c)) ? '_' : static_cast<char>(c);
  while (!number.empty() && (number.back() == ' ' || number.back() == '.')) number.pop_back();
  while (!number.empty() && number.front() == ' ') number.erase(0, 1);
  return "Протокол " + (number.empty() ? "" : number + " ") + ShortDateText(today) + ".docx";
}

// The build error is shown here, so callers just stop on an empty result; the template hash is
// handed out only when a pointer is given.
std::optional<DocxDocument> ProtocolCommands::build(ProtocolInputs& inputs,
                                                    std::string* templateSha256) {
  BuildResult built = BuildProtocol(inputs);
  if (!built.ok()) {
    dialogs_.error("Протокол не составлен: " + built.error);
    return std::nullopt;
  }
  if (templateSha256) *templateSha256 = built.templateSha256;
  return std::move(built.document);
}

// The file is written before the host hears of it through protocolSaved, and only then is it
// opened, so an opening failure still returns true; a save warning is shown but is not a failure.
bool ProtocolCommands::SaveAndOpenProtocol() {
  ProtocolInputs inputs = host_.protocolInputs();
  std::string templateSha256;
  std::optional<DocxDocument> doc = build(inputs, &templateSha256);
  if (!doc) return false;

  std::error_code ec;
  fs::create_directories(save_folder_, ec);  // the dialog copes with a missing folder
  const std::string name = DefaultFileName(inputs.params.ProtocolNumber, inputs.today);
  std::optional<std::string> chosen = dialogs_.saveFile(
      "Сохранить протокол", (fs::path(save_folder_) / name).string(), "Документ Word (*.docx)");
  // A cancelled dialog or an empty name returns false without any message.
  if (!chosen || chosen->empty()) return false;
  std::string path = *chosen;
  // A name without the extension gets it appended, so "p" is saved as "p.docx".
  if (!EndsWithDocx(path)) path += ".docx";

  const SaveResult saved = doc->save(path, file_ops_);
  if (!saved) {
    dialogs_.error("Протокол не сохранён: " + saved.error);
    return false;
  }
  const fs::path parent = fs::path(path).parent_path();
  // Later dialogs open where this save went; a bare file name with no parent keeps the previous
  // folder.
  if (!parent.empty()) save_folder_ = parent.string();
  host_.protocolSaved(path, inputs, templateSha256);
  // The file is there; the operator learns that its folder may not be on
  // disk yet.
  if (!saved.warning.empty())
    dialogs_.message("Протокол сохранён: " + saved.warning, kSaveCaption, kMsgOkWarning);

  const std::string why = opener_.open(path);
  if (!why.empty())
    dialogs_.message("Протокол сохранён в файл «" + path + "», но открыть его не удалось: " + why,
                     kSaveCaption, kMsgOkWarning);
  return true;
}

void ProtocolCommands::btnSaveClick() {
  // The run is stopped before the inputs are read, so the protocol reflects results that no longer
  // change.
  host_.StopRun();
  if (SaveAndOpenProtocol()) protocol_saved_ = true;
}

std::optional<PrintJob> ProtocolCommands::beginPrint() {
  host_.StopRun();
  ProtocolInputs inputs = host_.protocolInputs();
  std::optional<DocxDocument> doc = build(inputs);
  if (!doc) return std::nullopt;
  std::string folder;
  try {
    folder = MakeTempFolder("librato-print-");
  } catch (const std::exception& e) {
    dialogs_.error(std::string("Протокол не напечатан: ") + e.what());
    return std::nullopt;
  }
  // The job takes ownership of the folder as soon as it exists: if the save below fails, returning
  // destroys the job and deletes the folder.
  PrintJob job(folder, (fs::path(folder) / "protocol.docx").string(),
               "Протокол № " + inputs.params.ProtocolNumber);
  const SaveResult saved = doc->save(job.docxPath(), file_ops_);
  if (!saved) {
    dialogs_.error("Протокол не напечатан: " + saved.error);
    return std::nullopt;
  }
  return job;
}

PrintOutcome ProtocolCommands::runPrint(ProtocolPrinter& printer, const PrintJob& job) {
  try {
    // Any exception from the printer becomes an unprinted outcome carrying its text, so a worker
    // thread gets a value and no exception escapes.
    return printer.print(job.docxPath(), job.title());
  } catch (const std::exception& e) {
    PrintOutcome o;
    o.error = e.what();
    return o;
  }
}

void ProtocolCommands::endPrint(PrintJob job, const PrintOutcome& outcome) {
  // A failed outcome with no error text is reported with a fixed unknown-cause message.
  if (!outcome.printed)
    dialogs_.error("Протокол не напечатан: " +
                   (outcome.error.empty() ? std::string("причина неизвестна") : outcome.error));
  else
    host_.protocolPrinted();
  // The job's folder goes with `job`; the spooler holds its own copy.
  (void)job;
}

void ProtocolCommands::btnPrintClick() {
  std::optional<PrintJob> job = beginPrint();
  if (!job) return;
  const PrintOutcome outcome = runPrint(printer_, *job);
  endPrint(std::move(*job), outcome);
}

void ProtocolCommands::btnClearClick() {
  ResultsTable& table = host_.resultsTable();
  // Two rows with an empty number in row 1 is taken as an already empty table, so Clear neither
  // plays the sound nor asks anything.
  if (table.rowCount() == 2 && table.cell(ResultsTable::kNumber, 1).empty()) return;
  host_.PlayNotify();
  // Only an unsaved protocol prompts; answering Yes and then failing or cancelling the save
  // abandons the clear and leaves the table intact.
  if (!protocol_saved_ && dialogs_.message("Протокол не был сохранен. Сохранить?", kClearCaption,
                                           kMsgYesNoQuestion) == Answer::Yes) {
    if (!SaveAndOpenProtocol()) return;
    protocol_saved_ = true;
  }
  if (dialogs_.message("Вы уверены, что хотите удалить результаты?", kClearCaption,
                       kMsgYesNoQuestion) != Answer::Yes)
    return;
  // The table is emptied only after the second confirmation; the weight numbers are asked about
  // separately and only when some exist.
  table.clear();
  host_.clearHints();
  host_.resetReadingCount();
  host_.tableCleared();
  if (host_.hasWeightNumbers() && dialogs_.message("Очистить номера гирь?", "Удаление данных",
                                                   kMsgYesNoQuestion) == Answer::Yes)
    host_.clearWeightNumbers();
}

}  // namespace librato
