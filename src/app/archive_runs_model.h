#pragma once
// The archive's runs as the list shows them, newest first, read a page at a
// time as the view scrolls towards the end of what it has: a hundred
// thousand runs cost the first page, not the whole list. A cell is
// formatted only when the view paints it.

#include <QAbstractTableModel>
#include <cstdint>
#include <functional>
#include <vector>

#include "archive/archive_store.h"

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
    kEvaluated,  // "Оценка": "есть" when the run holds an evaluation
    // "Реестр": "выгружен" once every weight of the run went into an export,
    // "выгружен частично: 1 из 2" while some have not.
    kExported,
    // "Рабочее место": the computer that recorded it and the server role
    // that sent it; shown in the laboratory's list only.
    kWorkstation,
    kColumnCount
  };
  static constexpr int kPageSize = 200;

  using QAbstractTableModel::QAbstractTableModel;

  // The runs of `store` that match `filter`, its first page read now (none:
  // an empty list). The store must outlive the model's use of it. A failure
  // to read is returned and leaves the list empty.
  archive::Status show(archive::ArchiveStore* store, const archive::RunFilter& filter);
  // How many runs match, as counted when the list was shown.
  std::int64_t total() const { return total_; }
  // The run of a row; none outside the rows read so far.
  const archive::RunSummary* run(int row) const;
  // The row of a run, reading further pages while it may still come; -1
  // when it is not in the list.
  int rowOf(archive::RunId id);
  // The text a cell shows.
  QString text(int row, int column) const;
  // Reading a further page failed (the reason in the status).
  void setPageFailureListener(std::function<void(const archive::Status&)> listener) {
    pageFailed_ = std::move(listener);
  }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  archive::ArchiveStore* store_ = nullptr;
  archive::RunFilter filter_;
  std::vector<archive::RunSummary> runs_;  // newest first
  std::int64_t total_ = 0;
  bool more_ = false;
  std::function<void(const archive::Status&)> pageFailed_;
};

}  // namespace librato::app
