// The printer adapter with stand-ins for the office suite and the spooler
// (the real spooler: tests/print).

#include <gtest/gtest.h>

#include <fstream>

#include "protocol/lp_printing.h"
#include "protocol_test_support.h"

namespace librato {
namespace {

using testing::Script;
using testing::TempDir;

// Converts like the office suite does: <outdir>/<stem>.pdf.
const char* kFakeConvert =
    "while [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
    "f=$(basename \"$1\" .docx); echo '%PDF-1.4' > \"$out/$f.pdf\"\n";

class PrinterTest : public ::testing::Test {
 protected:
  // Writes a placeholder protocol.docx whose bytes don't matter, because kFakeConvert only takes
  // the file's basename; every call rewrites the same path.
  std::string document() {
    const std::string path = dir_.file("protocol.docx");
    std::ofstream(path) << "docx";
    return path;
  }
  TempDir dir_, bin_;
};

TEST_F(PrinterTest, OutcomesOfTheConverterAndTheSpooler) {
  struct Case {
    const char* name;
    std::string soffice, lp;
    bool printed;
    const char* text;  // in the error, or the request id
  };
  // Each case pairs a converter script with a spooler script, and a path under bin_ with no file
  // behind it stands for a program that is not installed; the scripts get distinct names (so1…so8,
  // lp1…lp8) because they all share bin_.
  const Case cases[] = {
      {"printed", Script(bin_, "so1", kFakeConvert),
       Script(bin_, "lp1", "echo 'request id is office-42 (1 file(s))'\n"), true, "office-42"},
      {"no printer", Script(bin_, "so2", kFakeConvert),
       Script(bin_, "lp2", "echo 'lp: Error - No default destination.' >&2; exit 1\n"), false,
       "не задан принтер по умолчанию"},
      {"job refused", Script(bin_, "so3", kFakeConvert),
       Script(bin_, "lp3", "echo 'lp: The printer or class does not exist.' >&2; exit 1\n"), false,
       "задание печати не принято: lp: The printer or class does not exist."},
      {"no LibreOffice", bin_.file("missing-soffice"), Script(bin_, "lp4", "exit 0\n"), false,
       "не установлен LibreOffice"},
      {"no lp", Script(bin_, "so5", kFakeConvert), bin_.file("missing-lp"), false,
       "не установлена программа печати lp"},
      {"no PDF", Script(bin_, "so6", "exit 0\n"), Script(bin_, "lp6", "exit 0\n"), false,
       "не создал PDF"},
      {"converter fails",
       Script(bin_, "so7", "echo 'Error: source file could not be loaded' >&2; exit 1\n"),
       Script(bin_, "lp7", "exit 0\n"), false, "source file could not be loaded"},
      {"spooler silent", Script(bin_, "so8", kFakeConvert), Script(bin_, "lp8", "exit 0\n"), false,
       "не подтвердила"},
  };
  // Each case builds its own printer and writes the document again, so no case depends on the
  // files an earlier one left in dir_.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibreOfficePrinter::Options o;
    o.soffice = c.soffice;
    o.lp = c.lp;
    o.lpstat = bin_.file("missing-lpstat");  // the machine's printers play no part
    LibreOfficePrinter printer(o);
    const PrintOutcome out = printer.print(document(), "Протокол № 1");
    // Printing and failing are told apart by the flag alone; the expected text is then looked for
    // in requestId when printed and in error otherwise, and both fields are shown on a mismatch.
    EXPECT_EQ(out.printed, c.printed);
    EXPECT_NE((c.printed ? out.requestId : out.error).find(c.text), std::string::npos)
        << out.error << out.requestId;
  }
}

TEST_F(PrinterTest, ConverterThatHangsIsStoppedAtTheLimit) {
  LibreOfficePrinter::Options o;
  o.soffice = Script(bin_, "hang", "sleep 30\n");
  o.convertTimeoutMs = 300;
  const PrintOutcome out = LibreOfficePrinter(o).print(document(), "t");
  EXPECT_FALSE(out.printed);
  EXPECT_NE(out.error.find("не преобразовал"), std::string::npos) << out.error;
}

}  // namespace
}  // namespace librato
