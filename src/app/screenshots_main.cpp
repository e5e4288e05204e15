// Renders the windows to PNG files for the documentation: the main window
// idle and in the running state, and the weight numbers dialog. Usage:
//   librato_screenshots <output dir> [--archive <file>]
// With an archive, also the archive window on its newest run, that run's
// evaluation and its register data (archive.png, evaluation.png,
// register-data.png); on an X display (scripts/screenshots runs a virtual
// one of a laptop's size with a window manager) those are pictures of the
// whole screen, frames included, as the operator sees them.
// Runs on any Qt platform (offscreen works); the settings are read from and
// written to a scratch location, never the user's.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <cstring>

#include "app/archive_form.h"
#include "app/archive_runs_model.h"
#include "app/load_names_form.h"
#include "app/main_form.h"
#include "app/register_data_form.h"
#include "link/clock.h"
#include "procedure/sound_output.h"
#include "results/results_table.h"
#include "session/operator_dialogs.h"

namespace {

// Answers every message with its first button; the renderer asks nothing.
class SilentDialogs final : public librato::OperatorDialogs {
 public:
  librato::Answer message(const std::string&, const std::string&, int flags) override {
    return flags == librato::kMsgYesNoQuestion || flags == librato::kMsgYesNoWarning ||
                   flags == librato::kMsgYesNoCancelQuestion
               ? librato::Answer::Yes
               : librato::Answer::Ok;
  }
  void error(const std::string&) override {}
  std::optional<std::string> saveFile(const std::string&, const std::string&,
                                      const std::string&) override {
    return std::nullopt;
  }
};

// The renderer opens and prints nothing.
class NoOpener final : public librato::DocumentOpener {
 public:
  std::string open(const std::string&) override { return "not opened"; }
};

class NoPrinter final : public librato::ProtocolPrinter {
 public:
  librato::PrintOutcome print(const std::string&, const std::string&) override {
    librato::PrintOutcome out;
    out.error = "not printed";
    return out;
  }
};

bool Save(QWidget& w, const QString& path) {
  const bool ok = w.grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

// Lets the window system show `w` and its window manager frame it: until it
// is exposed, then a little longer for the frame and the first paint.
void Settle(QWidget& w) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 5000 && !(w.windowHandle() && w.windowHandle()->isExposed())) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  t.restart();
  while (t.elapsed() < 700) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // What the chart replaced goes only with deferred deletes, which the
    // program's event loop does and processEvents does not.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(10);
  }
}

// On an X display the whole screen as the operator sees it; elsewhere the
// window alone.
bool SaveScreen(QWidget& w, const QString& path) {
  Settle(w);
  if (QGuiApplication::platformName() != "xcb") return Save(w, path);
  const bool ok = QGuiApplication::primaryScreen()->grabWindow(0).save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

// The archive window on the archive's newest run, that run's evaluation and
// its register data.
bool SaveArchiveWindows(librato::app::TMainForm& form, const QString& out) {
  using librato::app::TArchiveForm;
  form.lArchiveClick();
  TArchiveForm* archive = form.archiveForm();
  if (!archive || archive->runs().rowCount() == 0) {
    std::printf("FAILED: no run in the archive\n");
    return false;
  }
  // Shown once before the run is chosen, as the operator sees it first.
  Settle(*archive);
  archive->selectRun(archive->runs().run(0)->id);
  bool ok = SaveScreen(*archive, out + "/archive.png");
  archive->control<QPushButton>("btnEvaluation")->click();
  if (QWidget* e = archive->evaluationForm()) {
    ok = SaveScreen(*e, out + "/evaluation.png") && ok;
    e->close();
  }
  archive->control<QPushButton>("btnRegisterData")->click();
  if (QWidget* r = archive->registerDataForm()) {
    ok = SaveScreen(*r, out + "/register-data.png") && ok;
    r->close();
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  std::string archivePath;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--archive") == 0) archivePath = argv[i + 1];
  QDir().mkpath(out);
  QTemporaryDir scratch;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
  {
    // A second start, so the fields show the stored defaults of a lab's bench.
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Norvane", "Librato");
    s.setValue("Marker", 30);
  }

  SilentDialogs dialogs;
  NoOpener opener;
  NoPrinter printer;
  librato::SilentSoundOutput sound;
  librato::app::TMainForm::Services services;
  services.dialogs = &dialogs;
  services.protocolOpener = &opener;
  services.printer = &printer;
  services.sound = &sound;
  services.clock = &librato::RealClock();
  services.archivePath = archivePath;
  librato::app::TMainForm form(services);
  form.FormCreate();
  form.control<QLineEdit>("eCustomer")->setText("ООО «Метрология»");
  form.control<QLineEdit>("eCompany")->setText("Лаборатория массы");
  form.control<QLineEdit>("eTester")->setText("Иванов И. И.");
  form.control<QLineEdit>("eSampleNumber")->setText("Э-2000-17");
  form.control<QLineEdit>("eCer")->setText("С-123/2026");
  form.control<QLineEdit>("eTemp")->setText("20,4");
  form.control<QLineEdit>("eWet")->setText("48");
  form.control<QLineEdit>("ePressure")->setText("752");
  form.control<QLineEdit>("edtProtoNum")->setText("17");
  form.show();
  form.timerShowMainTimer();
  bool ok = Save(form, out + "/main-idle.png");

  // The running state, with a few readings in the table.
  form.EnableControls(false);
  form.control<QLabel>("labHintSmall")->setText("Поставьте проверяемую гирю");
  form.control<QLabel>("labHint")->setText("B2");
  form.control<QLabel>("lCur")->setText("2000,0012");
  form.control<QLabel>("lCur")->show();
  form.control<QLabel>("labStab")->show();
  librato::ResultsTable& t = form.results();
  const char* rows[][5] = {{"1", "10:02:11", "A1", "Э-2000-17", "2000,0003"},
                           {"2", "10:02:40", "B1", "", "2000,0011"},
                           {"3", "10:03:09", "A2", "Э-2000-17", "2000,0004"}};
  for (int r = 0; r < 3; ++r) {
    if (r > 0) t.setRowCount(t.rowCount() + 1);
    for (int c = 0; c < 5; ++c) t.setCell(c, r + 1, rows[r][c]);
  }
  t.setCell(5, 2, "0,00075");
  t.setCell(6, 2, "0,00075");
  t.setCell(7, 2, "2000,00075");
  t.setCell(8, 2, "0,00075");
  ok = Save(form, out + "/main-running.png") && ok;
  form.EnableControls(true);

  librato::app::TLoadNamesForm& names = form.loadNames();
  names.setRowCount(6);
  names.setCell(0, 0, "№");
  names.setCell(1, 0, "№ гири");
  const char* numbers[] = {"101", "102", "103А", "", "105"};
  for (int i = 1; i <= 5; ++i) {
    names.setCell(0, i, QString::number(i));
    names.setCell(1, i, numbers[i - 1]);
  }
  names.show();
  ok = Save(names, out + "/numbers-dialog.png") && ok;
  names.hide();
  if (!archivePath.empty()) ok = SaveArchiveWindows(form, out) && ok;
  return ok ? 0 : 1;
}
