#pragma once
// The bundled help page in a window of the program: a text browser in the
// program's own typeface that follows the page's links inside itself. Links
// that leave the page's folder (the web, mail) are not handed to any other
// program; the window says where they lead instead.

#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QTextBrowser;

namespace librato::app {

class THelpForm final : public QWidget {
  Q_OBJECT
 public:
  explicit THelpForm(QWidget* parent = nullptr);

  // Shows the page at `path` (read afresh), raised and activated.
  void ShowPage(const QString& path);
  // Follows a link of the page as a click on it does.
  void FollowLink(const QUrl& link);

 private:
  QTextBrowser* browser_;
  QLabel* status_;
  QUrl page_;
};

}  // namespace librato::app
