#pragma once
// The program's own windows on a small screen (a 1366 × 768 laptop with a
// desktop panel): each opens inside the screen's available area, frame
// included, no larger than that area; content that needs more room scrolls;
// and a text that grows never makes its window grow.

#include <QLabel>
#include <QMargins>
#include <QSize>

class QBoxLayout;
class QWidget;

namespace librato::app {

// The frame the window manager draws around `window`: its own once it has
// been shown, else a title bar and thin borders, as desktops draw them.
QMargins FrameAllowance(const QWidget* window);

// The first time it is called for `window`: sized to `preferred` as far as
// the available area of its screen allows (frame included) and centred over
// `over` (else on the area), wholly inside the area. After that the window
// stays where the operator put it, only brought back inside the area.
void PlaceOnScreen(QWidget* window, const QSize& preferred, const QWidget* over = nullptr);

// A scroll area for the window's content, so that a window smaller than
// its content shows scroll bars instead of reaching below the screen: added
// to `layout`, else filling the window. Returns the widget to lay the
// content out in.
QWidget* ScrollingContent(QWidget* window, QBoxLayout* layout = nullptr);

// A line of status text that is shortened with "…" when its place is
// narrower than the text (the whole text then shows as its tooltip, unless
// it has one of its own): a longer text never widens its window.
class StatusLabel final : public QLabel {
  Q_OBJECT
 public:
  explicit StatusLabel(QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;
  // The text as it is shown now.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
};

}  // namespace librato::app
