// The rules of the source tree, read from the sources themselves so that
// they stay true: no #include from a lower layer into a higher one, Qt
// Widgets only in the window and in the tools that show windows, and no
// environment variable of the program's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layers of src/ from the bottom up, and what each may include. A new
// folder under src/ must be placed here (the test names it until it is).
const std::map<std::string, std::set<std::string>>& MayInclude() {
  static const std::map<std::string, std::set<std::string>> rules{
      {"link", {"link"}},
      {"session", {"link", "session"}},
      {"results", {"link", "session", "results"}},
      // The evaluation reads the results table beside the results layer; the
      // protocol prints it and the archive keeps it with the run.
      {"evaluation", {"link", "session", "results", "evaluation"}},
      {"procedure", {"link", "session", "results", "procedure"}},
      {"protocol", {"link", "session", "results", "evaluation", "protocol"}},
      // The run archive's core keeps what the results layer produces and
      // stays below the protocol; a stored run's protocol is a folder of its
      // own above both. Only the window (and the tools) reach them.
      {"archive", {"link", "session", "results", "evaluation", "archive"}},
      // The evaluation kept with a run sits above both the archive's core
      // and the evaluation; a stored run's protocol prints it.
      {"archive/evaluation",
       {"link", "session", "results", "evaluation", "archive", "archive/evaluation"}},
      {"archive/protocol",
       {"link", "session", "results", "evaluation", "protocol", "archive", "archive/evaluation",
        "register", "archive/register", "archive/protocol"}},
      // The laboratory's server (libpq) and the replication to it: above
      // the archive's core, beside its protocol folder.
      {"archive/server", {"link", "session", "results", "evaluation", "archive", "archive/server"}},
      {"archive/certificate",
       {"link", "session", "results", "evaluation", "protocol", "archive", "archive/evaluation",
        "archive/certificate"}},
      // The register's import files: records of finished runs, beside the
      // archive and below everything that writes or shows them.
      {"register", {"link", "session", "results", "register"}},
      // The export kept with the runs: stored runs to records and back.
      {"archive/register",
       {"link", "session", "results", "evaluation", "archive", "archive/evaluation", "register",
        "archive/register"}},
      {"app",
       {"link", "session", "results", "evaluation", "procedure", "protocol", "archive",
        "archive/evaluation", "archive/protocol", "archive/server", "register", "archive/register",
        "archive/certificate", "app"}},
  };
  return rules;
}

// The layer of a path below src given as its folders: the longest placed
// folder it starts with ("archive/protocol" before "archive").
std::string PlacedLayer(const fs::path& folders) {
  std::string best, prefix;
  for (const fs::path& part : folders) {
    prefix += (prefix.empty() ? "" : "/") + part.string();
    if (MayInclude().count(prefix)) best = prefix;
  }
  return best;
}

// Folders whose sources may include Qt Widgets headers.
const std::set<std::string>& WidgetFolders() {
  static const std::set<std::string> folders{"src/app", "tools/demo"};
  return folders;
}

// Environment variables the program may read: the desktop's own locations.
const std::set<std::string>& DesktopVariables() {
  static const std::set<std::string> names{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                           "XDG_DATA_DIRS", "XDG_RUNTIME_DIR"};
  return names;
}

bool IsSource(const fs::path& p) {
  static const std::set<std::string> kinds{".h", ".hpp", ".cpp", ".cc", ".c"};
  return kinds.count(p.extension().string()) > 0;
}

std::vector<fs::path> SourcesBelow(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && IsSource(e.path())) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Include {
  int line;
  bool quoted;
  std::string name;
};

std::vector<Include> IncludesOf(const std::string& text) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<Include> out;
  std::istringstream lines(text);
  std::string line;
  for (int n = 1; std::getline(lines, line); ++n) {
    std::smatch m;
    if (std::regex_search(line, m, kInclude)) out.push_back({n, m[1] == "\"", m[2]});
  }
  return out;
}

// The layer of `p` below `root`/src: its first folder, or a placed folder
// within it; empty outside src.
std::string LayerOf(const fs::path& root, const fs::path& p) {
  const fs::path rel = fs::relative(p, root / "src");
  if (rel.empty() || *rel.begin() == "..") return {};
  const std::string placed = PlacedLayer(rel.parent_path());
  return placed.empty() ? rel.begin()->string() : placed;
}

