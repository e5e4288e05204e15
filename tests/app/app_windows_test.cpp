// The program's own windows as a new user meets them, on a laptop's screen
// (1366 × 768 with a 48-pixel desktop panel; the offscreen platform knows
// no panels, so its screen is configured as the 1366 × 720 the panel
// leaves): every dialog and
// message box stands over the window that asked and is modal to that window
// only; the weight numbers dialog stays above the main window it disables;
// every window opens inside the screen, fits with a desktop panel and never
// grows as its texts change; F1 and "Справка" open the help at the window's
// section.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "app/archive_form.h"
#include "app/evaluation_form.h"
#include "app/help_form.h"
#include "app/load_names_form.h"
#include "app/message_dialogs.h"
#include "app/register_data_form.h"
#include "app/server_form.h"
#include "app_test_support.h"
#include "archive/run_recorder.h"
#include "archive/sqlite_store.h"
#include "archive_walker.h"
#include "link/data_folders.h"

namespace librato::app::testing {
namespace {

using archive::testing::SampleParams;
using archive::testing::Walker;

// The frame a desktop draws around a window (title bar, borders).
const QMargins kFrame(8, 32, 8, 8);

// A dialog as it showed.
struct Seen {
  QString kind;  // "box", "file" or the class name
  QString text;  // a box's text, a dialog's title
  QWidget* parent = nullptr;
  QWindow* transientParent = nullptr;
  Qt::WindowModality modality = Qt::NonModal;
  bool enabled = false;
};

// Notes every modal dialog as it shows and closes it (a box as its title
// bar would, any other dialog by rejecting it): it looks whenever an event
// loop runs, so also from inside the dialog's own.
class DialogWatch final : public QObject {
 public:
  DialogWatch() {
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, [this] { look(); });
  }
  void start() { timer_.start(); }
  std::vector<Seen> seen;

 private:
  void look() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QDialog*>(w);
      if (!d || !d->isVisible() || !d->isModal()) continue;
      Seen s;
      if (auto* box = qobject_cast<QMessageBox*>(d)) {
        s.kind = "box";
        s.text = box->text();
      } else if (qobject_cast<QFileDialog*>(d)) {
        s.kind = "file";
        s.text = d->windowTitle();
      } else {
        s.kind = d->metaObject()->className();
        s.text = d->windowTitle();
      }
      s.parent = d->parentWidget();
      s.transientParent = d->windowHandle() ? d->windowHandle()->transientParent() : nullptr;
      s.modality = d->windowModality();
      s.enabled = d->isEnabled();
      seen.push_back(s);
      d->reject();
      return;
    }
  }
  QTimer timer_;
};

// The windows the program made dialogs for, in order.
struct DialogOwners {
  std::vector<QWidget*> windows;
  DialogsOver factory() {
    return [this](QWidget* window) -> std::unique_ptr<OperatorDialogs> {
      windows.push_back(window);
      return std::make_unique<MessageBoxDialogs>(window);
    };
  }
  bool askedFor(QWidget* w) const {
    return std::find(windows.begin(), windows.end(), w) != windows.end();
  }
};

