#pragma once
// The demo's row log: each row of the results grid, its nine cells
// tab-separated, appended to a file the moment the grid shows the row or a
// change of it, and written out to the system at once (a killed demo leaves
// every line it logged). "# cleared" marks the grid being emptied.

#include <string>
#include <vector>

class QTableWidget;

namespace librato::demo {

class RowLog {
 public:
  RowLog() = default;
  RowLog(const RowLog&) = delete;
  RowLog& operator=(const RowLog&) = delete;
  ~RowLog();

  // False when the file cannot be opened for appending.
  bool open(const std::string& path);
  // Follows the grid's changes; nothing is written while no file is open.
  void watch(QTableWidget& grid);

 private:
  void row(int r);
  void cleared();
  void write(const std::string& line);

  QTableWidget* grid_ = nullptr;
  int fd_ = -1;
  std::vector<std::string> shown_;  // last line logged per grid row
};

}  // namespace librato::demo
