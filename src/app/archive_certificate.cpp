// The calibration certificate in the archive window: "Сертификат…" on a
// finished, evaluated run of this computer's archive opens the window
// "Сертификат калибровки" with the laboratory's part from the settings; its
// preview and its issue run in a thread of their own (a connection of their
// own to the archive, the laboratory's server for the number, LibreOffice
// for the PDF), never in the window's; the run's line names its
// certificates, the replaced ones too.
#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>

#include "app/archive_form.h"
#include "app/archive_texts.h"
#include "app/data_files.h"
#include "app/print_worker.h"
#include "archive/certificate/certificate_issue.h"
#include "archive/server/server_certificates.h"
#include "archive/sqlite_store.h"
#include "protocol/certificate_builder.h"

namespace librato::app {

// Waits on the print worker first, then on the certificate future only if one is still pending. A
// future whose result finishCertificateJob has already taken with get() is no longer valid, so
// nothing waits on it.
void TArchiveForm::WaitForJobs() {
  // The jobs' ends would reach a window that is going.
  printWorker_->wait();
  if (certificateJob_.valid()) certificateJob_.wait();
}

namespace {

namespace fs = std::filesystem;

constexpr const char* kCertificateCaption = "Сертификат калибровки";

// The preview or the issue, away from the window's thread.
CertificateOutcome RunCertificateJob(const std::string& archivePath, const std::string& conninfo,
                                     archive::CertificateOrder order,
                                     const std::function<PdfConversion(const std::string&)>& pdf) {
  // Runs on a std::async thread and gets copies of the path, the conninfo and the order, so it
  // reads no window state. A failure to open the archive comes back as one refusal inside the
  // outcome, holding the technical detail and the Russian text.
  CertificateOutcome out;
  out.draft = order.draft;
  // A connection of its own to the archive, in Companion mode, apart from the one the window uses.
  archive::OpenOptions options;
  options.mode = archive::OpenOptions::Mode::Companion;
  archive::OpenResult opened = archive::OpenSqliteArchive(archivePath, options);
  if (!opened.store) {
    out.issued.refusals.push_back(
        {opened.status.detail, "архив поверок " + ArchiveProblemText(opened.status)});
    return out;
  }
  std::unique_ptr<archive::ServerStore> server;
  // The laboratory's server is asked for a number only when issuing, never for a draft, and only
  // when a conninfo is configured. If the server can't be reached, the reason goes into
  // numbering.unreachable and numbering.server stays unset.
  if (!order.draft && !conninfo.empty()) {
    archive::ServerOpenResult s = archive::ServerStore::Open(conninfo);
    if (!s.store) {
      order.numbering.unreachable = ArchiveProblemText(s.status);
    } else {
      server = std::move(s.store);
      order.numbering.name = "server " + server->serverId();
      // The lambda captures the local `server` by reference, so it is valid only while this
      // function runs. That holds because `order` is a local copy and IssueCertificate is called
      // before either goes out of scope.
      order.numbering.server = [&server](const archive::StoredRun& run, const std::string& series,
                                         std::int64_t atLeast, std::int64_t& sequence) {
        return archive::AllocateCertificateNumber(*server, run, series, atLeast, sequence);
      };
    }
  }
  out.issued = archive::IssueCertificate(*opened.store, order);
  // A PDF is made only when the issue succeeded, the file was actually written and a converter was
  // supplied. Both the PDF path and any conversion error are passed on to the outcome.
  if (out.issued.ok && out.issued.written && pdf) {
    const PdfConversion c = pdf(out.issued.path);
    out.pdf = c.pdf;
    out.pdfError = c.error;
  }
  return out;
}

// Puts each refusal's Russian text on its own bulleted line, starting with a newline. Appended
// after a colon, this gives a list below the heading; an empty vector gives an empty string.
std::string Refusals(const std::vector<CertificateProblem>& refusals) {
  std::string text;
  for (const CertificateProblem& p : refusals) text += "\n• " + p.ru;
  return text;
}

}  // namespace

// The job is never waited on in the window's thread. Instead, a 100 ms timer polls the future;
// StartCertificateJob starts the timer and finishCertificateJob stops it. The button is at least
// 100 px wide and 28 px high.
void TArchiveForm::BuildCertificateButton(QHBoxLayout* buttons) {
  btnCertificate = new QPushButton("Сертификат…", this);
  btnCertificate->setObjectName("btnCertificate");
  btnCertificate->setMinimumSize(std::max(100, btnCertificate->sizeHint().width()), 28);
  buttons->addWidget(btnCertificate);
  tCertificate = new QTimer(this);
  tCertificate->setInterval(100);
  connect(btnCertificate, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnCertificateClick(); }); });
  connect(tCertificate, &QTimer::timeout, this, [this] {
    // wait_for with zero seconds only polls, so a job that is still running never blocks a timer
    // tick.
    if (certificateJob_.valid() &&
        certificateJob_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      Guarded([this] { finishCertificateJob(); });
  });
}