class WindowsTest : public AppTest {
 protected:
  void SetUp() override {
    // A laptop's screen, before the application exists.
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + LIBRATO_TEST_SCREEN);
    AppTest::SetUp();
    archivePath_ = QDir(QDir::currentPath()).filePath("archive.sqlite3").toStdString();
    seedArchive();
    windowDialogs_ = owners_.factory();
    watch_.start();
  }

  // One finished run of two weights numbered 17 and 18.
  void seedArchive() {
    archive::OpenOptions fast;
    fast.durable = false;
    archive::OpenResult opened = archive::OpenSqliteArchive(archivePath_, fast);
    ASSERT_TRUE(opened.store) << opened.status.detail;
    archive::RunRecorder rec(opened.store.get());
    SessionParameters p = SampleParams(2, false, true, true, 1);
    p.NumbersEntered = true;
    Walker w(rec, p, 4, 45415.375);
    w.weightNumbers = {"17", "18"};
    ASSERT_TRUE(w.begin().ok());
    w.run({100.0000, 100.0012, 100.0002, 99.9990, 100.0000});
    ASSERT_TRUE(w.end(archive::Outcome::Finished).ok());
  }

  // The program's window with real message boxes over every window.
  TMainForm& startProgram() {
    TMainForm& w = start(&boxes_);
    boxes_.setWindow(&w);
    w.show();
    w.timerShowMainTimer();
    return w;
  }

  TArchiveForm& openArchive() {
    form_->lArchiveClick();
    TArchiveForm* a = form_->archiveForm();
    EXPECT_NE(a, nullptr);
    QCoreApplication::processEvents();
    return *a;
  }

  // A click that shows a dialog: what showed.
  Seen clickShowing(QAbstractButton* button) {
    const std::size_t before = watch_.seen.size();
    button->click();
    EXPECT_EQ(watch_.seen.size(), before + 1) << button->objectName().toStdString();
    return watch_.seen.size() > before ? watch_.seen.back() : Seen{};
  }

  QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

  // Inside the area the panel leaves, with a desktop's frame around it, and
  // needing no more room than that.
  void expectFits(QWidget* w, const char* name) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(w->isVisible());
    // The window manager puts the frame's corner where the window was moved
    // to (pos()); the offscreen platform draws no such frame, so it is added.
    const QRect outer(w->pos(), w->size().grownBy(kFrame));
    EXPECT_TRUE(available().contains(outer))
        << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
    const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
    EXPECT_LE(least.width() + kFrame.left() + kFrame.right(), available().width()) << least.width();
    EXPECT_LE(least.height() + kFrame.top() + kFrame.bottom(), available().height())
        << least.height();
  }

  MessageBoxDialogs boxes_;
  DialogOwners owners_;
  DialogWatch watch_;
};

TEST_F(WindowsTest, TheScreenIsALaptopsBesideItsPanel) {
  EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1366, 720));
}

