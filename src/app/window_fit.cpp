/*
 * Keeps the program's windows inside a screen's available area. FrameAllowance estimates the
 * window manager's frame, and PlaceOnScreen uses it to size and centre a window on its first call
 * (marked by a dynamic property) and afterwards only to pull it back inside. ScrollingContent
 * wraps content in a frameless resizable scroll area, and StatusLabel elides its text on the
 * right, offering the full text as a tooltip.
 */
#include "app/window_fit.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

namespace librato::app {

namespace {

constexpr const char* kPlaced = "libratoPlaced";

QScreen* ScreenOf(const QWidget* window, const QWidget* over) {
  if (over && over->screen()) return over->screen();
  if (window->screen()) return window->screen();
  return QGuiApplication::primaryScreen();
}

}  // namespace

QMargins FrameAllowance(const QWidget* window) {
  const QRect frame = window->frameGeometry(), inner = window->geometry();
  const QMargins own(inner.left() - frame.left(), inner.top() - frame.top(),
                     frame.right() - inner.right(), frame.bottom() - inner.bottom());
  // Before the window manager has framed it: a title bar and borders as
  // the common desktops draw them.
  const QMargins usual(8, 32, 8, 8);
  // A hidden window, or one whose top margin is 2 or less (no title bar reported yet), gets the
  // fixed guess.
  if (!window->isVisible() || own.top() <= 2) return usual;
  return own;
}

void PlaceOnScreen(QWidget* window, const QSize& preferred, const QWidget* over) {
  QScreen* screen = ScreenOf(window, over);
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QMargins frame = FrameAllowance(window);
  const QSize room(area.width() - frame.left() - frame.right(),
                   area.height() - frame.top() - frame.bottom());
  const bool first = !window->property(kPlaced).toBool();
  window->setProperty(kPlaced, true);
  QSize size = first ? preferred : window->size();
  // Capped by the room inside the frame, but the minimum size is applied last and so wins over the
  // room.
  size = size.boundedTo(room).expandedTo(window->minimumSize());
  window->resize(size);
  QPoint topLeft = window->pos();  // where the frame's corner is
  if (first) {
    const QRect around = over && over->isVisible() ? over->frameGeometry() : area;
    topLeft = around.center() - QPoint((size.width() + frame.left() + frame.right()) / 2,
                                       (size.height() + frame.top() + frame.bottom()) / 2);
  }
  const int outerWidth = size.width() + frame.left() + frame.right();
  const int outerHeight = size.height() + frame.top() + frame.bottom();
  // The upper bound never falls below the area's edge, so an oversized window pins to the left or
  // top. With area 0..1365 and an outer width of 1000, x clamps to [0, 366].
  topLeft.setX(
      std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() + 1 - outerWidth)));
  topLeft.setY(
      std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outerHeight)));
  window->move(topLeft);
}

QWidget* ScrollingContent(QWidget* window, QBoxLayout* layout) {
  QBoxLayout* outer = layout;
  if (!outer) {
    outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
  }
  auto* scroll = new QScrollArea(window);
  scroll->setObjectName("scrollContent");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  content->setObjectName("content");
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  return content;
}

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

QSize StatusLabel::minimumSizeHint() const {
  // Only four average characters wide, so layouts squeeze the label instead of widening the
  // window.
  return {fontMetrics().averageCharWidth() * 4, QLabel::minimumSizeHint().height()};
}

QString StatusLabel::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void StatusLabel::paintEvent(QPaintEvent* event) {
  const QString shown = shownText();
  // Unshortened text uses QLabel's own painting; only the elided form is drawn by hand.
  if (shown == text()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(),
                        QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                        isEnabled(), shown, foregroundRole());
}

bool StatusLabel::event(QEvent* event) {
  // Only when the label has no tooltip of its own and its text is cut; returning true consumes the
  // event.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && shownText() != text()) {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    return true;
  }
  return QLabel::event(event);
}

}  // namespace librato::app
