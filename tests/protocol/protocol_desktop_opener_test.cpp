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
  // The exit statuses as xdg-open's manual gives them; what it prints on
  // its error output is English and never reaches the operator.
  const Case cases[] = {
      {"echo \"$1\" > \"${0%/*}/opened\"\n", ""},  // no other programs on PATH
      {"echo 'xdg-open: unexpected option' >&2; exit 1\n",
       "программа xdg-open не приняла команду (код 1)"},
      {"echo 'xdg-open: file does not exist' >&2; exit 2\n", "файл не найден (xdg-open, код 2)"},
      {"echo 'xdg-open: no method available for opening' >&2; exit 3\n",
       "на компьютере нет программы, которая открывает такие файлы (xdg-open, код 3)"},
      {"echo 'gio: Operation not supported' >&2; exit 4\n",
       "программа, которая открывает такие файлы, не запустилась (xdg-open, код 4)"},
      {"echo 'Killed' >&2; exit 9\n", "программа xdg-open завершилась с кодом 9"},
      {"kill -9 $$\n", "программа xdg-open прервана"},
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
      EXPECT_EQ(why, c.error);
    } else {
      EXPECT_EQ(why, "");
      EXPECT_EQ(testing::ReadFile(bin.file("opened")), "/tmp/protocol.docx\n");
    }
  }
  // There, but not a program this user may run: why, in Russian.
  Script(bin, "xdg-open", "exit 0\n");
  fs::permissions(bin.path / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
  setenv("PATH", bin.path.c_str(), 1);
  const std::string why = DesktopOpener().open("/tmp/protocol.docx");
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(why, "программа xdg-open не запускается: нет прав доступа");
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
       "на компьютере нет программы, которая открывает такие файлы (xdg-open, код 3)"},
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
    EXPECT_EQ(why, c.error);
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
