/*
 * A table model of archive runs, newest first, loaded one page at a time. show() resets it to a
 * store and filter, counts every match and loads the first page. When the view asks for more,
 * fetchMore() appends the next page, continuing from the last loaded run's id with the store and
 * filter that show() kept. rowOf() keeps pulling pages until it finds a run. text() builds each
 * cell's display string, which data() hands to the view, right-aligning the count columns.
 */
#include "app/archive_runs_model.h"

#include <algorithm>

#include "app/archive_texts.h"

namespace librato::app {

archive::Status ArchiveRunsModel::show(archive::ArchiveStore* store,
                                       const archive::RunFilter& filter) {
  // The reset wraps the whole reload, so attached views drop their old rows even when the store is
  // null or the read fails.
  beginResetModel();
  store_ = store;
  filter_ = filter;
  runs_.clear();
  total_ = 0;
  more_ = false;
  archive::Status st;
  if (store_) {
    archive::RunPage page;
    page.newestFirst = true;
    page.limit = kPageSize;
    st = store_->countRuns(filter_, total_);
    if (st.ok()) st = store_->listRuns(filter_, page, runs_);
    if (st.ok()) {
      // A page exactly kPageSize long is taken to have more behind it; when the matches come to an
      // exact multiple of it, the last fetch returns nothing and only then clears more_.
      more_ = static_cast<int>(runs_.size()) == kPageSize;
    } else {
      // A failed count or listing leaves neither rows nor a total, so no partial list is shown
      // beside the error.
      runs_.clear();
      total_ = 0;
    }
  }
  endResetModel();
  return st;
}

bool ArchiveRunsModel::canFetchMore(const QModelIndex& parent) const {
  // The list is flat: only the root can fetch, and never without a store.
  return !parent.isValid() && more_ && store_;
}

void ArchiveRunsModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  archive::RunPage page;
  page.newestFirst = true;
  page.limit = kPageSize;
  if (!runs_.empty()) page.from = runs_.back().id;
  std::vector<archive::RunSummary> next;
  const archive::Status st = store_->listRuns(filter_, page, next);
  // A failed page stops further fetching and is reported through pageFailed_ when one is set; rows
  // already loaded stay.
  if (!st.ok()) {
    more_ = false;
    if (pageFailed_) pageFailed_(st);
    return;
  }
  more_ = static_cast<int>(next.size()) == kPageSize;
  if (next.empty()) return;
  const int first = static_cast<int>(runs_.size());
  // The new rows go after the loaded ones: for example, 100 loaded and 40 fetched inserts rows 100
  // to 139.
  beginInsertRows({}, first, first + static_cast<int>(next.size()) - 1);
  runs_.insert(runs_.end(), std::make_move_iterator(next.begin()),
               std::make_move_iterator(next.end()));
  endInsertRows();
}

const archive::RunSummary* ArchiveRunsModel::run(int row) const {
  if (row < 0 || row >= static_cast<int>(runs_.size())) return nullptr;
  return &runs_[static_cast<std::size_t>(row)];
}

// Non-const because it may grow the model while searching; -1 when the filtered list has no such
// run.
int ArchiveRunsModel::rowOf(archive::RunId id) {
  for (;;) {
    for (std::size_t i = 0; i < runs_.size(); ++i)
      if (runs_[i].id == id) return static_cast<int>(i);
    // Newest first: a smaller id may still be on a later page.
    if (!more_ || (!runs_.empty() && runs_.back().id < id)) return -1;
    const std::size_t before = runs_.size();
    fetchMore({});
    // A fetch that added nothing, whether an empty page or a failure, ends the search, so the loop
    // cannot spin.
    if (runs_.size() == before) return -1;
  }
}

QString ArchiveRunsModel::text(int row, int column) const {
  const archive::RunSummary* r = run(row);
  if (!r) return {};
  switch (column) {
    case kDate:
      return QString::fromStdString(ListDateText(r->started));
    case kProtocol:
      return QString::fromStdString(r->protocolNumber);
    case kCustomer:
      return QString::fromStdString(r->customer);
    case kReference:
      return QString::fromStdString(ReferenceText(r->nominal, r->referenceNumber));
    case kWeights:
      return QString::number(r->weightCount);
    case kScheme:
      return QString::fromStdString(SchemeListText(*r));
    case kOutcome:
      // A training run on the simulated balance never passes for a
      // verification.
      return QString::fromStdString(OutcomeText(r->outcome) + (r->simulated ? ", имитатор" : ""));
    case kReadings:
      return QString::number(r->readings);
    case kEvaluated:
      return r->evaluated ? QString("есть") : QString();
    case kExported:
      // An unexported run gets an empty cell; a negative exportedWeights counts as fully exported,
      // while 3 of 5 weights shows "выгружен частично: 3 из 5".
      if (!r->exported) return {};
      // A weight left out of every export keeps the run from "выгружен".
      if (r->exportedWeights >= 0 && r->exportedWeights < r->weightCount)
        return QString("выгружен частично: %1 из %2").arg(r->exportedWeights).arg(r->weightCount);
      return QString("выгружен");
    case kWorkstation:
      return QString::fromStdString(r->writer.empty() ? r->workstation
                                                      : r->workstation + " (" + r->writer + ")");
    default:
      return {};
  }
}

int ArchiveRunsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(runs_.size());
}

int ArchiveRunsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ArchiveRunsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) return text(index.row(), index.column());
  if (role == Qt::TextAlignmentRole && (index.column() == kWeights || index.column() == kReadings))
    return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant ArchiveRunsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // Indexed by section, so its entries must stay in the order of the column numbers that text()
  // switches on.
  static const char* const kHeaders[kColumnCount] = {
      "Дата",      "№ протокола", "Заказчик", "Эталон", "Гирь",         "Схема, метод",
      "Окончание", "Показаний",   "Оценка",   "Реестр", "Рабочее место"};
  if (section < 0 || section >= kColumnCount) return {};
  return QString::fromUtf8(kHeaders[section]);
}

}  // namespace librato::app
