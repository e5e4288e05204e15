#pragma once
// A document converted to PDF by LibreOffice in headless mode, under a time
// limit, with a profile of its own: a shared one would collide with a
// LibreOffice the operator has open.

#include <string>

namespace librato {

struct PdfConversion {
  std::string pdf;    // the PDF's path; empty when there is none
  std::string error;  // why not, for the operator
};

// Converts `docx_path` into `out_dir` (the PDF takes the document's name)
// with the LibreOffice program `soffice`.
PdfConversion ConvertToPdf(const std::string& soffice, const std::string& docx_path,
                           const std::string& out_dir, int timeout_ms);

}  // namespace librato
