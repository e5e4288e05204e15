#pragma once
// A locale whose decimal separator is the comma, as the laboratory's
// desktop has it (ru_RU.UTF-8), built with localedef into a folder of the
// test's own and made the process's LC_NUMERIC while the object lives: the
// window's process runs under the user's locale, the tools under "C".

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

namespace librato::testing {

class CommaLocale {
 public:
  CommaLocale() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "librato-locale-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    const std::string cmd =
        "localedef -i ru_RU -f UTF-8 '" + (dir_ / "ru_RU.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    ::setenv("LOCPATH", dir_.c_str(), 1);
    active_ = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr;
  }
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  // The locale is in force and printf writes its comma.
  bool active() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    return active_ && std::string(buf) == "1,5";
  }

 private:
  std::filesystem::path dir_;
  bool active_ = false;
};

}  // namespace librato::testing
