#pragma once
// Selecting in a drop-down list by index, as the stored entries and the
// layout do it.

class QComboBox;

namespace librato::app {

// Selects item `index`; an index outside the list leaves no item selected,
// and -1 empties the field's text as well.
void SelectIndex(QComboBox* combo, int index);

// The selected index of a drop-down whose text may have been typed: -1
// unless the text is that of an item.
int SelectedIndex(const QComboBox* combo);

}  // namespace librato::app
