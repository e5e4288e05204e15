/*
 * Selects and reads drop-down items by index, so that an editable combo's typed text alone never
 * counts as a selection.
 */
#include "app/combo_selection.h"

#include <QComboBox>

namespace librato::app {

void SelectIndex(QComboBox* combo, int index) {
  if (index >= 0 && index < combo->count()) {
    combo->setCurrentIndex(index);
    return;
  }
  const QString text = combo->currentText();
  combo->setCurrentIndex(-1);
  // Selecting -1 clears the edit text, so that text is restored except when -1 was asked for.
  if (combo->isEditable()) combo->setEditText(index == -1 ? QString() : text);
}

int SelectedIndex(const QComboBox* combo) {
  if (!combo->isEditable()) return combo->currentIndex();
  return combo->findText(combo->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

}  // namespace librato::app