// With "5 от d1" and "6 от d2" amending 5, the result is "; сертификаты: № 5 от d1 — заменён № 6,
// № 6 от d2 (взамен № 5: reason)". The inner loop finds every later certificate that replaced each
// one. The leading "; " lets the text be appended to the run's line, and callers strip it with
// mid(2). With no certificates the result is an empty QString.
QString TArchiveForm::CertificatesText(const archive::StoredRun& run) {
  const std::vector<archive::StoredCertificate> all = archive::CalibrationCertificatesOf(run);
  if (all.empty()) return {};
  std::string text = "; сертификат" + std::string(all.size() > 1 ? "ы" : "") + ": ";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const archive::StoredCertificate& c = all[i];
    text += (i ? ", " : "") + std::string("№ ") + c.numberText + " от " + c.issueDate;
    if (!c.amends.empty()) text += " (взамен № " + c.amends + ": " + c.amendmentReason + ")";
    for (const archive::StoredCertificate& later : all)
      if (later.amends == c.numberText) text += " — заменён № " + later.numberText;
  }
  return QString::fromStdString(text);
}

// The checks come in order: laboratory list, a selected run, an archive being kept, the run's own
// refusals. The first one that fails shows its message and stops; only a run that passes all of
// them opens the form.
void TArchiveForm::btnCertificateClick() {
  if (laboratory_) {
    services_.dialogs->message(
        "Сертификат выдаётся в списке «Этот компьютер»: он записывается в архив этого "
        "компьютера вместе с поверкой.",
        kCertificateCaption, kMsgOk);
    return;
  }
  if (!run_) {
    services_.dialogs->message("Выберите поверку в списке.", kCertificateCaption, kMsgOk);
    return;
  }
  if (services_.archivePath.empty()) {
    services_.dialogs->message("Архив поверок не ведётся: сертификат не было бы где хранить.",
                               kCertificateCaption, kMsgOkWarning);
    return;
  }
  if (const std::vector<CertificateProblem> r = archive::RunRefusals(*run_); !r.empty()) {
    services_.dialogs->message("Сертификат не выдаётся:" + Refusals(r), kCertificateCaption,
                               kMsgOkWarning);
    return;
  }
  // The form is made once and reused. Its start callback goes through Guarded into
  // StartCertificateJob.
  if (!certificateForm_) {
    TCertificateForm::Services s;
    s.start = [this](const archive::CertificateRequest& r, bool draft) {
      Guarded([this, &r, draft] { StartCertificateJob(r, draft); });
    };
    certificateForm_ = std::make_unique<TCertificateForm>(s);
  }
  // Without a settings source the laboratory part is a default CertificateLaboratory. The request
  // is built from the run's reference number and certificate number.
  const SessionParameters& p = run_->header.params;
  const CertificateLaboratory lab =
      services_.certificateLaboratory ? services_.certificateLaboratory() : CertificateLaboratory{};
  archive::CertificateRequest request = RequestFor(lab, p.ReferenceNumber, p.CertifNum);
  const std::vector<archive::StoredCertificate> issued = archive::CalibrationCertificatesOf(*run_);
  // A new certificate of the run replaces its latest: what it said is the start.
  if (!issued.empty()) {
    request = issued.back().request;
    request.amendmentReason.clear();
  }
  // The run and reference are remembered for StartCertificateJob and finishCertificateJob, which
  // run after this call returns.
  certificateRun_ = run_->id;
  certificateReference_ = p.ReferenceNumber;
  certificateForm_->Show(request, issued.empty() ? std::string() : issued.back().numberText,
                         QString::fromStdString("протокол № " + run_->summary.protocolNumber +
                                                " от " + ListDateText(run_->summary.started)),
                         CertificatesText(*run_).mid(2));
}

