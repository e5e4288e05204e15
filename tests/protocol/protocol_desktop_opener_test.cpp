// The desktop opener with stand-ins for xdg-open found through PATH.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "protocol/desktop_opener.h"
#include "protocol_test_support.h"

namespace librato {
namespace {

namespace fs = std::filesystem;
using testing::Script;
using testing::TempDir;

TEST(DesktopOpenerTest, HandsTheFileOverOrSaysWhyNot) {
  TempDir bin;
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct Case {
    const char* script;  // nullptr: no xdg-open at all
    const char* error;   // part of the error; empty: handed over
  };
  const Case cases[] = {
      {"echo \"$1\" > \"${0%/*}/opened\"\n", ""},  // no other programs on PATH
      {"echo 'no method available for opening' >&2; exit 3\n",
       "кодом 3: no method available for opening"},
      {nullptr, "не установлена программа xdg-open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fs::remove(bin.path / "xdg-open");
    if (c.script) Script(bin, "xdg-open", c.script);
    setenv("PATH", bin.path.c_str(), 1);
    const std::string why = DesktopOpener().open("/tmp/protocol.docx");
    setenv("PATH", saved_path.c_str(), 1);
    if (*c.error) {
      EXPECT_NE(why.find(c.error), std::string::npos) << why;
    } else {
      EXPECT_EQ(why, "");
      EXPECT_EQ(testing::ReadFile(bin.file("opened")), "/tmp/protocol.docx\n");
    }
  }
}

// An opener that starts the word processor and ends, while the word processor
// keeps the opener's output open for a minute: its result is the opener's own
// exit status, known as soon as the opener ends, whatever the word processor
// still holds.
TEST(DesktopOpenerTest, ResultIsTheOpenersExitStatusNotItsChildsOutput) {
  TempDir bin;
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct Case {
    const char* exit;   // the opener's last command
    const char* error;  // part of the error; empty: handed over
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"echo 'no method available for opening' >&2; exit 3",
       "кодом 3: no method available for opening"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit);
    fs::remove(bin.path / "child.pid");
    Script(bin, "xdg-open",
           std::string("/bin/sleep 60 &\necho $! > \"${0%/*}/child.pid\"\n") + c.exit + "\n");
    setenv("PATH", bin.path.c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    const std::string why = DesktopOpener().open("/tmp/protocol.docx");
    const auto took = std::chrono::steady_clock::now() - start;
    setenv("PATH", saved_path.c_str(), 1);
    const pid_t child = std::stoi(testing::ReadFile(bin.file("child.pid")));
    EXPECT_EQ(::kill(child, 0), 0) << "the word processor stand-in still runs";
    ::kill(child, SIGKILL);
    if (*c.error)
      EXPECT_NE(why.find(c.error), std::string::npos) << why;
    else
      EXPECT_EQ(why, "");
    // Generous: the fault held the caller for 10 s.
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

// An opener that stays (some desktops keep it until the application ends)
// counts as handed over once the wait ends. Here it stays until the test
// releases it through a FIFO.
TEST(DesktopOpenerTest, OpenerStillRunningAtTheLimitCountsAsHandedOver) {
  TempDir bin;
  const std::string release = bin.file("release");
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  Script(bin, "xdg-open", "exec /bin/cat \"${0%/*}/release\" >/dev/null\n");
  setenv("PATH", bin.path.c_str(), 1);
  const std::string why = DesktopOpener(200).open("/tmp/protocol.docx");
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(why, "");
  // Opening blocks until the opener reads; closing lets it end.
  const int fd = ::open(release.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ::close(fd);
}

}  // namespace
}  // namespace librato
