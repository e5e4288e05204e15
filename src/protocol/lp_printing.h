#pragma once
// Printing behind ProtocolPrinter: the protocol converted to PDF by
// LibreOffice (pdf_conversion.h), the PDF handed to the spooler with lp, on
// the default printer unless one is named.

#include <string>

#include "protocol/pdf_conversion.h"
#include "protocol/protocol_platform.h"

namespace librato {

class LibreOfficePrinter final : public ProtocolPrinter {
 public:
  struct Options {
    std::string soffice = "soffice";
    std::string lp = "lp";
    std::string lpstat = "lpstat";  // is the printer stopped?
    std::string cancel = "cancel";  // withdraws a job from a stopped printer
    std::string printer;            // empty: the default printer
    int convertTimeoutMs = 180000;
    int printTimeoutMs = 30000;
  };
  LibreOfficePrinter() = default;
  explicit LibreOfficePrinter(Options options) : options_(std::move(options)) {}
  PrintOutcome print(const std::string& docx_path, const std::string& title) override;
  // The PDF conversion alone, into `out_dir`.
  PdfConversion convertToPdf(const std::string& docx_path, const std::string& out_dir) const;

 private:
  Options options_;
};

// A PDF handed to the spooler with the program `lp`; `printer` empty for the
// default one. Printed means the spooler confirmed the job with its id and
// the printer is not stopped; a stopped printer's job is withdrawn with
// `cancel` (`lpstat` tells).
PrintOutcome PrintPdfWithLp(const std::string& lp, const std::string& printer,
                            const std::string& pdf, const std::string& title, int timeout_ms,
                            const std::string& lpstat = "lpstat",
                            const std::string& cancel = "cancel");

}  // namespace librato