// Each box stands over the window that asked, modal to that window only: a
// box of the archive window belongs to the archive window, never to the main
// window (which the desktop would then bring up over it).
TEST_F(WindowsTest, DialogsStandOverTheWindowThatAsksAndAreModalToIt) {
  TMainForm& w = startProgram();

  // The main window: a message, the error box, the save dialog.
  Seen s = clickShowing(w.control<QPushButton>("btnStart"));
  EXPECT_EQ(s.kind, "box");
  EXPECT_EQ(s.text, "Укажите COM порт");
  EXPECT_EQ(s.parent, &w);
  EXPECT_EQ(s.modality, Qt::WindowModal);
  EXPECT_EQ(s.transientParent, w.windowHandle());
  const std::size_t boxes = watch_.seen.size();
  w.control<QLineEdit>("eTotLoad")->setText("");  // the change rule's conversion error
  ASSERT_EQ(watch_.seen.size(), boxes + 1);
  EXPECT_EQ(watch_.seen.back().kind, "box");
  EXPECT_EQ(watch_.seen.back().parent, &w);
  EXPECT_EQ(watch_.seen.back().modality, Qt::WindowModal);
  w.control<QLineEdit>("eTotLoad")->setText("2");
  s = clickShowing(w.control<QPushButton>("btnSave"));
  EXPECT_EQ(s.kind, "file");
  EXPECT_EQ(s.text, "Сохранить протокол");
  EXPECT_EQ(s.parent, &w);
  EXPECT_EQ(s.modality, Qt::WindowModal);

  // The numbers dialog asks over itself, though the main window is disabled.
  w.control<QCheckBox>("cbAddNames")->click();
  TLoadNamesForm& names = w.loadNames();
  ASSERT_TRUE(names.isVisible());
  ASSERT_FALSE(w.isEnabled());
  s = clickShowing(names.findChild<QPushButton*>("btnClear"));
  EXPECT_EQ(s.text, "Очистить номера гирь?");
  EXPECT_EQ(s.parent, &names);
  EXPECT_EQ(s.modality, Qt::WindowModal);
  EXPECT_TRUE(s.enabled);
  names.btnCloseClick();

  // The archive window: a message and both file dialogs over it.
  TArchiveForm& a = openArchive();
  s = clickShowing(a.control<QPushButton>("btnRegisterData"));
  EXPECT_EQ(s.text, "Выберите поверку в списке.");
  EXPECT_EQ(s.parent, &a);
  EXPECT_EQ(s.modality, Qt::WindowModal);
  EXPECT_EQ(s.transientParent, a.windowHandle());
  ASSERT_TRUE(a.selectRun(1));
  s = clickShowing(a.control<QPushButton>("btnExport"));
  EXPECT_EQ(s.kind, "file");
  EXPECT_EQ(s.text, "Экспорт таблицы");
  EXPECT_EQ(s.parent, &a);
  EXPECT_EQ(s.modality, Qt::WindowModal);
  // No export in this archive yet: the answer has nothing to belong to,
  // and the window says so over itself.
  s = clickShowing(a.control<QPushButton>("btnRegisterAnswer"));
  EXPECT_EQ(s.kind, "box");
  EXPECT_TRUE(s.text.startsWith("В архиве нет ни одной выгрузки в реестр")) << s.text.toStdString();
  EXPECT_EQ(s.parent, &a);
  EXPECT_EQ(s.modality, Qt::WindowModal);

  // The server's dialog: over the archive window and modal to it; its own
  // message over itself.
  a.control<QPushButton>("btnServer")->click();
  TServerForm* server = a.serverForm();
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->isVisible());
  EXPECT_EQ(server->parentWidget(), &a);
  EXPECT_EQ(server->windowModality(), Qt::WindowModal);
  server->control<QLineEdit>("eConninfo")->setText("host=lab password=secret");
  s = clickShowing(server->control<QPushButton>("btnOk"));
  EXPECT_TRUE(s.text.startsWith("Строка подключения не сохранена")) << s.text.toStdString();
  EXPECT_EQ(s.parent, server);
  EXPECT_EQ(s.modality, Qt::WindowModal);
  server->close();

  // The windows a window opens belong to it and ask through dialogs of
  // their own.
  a.control<QPushButton>("btnEvaluation")->click();
  ASSERT_NE(a.evaluationForm(), nullptr);
  EXPECT_EQ(a.evaluationForm()->parentWidget(), &a);
  EXPECT_EQ(a.evaluationForm()->windowHandle()->transientParent(), a.windowHandle());
  a.control<QPushButton>("btnRegisterData")->click();
  ASSERT_NE(a.registerDataForm(), nullptr);
  EXPECT_EQ(a.registerDataForm()->parentWidget(), &a);
  w.lEvaluationClick();
  ASSERT_NE(w.evaluationForm(), nullptr);
  EXPECT_EQ(w.evaluationForm()->parentWidget(), &w);
  for (QWidget* own :
       std::initializer_list<QWidget*>{&names, &a, server, a.evaluationForm(), w.evaluationForm()})
    EXPECT_TRUE(owners_.askedFor(own)) << own->objectName().toStdString();
  // The archive window is a window of its own: the main window never stands
  // in front of it for its sake.
  EXPECT_EQ(a.parentWidget(), nullptr);
  EXPECT_EQ(a.windowHandle()->transientParent(), nullptr);
}

// The numbers dialog disables the main window and stays above it (a dialog
// of the main window for the desktop), without being its child, which would
// disable the dialog too.
TEST_F(WindowsTest, TheNumbersDialogStaysAboveTheMainWindowItDisables) {
  TMainForm& w = startProgram();
  TLoadNamesForm& names = w.loadNames();
  for (const char* how : {"ticked", "shown again"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "ticked")
      w.control<QCheckBox>("cbAddNames")->click();
    else
      w.control<QPushButton>("bLNShow")->click();
    ASSERT_TRUE(names.isVisible());
    EXPECT_FALSE(w.isEnabled());
    EXPECT_TRUE(names.isEnabled());
    EXPECT_EQ(names.parentWidget(), nullptr);
    ASSERT_NE(names.windowHandle(), nullptr);
    EXPECT_EQ(names.windowHandle()->transientParent(), w.windowHandle());
    names.btnCloseClick();
    EXPECT_TRUE(w.isEnabled());
  }
}

