#pragma once
// The bundled help page in a window of the program: a text browser in the
// program's own typeface that follows the page's links inside itself. Links
// that leave the page's folder (the web, mail) are not handed to any other
// program; the window says where they lead instead.

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QTextBrowser;

namespace librato::app {

class THelpForm final : public QWidget {
  Q_OBJECT
 public:
  explicit THelpForm(QWidget* parent = nullptr);

  // Shows the page at `path` (read afresh), raised and activated, at the
  // anchor `section` when one is named.
  void ShowPage(const QString& path, const QString& section = {});
  // The anchor the page was last shown at; empty: its top.
  QString section() const { return section_; }
  // Follows a link of the page as a click on it does.
  void FollowLink(const QUrl& link);

 private:
  QTextBrowser* browser_;
  QLabel* status_;
  QUrl page_;
  QString section_;
};

// The windows that show the program's help: F1 and `button` (when given)
// show it at `section` through `show`, which may be empty (no help then: the
// button is hidden).
using ShowHelp = std::function<void(const QString& section)>;
void OfferHelp(QWidget* window, QPushButton* button, const QString& section, const ShowHelp& show);

}  // namespace librato::app
