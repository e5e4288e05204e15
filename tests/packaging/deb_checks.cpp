// The Debian packages as `make package` builds them (the CTest fixture
// packaging_build_deb builds them into packaging-test/ of the build tree):
// librato and librato-training, their control fields and contents, icons
// and manual pages, the validators, lintian and hardening-check, the
// programs run from them unpacked into a scratch folder, and, as root, a
// real install, run and removal.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace librato::testing {
namespace {

namespace fs = std::filesystem;

std::string Arch() {
  const RunResult r = RunProgram({"dpkg", "--print-architecture"});
  std::string a = r.out;
  while (!a.empty() && (a.back() == '\n' || a.back() == ' ')) a.pop_back();
  return a;
}

std::string DebPath(const std::string& package = "librato") {
  return std::string(LIBRATO_TEST_PACKAGE_DIR) + "/" + package + "_" + LIBRATO_TEST_VERSION + "_" +
         Arch() + ".deb";
}
std::string TrainingDebPath() { return DebPath("librato-training"); }

// The programs the program's package must install.
std::vector<std::string> Programs() {
  std::vector<std::string> p = {"librato", "librato-probe"};
  if (LIBRATO_TEST_WITH_ARCHIVE) p.push_back("librato-archive");
  std::sort(p.begin(), p.end());
  return p;
}
// Those of the training package.
std::vector<std::string> TrainingPrograms() { return {"librato-balance-sim", "librato-demo"}; }
std::vector<std::string> AllPrograms() {
  std::vector<std::string> p = Programs();
  for (const std::string& t : TrainingPrograms()) p.push_back(t);
  return p;
}

const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

std::string Field(const std::string& name, const std::string& deb = DebPath()) {
  std::string v = RunProgram({"dpkg-deb", "-f", deb, name}).out;
  while (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

// The regular files of a package, as installed paths.
std::set<std::string> FilesOf(const std::string& deb) {
  std::set<std::string> files;
  for (const std::string& line : Lines(RunProgram({"dpkg-deb", "--contents", deb}).out)) {
    const auto dot = line.find(" ./");
    if (dot == std::string::npos || line[0] == 'd') continue;
    files.insert(line.substr(dot + 2));
  }
  return files;
}

// The width and height in a PNG's header chunk.
std::pair<int, int> PngSize(const fs::path& p) {
  const std::string b = ReadText(p);
  if (b.size() < 24 || b.compare(1, 3, "PNG") != 0 || b.compare(12, 4, "IHDR") != 0) return {0, 0};
  const auto u32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(b[at]) << 24) |
           (static_cast<unsigned char>(b[at + 1]) << 16) |
           (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
  };
  return {static_cast<int>(u32(16)), static_cast<int>(u32(20))};
}

std::set<std::string> ZipNames(const std::string& path) {
  std::set<std::string> out;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
    out.insert(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
  zip_close(za);
  return out;
}

// Adds an entry to a zip package; a document made from it keeps the entry.
bool AddZipEntry(const std::string& path, const std::string& name, const std::string& text) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), 0, &err);
  if (!za) return false;
  zip_source_t* s = zip_source_buffer(za, text.data(), text.size(), 0);
  const bool added = s && zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) >= 0;
  return zip_close(za) == 0 && added;
}

// The lines of a demo run's standard error that name a sound it played.
std::vector<std::string> SoundsPlayed(const std::string& err) {
  std::vector<std::string> out;
  const std::string key = "librato-demo: sound ";
  for (const std::string& l : Lines(err))
    if (l.rfind(key, 0) == 0) out.push_back(l.substr(key.size()));
  return out;
}

// A short verification by librato-demo from an empty working folder; the
// protocol is saved to `protocol`.
RunResult DemoRun(const std::string& program, const ScratchDir& scratch,
                  const std::string& protocol) {
  const std::string work = scratch / "work";
  fs::create_directories(work);
  return RunProgram({program, "--weights", "1", "--protocol-number", "P-17", "--protocol-out",
                     protocol, "--results", scratch / "results.tsv", "--time-limit", "240"},
                    {"QT_QPA_PLATFORM=offscreen", "HOME=" + (scratch / "home"), "-XDG_CONFIG_HOME"},
                    work, 300);
}

