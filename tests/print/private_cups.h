#pragma once
// A CUPS scheduler of the test's own (Debian's cupsd) with a PDF printer
// (cups-pdf): its configuration, spool, cache, state and log folders and its
// socket lie in a temporary folder; its clients reach it through CUPS_SERVER
// and get a HOME of their own, so neither the machine's printers nor a user's
// lpoptions play a part. Only the scheduler it started is stopped.

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace librato::testing {

class PrivateCups {
 public:
  static constexpr const char* kCupsd = "/usr/sbin/cupsd";
  static constexpr const char* kPdfBackend = "/usr/lib/cups/backend/cups-pdf";
  static constexpr const char* kPdfPpd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";

  PrivateCups() : dir_("librato-cups") {}
  ~PrivateCups() { stop(); }
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  // Starts the scheduler; "" when it runs, else why it cannot here.
  std::string start() {
    namespace fs = std::filesystem;
    if (::geteuid() != 0)
      return "the PDF printer's backend runs only under a scheduler run as root";
    for (const char* f : {kCupsd, kPdfBackend, kPdfPpd})
      if (!fs::exists(f)) return std::string("not installed: ") + f;
    const fs::path d = dir_.path();
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
    for (const char* sub : {"conf", "spool", "spool/tmp", "cache", "state", "log", "home"})
      fs::create_directories(d / sub);
    // The filters run as lp: they read the spool.
    const group* lp = ::getgrnam("lp");
    if (!lp) return "no group lp";
    for (const char* sub : {"spool", "spool/tmp"})
      if (::chown((d / sub).c_str(), 0, lp->gr_gid) != 0) return "cannot hand the spool to lp";
    ::chmod((d / "spool").c_str(), 0710);
    ::chmod((d / "spool/tmp").c_str(), 01770);
    socket_ = (d / "cups.sock").string();
    std::ofstream(d / "conf/cupsd.conf")
        << "Listen " << socket_ << "\n"
        << "LogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
        // Keep each job's document, for the test to read what was sent.
        << "PreserveJobFiles Yes\nDefaultPaperSize A4\n"
        << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
        << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    std::ofstream(d / "conf/cups-files.conf")
        << "ServerRoot " << (d / "conf").string() << "\nRequestRoot " << (d / "spool").string()
        << "\nTempDir " << (d / "spool/tmp").string() << "\nCacheDir " << (d / "cache").string()
        << "\nStateDir " << (d / "state").string() << "\nAccessLog "
        << (d / "log/access_log").string() << "\nErrorLog " << (d / "log/error_log").string()
        << "\nPageLog " << (d / "log/page_log").string()
        << "\nSystemGroup root\nUser lp\nGroup lp\n";

    std::vector<std::string> argv = {kCupsd, "-f",
                                     "-c",   (d / "conf/cupsd.conf").string(),
                                     "-s",   (d / "conf/cups-files.conf").string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (d / "log/cupsd.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawn(&pid_, kCupsd, &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      return std::string("cupsd does not start: ") + std::strerror(rc);
    }
    // Ready once its socket takes a connection; it ends on its own when its
    // configuration is refused.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!accepts()) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return "cupsd ended at once: " + ReadText(d / "log/error_log") +
               ReadText(d / "log/cupsd.out");
      }
      if (std::chrono::steady_clock::now() > deadline) return "cupsd does not answer";
      ::poll(nullptr, 0, 20);
    }
    return "";
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

  // The environment of its clients.
  std::vector<std::string> env() const {
    return {"CUPS_SERVER=" + socket_, "HOME=" + home(), "-LPDEST", "-PRINTER"};
  }
  std::string home() const { return dir_ / "home"; }

  // An administration or query command against this scheduler.
  RunResult client(const std::vector<std::string>& argv) const {
    return RunProgram(argv, env(), "", 60);
  }

  // A cups-pdf printer; the default when `as_default`. Its pages go through
  // the cairo renderer, which keeps the text of the printed PDF readable
  // (the other renderers leave fonts that pdftotext cannot map back).
  bool addPdfPrinter(const std::string& name, bool as_default) const {
    if (client({"lpadmin", "-p", name, "-v", "cups-pdf:/", "-P", kPdfPpd, "-E", "-o",
                "pdftops-renderer-default=pdftocairo"})
            .status != 0)
      return false;
    return !as_default || client({"lpadmin", "-d", name}).status == 0;
  }

  std::string errorLog() const { return ReadText(dir_.path() / "log/error_log"); }

  // The document of job n as the spooler received it.
  std::string sentDocument(int job) const {
    char name[32];
    std::snprintf(name, sizeof name, "spool/d%05d-001", job);
    return dir_ / name;
  }

 private:
  bool accepts() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    socket_.copy(a.sun_path, sizeof a.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  ScratchDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

// Where cups-pdf writes the jobs of the user the tests run as (its
// configuration says ~/PDF of the job's owner).
inline std::filesystem::path PdfOutputFolder() {
  const passwd* pw = ::getpwuid(::geteuid());
  return std::filesystem::path(pw ? pw->pw_dir : "/root") / "PDF";
}

}  // namespace librato::testing
