// "Справка": the bundled help page in a window of the program, its links
// followed there and nothing handed to the desktop; the laboratory's
// HELP.doc in the start folder opened as before, but not one that lies in
// the home folder of a program started from the menu. The data files follow
// the same rule.
#include <stdlib.h>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>

#include "app/data_files.h"
#include "app/help_form.h"
#include "app_test_support.h"

namespace librato::app::testing {
namespace {

// Takes every request to open a URL through the desktop (which would start
// xdg-open or a browser) and notes it instead.
class DesktopRequests final : public QObject {
  Q_OBJECT
 public:
  DesktopRequests() {
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "take");
  }
  ~DesktopRequests() override {
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
  }
  Q_INVOKABLE void take(const QUrl& url) { urls << url; }
  QList<QUrl> urls;

 private:
  static constexpr const char* kSchemes[] = {"file", "http", "https", "mailto", "ftp"};
};

// HOME for the life of the object.
class HomeAt {
 public:
  explicit HomeAt(const QString& dir) {
    const char* old = ::getenv("HOME");
    had_ = old != nullptr;
    if (old) old_ = old;
    ::setenv("HOME", dir.toLocal8Bit().constData(), 1);
  }
  ~HomeAt() {
    if (had_) {
      ::setenv("HOME", old_.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

void Touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

class HelpTest : public AppTest {
 protected:
  void clickHelp() {
    auto* help = form_->control<QLabel>("lHelp");
    EXPECT_EQ(help->text(), "Справка");
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(help, &click);
  }
  DesktopRequests desktop_;
};

TEST_F(HelpTest, TheBundledPageIsShownInAWindowOfTheProgram) {
  startAndShow();
  EXPECT_EQ(form_->helpForm(), nullptr);
  clickHelp();
  THelpForm* help = form_->helpForm();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isWindow());
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->windowTitle(), "Librato — руководство оператора");
  auto* browser = help->findChild<QTextBrowser*>("HelpBrowser");
  ASSERT_NE(browser, nullptr);
  const QString page = FindDataFile("help/librato-help.html");
  ASSERT_FALSE(page.isEmpty());
  EXPECT_EQ(browser->source(), QUrl::fromLocalFile(page));
  EXPECT_TRUE(browser->toPlainText().contains("Нажмите «Начать»"));
  EXPECT_FALSE(browser->toPlainText().contains("<h2"));  // shown, not its source
  // The program's own typeface.
  EXPECT_EQ(browser->document()->defaultFont().family(), "Liberation Sans");
  // Nothing went to the desktop or to another program.
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_TRUE(desktop_.urls.isEmpty());

  // A second click shows the same window again.
  help->hide();
  clickHelp();
  EXPECT_EQ(form_->helpForm(), help);
  EXPECT_TRUE(help->isVisible());
}

TEST_F(HelpTest, LinksAreFollowedInsideTheWindowAndNeverHandedOut) {
  startAndShow();
  clickHelp();
  THelpForm* help = form_->helpForm();
  ASSERT_NE(help, nullptr);
  auto* browser = help->findChild<QTextBrowser*>("HelpBrowser");
  auto* status = help->findChild<QLabel*>("HelpStatus");
  ASSERT_NE(status, nullptr);
  help->resize(400, 200);  // the page is longer than the window
  QCoreApplication::processEvents();
  QScrollBar* bar = browser->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), 0);
  const QUrl page = browser->source();

  // The table of contents: its last entry leads down the page, in the window.
  emit browser->anchorClicked(QUrl("#finish"));
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(browser->source().adjusted(QUrl::RemoveFragment), page);
  const int down = bar->value();
  emit browser->anchorClicked(QUrl("#prepare"));
  EXPECT_LT(bar->value(), down);
  EXPECT_TRUE(status->isHidden());