class DebPackage : public ::testing::Test {
 protected:
  // Both packages unpacked once (dpkg -x) into one folder, as installed
  // together, for every test of the suite.
  static void SetUpTestSuite() {
    root_ = new ScratchDir("librato-unpacked");
    unpacked_ = true;
    for (const std::string& deb : {DebPath(), TrainingDebPath()}) {
      const RunResult r = RunProgram({"dpkg", "-x", deb, root_->path().string()});
      if (r.status == 0) continue;
      unpacked_ = false;
      std::fprintf(stderr, "dpkg -x %s failed: %s\n", deb.c_str(), r.err.c_str());
    }
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(unpacked_) << DebPath(); }
  static fs::path At(const std::string& path) { return root_->path() / path.substr(1); }

  static ScratchDir* root_;
  static bool unpacked_;
};
ScratchDir* DebPackage::root_ = nullptr;
bool DebPackage::unpacked_ = false;

TEST_F(DebPackage, ControlFieldsNameTheProgramAndItsLibraries) {
  EXPECT_EQ(Field("Package"), "librato");
  EXPECT_EQ(Field("Version"), LIBRATO_TEST_VERSION);
  EXPECT_EQ(Field("Architecture"), Arch());
  EXPECT_EQ(Field("Section"), "science");
  EXPECT_FALSE(Field("Maintainer").empty());
  const std::vector<std::string> description = Lines(Field("Description"));
  ASSERT_GE(description.size(), 3u);
  EXPECT_EQ(description[0], "verification of weights by comparison with a reference weight");
  EXPECT_NE(std::find(description.begin(), description.end(),
                      " Поверка гирь методом сличения с эталонной гирей."),
            description.end());
  // Computed from the binaries, not written by hand.
  const std::string depends = Field("Depends");
  for (const char* lib : {"libc6", "libqt6widgets6", "libzip4", "libsdl2-2.0-0"})
    EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in " << depends;
  // Loaded at start-up when it is there, so the standard dialogs speak
  // Russian; no binary links it, so it is recommended, not required.
  EXPECT_EQ(depends.find("qt6-translations-l10n"), std::string::npos) << depends;
  EXPECT_NE(Field("Recommends").find("qt6-translations-l10n"), std::string::npos);
}

