/*
 * Converts a document to PDF by running LibreOffice headless. ConvertToPdf runs it into a given
 * folder with a throwaway user profile created there, then checks that a non-empty PDF with the
 * document's stem appeared. ConvertToPdfBeside wraps it with a temporary folder of its own and
 * copies the PDF next to the document with WriteFileAtomically. Failures come back as operator
 * text in PdfConversion.error, with the document named by PdfWords.
 */
#include "pdf_conversion.h"

#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "durable_file.h"
#include "process_runner.h"
#include "system_error_text.h"

namespace librato {

namespace fs = std::filesystem;

namespace {

// file:// address of a local path, with the bytes a URL cannot hold escaped.
std::string FileUrl(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    // Letters, digits and "/-._~" stay as they are. Every other byte, including each byte of a
    // UTF-8 letter, becomes %XX, so a space gives %20.
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

PdfConversion ConvertToPdf(const std::string& soffice, const std::string& docx_path,
                           const std::string& out_dir, int timeout_ms, const PdfWords& words) {
  PdfConversion c;
  // A profile of its own: a shared one would collide with a LibreOffice the
  // operator has open.
  const std::string profile = (fs::path(out_dir) / "lo-profile").string();
  // LibreOffice names its output after the document's stem: ".../protocol.docx" gives
  // "<out_dir>/protocol.pdf".
  const fs::path pdf = fs::path(out_dir) / (fs::path(docx_path).stem().string() + ".pdf");
  std::error_code ec;
  fs::remove(pdf, ec);  // an older PDF must never pass for this one
  const ProcessResult r =
      RunProcess({soffice, "--headless", "--norestore", "-env:UserInstallation=" + FileUrl(profile),
                  "--convert-to", "pdf", "--outdir", out_dir, docx_path},
                 timeout_ms);
  // The profile is removed whatever the outcome, before the result is looked at.
  fs::remove_all(profile, ec);
  if (!r.started) {
    c.error = r.startErrno == ENOENT
                  ? "не установлен LibreOffice (программа " + soffice + " не найдена)"
                  : "LibreOffice не запускается: " + SystemErrorText(r.startErrno);
    return c;
  }
  if (r.timedOut) {
    c.error = "LibreOffice не преобразовал " + std::string(words.accusative) + " в PDF за " +
              std::to_string(timeout_ms / 1000) + " с";
    return c;
  }
  // A zero exit code alone is not enough: the PDF must also exist as a regular file with a nonzero
  // size.
  if (r.exitCode != 0 || !fs::is_regular_file(pdf, ec) || fs::file_size(pdf, ec) == 0) {
    // Standard error is quoted when there is any, otherwise standard output.
    const std::string why = FirstLine(r.err.empty() ? r.out : r.err);
    c.error = "LibreOffice не создал PDF-файл " + std::string(words.genitive) + " (код " +
              std::to_string(r.exitCode) + ")" + (why.empty() ? "" : ": " + why);
    return c;
  }
  c.pdf = pdf.string();
  return c;
}

PdfConversion ConvertToPdfBeside(const std::string& soffice, const std::string& docx_path,
                                 int timeout_ms, const PdfWords& words) {
  PdfConversion c;
  // mkdtemp replaces the XXXXXX in place, so afterwards tmpl holds the name of the folder it
  // created.
  std::string tmpl = (fs::temp_directory_path() / "librato-pdf-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    c.error = "нет временной папки для PDF: " + std::system_category().message(errno);
    return c;
  }
  // The temporary folder, with the PDF and profile in it, is removed on every return below, after
  // the bytes have been copied out.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{tmpl};
  const PdfConversion made = ConvertToPdf(soffice, docx_path, tmpl, timeout_ms, words);
  if (made.pdf.empty()) return made;
  std::ifstream in(made.pdf, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) {
    c.error = "PDF-файл " + std::string(words.genitive) + " не читается";
    return c;
  }
  // "a/b.docx" gives "a/b.pdf"; the file is written whole or not at all, so an older PDF stays
  // until a complete one replaces it.
  const fs::path beside = fs::path(docx_path).replace_extension(".pdf");
  const SaveResult saved = WriteFileAtomically(beside.string(), bytes.str());
  if (!saved) {
    c.error = "PDF-файл " + beside.string() + " не записан: " + saved.error;
    return c;
  }
  c.pdf = beside.string();
  return c;
}

}  // namespace librato
