// The archive the start-up is measured with: the list benchmark's archive of
// 10 000 runs (some 164 MB), made as the program would have made it.
//   start_archive_fill <archive file> [runs]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "archive/sqlite_store.h"
#include "list_fill.h"

int main(int argc, char** argv) {
  using namespace librato::archive;
  if (argc < 2) {
    std::fprintf(stderr, "usage: start_archive_fill <archive file> [runs]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10000;
  const auto t0 = std::chrono::steady_clock::now();
  OpenOptions o;
  o.durable = false;
  OpenResult r = OpenSqliteArchive(path, o);
  Status st = r.store ? testing::FillListArchive(*r.store, runs, 45292.375) : r.status;
  r.store.reset();
  if (!st.ok()) {
    std::fprintf(stderr, "start_archive_fill: %s\n", st.detail.c_str());
    return 1;
  }
  std::printf("filled %d runs in %.1f s (%.1f MB)\n", runs,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
              static_cast<double>(std::filesystem::file_size(path)) / 1e6);
  return 0;
}
