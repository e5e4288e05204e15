#include "app/help_form.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/fonts.h"
#include "app/window_fit.h"

namespace librato::app {

namespace {

// The page's own folder: what a link may lead to inside the window.
bool InsideFolderOf(const QUrl& link, const QUrl& page) {
  if (!link.isLocalFile() || !page.isLocalFile()) return false;
  const QString folder = QFileInfo(page.toLocalFile()).absolutePath();
  const QString target = QDir::cleanPath(QFileInfo(link.toLocalFile()).absoluteFilePath());
  return target.startsWith(folder + '/');
}

}  // namespace

THelpForm::THelpForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("HelpForm");
  setFont(DialogFont());
  setWindowTitle("Справка");
  setWindowIcon(QIcon(":/librato/icons/librato.png"));
  resize(640, 560);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  browser_ = new QTextBrowser(this);
  browser_->setObjectName("HelpBrowser");
  // Links are followed here, never by the desktop.
  browser_->setOpenLinks(false);
  browser_->setOpenExternalLinks(false);
  browser_->document()->setDefaultFont(SansPx(13));
  layout->addWidget(browser_);
  // A long link is shortened there, never widening the window.
  status_ = new StatusLabel(this);
  status_->setObjectName("HelpStatus");
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->hide();
  layout->addWidget(status_);
  connect(browser_, &QTextBrowser::anchorClicked, this, &THelpForm::FollowLink);
}

void THelpForm::ShowPage(const QString& path, const QString& section) {
  page_ = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  section_ = section;
  status_->hide();
  browser_->setSource(QUrl());  // read afresh even when it is the same page
  browser_->setSource(page_);
  const QString title = browser_->documentTitle();
  setWindowTitle(title.isEmpty() ? QStringLiteral("Справка") : title);
  PlaceOnScreen(this, QSize(640, 560));
  show();
  raise();
  activateWindow();
  // Once shown, so that the view knows its height and puts the heading at
  // the top.
  if (!section.isEmpty()) browser_->scrollToAnchor(section);
}

void THelpForm::FollowLink(const QUrl& link) {
  const QUrl target = browser_->source().resolved(link);
  if (link.toString().startsWith('#') ||
      (target.isLocalFile() && target.adjusted(QUrl::RemoveFragment) ==
                                   browser_->source().adjusted(QUrl::RemoveFragment))) {
    browser_->scrollToAnchor(target.fragment());
    status_->hide();
    return;
  }
  if (InsideFolderOf(target, page_) && QFileInfo(target.toLocalFile()).isFile()) {
    browser_->setSource(target);
    status_->hide();
    return;
  }
  status_->setText("Ссылка ведёт за пределы справки: " + link.toString());
  status_->show();
}

void OfferHelp(QWidget* window, QPushButton* button, const QString& section, const ShowHelp& show) {
  if (!show) {
    if (button) button->hide();
    return;
  }
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), window);
  f1->setObjectName("scHelp");
  // Only where the focus is in this window: a window it opens (its child)
  // has an F1 of its own.
  f1->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(f1, &QShortcut::activated, window, [show, section] { show(section); });
  if (!button) return;
  button->setToolTip("Справка об этом окне (F1)");
  QObject::connect(button, &QPushButton::clicked, window, [show, section] { show(section); });
}

}  // namespace librato::app