// Every window of the program, opened as the operator opens it, lies inside
// the screen beside the panel with its frame, and needs no more room than
// that.
TEST_F(WindowsTest, EveryWindowOpensInsideTheScreenBesideAPanel) {
  TMainForm& w = startProgram();
  expectFits(&w, "main window");
  w.control<QCheckBox>("cbAddNames")->click();
  expectFits(&w.loadNames(), "numbers dialog");
  w.loadNames().btnCloseClick();
  w.lHelpClick();
  ASSERT_NE(w.helpForm(), nullptr);
  expectFits(w.helpForm(), "help");
  w.lEvaluationClick();
  expectFits(w.evaluationForm(), "evaluation of the main window");
  TArchiveForm& a = openArchive();
  expectFits(&a, "archive");
  ASSERT_TRUE(a.selectRun(1));
  a.control<QPushButton>("btnEvaluation")->click();
  expectFits(a.evaluationForm(), "evaluation of a stored run");
  a.control<QPushButton>("btnRegisterData")->click();
  expectFits(a.registerDataForm(), "register data");
  a.control<QPushButton>("btnServer")->click();
  expectFits(a.serverForm(), "server");
  a.serverForm()->close();
}

// Longer texts in the status lines and notes never make their window grow:
// they are shortened (the whole text in the tooltip) or scroll.
TEST_F(WindowsTest, LongerTextsNeverMakeAWindowGrow) {
  const QString longText =
      QString(
          "Сервер лаборатории недоступен (could not translate host name "
          "\"lab-server.example.org\" to address: Name or service not known); показан архив "
          "этого компьютера. ")
          .repeated(3);
  TMainForm& w = startProgram();
  TArchiveForm& a = openArchive();
  ASSERT_TRUE(a.selectRun(1));
  QCoreApplication::processEvents();
  const QSize before = a.size();
  // A real one first: the laboratory's list without a server.
  a.control<QRadioButton>("rbLab")->click();
  for (const char* name : {"lSource", "lServer", "lCount"})
    a.control<QLabel>(name)->setText(longText);
  QCoreApplication::processEvents();
  EXPECT_EQ(a.size(), before);
  EXPECT_EQ(a.control<QLabel>("lSource")->text(), longText);  // kept whole, shown shortened

  w.lEvaluationClick();
  TEvaluationForm* e = w.evaluationForm();
  QCoreApplication::processEvents();
  const QSize eBefore = e->size();
  for (const char* name : {"lblEvalNotes", "lblDataFiles", "lblBalanceSSource"})
    e->control<QLabel>(name)->setText(longText.repeated(4));
  QCoreApplication::processEvents();
  EXPECT_EQ(e->size(), eBefore);

  ASSERT_TRUE(a.selectRun(1));
  a.control<QPushButton>("btnRegisterData")->click();
  TRegisterDataForm* r = a.registerDataForm();
  ASSERT_NE(r, nullptr);
  QCoreApplication::processEvents();
  const QSize rBefore = r->size();
  r->control<QLabel>("lblRegStored")->setText(longText.repeated(4));
  QCoreApplication::processEvents();
  EXPECT_EQ(r->size(), rBefore);

  w.lHelpClick();
  THelpForm* help = w.helpForm();
  QCoreApplication::processEvents();
  const QSize hBefore = help->size();
  help->FollowLink(QUrl("https://example.org/" + QString("очень-длинная-ссылка/").repeated(20)));
  QCoreApplication::processEvents();
  EXPECT_EQ(help->size(), hBefore);
}

