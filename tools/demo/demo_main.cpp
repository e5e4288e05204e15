// librato-demo: a whole verification run through the real window, the real
// serial channel over a pseudo-terminal and the simulated balance, with a
// scripted operator who answers Yes and does what the prompts ask. The run
// is recorded in the run archive as the program records it.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "app/archive_form.h"
#include "app/balance_form.h"
#include "app/certificate_form.h"
#include "app/document_opener.h"
#include "app/evaluation_form.h"
#include "app/load_names_form.h"
#include "app/main_form.h"
#include "archive/certificate/stored_certificate.h"
#include "archive/register/stored_register.h"
#include "archive/run_recorder.h"
#include "archive/server/replicator.h"
#include "archive/sqlite_store.h"
#include "demo_options.h"
#include "demo_register.h"
#include "evaluation/evaluation_text.h"
#include "link/data_folders.h"
#include "link/mass_text.h"
#include "pty_balance.h"
#include "row_log.h"
#include "session/plan.h"
#include "timed_store.h"

namespace librato::demo {
namespace {

// The register data as an annex of the demo's own run (ended by now); never
// another program's newer one.
bool StoreRegisterData(const std::string& path, std::optional<archive::RunId> run,
                       const registry::RegisterInputs& inputs) {
  if (!run) {
    std::cerr << "librato-demo: the register data were not stored: the demo recorded no run\n";
    return false;
  }
  archive::OpenResult opened = archive::OpenSqliteArchive(path);
  if (!opened.store) {
    std::cerr << "librato-demo: " << opened.status.detail << "\n";
    return false;
  }
  const archive::Status st = archive::AppendToEndedRun(
      *opened.store, *run, {archive::RegisterDataEntry(inputs, RealClock().moment())});
  if (!st.ok()) {
    std::cerr << "librato-demo: the register data were not stored: " << st.detail << "\n";
    return false;
  }
  return true;
}

namespace fs = std::filesystem;

// Every question answered with Yes (or OK), except two: the offer to save
// before clearing is taken only when there is a file to save to, and the
// numbers typed for the run are kept. The save dialog answers with the file
// asked for on the command line.
class YesDialogs final : public OperatorDialogs {
 public:
  explicit YesDialogs(std::string saveAs) : saveAs_(std::move(saveAs)) {}
  void setSaveAs(std::string path) { saveAs_ = std::move(path); }
  Answer message(const std::string& text, const std::string& caption, int flags) override {
    std::cerr << "librato-demo: message \"" << caption << "\": " << text << std::endl;
    messages_.push_back(caption);
    const int buttons = flags & 0x0F;
    if (buttons == 3) return saveAs_.empty() ? Answer::No : Answer::Yes;
    if (caption == "Удаление данных") return Answer::No;
    return buttons == 4 ? Answer::Yes : Answer::Ok;
  }
  void error(const std::string& text) override {
    std::cerr << "librato-demo: error: " << text << "\n";
  }
  std::optional<std::string> saveFile(const std::string&, const std::string&,
                                      const std::string&) override {
    if (saveAs_.empty()) return std::nullopt;
    return saveAs_;
  }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::string saveAs_;
  std::vector<std::string> messages_;
};

class NoOpener final : public DocumentOpener {
 public:
  std::string open(const std::string&) override { return ""; }
};

class NoHelpOpener final : public app::DocumentOpener {
 public:
  void open(const QString&) override {}
};

class NoPrinter final : public ProtocolPrinter {
 public:
  PrintOutcome print(const std::string&, const std::string&) override {
    PrintOutcome out;
    out.error = "The demo has no printer.";
    return out;
  }
};

// A sound as played: when, which, and how long it held the window's thread.
struct SoundPlayed {
  DateTime start = 0, end = 0;
  std::string file;
};

// Silent, but a sound played to its end takes the recording's own time.
class TimedSilence final : public SoundOutput {
 public:
  explicit TimedSilence(Clock& clock) : clock_(clock) {}
  void play(const std::string& path, bool waitToEnd) override {
    std::cerr << "librato-demo: sound " << path << "\n";
    SoundPlayed p{clock_.now(), 0, fs::path(path).filename().string()};
    if (waitToEnd)
      if (std::optional<std::int64_t> ms = WavDurationMs(path))
        clock_.sleepMs(static_cast<int>(*ms));
    p.end = clock_.now();
    played_.push_back(p);
  }
  void stop() override {}
  const std::vector<SoundPlayed>& played() const { return played_; }

