#pragma once
// Shared pieces of the window tests: the application object, a scripted
// answerer for the operator's messages, recording openers and sound, and a
// fixture that gives every test the window the program ships, on fakes of
// the platform (a silent serial line in fake time, no sound, no printer),
// with its own settings store and working folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/document_opener.h"
#include "app/main_form.h"
#include "procedure/sound_output.h"
#include "protocol/protocol_commands.h"
#include "session/operator_dialogs.h"
#include "support/fake_clock.h"
#include "support/fake_serial.h"

namespace librato::app::testing {

inline void EnsureApplication() {
  static int argc = 1;
  static char name[] = "librato_app_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// Answers the messages the test expects, in order; any other message, or a
// message with other texts or buttons, fails the test.
class ScriptedDialogs final : public OperatorDialogs {
 public:
  struct Expected {
    bool isError = false;
    std::string text;  // for an error: a part of its text
    std::string caption;
    int flags = 0;
    Answer answer = Answer::Ok;
  };

  void expect(std::string text, std::string caption, int flags, Answer answer = Answer::Ok) {
    queue_.push_back({false, std::move(text), std::move(caption), flags, answer});
  }
  void expectError(std::string part = {}) { queue_.push_back({true, std::move(part), {}, 0, {}}); }

  Answer message(const std::string& text, const std::string& caption, int flags) override {
    shown_.push_back(text);
    if (queue_.empty() || queue_.front().isError) {
      ADD_FAILURE() << "unexpected message \"" << text << "\" (" << caption << ", " << flags << ")";
      return flags == kMsgOk || flags == kMsgOkWarning ? Answer::Ok : Answer::Cancel;
    }
    Expected e = queue_.front();
    queue_.pop_front();
    EXPECT_EQ(e.text, text);
    EXPECT_EQ(e.caption, caption) << "for \"" << text << "\"";
    EXPECT_EQ(e.flags, flags) << "for \"" << text << "\"";
    return e.answer;
  }
  void error(const std::string& text) override {
    shown_.push_back(text);
    if (queue_.empty() || !queue_.front().isError) {
      ADD_FAILURE() << "unexpected error box \"" << text << "\"";
      return;
    }
    EXPECT_NE(text.find(queue_.front().text), std::string::npos) << text;
    queue_.pop_front();
  }
  std::optional<std::string> saveFile(const std::string&, const std::string&,
                                      const std::string&) override {
    ADD_FAILURE() << "unexpected save dialog";
    return std::nullopt;
  }

  bool done() const { return queue_.empty(); }
  std::size_t pending() const { return queue_.size(); }
  const std::vector<std::string>& shown() const { return shown_; }

 private:
  std::deque<Expected> queue_;
  std::vector<std::string> shown_;
};

class RecordingOpener final : public DocumentOpener {
 public:
  void open(const QString& path) override { opened.push_back(path); }
  std::vector<QString> opened;
};

class RecordingProtocolOpener final : public librato::DocumentOpener {
 public:
  std::string open(const std::string& path) override {
    opened.push_back(path);
    return "";
  }
  std::vector<std::string> opened;
};

class NoPrinter final : public ProtocolPrinter {
 public:
  PrintOutcome print(const std::string&, const std::string&) override {
    PrintOutcome out;
    out.error = "no printer";
    return out;
  }
};

// Plays nothing; notes the recordings asked for.
class RecordingSound final : public SoundOutput {
 public:
  void play(const std::string& path, bool) override {
    std::lock_guard lock(mutex_);
    played_.push_back(path);
  }
  void stop() override {}
  // How many times a recording whose file name is `name` was played.
  int count(const std::string& name) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const std::string& p : played_)
      if (p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0) ++n;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> played_;
};

// The window's clock: the fake clock, with a look at every pause the
// user-interface thread takes on it.
class WatchedClock final : public Clock {
 public:
  explicit WatchedClock(librato::testing::FakeClock& clock) : clock_(clock) {}
  DateTime now() override { return clock_.now(); }
  void sleepMs(int ms) override {
    if (onSleep) onSleep(ms);
    clock_.sleepMs(ms);
  }
  std::function<void(int ms)> onSleep;

