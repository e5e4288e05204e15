#pragma once
// The archive's runs as the list shows them, newest first. The model holds
// the list lines the archive gave in one query and formats a cell only when
// the view paints it, so ten thousand runs cost one query and no more.

#include <QAbstractTableModel>
#include <vector>

#include "archive/archive_types.h"

namespace librato::app {

class ArchiveRunsModel final : public QAbstractTableModel {
 public:
  enum Column {
    kDate,       // "Дата"
    kProtocol,   // "№ протокола"
    kCustomer,   // "Заказчик"
    kReference,  // "Эталон": nominal mass and number
    kWeights,    // "Гирь"
    kScheme,     // "Схема, метод"
    kOutcome,    // "Окончание"
    kReadings,   // "Показаний"
    kColumnCount
  };

  using QAbstractTableModel::QAbstractTableModel;

  // The lines as the archive lists them, oldest first; shown newest first.
  void setRuns(std::vector<archive::RunSummary> oldestFirst);
  // The run of a row; none outside the list.
  const archive::RunSummary* run(int row) const;
  // The row of a run; -1 when it is not in the list.
  int rowOf(archive::RunId id) const;
  // The text a cell shows.
  QString text(int row, int column) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<archive::RunSummary> runs_;  // newest first
};

}  // namespace librato::app
