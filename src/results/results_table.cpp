/*
 * Holds the table as rows of nine strings, row 0 the headings from Headers, and reports each cell
 * write, row count change and scroll to the listener when one is set. A cell read or write outside
 * the table throws std::out_of_range.
 */
#include "results_table.h"

#include <stdexcept>

namespace librato {

const std::array<std::string, ResultsTable::kColumns>& ResultsTable::Headers() {
  static const std::array<std::string, kColumns> headers = {
      "№", "Время", "A/B", "№ гири", "Показания, г", "Xi (Xj), г", "Ср.зн., г", "Масса, г",
      "Отклонение, г"};
  return headers;
}

ResultsTable::ResultsTable() : rows_(2) { rows_[0] = Headers(); }

void ResultsTable::setRowCount(int n) {
  // Row 0 holds the headings, so the table never shrinks below it.
  if (n < 1) n = 1;
  rows_.resize(static_cast<std::size_t>(n));
  notify({Change::RowCount, 0, n});
}

void ResultsTable::OutOfRange(int col, int row) {
  throw std::out_of_range("results table cell (" + std::to_string(col) + ", " +
                          std::to_string(row) + ") out of range");
}

void ResultsTable::setCell(int col, int row, std::string text) {
  if (col < 0 || col >= kColumns || row < 0 || row >= rowCount()) OutOfRange(col, row);
  rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = std::move(text);
  notify({Change::Cell, col, row});
}

void ResultsTable::clear() {
  // Row 1 survives the resize below, so it is emptied here and hasReading turns false.
  for (std::size_t r = 1; r < rows_.size(); ++r) rows_[r] = {};
  rows_.resize(2);
  top_row_ = 1;
  notify({Change::RowCount, 0, 2});
  notify({Change::Scroll, 0, top_row_});
}

void ResultsTable::scrollDown() {
  ++top_row_;
  notify({Change::Scroll, 0, top_row_});
}

}  // namespace librato