// The layer a quoted include of `file` reaches: by its first folder, else
// as the compiler finds it beside the file, else in whichever layer holds
// a file of that name.
std::string IncludedLayer(const fs::path& root, const fs::path& file, const std::string& name) {
  const fs::path inc(name);
  const std::string first = inc.begin()->string();
  if (fs::is_directory(root / "src" / first) && std::next(inc.begin()) != inc.end()) {
    const std::string placed = PlacedLayer(inc.parent_path());
    return placed.empty() ? first : placed;
  }
  if (fs::exists(file.parent_path() / inc)) return LayerOf(root, file.parent_path() / inc);
  for (const auto& e : fs::directory_iterator(root / "src"))
    if (e.is_directory() && fs::exists(e.path() / inc)) return e.path().filename().string();
  return {};
}

// Every breach of the rules in the tree at `root`, one line each.
constexpr long kMaxLines = 500;

std::vector<std::string> Breaches(const fs::path& root, const fs::path& widgetsDir) {
  std::vector<std::string> out;
  auto where = [&](const fs::path& f, int line) {
    return fs::relative(f, root).string() + ":" + std::to_string(line) + ": ";
  };
  for (const auto& e : fs::directory_iterator(root / "src")) {
    if (e.is_directory() && !MayInclude().count(e.path().filename().string()))
      out.push_back("src/" + e.path().filename().string() + " is not placed among the layers");
  }
  std::vector<fs::path> files = SourcesBelow(root / "src");
  const std::vector<fs::path> tools = SourcesBelow(root / "tools");
  files.insert(files.end(), tools.begin(), tools.end());
  static const std::regex kGetenv(
      R"re((?:getenv|qgetenv|qEnvironmentVariable\w*)\s*\(\s*"([^"]*)")re");
  for (const fs::path& f : files) {
    const std::string text = Read(f);
    const std::string rel = fs::relative(f, root).string();
    const std::string layer = LayerOf(root, f);
    const std::string folder = fs::relative(f.parent_path(), root).string();
    const bool widgetsAllowed = std::any_of(
        WidgetFolders().begin(), WidgetFolders().end(),
        [&](const std::string& w) { return folder == w || folder.rfind(w + "/", 0) == 0; });
    for (const Include& inc : IncludesOf(text)) {
      if (!inc.quoted) {
        const fs::path header(inc.name);
        const bool widgets = inc.name.rfind("QtWidgets/", 0) == 0 ||
                             (header.filename() == header && fs::exists(widgetsDir / header));
        if (widgets && !widgetsAllowed)
          out.push_back(where(f, inc.line) + "Qt Widgets header <" + inc.name + ">");
        continue;
      }
      if (layer.empty()) continue;  // the tools may include anything
      const std::string reached = IncludedLayer(root, f, inc.name);
      const auto rule = MayInclude().find(layer);
      if (!reached.empty() && rule != MayInclude().end() && !rule->second.count(reached))
        out.push_back(where(f, inc.line) + layer + " includes " + reached + " (\"" + inc.name +
                      "\")");
    }
    // A reader takes a file in at one sitting; beyond that it wants splitting by concern.
    if (!layer.empty()) {
      const auto lines = std::count(text.begin(), text.end(), '\n');
      if (lines > kMaxLines)
        out.push_back(rel + ": " + std::to_string(lines) + " lines, more than " +
                      std::to_string(kMaxLines));
    }
    if (!layer.empty()) {
      for (std::sregex_iterator it(text.begin(), text.end(), kGetenv), end; it != end; ++it) {
        const std::string name = (*it)[1];
        if (!DesktopVariables().count(name)) out.push_back(rel + ": reads the variable " + name);
      }
    }
  }
  return out;
}

const fs::path kRoot = LIBRATO_SOURCE_DIR;
const fs::path kWidgets = LIBRATO_QT_WIDGETS_DIR;

TEST(SourceRules, TheTreeKeepsItsLayers) {
  ASSERT_TRUE(fs::exists(kWidgets / "QWidget")) << kWidgets;
  ASSERT_GT(SourcesBelow(kRoot / "src").size(), 50u);
  const std::vector<std::string> breaches = Breaches(kRoot, kWidgets);
  std::string all;
  for (const std::string& b : breaches) all += b + "\n";
  EXPECT_TRUE(breaches.empty()) << all;
}

// The checker on a small tree with one breach of each kind, and the forms
// of include it must see through.
class SourceRulesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "librato-layers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    for (const char* d : {"src/link/b_balance", "src/results", "src/procedure", "src/protocol",
                          "src/archive/protocol", "src/app", "tools/sim", "tools/demo"})
      fs::create_directories(root_ / d);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& rel, const std::string& text) {
    std::ofstream(root_ / rel) << text;
  }
  std::vector<std::string> breaches() { return Breaches(root_, kWidgets); }

  fs::path root_;
};

