// Reading an archive this user may not write (an auditor's copy, a read-only
// share, a file made read-only): nothing is made or changed beside it. A
// read-only connection would otherwise make the log's files (-wal, -shm)
// where it can, and cannot read a logged file at all where it cannot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "archive/forwarding_store.h"
#include "archive/sqlite_detail.h"

namespace librato::archive::detail {

namespace {

namespace fs = std::filesystem;

bool MayWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

std::string FolderOf(const std::string& path) {
  const std::string folder = fs::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// "file:" and the path with everything but plain characters escaped, so
// that a '?', '#' or '%' in a folder's name stays part of the name.
std::string UriOf(const std::string& path, const char* query) {
  static const char* const kHex = "0123456789ABCDEF";
  // An absolute path gets an empty authority: "file:///home/...".
  std::string uri = path.rfind('/', 0) == 0 ? "file://" : "file:";
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '-' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + query;
}

// The file's header says it keeps a write-ahead log (format bytes 2 and 2).
bool LoggedFile(const std::string& path) {
  unsigned char h[20] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const bool read = std::fread(h, 1, sizeof h, f) == sizeof h;
  std::fclose(f);
  return read && std::memcmp(h, "SQLite format 3", 16) == 0 && h[18] == 2 && h[19] == 2;
}

bool Readable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A log holds a commit only past its 32-byte header.
bool LogHoldsFrames(const std::string& path) {
  struct stat st {};
  return ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 32;
}

Status CopyInto(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec);
  if (!ec) return Status::Ok();
  return Status::Error(ec == std::errc::no_space_on_device ? Code::DiskFull : Code::Failed,
                       "cannot copy " + from + " to " + to + ": " + ec.message());
}

// The file and its log copied into a private folder, where the library can
// make the log's index. Copied again when either changed meanwhile.
Status CopyAside(const std::string& path, ReadPlan& plan) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string folder = (base / "librato-archive-XXXXXX").string();
  if (!::mkdtemp(folder.data()))
    return Status::Error(Code::Failed, "cannot make a private folder in " + base.string() + ": " +
                                           std::strerror(errno));
  const std::string copy = folder + "/archive.sqlite3";
  Status st;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const FileStamp file = StampOf(path), log = StampOf(path + "-wal");
    st = CopyInto(path, copy);
    if (st.ok()) st = CopyInto(path + "-wal", copy + "-wal");
    if (!st.ok()) break;
    if (StampOf(path) == file && StampOf(path + "-wal") == log) {
      plan.name = copy;
      plan.copyFolder = folder;
      plan.note = "the archive's log " + path +
                  "-wal has no index (-shm) beside it, and none can be made in a folder this "
                  "user may not write: it is read from a private copy in " +
                  folder;
      return Status::Ok();
    }
    st = Status::Error(Code::Busy, "the archive " + path +
                                       " changed while it was being copied to be read: try again");
  }
  fs::remove_all(folder, ec);
  return st;
}

// A store over a file read as one that nobody changes: each read is refused
// once the file's stamp has moved, for a program that may write its folder
// may have folded its log into it under the read.
struct Held {
  std::unique_ptr<ArchiveStore> held;
};

class Unchanging final : private Held, public ForwardingStore {
 public:
  Unchanging(std::unique_ptr<ArchiveStore> store, std::string path, FileStamp stamp)
      : Held{std::move(store)}, ForwardingStore(*held), path_(std::move(path)), stamp_(stamp) {}

  bool readOnly() const override { return true; }
  Status head(RunId run, std::int64_t& seq, Hash& hash) override {
    return checked(ForwardingStore::head(run, seq, hash));
  }
  Status listRuns(const RunFilter& f, const RunPage& page, std::vector<RunSummary>& out) override {
    return checked(ForwardingStore::listRuns(f, page, out));
  }
  Status countRuns(const RunFilter& f, std::int64_t& count) override {
    return checked(ForwardingStore::countRuns(f, count));
  }
  Status openRuns(std::vector<RunSummary>& out) override {
    return checked(ForwardingStore::openRuns(out));
  }
  Status lastRun(std::optional<RunId>& id) override {
    return checked(ForwardingStore::lastRun(id));
  }
  Status loadRun(RunId run, StoredRun& out) override {
    return checked(ForwardingStore::loadRun(run, out));
  }
  Status findRun(const std::string& uuid, RunId& id) override {
    return checked(ForwardingStore::findRun(uuid, id));
  }
  Status loadLedger(std::vector<LedgerRecord>& out) override {
    return checked(ForwardingStore::loadLedger(out));
  }
  Status beginSnapshot() override { return checked(ForwardingStore::beginSnapshot()); }
  Status endSnapshot() override { return checked(ForwardingStore::endSnapshot()); }
  Status checkStorage(std::vector<std::string>& problems) override {
    return checked(ForwardingStore::checkStorage(problems));
  }
  Status backup(const std::string& path) override { return checked(ForwardingStore::backup(path)); }

 private:
  Status checked(Status st) const {
    if (st.ok() && !(StampOf(path_) == stamp_))
      return Status::Error(Code::Busy,
                           "the archive " + path_ +
                               " was written to while it was read (a program that may write "
                               "its folder has it open): read it again");
    return st;
  }

  std::string path_;
  FileStamp stamp_;
};

}  // namespace

FileStamp StampOf(const std::string& path) {
  FileStamp s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::int64_t>(st.st_size);
  s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

Status PlanReading(const std::string& path, ReadPlan& plan) {
  plan = ReadPlan{};
  // Taken before anything is looked at: a program that begins to write
  // after this moment moves it.
  plan.stamp = StampOf(path);
  // Where this user may write both, as the program opens it: the library
  // makes and shares the log's files there as it always does.
  if (MayWrite(path) && MayWrite(FolderOf(path))) {
    plan.name = path;
    return Status::Ok();
  }
  plan.uri = true;
  // A file without a log (a backup's copy) is read in place with nothing
  // beside it.
  if (!LoggedFile(path)) {
    plan.name = UriOf(path, "mode=ro");
    return Status::Ok();
  }
  // A log with its index: read through them as every reader does, also
  // while the program writes (the index only read, never rebuilt here).
  if (fs::exists(path + "-wal") && Readable(path + "-shm")) {
    plan.name = UriOf(path, "mode=ro&readonly_shm=1");
    return Status::Ok();
  }
  // No log with a commit in it: the file holds every commit. Read as it is,
  // watched: no program had it open when it was opened here.
  if (!LogHoldsFrames(path)) {
    plan.name = UriOf(path, "immutable=1");
    plan.unchanging = true;
    return Status::Ok();
  }
  // A log whose index is gone (a copy without it): the library cannot read
  // it in place and the file alone would lack its last commits.
  return CopyAside(path, plan);
}

void RemoveCopy(const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

std::unique_ptr<ArchiveStore> WatchUnchanging(std::unique_ptr<ArchiveStore> store,
                                              const std::string& path, const FileStamp& stamp) {
  return std::make_unique<Unchanging>(std::move(store), path, stamp);
}

}  // namespace librato::archive::detail
