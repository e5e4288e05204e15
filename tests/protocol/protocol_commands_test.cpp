// Save, print and clear through scripted dialogs, a fake opener, printer and
// window.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "protocol/protocol_commands.h"
#include "protocol_test_support.h"
#include "results/results_table.h"
#include "support/program_run.h"

namespace librato {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr DateTime kToday = 46367.6;  // 11.12.2026

const char* kSaveQuestion = "Протокол не был сохранен. Сохранить?";
const char* kDeleteQuestion = "Вы уверены, что хотите удалить результаты?";
const char* kNumbersQuestion = "Очистить номера гирь?";

// Stands in for the operator's dialogs. message() takes its answers from the front of `answers`.
// Once that queue is empty it answers No, so a test that queues too few answers sees the command
// take the No branch instead of blocking.
struct FakeDialogs : OperatorDialogs {
  struct Shown {
    std::string text, caption;
    int flags;
  };
  std::deque<Answer> answers;  // for message(), in order
  std::vector<Shown> messages;
  std::vector<std::string> errors;
  // An empty optional stands for the operator cancelling the save dialog; a path is what the
  // operator picked.
  std::optional<std::string> save_answer;
  // Holds the default path offered by each save dialog shown, so its size also counts how many
  // save dialogs the command opened.
  std::vector<std::string> save_defaults;

  Answer message(const std::string& text, const std::string& caption, int flags) override {
    messages.push_back({text, caption, flags});
    if (answers.empty()) return Answer::No;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  void error(const std::string& text) override { errors.push_back(text); }
  std::optional<std::string> saveFile(const std::string&, const std::string& default_path,
                                      const std::string&) override {
    save_defaults.push_back(default_path);
    return save_answer;
  }
  // Only the question texts, in the order shown, so a test can compare the whole sequence of
  // questions with one vector.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.text);
    return out;
  }
};

// An empty `fail_with` means the file was handed over. Any other text is returned as the reason
// opening failed, which the commands must turn into a warning.
struct FakeOpener : DocumentOpener {
  std::vector<std::string> opened;
  std::string fail_with;
  std::string open(const std::string& path) override {
    opened.push_back(path);
    return fail_with;
  }
};

// Checks that the printed file is a real docx while it still exists, because the commands remove
// the temporary folder once print() returns. It keeps that folder's path so the test can check
// afterwards that it is gone.
struct FakePrinter : ProtocolPrinter {
  PrintOutcome outcome;
  std::vector<std::string> printed;
  bool file_was_a_document = false;
  std::string folder;
  PrintOutcome print(const std::string& docx, const std::string&) override {
    printed.push_back(docx);
    folder = fs::path(docx).parent_path().string();
    file_was_a_document = testing::ReadZip(docx).count("word/document.xml") == 1;
    return outcome;
  }
};

// Counts each callback the commands make. clearWeightNumbers() also resets `numbers`, so
// hasWeightNumbers() reports what a real host would after clearing.
struct FakeHost : ProtocolHost {
  ResultsTable table;
  int stops = 0, notifies = 0, hint_clears = 0, count_resets = 0, number_clears = 0;
  bool numbers = false;
  // Tests point this at a file that does not exist to make the build fail before any file is
  // written.
  std::string template_path = LIBRATO_TEST_BUILD_TEMPLATE;
  // What the commands reported doing.
  struct Saved {
    std::string path, customer, templateSha256;  // the customer built with
  };
  std::vector<Saved> saved;
  int printed = 0, cleared = 0;

