#include "app/key_filter.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

namespace librato::app {
namespace {

// Keys that move the focus or the cursor or delete: never typed characters,
// whatever text the platform gives them.
bool IsNotACharacter(int key) {
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    default:
      return false;
  }
}

}  // namespace

KeyFilter::KeyFilter(QString accepted, Backspace backspace, std::function<void()> beep,
                     QObject* parent)
    : QObject(parent),
      accepted_(std::move(accepted)),
      backspace_(backspace),
      beep_(std::move(beep)) {}

void KeyFilter::attach(QObject* widget) {
  widget->installEventFilter(this);
  if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit())
    combo->lineEdit()->installEventFilter(this);
}

bool KeyFilter::refuse(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // Claim the key so no shortcut runs; the press that follows is refused.
    event->accept();
    return true;
  }
  if (beep_) beep_();
  return true;
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
  // Shortcut overrides would let Ctrl+V and the like reach the field as
  // editing commands; treat them as the characters they are.
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
    return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Backspace)
    return backspace_ == Backspace::Refused ? refuse(event) : false;
  if (IsNotACharacter(key->key())) return false;
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  const bool control =
      (mods & (Qt::ControlModifier | Qt::MetaModifier)) && !(mods & Qt::AltModifier);
  const QString text = key->text();
  bool isCharacter = !text.isEmpty();
  // A Ctrl+letter arrives with or without its control character as text.
  if (control && key->key() >= Qt::Key_Space && key->key() <= Qt::Key_AsciiTilde)
    isCharacter = true;
  if (!isCharacter) return false;  // function keys, Insert, ...
  bool accepted = !control;
  for (const QChar c : text) {
    if (!accepted_.contains(c)) accepted = false;
  }
  if (accepted) return false;
  return refuse(event);
}

}  // namespace librato::app
