// The calibration certificate in the archive window, offscreen: a finished,
// evaluated run's "Сертификат…" opens the window with the laboratory's part
// and the reference's certificate from the settings; "Выдать" issues it in
// its thread (numbered, kept with the run, its PDF beside it), the run's
// line names it, and the fields are remembered; a second "Сертификат…"
// issues an amended one only with a reason; a run without an evaluation, a
// server that cannot be reached, and the preview, which numbers nothing.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "app/archive_form.h"
#include "app/certificate_form.h"
#include "app_test_support.h"
#include "archive/archive_walker.h"
#include "archive/certificate/stored_certificate.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/run_recorder.h"
#include "archive/stored_results.h"
#include "evaluation/evaluation_test_support.h"
#include "support/sample_run.h"

namespace librato::app::testing {
namespace {

namespace fs = std::filesystem;

// The nine balance readings that `record` feeds to the walker; the stored run's table, and so its
// evaluation, is computed from them.
const std::vector<double> kSampleReadings = {100.0000, 100.0012, 100.0001, 100.0014, 100.0002,
                                             99.9990,  100.0001, 99.9992,  100.0000};

// Dialog stub that records each message as "caption: text" and answers Ok to every one. Any error
// box fails the test, and the save dialog returns whatever `saveAs` holds when it is called, so a
// test picks the certificate's file before pressing a button.
class CertificateDialogs final : public OperatorDialogs {
 public:
  Answer message(const std::string& text, const std::string& caption, int) override {
    // Tests compare these entries whole, so every expected string carries the caption, a colon and
    // a space before the text.
    shown.push_back(caption + ": " + text);
    return Answer::Ok;
  }
  void error(const std::string& text) override { ADD_FAILURE() << "error box: " << text; }
  std::optional<std::string> saveFile(const std::string&, const std::string&,
                                      const std::string&) override {
    return saveAs;
  }
  std::vector<std::string> shown;
  std::optional<std::string> saveAs;
};

class CertificateWindowTest : public AppTest {
 protected:
  // Opens a fresh SQLite archive in the test's work directory and fills `lab_`. The window reads
  // `lab_` through `certificateLaboratory`, so the form's fields start from these values.
  void SetUp() override {
    AppTest::SetUp();
    archivePath_ = path("archive.sqlite3");
    writer_ = archive::OpenSqliteArchive(archivePath_).store;
    ASSERT_TRUE(writer_);
    lab_.laboratory.laboratory = "Лаборатория массы";
    lab_.laboratory.laboratoryAddress = "Новосибирск, ул. Весовая, 1";
    lab_.laboratory.accreditation = "RA.RU.311234";
    lab_.laboratory.method = "МК 01-2024";
    lab_.laboratory.authoriser = "Иванова А. А.";
    lab_.laboratory.authoriserFunction = "Начальник лаборатории";
    lab_.laboratory.numberPrefix = "К";
    // One reference under the key that the first test later reads back with `at("Э-1")`; its date
    // is the field that test corrects in the form.
    lab_.references["Э-1"] = {"С-777", "12.03.2024", "ВНИИМ"};
  }
  std::string path(const std::string& name) const {
    return (fs::path(work_.path().toStdString()) / name).string();
  }
  // Records a finished run starting at `start`. With `evaluated` set, it reloads the run and
  // appends an evaluation entry to the ended run. That entry is computed from the stored table,
  // the worked-example inputs and the test data's MPE file, read whole as text.
  archive::RunId record(DateTime start, bool evaluated) {
    archive::RunRecorder rec(writer_.get());
    archive::testing::Walker w(rec, librato::testing::SampleParams(), 4, start);
    w.weightNumbers = {"17", "18"};
    EXPECT_TRUE(w.begin().ok());
    w.run(kSampleReadings);
    EXPECT_TRUE(w.end(archive::Outcome::Finished).ok());
    // `current()` is dereferenced after `end`, so it still holds the id of the run just recorded.
    const archive::RunId id = *rec.current();
    if (evaluated) {
      archive::StoredRun run;
      EXPECT_TRUE(writer_->loadRun(id, run).ok());
      const archive::StoredTable t = archive::TableOf(run);
      archive::MpeSource mpe;
      mpe.path = std::string(LIBRATO_TEST_DATA_DIR) + "/" + evaluation::kMpeFileName;
      std::ifstream in(mpe.path, std::ios::binary);
      mpe.text = std::string(std::istreambuf_iterator<char>(in), {});
      const archive::EvaluationRecord r = archive::MakeEvaluationRecord(
          archive::StoredRunOfEvaluation(run, t), librato::testing::WorkedExampleInputs(), mpe);
      // The entry's moment is set just after the walker's last moment, so it falls after the run's
      // end.
      EXPECT_TRUE(archive::AppendToEndedRun(*writer_, id,
                                            {archive::EvaluationEntry(r, MomentAt(w.now() + 0.01))})
                      .ok());
    }
    return id;
  }
  // Builds the archive window around the fixture's stubs. `conninfo` becomes the server's
  // connection string; it is empty by default, and the unreachable-server test passes one. The
  // writer and laboratory callbacks read and write the fixture's members when called, so whatever
  // the window remembers ends up in `lab_`.
  std::unique_ptr<TArchiveForm> window(const std::string& conninfo = "") {
    TArchiveForm::Services s;
    s.dialogs = &dialogs_;
    s.protocolOpener = &protocolOpener_;
    s.printer = &noPrinter_;
    s.clock = &windowClock_;
    s.archivePath = archivePath_;
    s.writer = [this] { return writer_.get(); };
    s.serverConninfo = [conninfo] { return conninfo; };
    s.certificateLaboratory = [this] { return lab_; };
    s.keepCertificateLaboratory = [this](const CertificateLaboratory& l) { lab_ = l; };
    // A PDF of the test's own: the document's bytes under the PDF's name
    // (LibreOffice has tests of its own).
    s.certificatePdf = [](const std::string& docx) {
      PdfConversion c;
      // For example, ".../c1.docx" gives ".../c1.pdf", the path the first test expects in the
      // issue message.
      c.pdf = fs::path(docx).replace_extension(".pdf").string();
      fs::copy_file(docx, c.pdf, fs::copy_options::overwrite_existing);
      return c;
    };
    auto w = std::make_unique<TArchiveForm>(s);
    // Loads the run list; `selectRun` finds a recorded id only after this.
    w->Refresh();
    return w;
  }
  // Reloads the run on each call, so the count shows what the archive actually holds at that
  // moment.
  std::vector<archive::StoredCertificate> certificates(archive::RunId id) {
    archive::StoredRun run;
    EXPECT_TRUE(writer_->loadRun(id, run).ok());
    return archive::CalibrationCertificatesOf(run);
  }

