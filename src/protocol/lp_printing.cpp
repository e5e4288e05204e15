/*
 * Prints a protocol in two steps: LibreOfficePrinter::print converts the document to a PDF with
 * ConvertToPdf, then PrintPdfWithLp hands that PDF to lp and reads lp's answer. Every failure
 * becomes an operator message in PrintOutcome.error. `printed` is set only when lp confirmed the
 * job with a request id and lpstat did not report the queue as disabled. The helper programs run
 * through RunProcess under the time limits from Options, and the lp, lpstat and cancel calls run
 * with an English locale.
 */
#include "lp_printing.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#include "process_runner.h"
#include "system_error_text.h"

namespace librato {

namespace fs = std::filesystem;

PrintOutcome LibreOfficePrinter::print(const std::string& docx_path, const std::string& title) {
  // The PDF goes into the document's own folder and takes its stem. ConvertToPdf first removes an
  // older PDF of that name.
  const PdfConversion c = convertToPdf(docx_path, fs::path(docx_path).parent_path().string());
  // An empty pdf path marks a failed conversion: its error is passed on and nothing is spooled.
  if (c.pdf.empty()) {
    PrintOutcome o;
    o.error = c.error;
    return o;
  }
  return PrintPdfWithLp(options_.lp, options_.printer, c.pdf, title, options_.printTimeoutMs,
                        options_.lpstat, options_.cancel);
}

PdfConversion LibreOfficePrinter::convertToPdf(const std::string& docx_path,
                                               const std::string& out_dir) const {
  return ConvertToPdf(options_.soffice, docx_path, out_dir, options_.convertTimeoutMs);
}

PrintOutcome PrintPdfWithLp(const std::string& lp, const std::string& printer,
                            const std::string& pdf, const std::string& title, int timeout_ms,
                            const std::string& lpstat, const std::string& cancel) {
  PrintOutcome o;
  std::vector<std::string> argv = {lp};
  // With no printer named, no -d is passed and lp uses its default destination; printer "HP" gives
  // lp -d HP -t <title> <pdf>.
  if (!printer.empty()) argv.insert(argv.end(), {"-d", printer});
  argv.insert(argv.end(), {"-t", title, pdf});
  // The spooler answers in the user's language ("id запроса ..."); its
  // answers are read in English.
  const std::vector<std::string> english = {"LC_ALL=C.UTF-8"};
  const ProcessResult r = RunProcess(argv, timeout_ms, english);
  if (!r.started) {
    o.error = r.startErrno == ENOENT
                  ? "не установлена программа печати lp (CUPS)"
                  : "программа печати не запускается: " + SystemErrorText(r.startErrno);
    return o;
  }
  if (r.timedOut) {
    o.error = "программа печати lp не ответила";
    return o;
  }
  // The first line of standard error is quoted both when lp fails and when it gives no request id.
  const std::string why = FirstLine(r.err);
  if (r.exitCode != 0) {
    // lpoptions (or LPDEST, PRINTER) names a printer that is gone.
    if (r.err.find("names default destination that does not exist") != std::string::npos)
      o.error =
          "принтер по умолчанию, указанный в настройках печати, не существует: выберите "
          "принтер по умолчанию заново (" +
          why + ")";
    else if (r.err.find("No default destination") != std::string::npos ||
             r.err.find("no default destination") != std::string::npos)
      o.error = "не задан принтер по умолчанию (" + why + ")";
    else
      o.error = "задание печати не принято" + (why.empty() ? "" : ": " + why);
    return o;
  }
  // A confirmed job reads like "request id is Office-42 (1 file(s))". The id is the text after the
  // key up to the first blank or line end, here "Office-42".
  const std::string key = "request id is ";
  const auto at = r.out.find(key);
  if (at == std::string::npos) {
    o.error = "программа печати не подтвердила задание" + (why.empty() ? "" : ": " + why);
    return o;
  }
  std::string id = r.out.substr(at + key.size());
  id = id.substr(0, id.find_first_of(" \n"));
  o.requestId = id;
  // A stopped printer keeps the job in its queue and prints nothing; the job
  // is withdrawn, so that nothing comes out later that nobody waits for.
  const std::string queue = id.substr(0, id.rfind('-'));
  const ProcessResult state = RunProcess({lpstat, "-p", queue}, timeout_ms, english);
  // Only an answer that begins with "printer <queue> disabled" counts as stopped. A failed lpstat,
  // or any other answer, leaves the job counted as printed.
  if (state.exitCode == 0 && state.out.find("printer " + queue + " disabled") == 0) {
    const ProcessResult withdrawn = RunProcess({cancel, id}, timeout_ms, english);
    o.error =
        "принтер «" + queue + "» остановлен: " +
        (withdrawn.succeeded() ? "задание снято; включите принтер и нажмите «Печать» снова"
                               : "задание " + id + " ждёт в очереди, пока принтер не включат");
    return o;
  }
  o.printed = true;
  return o;
}

}  // namespace librato
