#pragma once
// The laboratory server's commands of librato-archive: sync, server init and
// check, and the comparison of a workstation's file with the server's copy
// of its runs (verify --server --archive).

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/server/server_store.h"

namespace librato::archive {

struct ServerCliIo {
  std::ostream& out;
  std::ostream& err;
  std::string server;       // the connection string (--server)
  std::string archivePath;  // the local archive (--archive, else this user's)
  // A wrong command line: the reason and the usage, exit code 2.
  std::function<int(const std::string&)> usage;
};

// "sync [--retry-refused] [--new-server] [--time-limit SECONDS]".
int SyncCommand(const std::vector<std::string>& args, ServerCliIo& io);
// "server init|check".
int ServerCommand(const std::vector<std::string>& args, ServerCliIo& io);
// "verify" with both --server and --archive: the file's runs against the
// server's copies, and the server's maintenance journal.
int VerifyFileAgainstServer(const std::vector<std::string>& args, ServerCliIo& io);
// The maintenance journal, a session a line and the changes under it.
void PrintJournal(std::ostream& out, const std::vector<MaintenanceRecord>& journal);

}  // namespace librato::archive
