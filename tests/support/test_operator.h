#pragma once
// The operator as the laboratory has him: a normal user in the serial group
// (dialout), never root. End-to-end tests run the programs as this user so
// that root's privileges hide nothing (root opens a device whatever its
// mode, and exclusive mode does not keep him out).
//
// Run as root, the first use creates the system user "librato-operator"
// (in the serial group, with a home folder of its own) unless it exists,
// under a lock so that tests running side by side create it once, and the
// programs run as him through runuser. Run as a normal user, the tests are
// already the operator: the programs run as that user.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/program_run.h"

namespace librato::testing {

class TestOperator {
 public:
  static constexpr const char* kName = "librato-operator";

  // The operator of this test run, set up on first use.
  static const TestOperator& Get() {
    static const TestOperator op;
    return op;
  }

  // False with the reason in problem() when the user could not be set up.
  bool ready() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  // True when the tests run as root and the programs as the operator.
  bool switches() const { return switches_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const std::string& name() const { return name_; }
  const std::string& home() const { return home_; }

  // The command line that runs `argv` as the operator, with `env`
  // ("NAME=value") set and everything else of this environment kept.
  std::vector<std::string> command(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env = {}) const {
    std::vector<std::string> out;
    if (switches_) out = {"/usr/sbin/runuser", "-u", name_, "--"};
    out.push_back("/usr/bin/env");
    out.insert(out.end(), env.begin(), env.end());
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }

  // Hands `path` and everything below it to the operator.
  void give(const std::string& path) const {
    if (!switches_) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    [[maybe_unused]] int r = ::lchown(path.c_str(), uid_, gid_);
    if (!fs::is_directory(fs::symlink_status(path, ec))) return;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(path, ec))
      r = ::lchown(e.path().c_str(), uid_, gid_);
  }

  // Why the operator cannot run `program` ("" when he can): a build tree
  // below a folder he may not enter would make every run fail obscurely.
  std::string cannotRun(const std::string& program) const {
    const RunResult r = RunProgram(command({"/usr/bin/test", "-x", program}), {}, "/", 30);
    if (r.status == 0) return "";
    return name_ + " cannot run " + program +
           ": the build tree must be readable and searchable by other users for the tests "
           "that run as the operator.";
  }

 private:
  TestOperator() {
    if (::geteuid() != 0) {
      const passwd* pw = ::getpwuid(::getuid());
      if (!pw) {
        problem_ = "this user is not in the password database";
        return;
      }
      name_ = pw->pw_name;
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      home_ = pw->pw_dir;
      return;
    }
    switches_ = true;
    const std::string serial = ::getgrnam("dialout") ? "dialout" : "uucp";
    // One creator at a time, across the test programs running side by side.
    const int lock = ::open("/tmp/librato-test-operator.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    if (!::getpwnam(kName)) {
      const RunResult r = RunProgram(
          {"/usr/sbin/useradd", "--system", "--user-group", "--groups", serial, "--create-home",
           "--home-dir", std::string("/var/lib/") + kName, "--shell", "/usr/sbin/nologin", kName},
          {}, "/", 60);
      if (r.status != 0) problem_ = "useradd failed: " + r.err;
    }
    const passwd* pw = ::getpwnam(kName);
    if (problem_.empty() && !pw) problem_ = std::string("no user ") + kName + " after useradd";
    if (pw) {
      name_ = pw->pw_name;
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      home_ = pw->pw_dir;
      if (!InGroup(name_, gid_, serial)) {
        const RunResult r =
            RunProgram({"/usr/sbin/usermod", "--append", "--groups", serial, name_}, {}, "/", 60);
        if (r.status != 0) problem_ = "usermod failed: " + r.err;
      }
    }
    if (lock >= 0) ::close(lock);
  }

  static bool InGroup(const std::string& user, gid_t primary, const std::string& group) {
    const struct group* g = ::getgrnam(group.c_str());
    if (!g) return false;
    const gid_t wanted = g->gr_gid;  // the record is overwritten by the next look-up
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(user.c_str(), primary, groups.data(), &count) < 0) {
      groups.resize(static_cast<std::size_t>(count));
      ::getgrouplist(user.c_str(), primary, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(count > 0 ? count : 0));
    for (gid_t id : groups)
      if (id == wanted) return true;
    return false;
  }

  bool switches_ = false;
  std::string problem_, name_, home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace librato::testing
