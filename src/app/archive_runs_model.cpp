#include "app/archive_runs_model.h"

#include <algorithm>

#include "app/archive_texts.h"

namespace librato::app {

void ArchiveRunsModel::setRuns(std::vector<archive::RunSummary> oldestFirst) {
  beginResetModel();
  runs_ = std::move(oldestFirst);
  std::reverse(runs_.begin(), runs_.end());
  endResetModel();
}

const archive::RunSummary* ArchiveRunsModel::run(int row) const {
  if (row < 0 || row >= static_cast<int>(runs_.size())) return nullptr;
  return &runs_[static_cast<std::size_t>(row)];
}

int ArchiveRunsModel::rowOf(archive::RunId id) const {
  for (std::size_t i = 0; i < runs_.size(); ++i)
    if (runs_[i].id == id) return static_cast<int>(i);
  return -1;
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
      return QString::fromStdString(OutcomeText(r->outcome));
    case kReadings:
      return QString::number(r->readings);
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
  static const char* const kHeaders[kColumnCount] = {"Дата",      "№ протокола", "Заказчик",
                                                     "Эталон",    "Гирь",        "Схема, метод",
                                                     "Окончание", "Показаний"};
  if (section < 0 || section >= kColumnCount) return {};
  return QString::fromUtf8(kHeaders[section]);
}

}  // namespace librato::app
