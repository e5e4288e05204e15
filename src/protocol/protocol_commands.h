#pragma once
// The three commands on the results of the last run: "Сохранить" (the
// protocol written where the operator chooses and opened in the desktop's
// word processor), "Печать" (converted to PDF and sent to the default printer)
// and "Очистить окно" (the results emptied, guarded by questions).
//
// The window provides the host, the dialogs, the opener and the printer; tests
// provide fakes, so no command here shows a window or launches a program by
// itself.

#include <memory>
#include <optional>
#include <string>

#include "protocol/protocol_builder.h"
#include "protocol/protocol_platform.h"
#include "session/operator_dialogs.h"

namespace librato {

class ResultsTable;

// What the commands need of the main window.
class ProtocolHost {
 public:
  virtual ~ProtocolHost() = default;
  virtual void StopRun() = 0;
  virtual void PlayNotify() = 0;
  virtual ResultsTable& resultsTable() = 0;
  // labHintSmall and lblSKO emptied.
  virtual void clearHints() = 0;
  // readingCount = 0.
  virtual void resetReadingCount() = 0;
  // The first number of the weight numbers dialog is not empty.
  virtual bool hasWeightNumbers() = 0;
  // Every weight number emptied and cbAddNames unticked.
  virtual void clearWeightNumbers() = 0;
  // The run's parameters, results and balance data as they stand now.
  virtual ProtocolInputs protocolInputs() = 0;
  // What the commands did, for the run's record: a protocol built from
  // `inputs` and the template whose bytes had the SHA-256 `templateSha256`
  // was saved at `path` (also the save offered by Start); the spooler took
  // a printed protocol; the results table was emptied.
  virtual void protocolSaved(const std::string& /*path*/, const ProtocolInputs& /*inputs*/,
                             const std::string& /*templateSha256*/) {}
  virtual void protocolPrinted() {}
  virtual void tableCleared() {}
};

// A protocol built for printing, in a temporary folder of its own that goes
// when the job is dropped.
class PrintJob {
 public:
  PrintJob(std::string folder, std::string docx, std::string title);
  PrintJob(PrintJob&&) noexcept;
  PrintJob& operator=(PrintJob&&) noexcept;
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;
  ~PrintJob();
  const std::string& folder() const { return folder_; }
  const std::string& docxPath() const { return docx_; }
  const std::string& title() const { return title_; }

 private:
  std::string folder_, docx_, title_;
};

class ProtocolCommands {
 public:
  ProtocolCommands(ProtocolHost& host, OperatorDialogs& dialogs, DocumentOpener& opener,
                   ProtocolPrinter& printer);

  bool protocolSaved() const { return protocol_saved_; }
  // A run has started (after its parameters were validated).
  void runStarted() { protocol_saved_ = false; }
  // A run brought back from the archive after the program ended during it:
  // whether its protocol had been saved before.
  void restored(bool saved) { protocol_saved_ = saved; }

  // Where the save dialog opens: the user's Documents/Librato at first, then
  // the folder of the last save, for the life of the program.
  const std::string& saveFolder() const { return save_folder_; }
  void setSaveFolder(std::string folder) { save_folder_ = std::move(folder); }
  // "Протокол <number> <date>.docx", with characters that file names cannot
  // hold replaced.
  static std::string DefaultFileName(const std::string& protocol_number, DateTime today);
  // The system calls of the saves; tests replace them to make one fail.
  void setFileOps(const FileOps* ops) { file_ops_ = ops; }

  // The protocol built, saved where the operator chooses and opened in the
  // desktop's word processor. False when the build or the save failed (the
  // cause was shown) or the operator cancelled; protocolSaved is not
  // touched. Also the save offered by Start and by Clear.
  bool SaveAndOpenProtocol();

  void btnSaveClick();
  void btnClearClick();

  // "Печать" in the calling thread.
  void btnPrintClick();
  // The same in three steps, so that the window can run the slow middle one
  // in a worker thread (busy cursor, window kept responsive):
  // on the UI thread: stop the run, build into a temporary folder; nothing
  // when the build failed (the cause was shown).
  std::optional<PrintJob> beginPrint();
  // on any thread: convert and spool; touches nothing of the window.
  static PrintOutcome runPrint(ProtocolPrinter& printer, const PrintJob& job);
  // on the UI thread: the outcome shown when it failed; the temporary folder
  // goes with the job.
  void endPrint(PrintJob job, const PrintOutcome& outcome);

 private:
  std::optional<DocxDocument> build(ProtocolInputs& inputs, std::string* templateSha256 = nullptr);

  ProtocolHost& host_;
  OperatorDialogs& dialogs_;
  DocumentOpener& opener_;
  ProtocolPrinter& printer_;
  bool protocol_saved_ = false;
  std::string save_folder_;
  const FileOps* file_ops_ = nullptr;
};

// The user's documents folder followed by "Librato".
std::string DefaultProtocolFolder();

}  // namespace librato