  CertificateDialogs dialogs_;
  std::unique_ptr<archive::ArchiveStore> writer_;
  CertificateLaboratory lab_;
};

// The first issue numbers the certificate with the prefix, the year and 0001, stores the edited
// fields and remembers them. A second issue without a reason is refused and keeps nothing. With a
// reason, the second issue gets 0002 and records the first as the one it amends.
TEST_F(CertificateWindowTest, IssuesFromTheSettingsAndAnAmendmentNeedsAReason) {
  const archive::RunId id = record(45415.375, true);
  auto w = window();
  ASSERT_TRUE(w->selectRun(id));
  w->control<QPushButton>("btnCertificate")->click();
  TCertificateForm* f = w->certificateForm();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->isVisible());
  // The laboratory's part and the reference's certificate, as kept.
  EXPECT_EQ(f->control<QLineEdit>("eCertLaboratory")->text(), "Лаборатория массы");
  EXPECT_EQ(f->control<QLineEdit>("eCertPrefix")->text(), "К");
  EXPECT_EQ(f->control<QLineEdit>("eCertRefCertificate")->text(), "С-777");
  EXPECT_EQ(f->control<QLineEdit>("eCertRefLaboratory")->text(), "ВНИИМ");
  EXPECT_FALSE(f->control<QLineEdit>("eCertReason")->isEnabled());
  f->control<QLineEdit>("eCertCustomerAddress")->setText("г. Бердск");
  f->control<QLineEdit>("eCertRefDate")->setText("13.03.2024");  // corrected
  f->control<QCheckBox>("cbCertConformity")->setChecked(true);
  const std::string docx = path("c1.docx");
  dialogs_.saveAs = docx;
  f->control<QPushButton>("btnCertIssue")->click();
  // Issuing runs as a job; `finishCertificateJob` completes it here before anything is checked.
  ASSERT_TRUE(w->certificateBusy());
  w->finishCertificateJob();
  // `substr(6)` drops the first six characters of the window clock's short date, leaving the year
  // part that the certificate number uses.
  const std::string year = ShortDateText(windowClock_.now()).substr(6);
  // The counter starts at 0001 because this archive holds no certificate yet.
  const std::string number = "К-" + year + "-0001";
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0], "Сертификат калибровки: Выдан сертификат № " + number +
                                   ", он записан в архив поверок.\n" + docx + "\n" +
                                   path("c1.pdf"));
  std::vector<archive::StoredCertificate> kept = certificates(id);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].numberText, number);
  EXPECT_TRUE(kept[0].request.conformity);
  EXPECT_EQ(kept[0].request.customerAddress, "г. Бердск");
  EXPECT_TRUE(fs::exists(docx));
  // Remembered: the laboratory's part, the reference's corrected date.
  EXPECT_EQ(lab_.references.at("Э-1").date, "13.03.2024");
  EXPECT_EQ(lab_.laboratory.laboratory, "Лаборатория массы");
  EXPECT_TRUE(w->control<QLabel>("lRun")->text().contains(
      QString::fromStdString("; сертификат: № " + number)))
      << w->control<QLabel>("lRun")->text().toStdString();

  // The run has a certificate: the window issues one in its place, with
  // what the first said, and only with a reason.
  w->control<QPushButton>("btnCertificate")->click();
  // `f` is still valid, so the second click reuses the same form and fills it from the first
  // certificate.
  EXPECT_TRUE(f->control<QLabel>("lblCertAmends")->text().contains(QString::fromStdString(number)));
  EXPECT_TRUE(f->control<QLineEdit>("eCertReason")->isEnabled());
  EXPECT_EQ(f->control<QLineEdit>("eCertCustomerAddress")->text(), "г. Бердск");
  dialogs_.saveAs = path("c2.docx");
  f->control<QPushButton>("btnCertIssue")->click();
  w->finishCertificateJob();
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  // The refusal only shows this message: the archive still holds one certificate and no document
  // is written.
  EXPECT_EQ(dialogs_.shown[1],
            "Сертификат калибровки: Сертификат не выдан:\n• не указана "
            "причина замены сертификата № " +
                number);
  EXPECT_EQ(certificates(id).size(), 1u);
  EXPECT_FALSE(fs::exists(path("c2.docx")));
  f->control<QLineEdit>("eCertReason")->setText("исправлен адрес заказчика");
  f->control<QPushButton>("btnCertIssue")->click();
  w->finishCertificateJob();
  kept = certificates(id);
  ASSERT_EQ(kept.size(), 2u);
  // Within the same year, the counter moves on to 0002.
  EXPECT_EQ(kept[1].numberText, "К-" + year + "-0002");
  EXPECT_EQ(kept[1].amends, number);
  // The run's line lists both numbers, marks the first as replaced by the second and gives the
  // reason.
  const QString line = w->control<QLabel>("lRun")->text();
  EXPECT_TRUE(
      line.contains(QString::fromStdString("сертификаты: № " + number)) &&
      line.contains(QString::fromStdString("заменён № К-" + year + "-0002")) &&
      line.contains("взамен № " + QString::fromStdString(number) + ": исправлен адрес заказчика"))
      << line.toStdString();
}