TEST_F(DebPackage, TheTrainingPackageNeedsTheProgramsOwnOfTheSameVersion) {
  const std::string deb = TrainingDebPath();
  EXPECT_EQ(Field("Package", deb), "librato-training");
  EXPECT_EQ(Field("Version", deb), LIBRATO_TEST_VERSION);
  EXPECT_EQ(Field("Source", deb), "librato");
  EXPECT_EQ(Field("Section", deb), "science");
  const std::string depends = Field("Depends", deb);
  EXPECT_NE(depends.find("librato (= " LIBRATO_TEST_VERSION ")"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libqt6widgets6"), std::string::npos) << depends;  // the demo's window
  const std::vector<std::string> description = Lines(Field("Description", deb));
  ASSERT_GE(description.size(), 3u);
  EXPECT_NE(description[0].find("training"), std::string::npos) << description[0];
}

TEST_F(DebPackage, HoldsTheProgramsTheirDataMenuEntryIconsAndManuals) {
  const std::set<std::string> files = FilesOf(DebPath());
  std::set<std::string> expected;
  for (const std::string& p : Programs()) {
    expected.insert("/usr/bin/" + p);
    expected.insert("/usr/share/man/man1/" + p + ".1.gz");
    expected.insert("/usr/share/man/ru/man1/" + p + ".1.gz");
  }
  for (const auto& e : fs::directory_iterator(std::string(LIBRATO_TEST_SOURCE_DATA) + "/sounds"))
    if (e.path().extension() == ".wav")
      expected.insert("/usr/share/librato/sounds/" + e.path().filename().string());
  for (int size : kIconSizes) {
    const std::string s = std::to_string(size);
    expected.insert("/usr/share/icons/hicolor/" + s + "x" + s + "/apps/librato.png");
  }
  for (const char* f :
       {"/usr/share/icons/hicolor/scalable/apps/librato.svg",
        "/usr/share/applications/librato.desktop",
        "/usr/share/metainfo/org.norvane.librato.metainfo.xml",
        "/usr/share/librato/templates/ABA.dotx", "/usr/share/librato/templates/Certificate.dotx",
        "/usr/share/librato/pictures/splash.png", "/usr/share/librato/help/librato-help.html",
        "/usr/share/librato/oiml-r111-mpe-mg.csv", "/usr/share/librato/weight-materials.csv",
        "/usr/share/librato/register/register-import-2020-06-19.xsd",
        "/usr/share/doc/librato/copyright", "/usr/share/doc/librato/changelog.gz"})
    expected.insert(f);
  EXPECT_GE(expected.size(), 50u);  // the sounds were found
  // Exactly these: no source file, build file or helper program besides.
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), files.begin(), files.end(),
                      std::back_inserter(missing));
  std::set_difference(files.begin(), files.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << "missing: " << ::testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << "not expected: " << ::testing::PrintToString(extra);
}

TEST_F(DebPackage, TheTrainingPackageHoldsTheSimulatorAndTheDemoOnly) {
  std::set<std::string> expected = {"/usr/share/doc/librato-training/copyright",
                                    "/usr/share/doc/librato-training/changelog.gz"};
  for (const std::string& p : TrainingPrograms()) {
    expected.insert("/usr/bin/" + p);
    expected.insert("/usr/share/man/man1/" + p + ".1.gz");
    expected.insert("/usr/share/man/ru/man1/" + p + ".1.gz");
  }
  EXPECT_EQ(FilesOf(TrainingDebPath()), expected);
}

TEST_F(DebPackage, IconsAreDrawnAtEverySize) {
  for (int size : kIconSizes) {
    const std::string s = std::to_string(size);
    EXPECT_EQ(PngSize(At("/usr/share/icons/hicolor/" + s + "x" + s + "/apps/librato.png")),
              std::make_pair(size, size))
        << size;
  }
  const std::string svg = ReadText(At("/usr/share/icons/hicolor/scalable/apps/librato.svg"));
  EXPECT_NE(svg.find("<svg"), std::string::npos);
}

// Every option a tool's --help names is described in both manual pages, and
// groff renders every page without a warning (what lintian checks too).
TEST_F(DebPackage, ManualPagesRenderCleanlyAndDescribeEveryOption) {
  const std::regex option("--[a-z][a-z0-9-]*");
  for (const std::string& p : AllPrograms()) {
    SCOPED_TRACE(p);
    std::set<std::string> options;
    const RunResult help =
        RunProgram({At("/usr/bin/" + p).string(), "--help"}, {"QT_QPA_PLATFORM=offscreen"}, "", 30);
    EXPECT_EQ(help.status, 0) << help.err;
    const std::string text = help.out + help.err;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
      options.insert(it->str());
    EXPECT_GE(options.size(), p == "librato" ? 2u : 3u) << text;
    for (const char* dir : {"/usr/share/man/man1/", "/usr/share/man/ru/man1/"}) {
      SCOPED_TRACE(dir);
      const fs::path page = At(dir + p + ".1.gz");
      const RunResult source = RunProgram({"zcat", page.string()});
      ASSERT_EQ(source.status, 0);
      const bool ru = std::string(dir).find("/ru/") != std::string::npos;
      EXPECT_NE(source.out.find(ru ? "\n.SH ИМЯ\n" : "\n.SH NAME\n"), std::string::npos);
      EXPECT_EQ(source.out.find(ru ? "\n.SH NAME\n" : "\n.SH ИМЯ\n"), std::string::npos);
      EXPECT_EQ(source.out.find('@'), std::string::npos) << "a mark or field left over";
      const RunResult check =
          RunProgram({"man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page.string()},
                     {"LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80"});
      EXPECT_EQ(check.status, 0);
      EXPECT_EQ(check.err, "");
      for (const std::string& o : options) {
        // As roff writes it, not followed by more of a longer option's name.
        std::string roff;
        for (char c : o) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        bool described = false;
        for (auto at = source.out.find(roff); at != std::string::npos && !described;
             at = source.out.find(roff, at + 1)) {
          const std::string next = source.out.substr(at + roff.size(), 2);
          described =
              next != "\\-" && (next.empty() || !std::isalnum(static_cast<unsigned char>(next[0])));
        }
        EXPECT_TRUE(described) << o;
      }
    }
  }
}

TEST_F(DebPackage, MenuEntryAndSoftwareCentreEntryValidate) {
  const fs::path desktop = At("/usr/share/applications/librato.desktop");
  const RunResult d = RunProgram({"desktop-file-validate", desktop.string()});
  EXPECT_EQ(d.status, 0) << d.out << d.err;
  EXPECT_EQ(d.out.find("error:"), std::string::npos) << d.out;
  const std::vector<std::string> entry = Lines(ReadText(desktop));
  for (const char* line :
       {"Name=Librato", "Comment[ru]=Поверка гирь методом сличения с эталонной гирей",
        "Exec=librato", "Icon=librato"})
    EXPECT_NE(std::find(entry.begin(), entry.end(), line), entry.end()) << line;
  // One main category of the desktop menu's registered ones (Science), so the
  // menu lists the program once.
  const std::set<std::string> main = {
      "AudioVideo", "Audio",  "Video",   "Development", "Education", "Game",   "Graphics",
      "Network",    "Office", "Science", "Settings",    "System",    "Utility"};
  const auto categories = std::find_if(entry.begin(), entry.end(), [](const std::string& l) {
    return l.rfind("Categories=", 0) == 0;
  });
  ASSERT_NE(categories, entry.end());
  std::vector<std::string> mains;
  std::istringstream list(categories->substr(11));
  for (std::string c; std::getline(list, c, ';');)
    if (main.count(c)) mains.push_back(c);
  EXPECT_EQ(mains, std::vector<std::string>{"Science"}) << *categories;
  EXPECT_NE(std::find_if(entry.begin(), entry.end(),
                         [](const std::string& l) { return l.rfind("Name[ru]=", 0) == 0; }),
            entry.end());

  const fs::path meta = At("/usr/share/metainfo/org.norvane.librato.metainfo.xml");
  const RunResult a = RunProgram({"appstreamcli", "validate", "--no-net", meta.string()});
  EXPECT_EQ(a.status, 0) << a.out << a.err;
  const std::string xml = ReadText(meta);
  EXPECT_NE(xml.find("<launchable type=\"desktop-id\">librato.desktop</launchable>"),
            std::string::npos);
  EXPECT_NE(xml.find("<release version=\"" LIBRATO_TEST_VERSION "\""), std::string::npos);
  for (const std::string& p : Programs())
    EXPECT_NE(xml.find("<binary>" + p + "</binary>"), std::string::npos) << p;
  for (const std::string& p : TrainingPrograms())
    EXPECT_EQ(xml.find("<binary>" + p + "</binary>"), std::string::npos) << p;
}

// Also with every pedantic and informational tag shown: none of them about
// hardening.
TEST_F(DebPackage, LintianFindsNoErrorNoWarningAndNothingAboutHardening) {
  for (const std::string& deb : {DebPath(), TrainingDebPath()}) {
    SCOPED_TRACE(deb);
    const RunResult r =
        RunProgram({"lintian", "--pedantic", "-I", "--no-tag-display-limit", deb}, {}, "", 600);
    ASSERT_TRUE(r.started) << r.err;
    for (const std::string& l : Lines(r.out)) {
      EXPECT_NE(l.rfind("E: ", 0), 0u) << l;
      EXPECT_NE(l.rfind("W: ", 0), 0u) << l;
      EXPECT_EQ(l.find("hardening"), std::string::npos) << l;
    }
    EXPECT_NE(r.status, 2) << r.err;  // lintian itself failed
  }
}

// Debian's own check of every binary: position independent, stack
// protector, fortified functions, read-only relocations, immediate binding,
// stack clash protection wherever a frame needs it. Not control-flow
// protection: the linker marks a binary only when every object in it is
// marked, and Debian 12's C start files (Scrt1.o, crti.o) are not, so no
// program linked on Debian 12 can pass that check; the program's own code is
// compiled with -fcf-protection all the same.
TEST_F(DebPackage, EveryBinaryPassesHardeningCheck) {
  for (const std::string& p : AllPrograms()) {
    SCOPED_TRACE(p);
    const RunResult r = RunProgram(
        {"hardening-check", "--nocfprotection", At("/usr/bin/" + p).string()}, {}, "", 120);
    ASSERT_TRUE(r.started) << "hardening-check (package devscripts) is missing: " << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* check :
         {"Position Independent Executable: yes", "Stack protected: yes",
          "Fortify Source functions: yes", "Read-only relocations: yes", "Immediate binding: yes"})
      EXPECT_NE(r.out.find(check), std::string::npos) << check << "\n" << r.out;
    EXPECT_EQ(r.out.find("Stack clash protection: no"), std::string::npos) << r.out;
  }
}

// Every file and folder of both packages, and the members of the package
// files themselves, carry the time of the last commit, not of the build.
TEST_F(DebPackage, EveryFileCarriesTheLastCommitsTime) {
  const RunResult epoch =
      RunProgram({"git", "-C", LIBRATO_TEST_SOURCE_DIR, "log", "-1", "--format=%ct"});
  if (epoch.status != 0) GTEST_SKIP() << "not a checkout: " << epoch.err;
  std::string e = epoch.out;
  while (!e.empty() && e.back() == '\n') e.pop_back();
  const RunResult when =
      RunProgram({"date", "-u", "-d", "@" + e, "+%Y-%m-%d %H:%M:%S"}, {"TZ=UTC0"});
  std::string stamp = when.out;
  while (!stamp.empty() && stamp.back() == '\n') stamp.pop_back();
  ASSERT_EQ(stamp.size(), 19u) << when.out << when.err;
  for (const std::string& deb : {DebPath(), TrainingDebPath()}) {
    SCOPED_TRACE(deb);
    const RunResult list = RunProgram(
        {"sh", "-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -tv --full-time", deb}, {"TZ=UTC0"});
    ASSERT_EQ(list.status, 0) << list.err;
    const std::vector<std::string> lines = Lines(list.out);
    ASSERT_GT(lines.size(), 3u);
    for (const std::string& l : lines) EXPECT_NE(l.find(stamp), std::string::npos) << l;
    // The package file's own members: "ar tv" names month, day, time and year.
    const RunResult members = RunProgram({"ar", "tv", deb}, {"TZ=UTC0", "LC_ALL=C"});
    const RunResult arStamp =
        RunProgram({"date", "-u", "-d", "@" + e, "+%b %e %H:%M %Y"}, {"TZ=UTC0", "LC_ALL=C"});
    std::string a = arStamp.out;
    while (!a.empty() && a.back() == '\n') a.pop_back();
    for (const std::string& l : Lines(members.out)) EXPECT_NE(l.find(a), std::string::npos) << l;
  }
}

// No trace of where the packages were built: neither the build folder nor
// the source folder appears in any file they install.
TEST_F(DebPackage, NoFileNamesTheFoldersItWasBuiltIn) {
  for (const auto& e : fs::recursive_directory_iterator(root_->path())) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = ReadText(e.path());
    for (const char* folder : {LIBRATO_TEST_BUILD_DIR, LIBRATO_TEST_SOURCE_DIR})
      EXPECT_EQ(bytes.find(folder), std::string::npos) << e.path() << " names " << folder;
  }
}

