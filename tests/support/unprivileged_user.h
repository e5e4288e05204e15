#pragma once
// Programs started as a user without privileges. Root opens and creates any
// file whatever its mode and owner, so an end-to-end test run as root alone
// hides a folder or a lock file the operator could not write. Run as root,
// the programs run as the system's "nobody" (its uid and gid, no
// supplementary groups) through setpriv, which becomes the program itself:
// a signal sent to the started process reaches the program, not a parent
// that would leave it running (as runuser's would). Run as a normal user,
// the tests already are one and nothing switches.

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace librato::testing {

class UnprivilegedUser {
 public:
  static const UnprivilegedUser& Get() {
    static const UnprivilegedUser user;
    return user;
  }

  // False, with the reason in problem(), when no such user can be had.
  bool ready() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  // True when the tests run as root and the programs as the other user.
  bool switches() const { return switches_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // The command line that runs `argv` (a full path) as the user, with HOME
  // at `home` (a folder the user may write: the toolkit keeps caches there)
  // and no session folder of root's; the rest of this environment is kept.
  std::vector<std::string> command(const std::vector<std::string>& argv,
                                   const std::string& home) const {
    if (!switches_) return argv;
    std::vector<std::string> out = {"/usr/bin/setpriv",
                                    "--reuid=" + std::to_string(uid_),
                                    "--regid=" + std::to_string(gid_),
                                    "--clear-groups",
                                    "--",
                                    "/usr/bin/env",
                                    "-u",
                                    "XDG_RUNTIME_DIR",
                                    "HOME=" + home};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }

  // Hands `path` and everything below it to the user.
  void give(const std::string& path) const {
    if (!switches_) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    [[maybe_unused]] int r = ::lchown(path.c_str(), uid_, gid_);
    if (!fs::is_directory(fs::symlink_status(path, ec))) return;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(path, ec))
      r = ::lchown(e.path().c_str(), uid_, gid_);
  }

 private:
  UnprivilegedUser() {
    if (::geteuid() != 0) {
      uid_ = ::getuid();
      gid_ = ::getgid();
      return;
    }
    switches_ = true;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(4096);
    if (::getpwnam_r("nobody", &pw, buf.data(), buf.size(), &found) != 0 || !found) {
      problem_ = "there is no user \"nobody\" to run the programs as";
      return;
    }
    uid_ = found->pw_uid;
    gid_ = found->pw_gid;
    if (uid_ == 0) problem_ = "\"nobody\" is root here";
  }

  bool switches_ = false;
  std::string problem_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace librato::testing
