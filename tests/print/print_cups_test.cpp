// Printing against a real print system: a scheduler of the test's own with a
// PDF printer (private_cups.h). Print is pressed on a finished run through the
// protocol commands with the real converter and spooler; the printed PDF must
// hold the protocol. The spooler's refusals (no default printer, a default
// that no longer exists, a stopped printer) give clear messages and no hang.
// The user's language is Russian throughout, as at the bench.

#include <gtest/gtest.h>

#include <sys/file.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "private_cups.h"
#include "protocol/lp_printing.h"
#include "protocol/protocol_commands.h"
#include "results/results_table.h"

namespace librato {
namespace {

namespace fs = std::filesystem;
using testing::PrivateCups;
using testing::RunProgram;
using testing::RunResult;
using testing::ScratchDir;

struct ErrorDialogs : OperatorDialogs {
  std::vector<std::string> errors;
  Answer message(const std::string&, const std::string&, int) override { return Answer::Yes; }
  void error(const std::string& text) override { errors.push_back(text); }
  std::optional<std::string> saveFile(const std::string&, const std::string&,
                                      const std::string&) override {
    return std::nullopt;
  }
};

struct NoOpener : DocumentOpener {
  std::string open(const std::string&) override { return ""; }
};

// The window after a finished run of two weights by ABA: readings and the
// computed columns as the results routines write them.
struct FinishedRun : ProtocolHost {
  explicit FinishedRun(std::string number) : number_(std::move(number)) {
    const std::vector<std::vector<const char*>> rows = {
        {"1", "10:00:05", "A1", "", "100,0000", "", "", "", ""},
        {"2", "10:00:41", "B1", "", "100,0012", "0,00115", "0,00115", "100,00115", "0,00115"},
        {"3", "10:01:17", "A2", "", "100,0001", "", "", "", ""},
        {"4", "10:01:52", "B2", "", "99,9988", "-0,00130", "-0,00130", "99,99870", "-0,00130"},
        {"5", "10:02:28", "A3", "", "100,0001", "", "", "", ""},
    };
    table.setRowCount(static_cast<int>(rows.size()) + 1);
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (int c = 0; c < ResultsTable::kColumns; ++c)
        table.setCell(c, static_cast<int>(r) + 1, rows[r][static_cast<std::size_t>(c)]);
  }
  void StopRun() override {}
  void PlayNotify() override {}
  ResultsTable& resultsTable() override { return table; }
  void clearHints() override {}
  void resetReadingCount() override {}
  bool hasWeightNumbers() override { return false; }
  void clearWeightNumbers() override {}
  ProtocolInputs protocolInputs() override {
    ProtocolInputs in;
    in.results = &table;
    in.templatePath = LIBRATO_TEST_BUILD_TEMPLATE;
    in.params.ProtocolNumber = number_;
    in.params.WeightCount = 2;
    in.params.Customer = "ООО «Весовой центр»";
    in.params.Tester = "Иванова";
    in.params.NominalText = "100";
    in.params.RealText = "100,00002";
    in.params.Temperature = "20,3";
    in.params.Humidity = "48";
    in.params.Pressure = "748";
    in.bCount = 2;
    in.balanceModel = "LWR150M-1A";
    in.balanceSerial = 123456;
    in.decimals = 4;
    in.today = 46367.6;
    return in;
  }
  ResultsTable table;
  std::string number_;
};

class CupsPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = cups_.start(); !why.empty()) GTEST_SKIP() << why;
    // The program's own children (the converter, lp) see this scheduler only.
    for (const std::string& kv : cups_.env()) {
      if (kv[0] == '-') {
        Unset(kv.substr(1));
      } else {
        Set(kv.substr(0, kv.find('=')), kv.substr(kv.find('=') + 1));
      }
    }
    Set("LANG", "ru_RU.UTF-8");
    Unset("LC_ALL");
    Unset("LC_MESSAGES");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
  }
  void Save(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }

  // The converter stand-in of the tests that never reach a printed page.
  std::string FakeConverter() {
    const std::string path = bin_ / "soffice";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "while [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
                        << "f=$(basename \"$1\" .docx); echo '%PDF-1.4' > \"$out/$f.pdf\"\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // The document a print job starts from.
  std::string Document() {
    const std::string path = bin_ / "protocol.docx";
    std::ofstream(path) << "docx";
    return path;
  }
  std::vector<std::string> Jobs(const char* which) {
    return testing::Lines(cups_.client({"lpstat", "-W", which, "-o"}).out);
  }

  PrivateCups cups_;
  ScratchDir bin_{"librato-print-bin"};
  std::map<std::string, std::optional<std::string>> saved_;
};