// The unpacked demo, started from an empty folder, plays the sounds and fills
// the template that lie beside it: the template there carries a mark that the
// saved protocol must have.
TEST_F(DebPackage, UnpackedDemoFindsItsDataBesideItself) {
  const fs::path tmpl = At("/usr/share/librato/templates/ABA.dotx");
  ASSERT_TRUE(AddZipEntry(tmpl.string(), "librato-unpacked-mark.txt", "unpacked"));
  ScratchDir scratch("librato-demo-run");
  const std::string protocol = scratch / "protocol.docx";
  const RunResult r = DemoRun(At("/usr/bin/librato-demo").string(), scratch, protocol);
  EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
  EXPECT_NE(ReadText(scratch / "results.tsv").find("# end: finished"), std::string::npos);
  const std::vector<std::string> sounds = SoundsPlayed(r.err);
  EXPECT_FALSE(sounds.empty());
  const std::string beside = At("/usr/share/librato/sounds/").string();
  for (const std::string& s : sounds) EXPECT_EQ(s.rfind(beside, 0), 0u) << s;
  EXPECT_EQ(ZipNames(protocol).count("librato-unpacked-mark.txt"), 1u) << "template not beside it";
}

// Started from a folder of the laboratory's that holds its own template
// (named as the packaged layout names it, templates/aba.dotx), the unpacked
// demo builds its protocol from that template, not from the one beside it.
TEST_F(DebPackage, UnpackedDemoTakesTheTemplateOfTheFolderItStartsIn) {
  ScratchDir scratch("librato-demo-lab");
  const fs::path lab = scratch / "work";
  fs::create_directories(lab / "templates");
  fs::copy_file(At("/usr/share/librato/templates/ABA.dotx"), lab / "templates" / "aba.dotx");
  ASSERT_TRUE(AddZipEntry((lab / "templates" / "aba.dotx").string(), "lab-mark.txt", "lab"));
  const std::string protocol = scratch / "protocol.docx";
  const RunResult r = DemoRun(At("/usr/bin/librato-demo").string(), scratch, protocol);
  EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
  EXPECT_EQ(ZipNames(protocol).count("lab-mark.txt"), 1u) << "the lab's template was not used";
}