// Only one job at a time: while a future is pending, the request is dropped without a message. The
// laboratory settings are saved before the save dialog, so they are kept even if that dialog is
// then cancelled.
void TArchiveForm::StartCertificateJob(const archive::CertificateRequest& request, bool draft) {
  if (certificateJob_.valid()) return;
  if (services_.keepCertificateLaboratory && services_.certificateLaboratory) {
    CertificateLaboratory lab = services_.certificateLaboratory();
    Remember(lab, request, certificateReference_);
    services_.keepCertificateLaboratory(lab);
  }
  archive::CertificateOrder order;
  order.run = certificateRun_;
  order.request = request;
  order.templatePath = CertificateTemplatePath(DataStartDir().toStdString());
  order.at = services_.clock->moment();
  order.draft = draft;
  // The window's save dialog asked before a file is replaced.
  order.overwrite = true;
  // Drafts go to one temporary directory that lives as long as previews_, always under the same
  // name, so each new draft overwrites the last one.
  if (draft) {
    if (!previews_) previews_ = std::make_shared<QTemporaryDir>();
    if (!previews_->isValid()) {
      services_.dialogs->message("Нет временной папки для проекта сертификата.",
                                 kCertificateCaption, kMsgOkWarning);
      return;
    }
    order.outPath = previews_->filePath("Сертификат (проект).docx").toStdString();
  } else {
    std::error_code ec;
    fs::create_directories(commands_->saveFolder(), ec);
    const std::string name = "Сертификат к протоколу " + run_->summary.protocolNumber + ".docx";
    const std::optional<std::string> chosen = services_.dialogs->saveFile(
        kCertificateCaption, (fs::path(commands_->saveFolder()) / name).string(),
        "Документ Word (*.docx)");
    if (!chosen || chosen->empty()) return;
    // ".docx" is appended unless it is already the extension, so "a.doc" becomes "a.doc.docx".
    order.outPath = fs::path(*chosen).extension() == ".docx" ? *chosen : *chosen + ".docx";
  }
  const std::string conninfo = services_.serverConninfo ? services_.serverConninfo() : "";
  // Every argument is passed by value to the async thread, including a copy of the PDF converter
  // function.
  certificateJob_ = std::async(std::launch::async, RunCertificateJob, services_.archivePath,
                               conninfo, order, services_.certificatePdf);
  certificateForm_->setBusy(true, draft ? "Составляется проект…" : "Выдаётся сертификат…");
  tCertificate->start();
}

// get() hands over the outcome and invalidates the future. From then on certificateBusy is false
// and a new job can start.
void TArchiveForm::finishCertificateJob() {
  if (!certificateJob_.valid()) return;
  tCertificate->stop();
  const CertificateOutcome out = certificateJob_.get();
  const archive::IssuedCertificate& c = out.issued;
  if (!c.ok) {
    certificateForm_->setBusy(false, "Не выдан.");
    services_.dialogs->message(
        std::string(out.draft ? "Проект сертификата не составлен:" : "Сертификат не выдан:") +
            Refusals(c.refusals),
        kCertificateCaption, kMsgOkWarning);
    return;
  }
  if (out.draft) {
    certificateForm_->setBusy(false, "Проект без номера показан.");
    std::string why = out.pdf.empty() ? "PDF не создан: " + out.pdfError
                                      : services_.protocolOpener->open(out.pdf);
    if (!why.empty())
      services_.dialogs->message("Проект сертификата не показан: " + why, kCertificateCaption,
                                 kMsgOkWarning);
    return;
  }
  // Only a real issue changes the archive, so drafts and failures skip this notice.
  if (services_.archiveChanged) services_.archiveChanged();
  certificateForm_->setBusy(false, QString::fromStdString("Выдан сертификат № " + c.number + "."));
  std::string text = "Выдан сертификат № " + c.number + ", он записан в архив поверок.\n" + c.path;
  if (!out.pdf.empty()) text += "\n" + out.pdf;
  if (!out.pdfError.empty()) text += "\nPDF не создан: " + out.pdfError;
  if (!c.warning.empty()) text += "\n" + c.warning;
  // The message uses the plain icon only when the file was written with no PDF error and no
  // warning.
  const bool clean = c.written && out.pdfError.empty() && c.warning.empty();
  services_.dialogs->message(text, kCertificateCaption, clean ? kMsgOk : kMsgOkWarning);
  // The run's line with its certificate; the list as it was.
  if (run_ && run_->id == certificateRun_) ShowRun(gRuns->currentIndex().row());
}

// True from the async launch in StartCertificateJob until finishCertificateJob takes the result.
bool TArchiveForm::certificateBusy() const { return certificateJob_.valid(); }

}  // namespace librato::app