// A page rendered in grey (pdftoppm, 30 dpi): width, height, pixels.
struct Grey {
  int w = 0, h = 0;
  std::string pixels;
};
Grey Render(const std::string& pdf, const ScratchDir& dir, const std::string& name) {
  Grey g;
  RunProgram(
      {"pdftoppm", "-gray", "-r", "30", "-f", "1", "-l", "1", "-singlefile", pdf, dir / name});
  const std::string pgm = testing::ReadText(dir / (name + ".pgm"));
  std::istringstream in(pgm);
  std::string magic;
  int max = 0;
  if (!(in >> magic >> g.w >> g.h >> max) || magic != "P5") return {};
  in.get();
  g.pixels = pgm.substr(static_cast<std::size_t>(in.tellg()));
  if (g.pixels.size() != static_cast<std::size_t>(g.w) * static_cast<std::size_t>(g.h)) return {};
  return g;
}

// Print on a finished run, through the protocol commands with the real
// converter and lp, on the default printer: a PDF printer. The job completes;
// the document the spooler received holds the protocol number, the customer
// and the last row's mass; the PDF printed from it shows the same page.
// (The PDF printer renders through PostScript, after which pdftotext cannot
// read back every glyph of the printed PDF: the page is compared as an image.)
TEST_F(CupsPrint, PrintedProtocolHoldsTheRunsData) {
  if (RunProgram({"soffice", "--version"}, {}, "", 120).status != 0)
    GTEST_SKIP() << "LibreOffice is not installed";
  ASSERT_TRUE(cups_.addPdfPrinter("LibratoBench", true)) << cups_.errorLog();
  // cups-pdf writes every test run's jobs into the same folder, under names
  // from the job number: one such test on the machine at a time.
  const int lock =
      ::open("/run/lock/librato-cups-pdf-test.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  const fs::path out = testing::PdfOutputFolder();
  std::error_code ec;
  const bool had_folder = fs::exists(out, ec);
  const auto start = fs::file_time_type::clock::now() - std::chrono::seconds(2);

  const std::string number = "PR-" + std::to_string(::getpid());
  FinishedRun run(number);
  ErrorDialogs dialogs;
  NoOpener opener;
  LibreOfficePrinter printer;
  ProtocolCommands commands(run, dialogs, opener, printer);
  commands.btnPrintClick();
  EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();

  // The job completes (this scheduler runs no other).
  std::vector<std::string> done;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((done = Jobs("completed")).empty() && std::chrono::steady_clock::now() < deadline)
    ::poll(nullptr, 0, 200);
  ASSERT_EQ(done.size(), 1u) << cups_.errorLog();
  EXPECT_EQ(done[0].rfind("LibratoBench-1 ", 0), 0u) << done[0];

  std::vector<fs::path> printed;
  for (const auto& e : fs::directory_iterator(out, ec))
    if (e.path().extension() == ".pdf" && e.last_write_time(ec) >= start)
      printed.push_back(e.path());
  ScratchDir pages("librato-print-pages");
  const std::string sent_pdf = pages / "sent.pdf";
  fs::copy_file(cups_.sentDocument(1), sent_pdf, ec);
  const RunResult sent = RunProgram({"pdftotext", "-layout", sent_pdf, "-"});
  Grey a, b;
  std::string printed_info, sent_info;
  if (printed.size() == 1) {
    b = Render(printed[0].string(), pages, "printed");
    printed_info = RunProgram({"pdfinfo", printed[0].string()}).out;
  }
  a = Render(sent_pdf, pages, "sent");
  sent_info = RunProgram({"pdfinfo", sent_pdf}).out;
  for (const fs::path& p : printed) fs::remove(p, ec);
  if (!had_folder) fs::remove(out, ec);  // only when empty

  EXPECT_NE(sent.out.find("№ " + number), std::string::npos) << sent.out;
  EXPECT_NE(sent.out.find("ООО «Весовой центр»"), std::string::npos) << sent.out;
  EXPECT_NE(sent.out.find("99,99870"), std::string::npos) << sent.out;
  ASSERT_EQ(printed.size(), 1u) << "no printed PDF in " << out;
  const auto pages_of = [](const std::string& info) {
    const auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
  };
  EXPECT_EQ(pages_of(printed_info), pages_of(sent_info));
  // Rendering differences stay small against the ink on the page; a blank
  // or another page differs by about all of it.
  ASSERT_GT(a.w, 0);
  ASSERT_GT(b.w, 0);
  ASSERT_LE(std::abs(a.w - b.w), 2);
  ASSERT_LE(std::abs(a.h - b.h), 2);
  double ink = 0, diff = 0;
  const int w = std::min(a.w, b.w), h = std::min(a.h, b.h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int pa = static_cast<unsigned char>(a.pixels[static_cast<std::size_t>(y * a.w + x)]);
      const int pb = static_cast<unsigned char>(b.pixels[static_cast<std::size_t>(y * b.w + x)]);
      ink += 255 - pa;
      diff += std::abs(pa - pb);
    }
  ink /= w * h;
  diff /= w * h;
  EXPECT_GT(ink, 2.0) << "the sent page is blank";
  EXPECT_LT(diff, ink / 4) << "printed page differs from the sent one: ink " << ink;
}

// lp's refusals, each with a message that names the printer problem.
TEST_F(CupsPrint, RefusalsOfTheSpoolerAreToldClearly) {
  ASSERT_TRUE(cups_.addPdfPrinter("LibratoBench", false)) << cups_.errorLog();
  LibreOfficePrinter::Options o;
  o.soffice = FakeConverter();
  LibreOfficePrinter printer(o);

  // A printer, but none is the default.
  PrintOutcome out = printer.print(Document(), "Протокол № 1");
  EXPECT_FALSE(out.printed);
  EXPECT_NE(out.error.find("не задан принтер по умолчанию"), std::string::npos) << out.error;

  // The user's lpoptions names a default printer that is gone.
  fs::create_directories(cups_.home() + "/.cups");
  std::ofstream(cups_.home() + "/.cups/lpoptions") << "Default Gone\n";
  out = printer.print(Document(), "Протокол № 1");
  EXPECT_FALSE(out.printed);
  EXPECT_NE(out.error.find("принтер по умолчанию, указанный в настройках печати, не существует"),
            std::string::npos)
      << out.error;
  EXPECT_NE(out.error.find("lpoptions"), std::string::npos) << out.error;
  EXPECT_TRUE(Jobs("all").empty());
}

// A stopped printer would keep the job queued and print nothing: the job is
// withdrawn and the operator told, at once.
TEST_F(CupsPrint, StoppedPrinterIsToldAndTheJobWithdrawn) {
  ASSERT_TRUE(cups_.addPdfPrinter("LibratoBench", true)) << cups_.errorLog();
  ASSERT_EQ(cups_.client({"cupsdisable", "LibratoBench"}).status, 0);
  LibreOfficePrinter::Options o;
  o.soffice = FakeConverter();
  o.printTimeoutMs = 20000;
  // A spooler that hung would end at the limit with another message.
  const PrintOutcome out = LibreOfficePrinter(o).print(Document(), "Протокол № 1");
  EXPECT_FALSE(out.printed);
  EXPECT_EQ(out.requestId, "LibratoBench-1");
  EXPECT_NE(out.error.find("принтер «LibratoBench» остановлен"), std::string::npos) << out.error;
  EXPECT_NE(out.error.find("задание снято"), std::string::npos) << out.error;
  EXPECT_TRUE(Jobs("not-completed").empty()) << "the job stays queued";
}

}  // namespace
}  // namespace librato