// The build tree stays runnable after the packages are made from it: every
// data link of its programs leads somewhere, and its own demo, started from an
// empty folder, saves a protocol built from the build's template.
TEST(BuildTreeAfterPackaging, ItsDataLinksAreCompleteAndItsDemoSavesAProtocol) {
  const fs::path build = LIBRATO_TEST_BUILD_DIR;
  int links = 0;
  for (const char* share : {"src/share/librato", "tools/share/librato"})
    for (const auto& e : fs::recursive_directory_iterator(build / share)) {
      if (!e.is_symlink()) continue;
      ++links;
      EXPECT_TRUE(fs::exists(e.path())) << e.path() << " leads nowhere";
    }
  EXPECT_GT(links, 0);
  for (const char* share : {"src/share/librato", "tools/share/librato"})
    for (const char* entry : {"templates/ABA.dotx", "weight-materials.csv", "oiml-r111-mpe-mg.csv",
                              "sounds/notify.wav", "help/librato-help.html"})
      EXPECT_TRUE(fs::is_regular_file(build / share / entry)) << share << "/" << entry;
  ScratchDir scratch("librato-build-tree-demo");
  const std::string protocol = scratch / "protocol.docx";
  const RunResult r = DemoRun((build / "tools/demo/librato-demo").string(), scratch, protocol);
  EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
  EXPECT_TRUE(fs::is_regular_file(protocol));
  EXPECT_EQ(r.err.find("не найден"), std::string::npos) << r.err;
}