// F1 and the "Справка" button of each window show the help at the section
// about that window, the section's heading at the top of the view.
TEST_F(WindowsTest, F1AndTheHelpButtonShowTheHelpAtTheWindowsSection) {
  TMainForm& w = startProgram();
  TArchiveForm& a = openArchive();
  ASSERT_TRUE(a.selectRun(1));
  struct Case {
    const char* name;
    std::function<QWidget*()> open;
    const char* section;
    const char* heading;
  };
  const Case cases[] = {
      {"archive", [&]() -> QWidget* { return &a; }, "archive", "5. Архив поверок"},
      {"evaluation of a stored run",
       [&]() -> QWidget* {
         a.control<QPushButton>("btnEvaluation")->click();
         return a.evaluationForm();
       },
       "evaluation", "6. Оценка результатов"},
      {"evaluation of the main window",
       [&]() -> QWidget* {
         w.lEvaluationClick();
         return w.evaluationForm();
       },
       "evaluation", "6. Оценка результатов"},
      {"register data",
       [&]() -> QWidget* {
         a.control<QPushButton>("btnRegisterData")->click();
         return a.registerDataForm();
       },
       "register-data", "7. Данные для реестра"},
      {"server",
       [&]() -> QWidget* {
         a.control<QPushButton>("btnServer")->click();
         return a.serverForm();
       },
       "server", "9. Сервер лаборатории"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* window = c.open();
    ASSERT_NE(window, nullptr);
    for (const char* how : {"button", "F1"}) {
      SCOPED_TRACE(how);
      if (w.helpForm()) w.helpForm()->hide();
      if (std::string(how) == "button") {
        auto* button = window->findChild<QPushButton*>("btnHelp");
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisibleTo(window));
        EXPECT_EQ(button->text(), "Справка");
        button->click();
      } else {
        // The window system's activation, as a click on the window gives it.
        window->activateWindow();
        for (int i = 0; i < 100 && QApplication::activeWindow() != window; ++i)
          QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::activeWindow(), window);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                        Qt::Key_F1);
      }
      THelpForm* help = w.helpForm();
      ASSERT_NE(help, nullptr);
      EXPECT_TRUE(help->isVisible());
      EXPECT_EQ(help->section(), c.section);
      // The section's heading stands at the top of the view (or the page
      // is scrolled to its end).
      auto* browser = help->findChild<QTextBrowser*>("HelpBrowser");
      const QTextCursor top = browser->cursorForPosition(QPoint(4, 4));
      const QScrollBar* bar = browser->verticalScrollBar();
      EXPECT_GT(bar->value(), 0);
      EXPECT_TRUE(top.block().text().contains(c.heading) || bar->value() == bar->maximum())
          << top.block().text().toStdString();
    }
    if (window != &a) window->close();
  }
}

// The evaluation's tables lying in the start folder are read by the
// evaluation of either window only when that folder counts: started in the
// home folder (as from the desktop's menu) both windows read the program's
// own tables, as every other look-up of data does.
TEST_F(WindowsTest, BothEvaluationWindowsTakeTheStartFoldersTablesOnlyWhenItCounts) {
  const QString work = QDir::currentPath();
  const QString own = QString::fromStdString(ExecutableDir()) + "/../share/librato/";
  for (const char* table : {"oiml-r111-mpe-mg.csv", "weight-materials.csv"})
    ASSERT_TRUE(QFile::copy(own + table, work + "/" + table)) << table;
  QTemporaryDir elsewhere;
  struct HomeBack {
    bool had = qEnvironmentVariableIsSet("HOME");
    QByteArray was = qgetenv("HOME");
    ~HomeBack() { had ? qputenv("HOME", was) : qunsetenv("HOME"); }
  } homeBack;
  struct Case {
    const char* name;
    QString home;
    bool counts;
  };
  const Case cases[] = {{"started in the home folder", work, false},
                        {"started in a folder of the laboratory", elsewhere.path(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qputenv("HOME", c.home.toLocal8Bit());
    TMainForm& w = startProgram();
    w.lEvaluationClick();
    TArchiveForm& a = openArchive();
    ASSERT_TRUE(a.selectRun(1));
    a.control<QPushButton>("btnEvaluation")->click();
    for (TEvaluationForm* f : {w.evaluationForm(), a.evaluationForm()}) {
      ASSERT_NE(f, nullptr);
      const QString files = f->control<QLabel>("lblDataFiles")->text();
      for (const char* table : {"oiml-r111-mpe-mg.csv", "weight-materials.csv"})
        EXPECT_EQ(files.contains(work + "/" + table), c.counts)
            << table << " " << files.toStdString();
    }
    form_.reset();
  }
}

}  // namespace
}  // namespace librato::app::testing
