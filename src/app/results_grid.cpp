// The results grid StrGrid1 as a view of the results table, and the trace
// memo reLog as a view of the trace: both follow their model's changes. The
// grid and lblSKO can be held while a reading or a computation is being
// committed to the archive: they show it only once it is on disk.
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <algorithm>

#include "app/main_form.h"

namespace librato::app {

void TMainForm::SetUpResultsGrid() {
  StrGrid1->setColumnCount(ResultsTable::kColumns);
  StrGrid1->setRowCount(1);
  QFont gridFont("Liberation Sans");
  gridFont.setPixelSize(7);
  StrGrid1->setFont(gridFont);
  StrGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StrGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
  StrGrid1->setTabKeyNavigation(true);
  StrGrid1->verticalHeader()->hide();
  StrGrid1->verticalHeader()->setMinimumSectionSize(8);
  StrGrid1->verticalHeader()->setDefaultSectionSize(14);
  StrGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  StrGrid1->verticalHeader()->setSectionsMovable(true);
  QHeaderView* header = StrGrid1->horizontalHeader();
  header->setFont(gridFont);
  header->setMinimumSectionSize(8);
  header->setFixedHeight(15);
  header->setSectionsMovable(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setHighlightSections(false);
  const int widths[ResultsTable::kColumns] = {25, 68, 39, 67, 85, 64, 66, 117, 104};
  for (int c = 0; c < ResultsTable::kColumns; ++c) {
    StrGrid1->setHorizontalHeaderItem(c, new QTableWidgetItem());
    StrGrid1->setColumnWidth(c, widths[c]);
  }
  connect(StrGrid1->verticalScrollBar(), &QScrollBar::rangeChanged, this,
          [this] { ApplyGridTop(); });
}

void TMainForm::ResultsChanged(const ResultsTable::Change& change) {
  if (gridHeld_ > 0) {
    heldChanges_.push_back(change);
    return;
  }
  MirrorResults(change);
}

void TMainForm::HoldGrid() { ++gridHeld_; }

void TMainForm::ReleaseGrid() {
  if (gridHeld_ == 0 || --gridHeld_ > 0) return;
  // A cell change is shown as the table holds it now, so the order of the
  // held changes needs no care beyond keeping it.
  std::vector<ResultsTable::Change> changes;
  changes.swap(heldChanges_);
  for (const ResultsTable::Change& c : changes) MirrorResults(c);
  if (heldSko_) {
    const auto [visible, caption] = *heldSko_;
    heldSko_.reset();
    SetSkoLabel(visible, caption);
  }
}

void TMainForm::SetSkoLabel(bool visible, const std::optional<std::string>& caption) {
  if (gridHeld_ > 0) {
    // A later update while held replaces the caption only when it has one.
    if (heldSko_ && !caption) {
      heldSko_->first = visible;
    } else {
      heldSko_.emplace(visible, caption);
    }
    return;
  }
  if (caption) lblSKO->setText(QString::fromStdString(*caption));
  lblSKO->setVisible(visible);
}

void TMainForm::MirrorResults(const ResultsTable::Change& change) {
  switch (change.kind) {
    case ResultsTable::Change::Cell: {
      const QString text = QString::fromStdString(results_.cell(change.col, change.row));
      if (change.row == 0) {
        StrGrid1->horizontalHeaderItem(change.col)->setText(text);
        break;
      }
      if (StrGrid1->rowCount() < change.row) StrGrid1->setRowCount(change.row);
      QTableWidgetItem* item = StrGrid1->item(change.row - 1, change.col);
      if (!item) {
        item = new QTableWidgetItem();
        StrGrid1->setItem(change.row - 1, change.col, item);
      }
      item->setText(text);
      break;
    }
    case ResultsTable::Change::RowCount: {
      // Rows only change content through cells, except when the table is cut
      // back (cleared): then the rows that stay are read again.
      const int rows = results_.rowCount() - 1;
      const int old = StrGrid1->rowCount();
      StrGrid1->setRowCount(rows);
      for (int r = rows <= old ? 0 : old; r < rows; ++r) {
        for (int c = 0; c < ResultsTable::kColumns; ++c) {
          const QString text = QString::fromStdString(results_.cell(c, r + 1));
          QTableWidgetItem* item = StrGrid1->item(r, c);
          if (item) {
            item->setText(text);
          } else if (!text.isEmpty()) {
            StrGrid1->setItem(r, c, new QTableWidgetItem(text));
          }
        }
      }
      break;
    }
    case ResultsTable::Change::Scroll:
      ApplyGridTop();
      break;
  }
}

void TMainForm::ApplyGridTop() {
  // The scroll range follows new rows only at the next layout; it is applied
  // again then (rangeChanged), so the newest rows stay in view.
  StrGrid1->verticalScrollBar()->setValue(std::max(0, results_.topRow() - 1));
}

void TMainForm::MirrorTrace() {
  // traceShown_ counts lines from the last clear, including those the trace
  // has dropped since.
  const auto& lines = trace_.lines();
  const std::size_t total = trace_.dropped() + lines.size();
  if (total < traceShown_) {
    reLog->clear();
    traceShown_ = 0;
  }
  traceShown_ = std::max(traceShown_, trace_.dropped());
  for (; traceShown_ < total; ++traceShown_)
    reLog->appendPlainText(QString::fromStdString(lines[traceShown_ - trace_.dropped()]));
}

}  // namespace librato::app