// The unpacked program starts without a display and shows its window: Qt's
// own paint log shows the working area (after the splash) drawn into the
// main window and flushed; then the program is ended.
TEST_F(DebPackage, UnpackedProgramShowsItsWindow) {
  ScratchDir scratch("librato-start");
  fs::create_directories(scratch / "work");
  const std::regex drawn(R"(Drawing QRegion\([^)]*\) of QFrame\([^)]*name="plMain"\))");
  const std::regex flushed(R"(Flushing QRegion\([^)]*\) of [A-Za-z:]*\([^)]*name="TMainForm"\))");
  const auto shown = [&](const std::string&, const std::string& err) {
    std::smatch m;
    if (!std::regex_search(err, m, drawn)) return false;
    const std::string after = m.suffix();
    return std::regex_search(after, flushed);
  };
  const RunResult r =
      RunProgram({At("/usr/bin/librato").string()},
                 {"QT_QPA_PLATFORM=offscreen", "QT_LOGGING_RULES=qt.widgets.painting=true",
                  "HOME=" + (scratch / "home"), "XDG_CONFIG_HOME=" + (scratch / "config")},
                 scratch / "work", 120, shown);
  EXPECT_TRUE(r.stopped) << "the working area was not shown; exit status " << r.status << "\n"
                         << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
}

