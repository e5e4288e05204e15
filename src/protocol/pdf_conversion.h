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

// How the errors name the document: "протокол" (accusative) and
// "протокола" (genitive), or another document's words.
struct PdfWords {
  const char* accusative = "протокол";
  const char* genitive = "протокола";
};

// Converts `docx_path` into `out_dir` (the PDF takes the document's name)
// with the LibreOffice program `soffice`.
PdfConversion ConvertToPdf(const std::string& soffice, const std::string& docx_path,
                           const std::string& out_dir, int timeout_ms, const PdfWords& words = {});

// The same into a temporary folder of its own, the PDF then written beside
// the document (its name with ".pdf") as every file is written
// (durable_file.h); an older PDF there is replaced only by a complete one.
PdfConversion ConvertToPdfBeside(const std::string& soffice, const std::string& docx_path,
                                 int timeout_ms, const PdfWords& words = {});

}  // namespace librato