TEST_F(SourceRulesFixture, AllowedIncludesPass) {
  write("src/link/trace.h", "#pragma once\n");
  write("src/link/b_balance/frames.h", "#pragma once\n#include \"link/trace.h\"\n");
  write("src/link/b_balance/frames.cpp", "#include \"frames.h\"\n#include <vector>\n");
  write("src/results/table.h", "#include \"link/trace.h\"\n#include <QString>\n");
  write("src/procedure/machine.h", "#include \"results/table.h\"\n#include \"trace.h\"\n");
  write("src/app/window.cpp",
        "#include <QWidget>\n#include \"procedure/machine.h\"\n"
        "const char* h = getenv(\"HOME\");\n");
  write("tools/sim/sim.cpp", "#include \"app/window.h\"\n#include <QCoreApplication>\n");
  write("tools/demo/demo.cpp", "#include <QApplication>\n");
  write("src/protocol/builder.h", "#include \"results/table.h\"\n");
  write("src/archive/store.h", "#include \"results/table.h\"\n");
  write("src/archive/protocol/stored.h",
        "#include \"protocol/builder.h\"\n#include \"archive/store.h\"\n");
  write("src/archive/protocol/stored.cpp", "#include \"stored.h\"\n");
  write("src/app/archive_window.cpp", "#include \"archive/protocol/stored.h\"\n");
  // "link/b_balance" is a folder of link, and its include "frames.h" sits beside it.
  EXPECT_TRUE(breaches().empty()) << ::testing::PrintToString(breaches());
}

TEST_F(SourceRulesFixture, EachBreachIsNamed) {
  write("src/link/trace.h", "#include \"results/table.h\"\n");
  write("src/results/table.h", "  #  include \"procedure/machine.h\"\n");
  write("src/results/calc.cpp", "#include \"machine.h\"\n");  // found in procedure
  write("src/procedure/machine.h", "#include <QLabel>\n#include <QtWidgets/QDialog>\n");
  write("src/procedure/sound.cpp", "auto p = std::getenv(\"LIBRATO_SOUND\");\n");
  write("tools/sim/sim.cpp", "#include <QPushButton>\n");
  write("src/protocol/builder.h", "#pragma once\n");
  write("src/archive/protocol/stored.h", "#include \"protocol/builder.h\"\n");
  // The archive's core stays below the protocol and below its own protocol folder.
  write("src/archive/store.cpp",
        "#include \"protocol/builder.h\"\n#include \"archive/protocol/stored.h\"\n"
        "#include \"builder.h\"\n");
  std::string longFile;
  for (int i = 0; i < 501; ++i) longFile += "int v" + std::to_string(i) + ";\n";
  write("src/results/long.cpp", longFile);
  write("src/results/full.cpp", longFile.substr(0, longFile.rfind("int v500")));  // 500 lines
  write("tools/sim/long.cpp", longFile);  // the tools are not held to it
  fs::create_directories(root_ / "src/newlayer");
  const std::vector<std::string> got = breaches();
  const std::vector<std::string> expected{
      "src/newlayer is not placed among the layers",
      "src/link/trace.h:1: link includes results (\"results/table.h\")",
      "src/archive/store.cpp:1: archive includes protocol (\"protocol/builder.h\")",
      "src/archive/store.cpp:2: archive includes archive/protocol "
      "(\"archive/protocol/stored.h\")",
      "src/archive/store.cpp:3: archive includes protocol (\"builder.h\")",
      "src/procedure/machine.h:1: Qt Widgets header <QLabel>",
      "src/procedure/machine.h:2: Qt Widgets header <QtWidgets/QDialog>",
      "src/procedure/sound.cpp: reads the variable LIBRATO_SOUND",
      "src/results/calc.cpp:1: results includes procedure (\"machine.h\")",
      "src/results/table.h:1: results includes procedure (\"procedure/machine.h\")",
      "tools/sim/sim.cpp:1: Qt Widgets header <QPushButton>",
      "src/results/long.cpp: 501 lines, more than 500",
  };
  std::vector<std::string> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> want = expected;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted, want);
}

}  // namespace