// A run without an evaluation is refused before any form opens. The preview opens a draft PDF,
// keeps no certificate and shows no message.
TEST_F(CertificateWindowTest, RefusalsAndThePreviewNumberNothing) {
  const archive::RunId bare = record(45415.375, false);
  const archive::RunId evaluated = record(45416.375, true);
  auto w = window();
  // Without an evaluation, the window says why before anything opens.
  ASSERT_TRUE(w->selectRun(bare));
  w->control<QPushButton>("btnCertificate")->click();
  // The refusal leaves the form pointer null, and the only message is the one checked next.
  EXPECT_EQ(w->certificateForm(), nullptr);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0],
            "Сертификат калибровки: Сертификат не выдаётся:\n• у поверки нет оценки "
            "результатов (U и k гирь): сначала «Оценка…»");

  // The preview: a draft opened as PDF, nothing kept.
  ASSERT_TRUE(w->selectRun(evaluated));
  w->control<QPushButton>("btnCertificate")->click();
  TCertificateForm* f = w->certificateForm();
  ASSERT_NE(f, nullptr);
  // The preview also runs as a job; its result goes to the protocol opener rather than to a
  // message box.
  f->control<QPushButton>("btnCertPreview")->click();
  w->finishCertificateJob();
  ASSERT_EQ(protocolOpener_.opened.size(), 1u);
  EXPECT_NE(protocolOpener_.opened[0].find("Сертификат (проект).pdf"), std::string::npos);
  EXPECT_TRUE(certificates(evaluated).empty());
  // The count is still one: that single message is the earlier refusal.
  EXPECT_EQ(dialogs_.shown.size(), 1u);
}

// If no certificate number can be obtained, the issue is refused, nothing is kept and no document
// is written.
TEST_F(CertificateWindowTest, AServerThatCannotBeReachedMeansNoNumber) {
  const archive::RunId id = record(45415.375, true);
  // The host is a fresh, empty directory, so no server is listening there and connecting fails
  // within the two-second timeout.
  QTemporaryDir nowhere;
  auto w = window("host=" + nowhere.path().toStdString() + " user=ws1 connect_timeout=2");
  ASSERT_TRUE(w->selectRun(id));
  w->control<QPushButton>("btnCertificate")->click();
  TCertificateForm* f = w->certificateForm();
  ASSERT_NE(f, nullptr);
  dialogs_.saveAs = path("c.docx");
  f->control<QPushButton>("btnCertIssue")->click();
  w->finishCertificateJob();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(
      dialogs_.shown[0].rfind(
          "Сертификат калибровки: Сертификат не выдан:\n• сервер лаборатории недоступен (", 0),
      0u)
      << dialogs_.shown[0];
  EXPECT_NE(dialogs_.shown[0].find("номер сертификата сейчас выдать нельзя"), std::string::npos);
  EXPECT_TRUE(certificates(id).empty());
  // No number means no document, even though a file name was given.
  EXPECT_FALSE(fs::exists(path("c.docx")));
}

}  // namespace
}  // namespace librato::app::testing
