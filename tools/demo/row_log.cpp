#include "row_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QTableWidget>
#include <cerrno>

namespace librato::demo {

RowLog::~RowLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool RowLog::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

void RowLog::watch(QTableWidget& grid) {
  grid_ = &grid;
  QAbstractItemModel* model = grid.model();
  // Signalled while the grid's items change, before anything is painted.
  QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                   [this](const QModelIndex& from, const QModelIndex& to) {
                     for (int r = from.row(); r <= to.row(); ++r) row(r);
                   });
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, [this] { cleared(); });
}

void RowLog::row(int r) {
  if (fd_ < 0 || r < 0) return;
  std::string line;
  bool empty = true;
  for (int c = 0; c < grid_->columnCount(); ++c) {
    const QTableWidgetItem* item = grid_->item(r, c);
    const std::string text = item ? item->text().toStdString() : std::string();
    if (!text.empty()) empty = false;
    line += (c ? "\t" : "") + text;
  }
  if (static_cast<std::size_t>(r) >= shown_.size()) shown_.resize(static_cast<std::size_t>(r) + 1);
  std::string& last = shown_[static_cast<std::size_t>(r)];
  if (empty) {
    // A row that showed something and shows nothing now: the grid was
    // emptied (a table of one row keeps its row, so no row is removed).
    if (!last.empty()) cleared();
    return;
  }
  if (line == last) return;
  last = line;
  write(line + "\n");
}

void RowLog::cleared() {
  if (fd_ < 0) return;
  bool any = false;
  for (const std::string& s : shown_) any = any || !s.empty();
  shown_.clear();
  if (any) write("# cleared\n");
}

void RowLog::write(const std::string& line) {
  // One write call per line: the line is with the system when it returns.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace librato::demo