 private:
  Clock& clock_;
  std::vector<SoundPlayed> played_;
};

const char* EndWord(RunOutcome o) {
  switch (o) {
    case RunOutcome::Finished:
      return "finished";
    case RunOutcome::TimedOut:
      return "timeout";
    case RunOutcome::LinkLost:
      return "link-lost";
    case RunOutcome::Interrupted:
      return "interrupted";
    case RunOutcome::None:  // the start was refused: no run
      return "refused";
    case RunOutcome::Stopped:
    case RunOutcome::Running:
      break;
  }
  return "stopped";
}

template <class W>
W* Find(QWidget& root, const char* name) {
  W* w = root.findChild<W*>(name);
  if (!w) throw std::runtime_error(std::string("no control ") + name);
  return w;
}

void Type(QLineEdit* e, const std::string& text) {
  e->setFocus();
  e->selectAll();
  e->insert(QString::fromStdString(text));
}

// The run's certificate as the operator issues it: the archive window on
// the run, "Сертификат…", the fields typed in, "Выдать" into `out`.
bool IssueThroughTheWindow(app::TMainForm& w, YesDialogs& dialogs,
                           const archive::CertificateRequest& r, const std::string& out) {
  archive::RunId id = 0;
  archive::ArchiveStore* store = w.archiveStore();
  if (!store || !store->findRun(w.recordedRunUuid(), id).ok()) {
    std::cerr << "librato-demo: the run is not in the archive: no certificate\n";
    return false;
  }
  w.lArchiveClick();
  app::TArchiveForm& a = *w.archiveForm();
  if (!a.selectRun(id)) {
    std::cerr << "librato-demo: the archive window does not list the run\n";
    return false;
  }
  Find<QPushButton>(a, "btnCertificate")->click();
  app::TCertificateForm* f = a.certificateForm();
  if (!f || !f->isVisible()) {
    std::cerr << "librato-demo: no certificate for the run\n";
    return false;
  }
  const std::pair<const char*, const std::string*> fields[] = {
      {"eCertLaboratory", &r.laboratory},
      {"eCertAddress", &r.laboratoryAddress},
      {"eCertAccreditation", &r.accreditation},
      {"eCertMethod", &r.method},
      {"eCertAuthoriser", &r.authoriser},
      {"eCertAuthoriserFunction", &r.authoriserFunction},
      {"eCertPrefix", &r.numberPrefix},
      {"eCertRefCertificate", &r.referenceCertificate},
      {"eCertRefDate", &r.referenceCertificateDate},
      {"eCertRefLaboratory", &r.referenceLaboratory},
      {"eCertCustomerAddress", &r.customerAddress},
      {"eCertClass", &r.accuracyClass}};
  for (const auto& [name, text] : fields)
    if (!text->empty()) Type(Find<QLineEdit>(*f, name), *text);
  Find<QCheckBox>(*f, "cbCertConformity")->setChecked(r.conformity);
  dialogs.setSaveAs(out);
  Find<QPushButton>(*f, "btnCertIssue")->click();
  a.finishCertificateJob();
  std::error_code ec;
  archive::StoredRun run;
  const bool kept =
      store->loadRun(id, run).ok() && !archive::CalibrationCertificatesOf(run).empty();
  if (!fs::is_regular_file(out, ec) || !kept) {
    std::cerr << "librato-demo: the certificate was not issued\n";
    return false;
  }
  return true;
}

// One action of the operator, for the timing figures.
struct Action {
  DateTime time = 0;
  bool put = false;
};

// One passed step: when the reading that passed it was handed over, and
// how long the archive's commits of its tick took (ms).
struct Passed {
  DateTime handover = 0;
  double commitMs = 0;
  ProcedureStep step = ProcedureStep::Finish;
};

// Everything that happened while the run went on, for the timeline of a late
// step.
struct RunLog {
  std::vector<double> masses;
  std::vector<app::TMainForm::TickRecord> ticks;
  std::vector<SoundPlayed> sounds;
};

const char* StepName(ProcedureStep s) {
  switch (s) {
    case ProcedureStep::WaitForReading:
      return "WaitForReading";
    case ProcedureStep::ReadInitWeight:
      return "ReadInitWeight";
    case ProcedureStep::WaitForTare:
      return "WaitForTare";
    case ProcedureStep::WaitForClear:
      return "WaitForClear";
    case ProcedureStep::WaitForA:
      return "WaitForA";
    case ProcedureStep::WaitForB:
      return "WaitForB";
    case ProcedureStep::Finish:
      break;
  }
  return "Finish";
}

// What happened from the hand-over that passed the step before (whose
// prompts asked for the action) to the end of the tick that took the reading
// passing the step the action answered: the operator's action, the
// balance's reports where their stability changed and every pause of more
// than 150 ms between two of them (the link not reading), every tick of the
// step timer (a gap between two is time the window's thread was held), the
// hand-overs they took, and the sounds. Times in ms from the action.
std::string Timeline(DateTime from, DateTime action, bool put, double mass, DateTime until,
                     const std::vector<sim::SentRecord>& sent, const RunLog& log) {
  std::vector<std::pair<DateTime, std::string>> events;
  char line[240];
  std::snprintf(line, sizeof line, "operator: %s", put ? "puts a weight on" : "takes it off");
  events.emplace_back(action, line);
  if (put) {
    std::snprintf(line, sizeof line, "operator: puts %.4f g on", mass);
    events.back().second = line;
  }
  std::optional<bool> stable;
  std::optional<DateTime> previous;
  for (const sim::SentRecord& r : sent) {
    if (r.time < from || r.time > until) continue;
    if (previous && r.time - *previous > 150.0 / 86400000.0) {
      std::snprintf(line, sizeof line, "balance: no report for %.1f ms",
                    (r.time - *previous) * 86400000.0);
      events.emplace_back(*previous, line);
    }
    previous = r.time;
    if (r.kind != sim::SentKind::Intact) {
      events.emplace_back(r.time, "balance: a faulty report");
      continue;
    }
    if (stable && *stable == r.stable) continue;
    stable = r.stable;
    std::snprintf(line, sizeof line, "balance: %s, %.4f g", r.stable ? "stable" : "unstable",
                  r.value);
    events.emplace_back(r.time, line);
  }
  for (const app::TMainForm::TickRecord& t : log.ticks) {
    if (t.end < from || t.start > until) continue;
    if (!t.took) {
      std::snprintf(line, sizeof line, "tick (%s), %.1f ms, nothing handed over", StepName(t.step),
                    (t.end - t.start) * 86400000.0);
      events.emplace_back(t.start, line);
      continue;
    }
    std::snprintf(line, sizeof line, "hand-over of %.4f g%s", t.reading.acceptedValue,
                  t.reading.acceptedInvalid ? " (invalid frame)" : "");
    events.emplace_back(t.handoverTime, line);
    std::snprintf(line, sizeof line, "tick (%s) takes the hand-over of %+.1f ms: %s, %.1f ms",
                  StepName(t.step), (t.handoverTime - action) * 86400000.0,
                  t.passed ? "the step passes" : "it does not pass",
                  (t.end - t.start) * 86400000.0);
    events.emplace_back(t.start, line);
  }
  for (const SoundPlayed& p : log.sounds) {
    if (p.end < from || p.start > until) continue;
    std::snprintf(line, sizeof line, "sound %s, %.1f ms", p.file.c_str(),
                  (p.end - p.start) * 86400000.0);
    events.emplace_back(p.start, line);
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::ostringstream out;
  for (const auto& [t, text] : events) {
    std::snprintf(line, sizeof line, "  %+9.1f ms  ", (t - action) * 86400000.0);
    out << line << text << "\n";
  }
  return out.str();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// From each operator action to the hand-over that passed the step it
// answered: the time from the balance's first stable report after the action
// to the hand-over, less the read-out time.
std::string TimingReport(const std::vector<Action>& actions, const std::vector<Passed>& passed,
                         const std::vector<sim::SentRecord>& sent, int readout, bool archived,
                         const RunLog& log) {
  std::ostringstream out;
  std::vector<double> overheads, commits;
  // The worst step: its overhead, action and hand-over.
  double worst = -1e300;
  const Action* worstAction = nullptr;
  std::size_t worstIndex = 0;
  DateTime worstHandover = 0;
  for (const Passed& p : passed) {
    if (p.step == ProcedureStep::WaitForA || p.step == ProcedureStep::WaitForB)
      commits.push_back(p.commitMs);
    if (p.step != ProcedureStep::WaitForA && p.step != ProcedureStep::WaitForB &&
        p.step != ProcedureStep::WaitForClear)
      continue;
    const Action* last = nullptr;
    for (const Action& a : actions)
      if (a.time < p.handover) last = &a;
    if (!last) continue;
    std::optional<DateTime> stable;
    for (const sim::SentRecord& r : sent)
      if (r.time > last->time && r.stable && r.kind == sim::SentKind::Intact) {
        stable = r.time;
        break;
      }
    if (!stable || *stable > p.handover) continue;
    const double ms = (p.handover - *stable) * 86400000.0 - readout * 1000.0;
    overheads.push_back(ms);
    if (ms > worst) {
      worst = ms;
      worstAction = last;
      worstIndex = overheads.size();
      worstHandover = p.handover;
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "step %d (%s): stable to hand-over %.1f ms, overhead %.1f ms\n",
                  static_cast<int>(overheads.size()), last->put ? "placed" : "removed",
                  ms + readout * 1000.0, ms);
    out << line;
  }
  // A step more than half a second late shows what held it up.
  if (worstAction && worst > 500) {
    const std::size_t at = static_cast<std::size_t>(worstAction - actions.data());
    const double mass = at < log.masses.size() ? log.masses[at] : 0;
    char head[160];
    std::snprintf(head, sizeof head, "worst step %zu (%s), overhead %.1f ms; its timeline:\n",
                  worstIndex, worstAction->put ? "placed" : "removed", worst);
    // From the hand-over that passed the step before, until the end of the
    // tick that took its reading.
    DateTime from = worstAction->time, until = worstHandover;
    for (const Passed& p : passed)
      if (p.handover < worstAction->time) from = p.handover;
    for (const app::TMainForm::TickRecord& t : log.ticks)
      if (t.took && t.handoverTime == worstHandover) until = t.end;
    out << head << Timeline(from, worstAction->time, worstAction->put, mass, until, sent, log)
        << "\n";
  }
  char summary[160];
  // The link reads without pause while a run goes on: a long pause between
  // two of the balance's reports is a stall of the link, not of the steps.
  if (!passed.empty()) {
    double longest = 0;
    DateTime at = 0;
    std::optional<DateTime> previous;
    for (const sim::SentRecord& r : sent) {
      if (r.time < passed.front().handover || r.time > passed.back().handover) continue;
      if (previous && (r.time - *previous) * 86400000.0 > longest) {
        longest = (r.time - *previous) * 86400000.0;
        at = *previous;
      }
      previous = r.time;
    }
    // Where it fell: after which action, in which step.
    const Action* before = nullptr;
    for (const Action& a : actions)
      if (a.time <= at) before = &a;
    ProcedureStep step = ProcedureStep::Finish;
    for (const app::TMainForm::TickRecord& t : log.ticks)
      if (t.start <= at) step = t.step;
    std::snprintf(
        summary, sizeof summary,
        "longest pause between the balance's reports: %.0f ms, %.0f ms after the "
        "operator %s, in %s\n",
        longest, before ? (at - before->time) * 86400000.0 : 0.0,
        before ? (before->put ? "put a weight on" : "took a weight off or zeroed") : "acted",
        StepName(step));
    out << summary;
  }
  if (overheads.empty()) {
    std::snprintf(summary, sizeof summary, "overhead beyond read-out: no timed steps\n");
  } else {
    std::snprintf(summary, sizeof summary,
                  "timed steps: %zu\noverhead beyond read-out: median %.0f ms, max %.0f ms\n",
                  overheads.size(), Median(overheads),
                  *std::max_element(overheads.begin(), overheads.end()));
  }
  out << summary;
  // The archive's commits in the tick that took a placed weight's reading:
  // its row, and after a reference reading the computations.
  if (archived && !commits.empty()) {
    std::snprintf(summary, sizeof summary,
                  "archive commits per placed weight: median %.1f ms, max %.1f ms\n",
                  Median(commits), *std::max_element(commits.begin(), commits.end()));
    out << summary;
  }
  return out.str();
}

// After the run, as long as the program would stay open: until the server
// holds everything, saying what waits whenever that changes.
void WaitForServer(app::TMainForm& w, double seconds) {
  archive::Replicator* r = w.replicator();
  if (!r) {
    std::cerr << "librato-demo: nothing is replicated to the server" << std::endl;
    return;
  }
  std::cerr << "librato-demo: waiting for the server" << std::endl;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const std::int64_t from = r->state().passes;
  std::int64_t said = -1;
  for (;;) {
    const archive::Replicator::State s = r->state();
    if (s.counted && s.backlog.items != said) {
      said = s.backlog.items;
      std::cerr << "librato-demo: server backlog " << said << std::endl;
    }
    // A whole pass that began after the run's last commit has seen it.
    if (s.connected && s.counted && s.backlog.items == 0 && s.passes >= from + 2) {
      std::cerr << "librato-demo: the server holds the run" << std::endl;
      return;
    }
    if (std::chrono::steady_clock::now() >= end) {
      std::cerr << "librato-demo: the server still lacks " << s.backlog.items << " entries"
                << (s.problem.empty() ? "" : ": " + s.problem) << std::endl;
      return;
    }
    r->wake();
    QEventLoop pause;
    QTimer::singleShot(50, &pause, &QEventLoop::quit);
    pause.exec();
  }
}

int Run(int argc, char** argv) {
  DemoOptions o;
  const std::string problem = ParseDemoOptions(std::vector<std::string>(argv + 1, argv + argc), o);
  if (o.help) {
    std::cout << kDemoUsage;
    return 0;
  }
  if (!problem.empty()) {
    std::cerr << "librato-demo: " << problem << "\n" << kDemoUsage;
    return 2;
  }
  // The evaluation's inputs, read as the program reads its input file.
  std::optional<evaluation::EvaluationInputs> evaluationInputs;
  if (!o.evaluation.empty()) {
    const std::optional<std::string> text = evaluation::ReadTextFile(o.evaluation);
    if (!text) {
      std::cerr << "librato-demo: cannot read " << o.evaluation << "\n";
      return 2;
    }
    // Its start folder's table only where the program would take it.
    const auto materials =
        evaluation::LoadMaterials(CountedStartFolder(fs::current_path().string()));
    const auto parsed = evaluation::ParseEvaluationJson(
        *text, materials.value ? &*materials.value : nullptr, materials.error);
    if (!parsed.value) {
      std::cerr << "librato-demo: " << o.evaluation << ": " << parsed.error << "\n";
      return 2;
    }
    evaluationInputs = parsed.value;
  }
  // The certificate's laboratory part, checked before the run.
  std::optional<archive::CertificateRequest> calibration;
  if (!o.calibration.empty()) {
    const std::optional<std::string> text = evaluation::ReadTextFile(o.calibration);
    if (!text) {
      std::cerr << "librato-demo: cannot read " << o.calibration << "\n";
      return 2;
    }
    archive::ParsedRequest parsed = archive::ParseRequestJson(*text);
    if (!parsed.value) {
      std::cerr << "librato-demo: " << o.calibration << ": " << parsed.error << "\n";
      return 2;
    }
    calibration = std::move(parsed.value);
    if (calibration->numberPrefix.empty()) calibration->numberPrefix = "К";
  }
  // What the register export needs of the run, checked before the run.
  std::optional<registry::RegisterInputs> registerInputs;
  if (!o.registerData.empty()) {
    const std::optional<std::string> text = evaluation::ReadTextFile(o.registerData);
    if (!text) {
      std::cerr << "librato-demo: cannot read " << o.registerData << "\n";
      return 2;
    }
    RegisterJson parsed = ParseRegisterJson(*text);
    if (!parsed.value) {
      std::cerr << "librato-demo: " << o.registerData << ": " << parsed.error << "\n";
      return 2;
    }
    registerInputs = std::move(parsed.value);
  }
  if (!o.timing.empty()) o.balance.keepLog = true;
  if (std::string why = sim::CheckConfig(o.balance); !why.empty()) {
    std::cerr << "librato-demo: " << why << "\n";
    return 2;
  }

  // A settings store and port links of our own: the operator's stay untouched.
  char tmpl[] = "/tmp/librato-demo-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::cerr << "librato-demo: cannot create a temporary folder\n";
    return 1;
  }
  const fs::path home = tmpl;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{home};
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  if (!o.show) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  Clock& clock = RealClock();
  sim::BalanceSimulator balance(o.balance, clock.now());
  sim::PtyBalance pty(balance, clock);
  const bool own = o.balanceCommands.empty();
  std::ofstream commands;
  if (own) {
    // Its simulator's link in a runtime folder of its own too, beside no
    // other simulator's.
    const fs::path runtime = home / "runtime";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string why;
    if (!pty.open(why) || !pty.linkAs(o.port, why)) {
      std::cerr << "librato-demo: " << why << "\n";
      return 1;
    }
    pty.start();
  } else {
    commands.open(o.balanceCommands, std::ios::out | std::ios::app);
    if (!commands) {
      std::cerr << "librato-demo: cannot write to " << o.balanceCommands << "\n";
      return 1;
    }
  }
  // The operator's hands on the balance: the simulator of its own, or
  // commands to the running one.
  const auto put = [&](double grams, DateTime now) {
    if (own) return balance.put(grams, now);
    char line[64];
    std::snprintf(line, sizeof line, "put %.6f\n", grams);
    commands << line << std::flush;
  };
  const auto command = [&](const char* what, DateTime now) {
    if (!own) {
      commands << what << "\n" << std::flush;
    } else if (std::string(what) == "remove") {
      balance.remove(now);
    } else {
      balance.zero(now);
    }
  };

  int qargc = 1;
  char* qargv[] = {argv[0], nullptr};
  QApplication qapp(qargc, qargv);

  YesDialogs dialogs(o.restoredOut);
  NoOpener opener;
  NoHelpOpener helpOpener;
  NoPrinter printer;
  TimedSilence silence(clock);
  std::unique_ptr<SdlSoundOutput> audible;
  if (o.show) audible = std::make_unique<SdlSoundOutput>(clock);

  app::TMainForm::Services services;
  services.dialogs = &dialogs;
  services.helpOpener = &helpOpener;
  services.protocolOpener = &opener;
  services.printer = &printer;
  services.sound = audible ? static_cast<SoundOutput*>(audible.get()) : &silence;
  services.clock = &clock;
  // Training runs stay out of the operator's archive unless asked for, and
  // are marked as simulated wherever they go.
  if (!o.noArchive)
    services.archivePath = o.archive.empty() ? (home / "archive.sqlite3").string() : o.archive;
  services.program = "librato-demo";
  services.simulatedBalance = true;
  services.serverConninfo = o.server;
  // The program's own store, with the time its appends take kept for the
  // timing report.
  TimedStore timedStore;
  services.openArchive = [&timedStore](const std::string& path) {
    archive::OpenResult r = archive::OpenSqliteArchive(path);
    if (r.store) r.store = timedStore.wrap(std::move(r.store));
    return r;
  };
  RowLog rowLog;  // outlives the window it watches
  if (!o.rowLog.empty() && !rowLog.open(o.rowLog)) {
    std::cerr << "librato-demo: cannot write " << o.rowLog << "\n";
    return 1;
  }
  app::TMainForm w(services);
  rowLog.watch(*Find<QTableWidget>(w, "StrGrid1"));
  w.commands().setSaveFolder((home / "protocols").string());
  w.FormCreate();
  w.show();

  // The run parameters, typed into the window's own controls once the
  // start-up is over (a restored run has put its own into them).
  double nominal = 0;
  double reference = 0;
  auto typeParameters = [&] {
    Find<QComboBox>(w, "ComCB")->setCurrentIndex(o.port - 1);
    auto* interval = Find<QComboBox>(w, "cbInterval");
    interval->setCurrentIndex(interval->findText(QString::number(o.readout)));
    Type(Find<QLineEdit>(w, "eTotLoad"), std::to_string(o.weights));
    Find<QComboBox>(w, "cbMethod")->setCurrentIndex(o.abba ? 1 : 0);
    if (o.group) {
      Find<QRadioButton>(w, "rbFirst")->setChecked(true);
      Find<QSpinBox>(w, "seLoadInCycle")->setValue(o.perCycle);
    } else {
      Find<QRadioButton>(w, "rbSecond")->setChecked(true);
      Find<QSpinBox>(w, "seCyclesToWeight")->setValue(o.cycles);
    }
    Find<QRadioButton>(w, o.dependent ? "rbDepend" : "rbIndepend")->setChecked(true);
    if (Find<QCheckBox>(w, "cbSKO")->isChecked() != o.sko) Find<QCheckBox>(w, "cbSKO")->click();
    Type(Find<QLineEdit>(w, "eW"), o.nominal);
    w.eWExit();
    Type(Find<QLineEdit>(w, "eReal"), o.real);
    w.eRealChange();
    if (o.accuracyClass)
      Find<QComboBox>(w, "cbAccClass")->setEditText(QString::fromStdString(*o.accuracyClass));
    Type(Find<QLineEdit>(w, "eSampleNumber"), o.referenceNumber);
    Type(Find<QLineEdit>(w, "eCer"), o.certificate);
    Type(Find<QLineEdit>(w, "eCustomer"), o.customer);
    Type(Find<QLineEdit>(w, "eCompany"), o.company);
    Type(Find<QLineEdit>(w, "eTester"), o.tester);
    Type(Find<QLineEdit>(w, "edtProtoNum"), o.protocolNumber);
    Type(Find<QLineEdit>(w, "eTemp"), o.temperature);
    Type(Find<QLineEdit>(w, "eWet"), o.humidity);
    Type(Find<QLineEdit>(w, "ePressure"), o.pressure);
    Find<QComboBox>(w, "cbUoM")->setCurrentIndex(o.hpa ? 1 : 0);
    auto* tick = Find<QCheckBox>(w, "cbAddNames");
    if (tick->isChecked()) tick->click();  // a restored run's numbers
    if (o.numbers) {
      tick->click();
      app::TLoadNamesForm& names = w.loadNames();
      for (std::size_t i = 0; i < o.numbers->size() && static_cast<int>(i + 1) < names.rowCount();
           ++i)
        names.setCell(1, static_cast<int>(i + 1), QString::fromStdString((*o.numbers)[i]));
      auto* sound = Find<QCheckBox>(names, "cbSound");
      if (sound->isChecked() != o.voice) sound->click();
      Find<QPushButton>(names, "btnClose")->click();
    }

    double conventional = 0;
    ParseDecimal(Find<QLineEdit>(w, "eW")->text().toStdString(), nominal);
    ParseDecimal(Find<QLineEdit>(w, "eReal")->text().toStdString(), conventional);
    reference = o.reference.value_or(conventional);
  };
  PlanInputs plan;
  plan.DetermineSKO = o.sko;
  plan.Depend = o.dependent;
  plan.GroupCycle = o.group;
  plan.LoadInCycle = o.perCycle;
  plan.CyclesToWeight = o.sko ? 1 : o.cycles;
  plan.MethodABA = !o.abba;
  plan.WeightCount = o.weights;

  // The operator: does what labHint asks, once per prompt.
  QLabel* hint = Find<QLabel>(w, "labHint");
  QString lastHint;
  int bPlaced = 0;
  std::vector<Action> actions;
  std::vector<Passed> passed;
  RunLog log;
  w.setTickHook([&](const app::TMainForm::TickRecord& tick, const RunState& state) {
    if (!o.timing.empty()) log.ticks.push_back(tick);
    if (tick.took && tick.passed)
      passed.push_back({tick.handoverTime, timedStore.takeMs(), state.at(state.stepPos - 1)});
  });
  bool started = false;
  bool done = false;
  RunOutcome outcome = RunOutcome::None;
  QTimer bot;
  bot.setInterval(50);
  QObject::connect(&bot, &QTimer::timeout, [&] {
    if (done) return;
    const QString text = hint->text();
    if (text != lastHint) {
      lastHint = text;
      const DateTime now = clock.now();
      std::cerr << "librato-demo: prompt \"" << text.toStdString() << "\"\n";
      if (text.startsWith('A')) {
        put(reference, now);
        actions.push_back({now, true});
        log.masses.push_back(reference);
      } else if (text.startsWith('B')) {
        ++bPlaced;
        const double mass =
            o.sko ? reference : TrueTestMass(o, nominal, TestWeightOfB(bPlaced, plan));
        put(mass, now);
        actions.push_back({now, true});
        log.masses.push_back(mass);
      } else if (text == " 0 ") {
        command("remove", now);
        actions.push_back({now, false});
        log.masses.push_back(0);
      } else if (text == "0/T") {
        command("zero", now);
        actions.push_back({now, false});
        log.masses.push_back(0);
      }
    }
    if (!started) return;
    const bool refused = w.machine().startRefused();
    const RunOutcome now = w.machine().outcome();
    if (!refused && (now == RunOutcome::Running || now == RunOutcome::None)) return;
    done = true;
    outcome = refused ? RunOutcome::None : now;
    // exit, not quit: quit would close the window and ask the exit question.
    QTimer::singleShot(0, &qapp, [] { QCoreApplication::exit(0); });
  });
  bot.start();

  // Start once the start-up is over: the splash has ended and the question
  // on an interrupted run has been answered.
  QObject::connect(&w, &app::TMainForm::startedUp, &w, [&] {
    std::cerr << "librato-demo: started up" << std::endl;
    if (o.startupOnly) {
      done = true;
      outcome = w.machine().outcome();
      QTimer::singleShot(0, &qapp, [] { QCoreApplication::exit(0); });
      return;
    }
    typeParameters();
    if (o.windowProtocol != 0) {
      // "Протокол весов" chosen in the window "Весы", as the laboratory does.
      w.lBalanceClick();
      app::TBalanceForm& form = *w.balanceForm();
      const int item = o.windowProtocol == sim::kMtSics ? 3
                       : o.windowProtocol == sim::kSbi  ? 4
                                                        : o.windowProtocol;
      form.control<QComboBox>("cbProtocol")->setCurrentIndex(item);
      form.control<QPushButton>("btnOk")->click();
    }
    // Switched on as the laboratory switches it on in its window.
    if (evaluationInputs) w.evaluationChoice() = {true, *evaluationInputs};
    if (o.disconnectAfter)
      QTimer::singleShot(static_cast<int>(*o.disconnectAfter * 1000), &w,
                         [&] { pty.disconnect(); });
    // Switched off: the cable stays, nothing answers any more.
    if (o.switchOffAfter)
      QTimer::singleShot(static_cast<int>(*o.switchOffAfter * 1000), &w,
                         [&] { balance.silence(1e7, clock.now()); });
    QTimer::singleShot(static_cast<int>(o.timeLimit * 1000), &w, [&] {
      if (w.machine().outcome() == RunOutcome::Running) Find<QPushButton>(w, "btnStop")->click();
    });
    Find<QPushButton>(w, "btnStart")->click();
    started = true;
  });
  qapp.exec();

  // The results table as the grid shows it.
  QTableWidget* grid = Find<QTableWidget>(w, "StrGrid1");
  std::ostringstream tsv;
  for (int c = 0; c < grid->columnCount(); ++c) {
    QTableWidgetItem* h = grid->horizontalHeaderItem(c);
    tsv << (c ? "\t" : "") << (h ? h->text().toStdString() : "");
  }
  tsv << "\n";
  for (int r = 0; r < grid->rowCount(); ++r) {
    for (int c = 0; c < grid->columnCount(); ++c) {
      QTableWidgetItem* item = grid->item(r, c);
      tsv << (c ? "\t" : "") << (item ? item->text().toStdString() : "");
    }
    tsv << "\n";
  }
  tsv << "# lblSKO: " << Find<QLabel>(w, "lblSKO")->text().toStdString() << "\n";
  tsv << "# end: " << EndWord(outcome) << "\n";
  // As the archive's table of the run says: no real verification.
  tsv << "# simulated\n";
  if (o.results.empty()) {
    std::cout << tsv.str() << std::flush;
  } else {
    std::ofstream file(o.results, std::ios::binary);
    file << tsv.str();
    if (!file.flush()) {
      std::cerr << "librato-demo: cannot write " << o.results << "\n";
      return 1;
    }
  }

  // The evaluation as its window shows it, in the tools' lines.
  if (evaluationInputs) {
    w.lEvaluationClick();
    const evaluation::EvaluationResult& r = w.evaluationForm()->result();
    for (const std::string& note : evaluation::EvaluationNotes(r))
      std::cerr << "librato-demo: " << note << "\n";
    std::string lines = evaluation::EvaluationHeader() + "\n";
    for (const std::string& line : evaluation::EvaluationLines(r, false)) lines += line + "\n";
    if (!o.evaluationPng.empty() &&
        !w.evaluationForm()->grab().save(QString::fromStdString(o.evaluationPng))) {
      std::cerr << "librato-demo: cannot write " << o.evaluationPng << "\n";
      return 1;
    }
    if (o.evaluationOut.empty()) {
      std::cout << lines << std::flush;
    } else {
      std::ofstream file(o.evaluationOut, std::ios::binary);
      file << lines;
      if (!file.flush()) {
        std::cerr << "librato-demo: cannot write " << o.evaluationOut << "\n";
        return 1;
      }
    }
  }
  if (o.show && o.linger > 0) {
    QTimer::singleShot(static_cast<int>(o.linger * 1000), &qapp, [] { QCoreApplication::exit(0); });
    qapp.exec();
  }

  bool ok = outcome == RunOutcome::Finished || (o.startupOnly && outcome != RunOutcome::Running);
  if (calibration) {
    const std::string out = o.calibrationOut.empty() ? "certificate.docx" : o.calibrationOut;
    if (!IssueThroughTheWindow(w, dialogs, *calibration, out)) ok = false;
  }
  if (!o.protocolOut.empty()) {
    dialogs.setSaveAs(o.protocolOut);
    Find<QPushButton>(w, "btnSave")->click();
    std::error_code ec;
    if (!fs::is_regular_file(o.protocolOut, ec)) {
      std::cerr << "librato-demo: the protocol was not saved\n";
      ok = false;
    }
  }
  if (!o.server.empty()) WaitForServer(w, o.serverWait);
  w.Shutdown();
  pty.stop();
  // The register data with the ended run, as the archive window adds them.
  if (registerInputs &&
      !StoreRegisterData(services.archivePath, timedStore.createdRun(), *registerInputs))
    ok = false;
  if (!o.trace.empty()) {
    std::ofstream file(o.trace);
    for (const std::string& line : w.trace().lines()) file << line << "\n";
  }
  if (!o.timing.empty()) {
    std::ofstream file(o.timing);
    log.sounds = silence.played();
    file << TimingReport(actions, passed, balance.sent(), o.readout, !o.noArchive, log);
  }
  pty.unlink();
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace librato::demo

int main(int argc, char** argv) {
  try {
    return librato::demo::Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "librato-demo: " << e.what() << "\n";
    return 1;
  }
}
