#pragma once
// Character filters of the entry fields: a typed character outside the
// accepted set never reaches the field and the desktop's beep sounds. Keys
// that are not characters pass and do what they do in any field: Tab and
// Shift+Tab move the focus, Delete deletes, the arrows, Home, End and the
// page keys move. (Under X11 Tab and Delete arrive with the control
// characters "\t" and "\x7f" as their text, so the key, not the text,
// decides.) Every other control character is refused, so Enter, Escape and
// the clipboard shortcuts do nothing in these fields.

#include <QObject>
#include <QString>
#include <functional>

namespace librato::app {

class KeyFilter final : public QObject {
  Q_OBJECT
 public:
  enum class Backspace { Accepted, Refused };

  // `accepted`: the printable characters let through.
  KeyFilter(QString accepted, Backspace backspace, std::function<void()> beep,
            QObject* parent = nullptr);

  // Filters the key presses of `widget` and, for an editable combo box, of
  // its edit field.
  void attach(QObject* widget);

  static QString DecimalCharacters() { return QStringLiteral("0123456789,."); }
  static QString DigitCharacters() { return QStringLiteral("0123456789"); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool refuse(QEvent* event);

  QString accepted_;
  Backspace backspace_;
  std::function<void()> beep_;
};

}  // namespace librato::app