  void StopRun() override { ++stops; }
  void protocolSaved(const std::string& path, const ProtocolInputs& in,
                     const std::string& templateSha256) override {
    // Keeps the customer from the inputs handed back, to check the host hears of exactly the
    // inputs the build used.
    saved.push_back({path, in.params.Customer, templateSha256});
  }
  void protocolPrinted() override { ++printed; }
  void tableCleared() override { ++cleared; }
  void PlayNotify() override { ++notifies; }
  ResultsTable& resultsTable() override { return table; }
  void clearHints() override { ++hint_clears; }
  void resetReadingCount() override { ++count_resets; }
  bool hasWeightNumbers() override { return numbers; }
  void clearWeightNumbers() override {
    ++number_clears;
    numbers = false;
  }
  // The protocol number holds a slash, which the default file name must replace, so the expected
  // name reads "17_2".
  ProtocolInputs protocolInputs() override {
    ProtocolInputs in;
    in.results = &table;
    in.templatePath = template_path;
    in.params.ProtocolNumber = "17/2";
    in.params.WeightCount = 1;
    in.params.GroupCycle = false;
    in.params.Customer = "Заказчик";
    in.balanceModel = "CP224S";
    in.balanceSerial = 7;
    in.decimals = 4;
    in.today = kToday;
    return in;
  }
};

class CommandsTest : public ::testing::Test {
 protected:
  // Fills rows 1 and 2 of a three-row table across all nine columns, with readings in column 4.
  // setCell takes the column first, then the row.
  void SetUp() override {
    host_.table.setRowCount(3);
    const char* a[] = {"1", "10:00:00", "A1", "", "1,0000", "", "", "", ""};
    const char* b[] = {"2", "10:00:30", "B1", "", "1,0001", "", "", "", ""};
    for (int c = 0; c < 9; ++c) {
      host_.table.setCell(c, 1, a[c]);
      host_.table.setCell(c, 2, b[c]);
    }
    commands_.setSaveFolder(dir_.path.string());
    dialogs_.save_answer = dir_.file("saved.docx");
  }
  // Row count plus one reading is enough to tell whether a clear has run, since a clear leaves two
  // rows and no reading.
  bool resultsIntact() const {
    return host_.table.rowCount() == 3 && host_.table.cell(4, 2) == "1,0001";
  }
  TempDir dir_;
  FakeHost host_;
  FakeDialogs dialogs_;
  FakeOpener opener_;
  FakePrinter printer_;
  // Declared after the fakes it holds references to, so it is constructed after them and destroyed
  // before them.
  ProtocolCommands commands_{host_, dialogs_, opener_, printer_};
};

TEST_F(CommandsTest, SaveStopsWritesOpensAndMarksSaved) {
  commands_.btnSaveClick();
  EXPECT_EQ(host_.stops, 1);
  ASSERT_EQ(dialogs_.save_defaults.size(), 1u);
  // The default name comes from the protocol number, with "/" replaced, and the date of `kToday`,
  // inside the folder set in SetUp.
  EXPECT_EQ(dialogs_.save_defaults[0], dir_.file("Протокол 17_2 11.12.2026.docx"));
  EXPECT_TRUE(dialogs_.errors.empty());
  ASSERT_EQ(opener_.opened, std::vector<std::string>{dir_.file("saved.docx")});
  EXPECT_EQ(testing::ReadZip(dir_.file("saved.docx")).count("word/document.xml"), 1u);
  EXPECT_TRUE(commands_.protocolSaved());

  // The next save starts in the folder of this one; a name without the
  // extension gets it.
  fs::create_directories(dir_.path / "sub");
  // A name with no extension; the command must add ".docx" before writing.
  dialogs_.save_answer = dir_.file("sub/second");
  commands_.btnSaveClick();
  // The second dialog starts in the folder of the first save, and only after this save does the
  // folder move to "sub".
  EXPECT_EQ(fs::path(dialogs_.save_defaults[1]).parent_path(), dir_.path);
  EXPECT_TRUE(fs::exists(dir_.path / "sub" / "second.docx"));
  EXPECT_EQ(commands_.saveFolder(), (dir_.path / "sub").string());
  // A new run clears the saved mark, so clearing after it asks to save again.
  commands_.runStarted();
  EXPECT_FALSE(commands_.protocolSaved());
}

TEST_F(CommandsTest, CancelledSaveDialogEndsQuietly) {
  dialogs_.save_answer.reset();
  commands_.btnSaveClick();
  EXPECT_TRUE(dialogs_.errors.empty());
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_FALSE(commands_.protocolSaved());
  EXPECT_EQ(dir_.names().size(), 0u);
}

// One case fails while building from the template, the other while writing into a folder that does
// not exist. Both must leave no file behind and the results untouched.
TEST_F(CommandsTest, FailedBuildOrSaveReportsAndMarksNothing) {
  struct Case {
    const char* name;
    std::string template_path, target;
    const char* cause;  // a part of the error text
  };
  const Case cases[] = {
      {"missing template", dir_.file("none.dotx"), dir_.file("a.docx"), "none.dotx"},
      {"folder missing", LIBRATO_TEST_BUILD_TEMPLATE, dir_.file("gone/a.docx"), "gone/a.docx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.errors.clear();
    host_.template_path = c.template_path;
    dialogs_.save_answer = c.target;
    commands_.btnSaveClick();
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_NE(dialogs_.errors[0].find(c.cause), std::string::npos) << dialogs_.errors[0];
    EXPECT_FALSE(commands_.protocolSaved());
    EXPECT_TRUE(opener_.opened.empty());
    EXPECT_TRUE(resultsIntact());
    EXPECT_EQ(dir_.names().size(), 0u) << "no partial file";
  }
  // A failed build asks nowhere to save.
  EXPECT_EQ(dialogs_.save_defaults.size(), 1u);
}

TEST_F(CommandsTest, SavedFileThatCannotBeOpenedStillCountsAsSaved) {
  opener_.fail_with = "не установлена программа xdg-open";
  commands_.btnSaveClick();
  EXPECT_TRUE(commands_.protocolSaved());
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_NE(dialogs_.messages[0].text.find("xdg-open"), std::string::npos);
  EXPECT_EQ(dialogs_.messages[0].flags, kMsgOkWarning);
}

// The file is written, but the folder entry is not confirmed on disk. The operator gets a warning
// that the protocol was saved and written, without the words for "not written", and the file still
// opens.
TEST_F(CommandsTest, UnconfirmedFolderSyncStillCountsAsSavedAndOpens) {
  FileOps ops;
  ops.fsyncFolder = [](int) {
    errno = EIO;
    return -1;
  };
  commands_.setFileOps(&ops);
  commands_.btnSaveClick();
  EXPECT_TRUE(dialogs_.errors.empty());
  EXPECT_TRUE(commands_.protocolSaved());
  EXPECT_EQ(opener_.opened, std::vector<std::string>{dir_.file("saved.docx")});
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_NE(dialogs_.messages[0].text.find("Протокол сохранён"), std::string::npos);
  EXPECT_NE(dialogs_.messages[0].text.find("записан"), std::string::npos);
  EXPECT_EQ(dialogs_.messages[0].text.find("не записан"), std::string::npos);
  EXPECT_EQ(dialogs_.messages[0].flags, kMsgOkWarning);
}

// Printing builds the document in a temporary folder, hands that file to the printer and removes
// the folder whatever the outcome. It never asks where to save.
TEST_F(CommandsTest, PrintHandsABuiltDocumentToThePrinterAndCleansUp) {
  printer_.outcome = {true, "office-12", ""};
  commands_.btnPrintClick();
  EXPECT_EQ(host_.stops, 1);
  ASSERT_EQ(printer_.printed.size(), 1u);
  EXPECT_TRUE(printer_.file_was_a_document);
  EXPECT_FALSE(fs::exists(printer_.folder)) << "temporary folder removed";
  EXPECT_TRUE(dialogs_.errors.empty());
  EXPECT_TRUE(dialogs_.save_defaults.empty());
  EXPECT_FALSE(commands_.protocolSaved()) << "printing does not mark the protocol saved";
}

TEST_F(CommandsTest, PrintFailureNamesItsCause) {
  printer_.outcome = {false, "",
                      "не задан принтер по умолчанию (lp: Error - No default destination.)"};
  commands_.btnPrintClick();
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_NE(dialogs_.errors[0].find("принтер по умолчанию"), std::string::npos);
  EXPECT_FALSE(fs::exists(printer_.folder));

  // A failed build never reaches the printer.
  dialogs_.errors.clear();
  host_.template_path = dir_.file("none.dotx");
  commands_.btnPrintClick();
  EXPECT_EQ(printer_.printed.size(), 1u);
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_NE(dialogs_.errors[0].find("none.dotx"), std::string::npos);
}

// beginPrint builds the file on the calling thread. runPrint is static and touches only the
// printer and the job, so it can run on a worker. endPrint, back on the caller, removes the folder
// and reports.
TEST_F(CommandsTest, PrintInThreeStepsForAWorkerThread) {
  printer_.outcome = {true, "office-3", ""};
  std::optional<PrintJob> job = commands_.beginPrint();
  ASSERT_TRUE(job);
  EXPECT_TRUE(fs::exists(job->docxPath()));
  PrintOutcome outcome;
  std::thread worker([&] { outcome = ProtocolCommands::runPrint(printer_, *job); });
  worker.join();
  EXPECT_TRUE(outcome.printed);
  const std::string folder = job->folder();
  commands_.endPrint(std::move(*job), outcome);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(CommandsTest, ClearOnAnEmptyTableDoesNothing) {
  host_.table.clear();
  commands_.btnClearClick();
  EXPECT_EQ(host_.notifies, 0);
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_EQ(host_.hint_clears + host_.count_resets, 0);
}

// The protocol is already saved, so the save question is skipped. Numbers exist, so the numbers
// question follows the delete question. Clearing leaves two rows and no reading.
TEST_F(CommandsTest, ClearAfterSaveAsksOnlyTheDeleteAndNumbersQuestions) {
  commands_.btnSaveClick();
  host_.numbers = true;
  dialogs_.answers = {Answer::Yes, Answer::Yes};
  commands_.btnClearClick();
  EXPECT_EQ(host_.notifies, 1);
  EXPECT_EQ(dialogs_.texts(), (std::vector<std::string>{kDeleteQuestion, kNumbersQuestion}));
  EXPECT_EQ(dialogs_.messages[0].caption, "Очистка окна");
  EXPECT_EQ(dialogs_.messages[1].caption, "Удаление данных");
  for (const auto& m : dialogs_.messages) EXPECT_EQ(m.flags, kMsgYesNoQuestion);
  EXPECT_EQ(host_.table.rowCount(), 2);
  EXPECT_FALSE(host_.table.hasReading());
  EXPECT_EQ(host_.hint_clears, 1);
  EXPECT_EQ(host_.count_resets, 1);
  EXPECT_EQ(host_.number_clears, 1);
  EXPECT_TRUE(commands_.protocolSaved()) << "clearing keeps the mark";
}

// Printing does not mark the protocol saved, so the save question comes first. No moves on to the
// delete question without saving.
TEST_F(CommandsTest, ClearAfterPrintOnlyOffersToSave) {
  printer_.outcome = {true, "office-1", ""};
  commands_.btnPrintClick();
  dialogs_.answers = {Answer::No, Answer::Yes};
  commands_.btnClearClick();
  EXPECT_EQ(dialogs_.texts(), (std::vector<std::string>{kSaveQuestion, kDeleteQuestion}));
  EXPECT_EQ(dialogs_.messages[0].caption, "Очистка окна");
  EXPECT_EQ(host_.table.rowCount(), 2);
  EXPECT_FALSE(commands_.protocolSaved());
  EXPECT_EQ(host_.number_clears, 0) << "no numbers, no numbers question";
}

// Yes to saving writes and opens the protocol. No to deleting then stops before any clearing
// callback.
TEST_F(CommandsTest, NoToDeleteAfterYesToSaveKeepsTheResultsButMarksSaved) {
  host_.numbers = true;
  dialogs_.answers = {Answer::Yes, Answer::No};
  commands_.btnClearClick();
  EXPECT_EQ(dialogs_.texts(), (std::vector<std::string>{kSaveQuestion, kDeleteQuestion}));
  EXPECT_EQ(opener_.opened.size(), 1u);
  EXPECT_TRUE(commands_.protocolSaved());
  EXPECT_TRUE(resultsIntact());
  EXPECT_EQ(host_.hint_clears + host_.count_resets + host_.number_clears, 0);
}

// The save offered by the clear fails on the missing template, so the delete question is never
// asked.
TEST_F(CommandsTest, ClearStopsWhenTheOfferedSaveFails) {
  host_.template_path = dir_.file("none.dotx");
  dialogs_.answers = {Answer::Yes, Answer::Yes};
  commands_.btnClearClick();
  EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{kSaveQuestion});
  EXPECT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_FALSE(commands_.protocolSaved());
  EXPECT_TRUE(resultsIntact());
}

TEST_F(CommandsTest, NumbersStayWhenTheOperatorSaysNo) {
  commands_.btnSaveClick();
  host_.numbers = true;
  dialogs_.answers = {Answer::Yes, Answer::No};
  commands_.btnClearClick();
  EXPECT_EQ(host_.table.rowCount(), 2);
  EXPECT_EQ(host_.number_clears, 0);
  EXPECT_TRUE(host_.numbers);
}

// The host hears of what was done, and only of that: a protocol written
// (with what it was built from), a print the spooler took, a table emptied.
TEST_F(CommandsTest, TheHostHearsWhatWasDone) {
  dialogs_.save_answer.reset();
  commands_.btnSaveClick();  // cancelled
  host_.template_path = dir_.file("none.dotx");
  dialogs_.save_answer = dir_.file("a.docx");
  commands_.btnSaveClick();  // the build fails
  printer_.outcome = {true, "office-1", ""};
  commands_.btnPrintClick();  // the build fails again
  EXPECT_TRUE(host_.saved.empty());
  EXPECT_EQ(host_.printed, 0);

  host_.template_path = LIBRATO_TEST_BUILD_TEMPLATE;
  commands_.btnSaveClick();
  ASSERT_EQ(host_.saved.size(), 1u);
  EXPECT_EQ(host_.saved[0].path, dir_.file("a.docx"));
  EXPECT_EQ(host_.saved[0].customer, "Заказчик");
  // The template it was built from, hashed here by coreutils.
  const testing::RunResult sum = testing::RunProgram({"sha256sum", LIBRATO_TEST_BUILD_TEMPLATE});
  ASSERT_EQ(sum.status, 0) << sum.err;
  EXPECT_EQ(host_.saved[0].templateSha256, sum.out.substr(0, 64));
  printer_.outcome = {false, "", "нет бумаги"};
  commands_.btnPrintClick();
  EXPECT_EQ(host_.printed, 0);
  printer_.outcome = {true, "office-2", ""};
  commands_.btnPrintClick();
  EXPECT_EQ(host_.printed, 1);

  // With the protocol saved, the only question is the delete question; No keeps the table and
  // reports nothing.
  dialogs_.answers = {Answer::No};  // keep the results
  commands_.btnClearClick();
  EXPECT_EQ(host_.cleared, 0);
  dialogs_.answers = {Answer::Yes};
  commands_.btnClearClick();
  EXPECT_EQ(host_.cleared, 1);
  EXPECT_EQ(host_.saved.size(), 1u);
}

// Blanks at either end are dropped, and "/", ":" and "*" become "_". An empty number leaves a
// single blank between the word and the date.
TEST(DefaultFileName, NumberAndDateWithUnsafeCharactersReplaced) {
  EXPECT_EQ(ProtocolCommands::DefaultFileName("12", kToday), "Протокол 12 11.12.2026.docx");
  EXPECT_EQ(ProtocolCommands::DefaultFileName("", kToday), "Протокол 11.12.2026.docx");
  EXPECT_EQ(ProtocolCommands::DefaultFileName(" a/b:c* ", kToday),
            "Протокол a_b_c_ 11.12.2026.docx");
}

}  // namespace
}  // namespace librato
