// Start-up, the splash, the tray icon, the help link and the shutdown of the
// main window.
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/combo_selection.h"
#include "app/data_files.h"
#include "app/document_opener.h"
#include "app/help_form.h"
#include "app/load_names_form.h"
#include "app/main_form.h"
#include "session/operator_dialogs.h"

namespace librato::app {

void TMainForm::FormCreate() {
  timerShowMain->start();
  BeginArchiveOpen();
  CentreOnScreen();
  ComCB->clear();
  for (int k = 0; k < 255; ++k) ComCB->addItem(QStringLiteral("COM%1").arg(k + 1));
  SelectIndex(ComCB, -1);
  setWindowTitle(QString::fromLatin1(kProgramVersion));
  // The grid's headers: row 0 of the results table.
  for (int c = 0; c < ResultsTable::kColumns; ++c)
    MirrorResults({ResultsTable::Change::Cell, c, 0});
  MirrorResults({ResultsTable::Change::RowCount, 0, 0});
  LoadSettings();
  setWindowTitle(QStringLiteral("Librato - ") + QString::fromLatin1(kProgramVersion));
  cbUoM->setCurrentIndex(0);
  StopRun();
}

void TMainForm::timerShowMainTimer() {
  timerShowMain->stop();
  if (startupDone_) return;
  // The archive's check may outlast the splash (a large file, a slow disk):
  // the splash then stays, the window alive, until the check is over, and
  // no run can begin before its archive is there.
  if (ArchiveStillOpening()) {
    WaitForArchive();
    return;
  }
  EndSplash();
}

void TMainForm::EndSplash() {
  plMain->show();
  plPicture->hide();
  CentreOnScreen();
  AddTrayIcon();
  timerShowMain->stop();
  Image1->hide();
  FinishArchiveOpen();
  startupDone_ = true;
  emit startedUp();
}

void TMainForm::CentreOnScreen() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void TMainForm::AddTrayIcon() {
  if (trayIcon_) return;
  trayIcon_ = new QSystemTrayIcon(this);
  trayIcon_->setObjectName("trayIcon");
  const QIcon icon(":/librato/icons/librato.png");
  if (!icon.isNull()) trayIcon_->setIcon(icon);
  trayIcon_->setToolTip("Librato.exe");
  trayIcon_->setContextMenu(PopupMenu1);
  connect(trayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) {
              showFromTray();
            } else if (reason == QSystemTrayIcon::Context) {
              raise();
              activateWindow();
            }
          });
  trayIcon_->show();
}

void TMainForm::RemoveTrayIcon() {
  if (!trayIcon_) return;
  trayIcon_->hide();
  delete trayIcon_;
  trayIcon_ = nullptr;
}

bool TMainForm::trayIconShown() const { return trayIcon_ && trayIcon_->isVisible(); }

void TMainForm::showFromTray() {
  show();
  raise();
}

void TMainForm::lHelpClick() {
  // The laboratory's own HELP.doc in the start folder opens with the
  // desktop's word processor, as it always has; not one lying in the home
  // folder of a program started from the menu.
  const QString start = DataStartDir();
  const QString doc = start.isEmpty() ? QString() : QDir(start).filePath("HELP.doc");
  if (!doc.isEmpty() && QFileInfo(doc).isFile()) {
    if (services_.helpOpener) services_.helpOpener->open(doc);
    return;
  }
  // The bundled page is shown here: the desktop may have no browser and
  // hand it to whatever opens text.
  const QString guide = FindDataFile("help/librato-help.html");
  if (guide.isEmpty()) return;
  if (!helpForm_) helpForm_ = std::make_unique<THelpForm>();
  helpForm_->ShowPage(guide);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  prompts_->PlayNotify();
  const Answer a =
      services_.dialogs->message("Выйти из программы?", "Завершение работы", kMsgYesNoQuestion);
  if (a != Answer::Yes) {
    event->ignore();
    return;
  }
  FormDestroy();
  event->accept();
  QCoreApplication::quit();
}

void TMainForm::FormDestroy() {
  // A splash still waiting for the archive ends with the program.
  if (archiveWait_) archiveWait_->stop();
  // A run still in progress is stopped first, so its thread lets go of the port.
  Shutdown();
  SaveSettings();
  RemoveTrayIcon();
  loadNames_->hide();
}

}  // namespace librato::app