  // A link out of the help: not followed, not handed to anybody; the window
  // says where it leads.
  for (const char* link : {"https://example.org/librato", "mailto:lab@example.org",
                           "file:///etc/passwd", "../../etc/passwd"}) {
    SCOPED_TRACE(link);
    emit browser->anchorClicked(QUrl(link));
    EXPECT_EQ(browser->source(), page);
    EXPECT_FALSE(status->isHidden());
    EXPECT_TRUE(status->text().contains(link)) << status->text().toStdString();
  }
  EXPECT_TRUE(desktop_.urls.isEmpty());
  EXPECT_TRUE(opener_.opened.empty());
}

// A page beside the help page is a page of the help: followed in the window.
TEST_F(HelpTest, APageOfTheHelpFolderOpensInTheWindow) {
  const QString dir = work_.path() + "/help";
  QDir().mkpath(dir);
  {
    QFile first(dir + "/librato-help.html");
    ASSERT_TRUE(first.open(QIODevice::WriteOnly));
    first.write(
        "<html><head><title>Своя справка</title></head><body>"
        "<p><a href=\"more.html\">Дальше</a></p></body></html>");
    QFile more(dir + "/more.html");
    ASSERT_TRUE(more.open(QIODevice::WriteOnly));
    more.write("<html><body><p>Вторая страница</p></body></html>");
  }
  startAndShow();
  clickHelp();
  THelpForm* help = form_->helpForm();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->windowTitle(), "Своя справка");
  auto* browser = help->findChild<QTextBrowser*>("HelpBrowser");
  emit browser->anchorClicked(QUrl("more.html"));
  EXPECT_EQ(browser->source(), QUrl::fromLocalFile(dir + "/more.html"));
  EXPECT_TRUE(browser->toPlainText().contains("Вторая страница"));
  EXPECT_TRUE(desktop_.urls.isEmpty());
}

// HELP.doc of the start folder goes to the desktop's word processor, as it
// always has: when the program was started from a folder of the laboratory,
// or from any folder the laboratory named; not from the home folder.
TEST_F(HelpTest, HelpDocOfTheStartFolderOpensUnlessTheStartFolderIsHome) {
  Touch(work_.path() + "/HELP.doc");
  const QString doc = QDir(work_.path()).filePath("HELP.doc");
  struct Case {
    const char* name;
    bool homeIsStart, named, opensDoc;
  };
  for (const Case c : {Case{"started in a folder of the laboratory", false, false, true},
                       Case{"started in the home folder (the menu)", true, false, false},
                       Case{"the home folder, named by the laboratory", true, true, true}}) {
    SCOPED_TRACE(c.name);
    const HomeAt home(c.homeIsStart ? work_.path() : config_.path());
    startFolder_ = c.named ? work_.path() : QString();
    opener_.opened.clear();
    startAndShow();
    clickHelp();
    if (c.opensDoc) {
      EXPECT_EQ(opener_.opened, std::vector<QString>{doc});
      EXPECT_EQ(form_->helpForm(), nullptr);
    } else {
      EXPECT_TRUE(opener_.opened.empty());
      ASSERT_NE(form_->helpForm(), nullptr);
      EXPECT_TRUE(form_->helpForm()->isVisible());
    }
    EXPECT_TRUE(desktop_.urls.isEmpty());
    form_.reset();
  }
}

// The same rule for the sounds and the other data files: the home folder's
// Sounds do not replace the program's own unless the laboratory named it.
TEST_F(HelpTest, DataFilesOfTheHomeFolderCountOnlyWhenNamed) {
  Touch(work_.path() + "/Sounds/notify.wav");
  const QString own = work_.path() + "/Sounds/notify.wav";
  {
    const HomeAt home(work_.path());
    start();
    EXPECT_EQ(DataStartDir(), QString());
    const QString found = FindDataFile("Sounds/notify.wav");
    EXPECT_FALSE(found.isEmpty());
    EXPECT_NE(found, own);
    form_.reset();

    startFolder_ = work_.path();
    start();
    EXPECT_EQ(DataStartDir(), work_.path());
    EXPECT_EQ(FindDataFile("Sounds/notify.wav"), own);
    form_.reset();
    startFolder_.clear();
  }
  start();  // HOME elsewhere
  EXPECT_EQ(DataStartDir(), work_.path());
  EXPECT_EQ(FindDataFile("Sounds/notify.wav"), own);
}

}  // namespace
}  // namespace librato::app::testing

#include "app_help_test.moc"