// As root (CI): apt installs the two packages into the machine, the installed
// demo runs a short verification, and apt-get remove leaves no file of them
// behind; removing the program's package takes the training package along.
// One worktree at a time (a lock), and never over an installation that was
// there before.
TEST(DebInstall, InstallsRunsAndRemovesWithoutATrace) {
  if (::geteuid() != 0) GTEST_SKIP() << "installs into the machine only as root";
  const int lock =
      ::open("/run/lock/librato-deb-install-test.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  const RunResult before = RunProgram({"dpkg-query", "-W", "-f=${Status}", "librato"});
  if (before.out.find("installed") != std::string::npos &&
      before.out.find("not-installed") == std::string::npos)
    GTEST_SKIP() << "librato is installed on this machine; the test leaves it alone";

  const std::vector<std::string> apt_env = {"DEBIAN_FRONTEND=noninteractive"};
  const std::vector<std::string> apt = {"apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-q"};
  // What apt would add besides the package (nothing on a machine set up by
  // scripts/setup-deps); whatever it adds goes again at the end.
  std::vector<std::string> sim = apt;
  sim.insert(sim.end(), {"-s", "install", "--no-install-recommends", DebPath(), TrainingDebPath()});
  const RunResult plan = RunProgram(sim, apt_env);
  ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
  std::vector<std::string> extras;
  for (const std::string& l : Lines(plan.out))
    if (l.rfind("Inst ", 0) == 0) {
      const std::string name = l.substr(5, l.find(' ', 5) - 5);
      if (name != "librato" && name != "librato-training") extras.push_back(name);
    }

  std::vector<std::string> install = apt;
  install.insert(install.end(),
                 {"install", "--no-install-recommends", DebPath(), TrainingDebPath()});
  const RunResult in = RunProgram(install, apt_env, "", 900);
  ASSERT_EQ(in.status, 0) << in.out << in.err;
  std::vector<std::string> owned = Lines(RunProgram({"dpkg", "-L", "librato"}).out);
  for (const std::string& f : Lines(RunProgram({"dpkg", "-L", "librato-training"}).out))
    owned.push_back(f);

  ScratchDir scratch("librato-installed-run");
  const std::string protocol = scratch / "protocol.docx";
  const RunResult run = DemoRun("/usr/bin/librato-demo", scratch, protocol);

  std::vector<std::string> remove = apt;
  remove.insert(remove.end(), {"remove", "librato"});
  const RunResult out = RunProgram(remove, apt_env, "", 900);
  if (!extras.empty()) {
    std::vector<std::string> again = apt;
    again.push_back("remove");
    again.insert(again.end(), extras.begin(), extras.end());
    RunProgram(again, apt_env, "", 900);
  }

  EXPECT_EQ(run.status, 0) << run.err.substr(run.err.size() > 3000 ? run.err.size() - 3000 : 0);
  EXPECT_TRUE(fs::is_regular_file(protocol));
  const std::vector<std::string> sounds = SoundsPlayed(run.err);
  EXPECT_FALSE(sounds.empty());
  for (const std::string& s : sounds) EXPECT_EQ(s.rfind("/usr/share/librato/sounds/", 0), 0u) << s;

  EXPECT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_GT(owned.size(), 50u);
  for (const char* package : {"librato", "librato-training"}) {
    const RunResult after = RunProgram({"dpkg-query", "-W", "-f=${Status}", package});
    EXPECT_TRUE(after.status != 0 || after.out.find("not-installed") != std::string::npos ||
                after.out.find("config-files") == std::string::npos)
        << package << ": " << after.out;
    EXPECT_EQ(after.out.find("install ok installed"), std::string::npos)
        << package << ": " << after.out;
  }
  // Every file and every folder of its own is gone; shared folders stay.
  for (const std::string& path : owned) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (fs::is_directory(st)) continue;
    EXPECT_FALSE(fs::exists(st)) << path << " left behind";
  }
  for (const char* dir :
       {"/usr/share/librato", "/usr/share/doc/librato", "/usr/share/doc/librato-training"})
    EXPECT_FALSE(fs::exists(dir)) << dir << " left behind";
}

}  // namespace
}  // namespace librato::testing
