#include "pdf_conversion.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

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
                           const std::string& out_dir, int timeout_ms) {
  PdfConversion c;
  // A profile of its own: a shared one would collide with a LibreOffice the
  // operator has open.
  const std::string profile = (fs::path(out_dir) / "lo-profile").string();
  const fs::path pdf = fs::path(out_dir) / (fs::path(docx_path).stem().string() + ".pdf");
  std::error_code ec;
  fs::remove(pdf, ec);  // an older PDF must never pass for this one
  const ProcessResult r =
      RunProcess({soffice, "--headless", "--norestore", "-env:UserInstallation=" + FileUrl(profile),
                  "--convert-to", "pdf", "--outdir", out_dir, docx_path},
                 timeout_ms);
  fs::remove_all(profile, ec);
  if (!r.started) {
    c.error = r.startErrno == ENOENT
                  ? "не установлен LibreOffice (программа " + soffice + " не найдена)"
                  : "LibreOffice не запускается: " + SystemErrorText(r.startErrno);
    return c;
  }
  if (r.timedOut) {
    c.error =
        "LibreOffice не преобразовал протокол в PDF за " + std::to_string(timeout_ms / 1000) + " с";
    return c;
  }
  if (r.exitCode != 0 || !fs::is_regular_file(pdf, ec) || fs::file_size(pdf, ec) == 0) {
    const std::string why = FirstLine(r.err.empty() ? r.out : r.err);
    c.error = "LibreOffice не создал PDF-файл протокола (код " + std::to_string(r.exitCode) + ")" +
              (why.empty() ? "" : ": " + why);
    return c;
  }
  c.pdf = pdf.string();
  return c;
}

}  // namespace librato