 private:
  librato::testing::FakeClock& clock_;
};

// Every test: its own settings location and working folder.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(config_.isValid());
    ASSERT_TRUE(work_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
    oldDir_ = QDir::currentPath();
    QDir::setCurrent(work_.path());
  }
  void TearDown() override {
    form_.reset();
    QDir::setCurrent(oldDir_);
    EXPECT_TRUE(dialogs_.done()) << dialogs_.pending() << " expected message(s) not shown";
  }

  QString settingsFile() const { return config_.path() + "/Norvane/Librato.conf"; }
  QSettings storedSettings() const { return QSettings(settingsFile(), QSettings::IniFormat); }
  // A store as a second start finds it: the marker and the given values of
  // the version group.
  void storeValues(const std::vector<std::pair<QString, QVariant>>& values) {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Norvane", "Librato");
    s.setValue("Marker", 30);
    for (const auto& [name, value] : values) s.setValue("Version 1.0.43C/" + name, value);
    s.sync();
  }

  // The shipped window after its start-up sequence, answering through
  // `dialogs` (the scripted dialogs_ unless given).
  TMainForm& start(OperatorDialogs* dialogs = nullptr) {
    TMainForm::Services s;
    s.dialogs = dialogs ? dialogs : &dialogs_;
    s.helpOpener = &opener_;
    s.protocolOpener = &protocolOpener_;
    s.printer = printer_ ? printer_ : &noPrinter_;
    s.sound = &sound_;
    s.clock = &windowClock_;
    s.devices = line_.factory();
    s.beep = [this] { ++beeps_; };
    s.archivePath = archivePath_;
    s.openArchive = openArchive_;
    s.startFolder = startFolder_;
    form_ = std::make_unique<TMainForm>(s);
    form_->FormCreate();
    return *form_;
  }
  // The notification sound played so far.
  int notifies() { return sound_.count("notify.wav"); }
  void startAndShow() {
    start().show();
    endSplash(*form_);
  }
  // The splash's time over, as its timer ends it, and the start-up waited
  // for (turning to events meanwhile): the archive's open and check may
  // still be under way in their worker, and the splash lasts until then.
  static void endSplash(TMainForm& w) {
    w.timerShowMainTimer();
    while (!w.startupDone()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  // The confirmed exit: the question answered Yes, the settings stored.
  void exitYes() {
    dialogs_.expect("Выйти из программы?", "Завершение работы", kMsgYesNoQuestion, Answer::Yes);
    form_->close();
    form_.reset();
  }

  ScriptedDialogs dialogs_;
  RecordingOpener opener_;
  RecordingProtocolOpener protocolOpener_;
  NoPrinter noPrinter_;
  ProtocolPrinter* printer_ = nullptr;  // set before start() for another printer
  RecordingSound sound_;
  librato::testing::FakeClock clock_;
  WatchedClock windowClock_{clock_};
  librato::testing::FakeLine line_{clock_};  // a balance that never answers
  // The run archive, for the tests of it; the others keep none.
  std::string archivePath_;
  std::function<archive::OpenResult(const std::string&)> openArchive_;
  QString startFolder_;  // named by the laboratory; empty: the working folder
  std::unique_ptr<TMainForm> form_;
  int beeps_ = 0;
  QTemporaryDir config_;
  QTemporaryDir work_;
  QString oldDir_;
};

// Types one key into `target` as the keyboard would deliver it.
inline void TypeKey(QWidget* target, int key, const QString& text,
                    Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent over(QEvent::ShortcutOverride, key, mods, text);
  QApplication::sendEvent(target, &over);
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &release);
}

inline void TypeText(QWidget* target, const QString& text) {
  for (const QChar c : text) TypeKey(target, c.toUpper().unicode(), QString(c));
}

// The field loses the focus to another control.
inline void LeaveField(QWidget* field, Qt::FocusReason reason = Qt::TabFocusReason) {
  QFocusEvent out(QEvent::FocusOut, reason);
  QApplication::sendEvent(field, &out);
}

}  // namespace librato::app::testing
