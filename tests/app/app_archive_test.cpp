// The archive window over a small archive recorded the way the program
// records runs: the list newest first and filtered, the selected run's table
// and chart, its protocol, print and spreadsheet export, and an archive that
// cannot be opened.
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <QAbstractItemModel>
#include <QCategoryAxis>
#include <QChart>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QScatterSeries>
#include <QTableView>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include "app/archive_chart.h"
#include "app/archive_form.h"
#include "app/archive_runs_model.h"
#include "app/data_files.h"
#include "app_test_support.h"
#include "archive/archive_inputs.h"
#include "archive_test_support.h"
#include "archive_walker.h"
#include "support/program_run.h"

namespace librato::app::testing {
namespace {

using archive::Outcome;
using archive::RunId;
using archive::testing::SampleParams;
using archive::testing::Walker;
using librato::testing::RunProgram;
using librato::testing::RunResult;

// 2024-05-03 09:00 (2024-01-01 is day 45292; May 3 is 123 days later).
constexpr DateTime kMay3 = 45415.375;

// Records every message and answers the save dialog from a list.
class ArchiveDialogs final : public OperatorDialogs {
 public:
  struct Shown {
    std::string text, caption;
    int flags = 0;
    bool error = false;
  };
  struct Asked {
    std::string caption, defaultPath, filter;
  };
  Answer message(const std::string& text, const std::string& caption, int flags) override {
    shown.push_back({text, caption, flags, false});
    return Answer::Ok;
  }
  void error(const std::string& text) override { shown.push_back({text, {}, 0, true}); }
  std::optional<std::string> saveFile(const std::string& caption, const std::string& defaultPath,
                                      const std::string& filter) override {
    asked.push_back({caption, defaultPath, filter});
    if (saveAnswers.empty()) {
      ADD_FAILURE() << "unexpected save dialog " << caption;
      return std::nullopt;
    }
    std::optional<std::string> a = saveAnswers.front();
    saveAnswers.pop_front();
    return a;
  }
  std::vector<Shown> shown;
  std::vector<Asked> asked;
  std::deque<std::optional<std::string>> saveAnswers;
};

// Holds the job in its worker thread until the test lets it go; keeps what
// it was given to print.
class HeldPrinter final : public ProtocolPrinter {
 public:
  PrintOutcome print(const std::string& docx, const std::string& title) override {
    std::unique_lock lock(mutex_);
    thread_ = std::this_thread::get_id();
    bytes_ = archive::testing::ReadBytes(docx);
    title_ = title;
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    PrintOutcome out;
    out.printed = true;
    out.requestId = "office-1";
    return out;
  }
  bool waitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }
  std::string bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::string title() {
    std::lock_guard lock(mutex_);
    return title_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, released_ = false;
  std::thread::id thread_;
  std::string bytes_, title_;
};

std::string ZipPartOf(zip_t* za, const std::string& name) {
  std::string data;
  zip_stat_t st;
  if (za && zip_stat(za, name.c_str(), 0, &st) == 0) {
    zip_file_t* f = zip_fopen(za, name.c_str(), 0);
    data.resize(static_cast<std::size_t>(st.size));
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
  }
  return data;
}

// A part of a document file, or of a document's bytes.
std::string DocumentXml(const std::string& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  std::string data = ZipPartOf(za, "word/document.xml");
  if (za) zip_close(za);
  return data;
}

std::string DocumentXmlOfBytes(const std::string& bytes) {
  zip_error_t error;
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
  std::string data = ZipPartOf(za, "word/document.xml");
  if (za) {
    zip_close(za);
  } else if (src) {
    zip_source_free(src);
  }
  return data;
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class ArchiveWindowTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void SetUp() override {
    AppTest::SetUp();
    path_ = QDir(QDir::currentPath()).filePath("archive.sqlite3").toStdString();
  }
  void TearDown() override {
    window_.reset();
    AppTest::TearDown();
  }

  // Run 1, May 3: two weights, individual ABA, three cycles each, weight
  // numbers K-1 and K-2, finished. Run 2, May 10: group A2BA, stopped after
  // three readings. Run 3, June 1: one weight Z-99 in ABBA, still open.
  void seed() {
    archive::OpenOptions fast;
    fast.durable = false;
    archive::OpenResult opened = archive::OpenSqliteArchive(path_, fast);
    ASSERT_TRUE(opened.store) << opened.status.detail;
    archive::RunRecorder rec(opened.store.get());
    {
      SessionParameters p = SampleParams(2, false, true, true, 3);
      p.NumbersEntered = true;
      Walker w(rec, p, 4, kMay3);
      w.weightNumbers = {"K-1", "K-2"};
      ASSERT_TRUE(w.begin().ok());
      // The reference alternates 100,0000 and 100,0002, so every pair of A
      // readings around a B averages 100,0001 exactly.
      w.run({100.0000, 100.0012, 100.0002, 100.0013, 100.0000, 100.0020, 100.0002, 99.9990,
             100.0000, 99.9991, 100.0002, 99.9989, 100.0000});
      ASSERT_TRUE(w.end(Outcome::Finished).ok());
      table1_ = w.table;
    }
    {
      SessionParameters p = SampleParams(2, true, true, true, 1, 2);
      p.ProtocolNumber = "П-202";
      p.Customer = "Завод №5";
      Walker w(rec, p, 4, kMay3 + 7);
      ASSERT_TRUE(w.begin().ok());
      w.run({100.0000, 100.0011, 100.0009});
      ASSERT_TRUE(w.end(Outcome::Stopped).ok());
    }
    {
      SessionParameters p = SampleParams(1, false, false, true, 1);
      p.ProtocolNumber = "Л-7";
      p.NumbersEntered = true;
      Walker w(rec, p, 4, kMay3 + 29);
      w.weightNumbers = {"Z-99"};
      ASSERT_TRUE(w.begin().ok());
      w.run({100.0000, 100.0010});
    }
  }

  TArchiveForm& open() {
    TArchiveForm::Services s;
    s.dialogs = &dialogs_;
    s.protocolOpener = &protocolOpener_;
    s.printer = printer_ ? printer_ : &noPrinter_;
    s.clock = &windowClock_;
    s.archivePath = path_;
    window_ = std::make_unique<TArchiveForm>(s);
    window_->Refresh();
    return *window_;
  }

  std::vector<RunId> listed() const {
    std::vector<RunId> ids;
    for (int r = 0; r < window_->runs().rowCount(); ++r) ids.push_back(window_->runs().run(r)->id);
    return ids;
  }
  QString cell(int row, int col) const {
    QAbstractItemModel* m = window_->control<QTableView>("gResults")->model();
    return m->index(row, col).data().toString();
  }

  // The document librato-archive builds of the run.
  std::string cliProtocol(RunId id) {
    const std::string out = QDir(QDir::currentPath()).filePath("cli.docx").toStdString();
    const std::string cmd = Quoted(LIBRATO_ARCHIVE_PROGRAM) + " --archive " + Quoted(path_) +
                            " protocol " + std::to_string(id) + " " + Quoted(out);
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    return DocumentXml(out);
  }

  std::string path_;
  ArchiveDialogs dialogs_;
  std::unique_ptr<TArchiveForm> window_;
  ResultsTable table1_;
};

TEST_F(ArchiveWindowTest, ListsTheRunsNewestFirstWithWhatTheyWere) {
  seed();
  TArchiveForm& w = open();
  EXPECT_EQ(w.windowTitle(), "Архив поверок");
  ASSERT_EQ(listed(), (std::vector<RunId>{3, 2, 1}));
  EXPECT_EQ(w.control<QLabel>("lCount")->text(), "Поверок: 3");
  // The workstation (this computer, whose runs these are) is the model's
  // last column, which only the laboratory's list shows.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::vector<std::vector<QString>> expected{
      {"01.06.2024 09:00", "Л-7", "ООО «Весы и меры»", "100 г, № Э-17", "1", "ABBA, индивидуальный",
       "не завершена", "2", "", "", host},
      {"10.05.2024 09:00", "П-202", "Завод №5", "100 г, № Э-17", "2", "A2BA, групповой", "прервана",
       "3", "", "", host},
      // A, then B and A for each of the 2 x 3 cycles; none evaluated or exported;
      // each recorded here.
      {"03.05.2024 09:00", "П-101", "ООО «Весы и меры»", "100 г, № Э-17", "2",
       "ABA, индивидуальный", "завершена", "13", "", "", host},
  };
  EXPECT_TRUE(w.control<QTableView>("gRuns")->isColumnHidden(ArchiveRunsModel::kWorkstation));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < ArchiveRunsModel::kColumnCount; ++c)
      EXPECT_EQ(w.runs().index(r, c).data().toString(), expected[r][c]) << r << "," << c;
  EXPECT_EQ(w.runs().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Дата");
  // Nothing is shown until a run is chosen.
  EXPECT_FALSE(w.shownRun());
  for (const char* b : {"btnProtocol", "btnPrint", "btnExport"})
    EXPECT_FALSE(w.control<QPushButton>(b)->isEnabled()) << b;
  EXPECT_TRUE(dialogs_.shown.empty());
}

// A training run on the simulated balance is marked in the list and above
// its table, so it never passes for a verification.
TEST_F(ArchiveWindowTest, ASimulatedRunIsMarkedAsSuch) {
  seed();
  {
    archive::OpenResult opened = archive::OpenSqliteArchive(path_);
    ASSERT_TRUE(opened.store);
    archive::RunRecorder rec(opened.store.get());
    Walker w(rec, SampleParams(1, false, true, true, 1), 4, kMay3 + 40);
    w.simulated = true;
    ASSERT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
  }
  TArchiveForm& w = open();
  ASSERT_EQ(listed(), (std::vector<RunId>{4, 3, 2, 1}));
  EXPECT_EQ(w.runs().index(0, ArchiveRunsModel::kOutcome).data().toString(), "завершена, имитатор");
  EXPECT_EQ(w.runs().index(1, ArchiveRunsModel::kOutcome).data().toString(), "не завершена");
  ASSERT_TRUE(w.selectRun(4));
  EXPECT_TRUE(w.control<QLabel>("lRun")->text().endsWith("; учебная поверка на имитаторе весов"))
      << w.control<QLabel>("lRun")->text().toStdString();
  ASSERT_TRUE(w.selectRun(1));
  EXPECT_FALSE(w.control<QLabel>("lRun")->text().contains("имитатор"));
}

TEST_F(ArchiveWindowTest, FiltersByTextAndByDateRange) {
  seed();
  TArchiveForm& w = open();
  struct Case {
    const char* text;
    const char* from;  // "" : no bound
    const char* to;
    std::vector<RunId> runs;
  };
  const Case cases[] = {
      {"п-", "", "", {2, 1}},       // protocol numbers, without regard to case
      {"весы", "", "", {3, 1}},     // customer
      {"k-2", "", "", {1}},         // a test weight's number
      {"z-99", "", "", {3}},        //
      {"Э-17", "", "", {3, 2, 1}},  // the reference weight's number
      {"нет такой", "", "", {}},    //
      {"", "2024-05-04", "", {3, 2}},
      {"", "", "2024-05-10", {2, 1}},  // the whole last day
      {"", "2024-05-03", "2024-05-03", {1}},
      {"п-", "2024-05-04", "2024-05-31", {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.from + ".." + c.to);
    w.control<QLineEdit>("eFilter")->setText(QString::fromUtf8(c.text));
    for (auto [check, date, day] :
         {std::tuple{"cbFrom", "dtFrom", c.from}, std::tuple{"cbTo", "dtTo", c.to}}) {
      if (*day) w.control<QDateEdit>(date)->setDate(QDate::fromString(day, "yyyy-MM-dd"));
      w.control<QCheckBox>(check)->setChecked(*day != 0);
      EXPECT_EQ(w.control<QDateEdit>(date)->isEnabled(), *day != 0);
    }
    EXPECT_EQ(listed(), c.runs);
    EXPECT_EQ(w.control<QLabel>("lCount")->text(), QString("Поверок: %1").arg(c.runs.size()));
  }
  // The run shown stays while the filter keeps it, and goes when it does not.
  w.control<QCheckBox>("cbFrom")->setChecked(false);
  w.control<QCheckBox>("cbTo")->setChecked(false);
  w.control<QLineEdit>("eFilter")->setText("п-");
  ASSERT_TRUE(w.selectRun(1));
  w.control<QLineEdit>("eFilter")->setText("п-1");
  EXPECT_EQ(w.shownRun(), RunId{1});
  EXPECT_EQ(w.control<QTableView>("gRuns")->currentIndex().row(), 0);
  w.control<QLineEdit>("eFilter")->setText("п-2");
  EXPECT_FALSE(w.shownRun());
  EXPECT_FALSE(w.control<QPushButton>("btnProtocol")->isEnabled());
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(ArchiveWindowTest, SelectingARunShowsItsTableAsStoredAndItsDifferencesPerWeight) {
  seed();
  TArchiveForm& w = open();
  ASSERT_TRUE(w.selectRun(1));
  QAbstractItemModel* m = w.control<QTableView>("gResults")->model();
  ASSERT_EQ(m->rowCount(), 13);
  ASSERT_EQ(m->columnCount(), 9);
  for (int c = 0; c < 9; ++c)
    EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString().toStdString(),
              ResultsTable::Headers()[static_cast<std::size_t>(c)]);
  // Every cell as the window showed it during the run.
  for (int r = 1; r < table1_.rowCount(); ++r)
    for (int c = 0; c < 9; ++c)
      EXPECT_EQ(cell(r - 1, c).toStdString(), table1_.cell(c, r)) << r << "," << c;
  // The last B row of each weight, worked out by hand: Xi = B - 100,0001;
  // weight 1: 0,00110 0,00120 0,00190, mean 0,00140, mass 100,00012 + 0,00140,
  // s of the mean sqrt((300² + 200² + 500²) / 6) = 251 fine counts -> 0,00025;
  // weight 2: -0,00110 -0,00100 -0,00120, mean -0,00110, s sqrt(20000 / 6) =
  // 57 -> 0,00006.
  const std::vector<QString> row6{"6",        cell(5, 1), "B3",      "K-1",
                                  "100,0020", "0,00190",  "0,00140", "100,00152 СКО=0,00025 г",
                                  "0,00152"};
  const std::vector<QString> row12{"12",      cell(11, 1), "B6",       "K-2",
                                   "99,9989", "-0,00120",  "-0,00110", "99,99902 СКО=0,00006 г",
                                   "-0,00098"};
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(cell(5, c), row6[static_cast<std::size_t>(c)]) << c;
    EXPECT_EQ(cell(11, c), row12[static_cast<std::size_t>(c)]) << c;
  }
  EXPECT_TRUE(w.control<QLabel>("lblSKO")->text().isEmpty());
  const QString line = w.control<QLabel>("lRun")->text();
  EXPECT_TRUE(line.startsWith("Протокол № П-101, начата 03.05.2024 09:00, завершена"))
      << line.toStdString();
  EXPECT_TRUE(line.contains("весы CCE 1000 № 4711")) << line.toStdString();
  EXPECT_TRUE(line.contains("циклов на гирю: 3")) << line.toStdString();

  // The chart: each difference at its weight, in the order taken.
  QScatterSeries* xi = nullptr;
  QScatterSeries* mean = nullptr;
  std::vector<QLineSeries*> bands;
  for (QAbstractSeries* s : w.chart().series()) {
    if (s->objectName() == "seriesXi") xi = qobject_cast<QScatterSeries*>(s);
    if (s->objectName() == "seriesMean") mean = qobject_cast<QScatterSeries*>(s);
    if (s->objectName() == "seriesS") bands.push_back(qobject_cast<QLineSeries*>(s));
  }
  ASSERT_TRUE(xi && mean);
  const double expectedXi[] = {0.0011, 0.0012, 0.0019, -0.0011, -0.0010, -0.0012};
  ASSERT_EQ(xi->count(), 6);
  for (int i = 0; i < 6; ++i) {
    const QPointF p = xi->at(i);
    EXPECT_NEAR(p.y(), expectedXi[i], 1e-12) << i;
    EXPECT_EQ(std::lround(p.x()), i < 3 ? 1 : 2) << i;
    if (i % 3) {
      EXPECT_GT(p.x(), xi->at(i - 1).x()) << i;
    }
  }
  ASSERT_EQ(mean->count(), 2);
  EXPECT_EQ(mean->at(0).x(), 1);
  EXPECT_NEAR(mean->at(0).y(), 0.0014, 1e-12);
  EXPECT_EQ(mean->at(1).x(), 2);
  EXPECT_NEAR(mean->at(1).y(), -0.0011, 1e-12);
  // ± s of one difference: weight 1 sqrt((3² + 2² + 5²) / 2) * 1e-4, weight 2 1e-4.
  ASSERT_EQ(bands.size(), 2u);
  const double s1 = std::sqrt(19.0) * 1e-4;
  const double expectedBands[2][2] = {{0.0014 - s1, 0.0014 + s1}, {-0.0012, -0.0010}};
  for (std::size_t b = 0; b < 2; ++b) {
    ASSERT_EQ(bands[b]->count(), 2);
    EXPECT_EQ(bands[b]->at(0).x(), static_cast<double>(b + 1));
    EXPECT_NEAR(bands[b]->at(0).y(), expectedBands[b][0], 1e-12);
    EXPECT_NEAR(bands[b]->at(1).y(), expectedBands[b][1], 1e-12);
  }
  for (const char* b : {"btnProtocol", "btnPrint", "btnExport"})
    EXPECT_TRUE(w.control<QPushButton>(b)->isEnabled()) << b;
  // The weights on the axis by the numbers they were given, not their places.
  auto* axis = w.chart().findChild<QCategoryAxis*>("axisWeight");
  ASSERT_NE(axis, nullptr);
  EXPECT_EQ(axis->categoriesLabels(), (QStringList{"K-1", "K-2"}));
  EXPECT_EQ(axis->endValue("K-1"), 1);
  EXPECT_EQ(axis->endValue("K-2"), 2);

  // Another run replaces table and chart: the group run has no difference
  // yet (stopped before the A that closes its group).
  ASSERT_TRUE(w.selectRun(2));
  EXPECT_EQ(m->rowCount(), 3);
  EXPECT_EQ(cell(1, 4), "100,0011");
  EXPECT_EQ(w.chart().series().size(), 2);  // Xi and the means, both empty
  for (QAbstractSeries* s : w.chart().series())
    EXPECT_EQ(qobject_cast<QXYSeries*>(s)->count(), 0) << s->objectName().toStdString();
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST(ArchiveChart, DifferencesGoToTheTestWeightOfTheirBRow) {
  auto table = [](const std::vector<std::pair<const char*, const char*>>& rows) {
    ResultsTable t;
    t.setRowCount(static_cast<int>(rows.size()) + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      t.setCell(ResultsTable::kLabel, static_cast<int>(i) + 1, rows[i].first);
      t.setCell(ResultsTable::kDifference, static_cast<int>(i) + 1, rows[i].second);
    }
    return t;
  };
  struct Case {
    const char* name;
    SessionParameters params;
    ResultsTable table;
    std::vector<std::pair<int, std::vector<double>>> weights;
  };
  // ABBA, two cycles per weight: the difference stands on the second B of a
  // cycle, and a weight has four B rows.
  const Case cases[] = {
      {"ABBA",
       SampleParams(2, false, false, true, 2),
       table({{"A1", ""},
              {"B1", ""},
              {"B2", "0,00100"},
              {"A2", ""},
              {"B3", ""},
              {"B4", "0,00300"},
              {"A3", ""},
              {"B5", ""},
              {"B6", "-0,00200"},
              {"A4", ""},
              {"B7", ""},
              {"B8", "-0,00200"},
              {"A5", ""}}),
       {{1, {0.001, 0.003}}, {2, {-0.002, -0.002}}}},
      // Group cycles: every B row is a weight of its own.
      {"A2BA",
       SampleParams(3, true, true, true, 1, 2),
       table({{"A1", ""},
              {"B1", "0,00010"},
              {"B2", "0,00020"},
              {"A2", ""},
              {"B3", "-0,00030"},
              {"A3", ""}}),
       {{1, {0.0001}}, {2, {0.0002}}, {3, {-0.0003}}}},
      // A run stopped inside its second weight's cycles; an unreadable cell
      // is left out.
      {"stopped",
       SampleParams(2, false, true, true, 2),
       table({{"A1", ""},
              {"B1", "0,00050"},
              {"A2", ""},
              {"B2", "0,00070"},
              {"A3", ""},
              {"B3", "x"},
              {"A4", ""},
              {"B4", "0,00010"}}),
       {{1, {0.0005, 0.0007}}, {2, {0.0001}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<WeightDifferences> got = DifferencesByWeight(c.table, c.params);
    ASSERT_EQ(got.size(), c.weights.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto& [weight, xi] = c.weights[i];
      EXPECT_EQ(got[i].weight, weight);
      ASSERT_EQ(got[i].xi.size(), xi.size());
      double sum = 0;
      for (std::size_t k = 0; k < xi.size(); ++k) {
        EXPECT_NEAR(got[i].xi[k], xi[k], 1e-12);
        sum += xi[k];
      }
      EXPECT_NEAR(got[i].mean, sum / static_cast<double>(xi.size()), 1e-12);
      EXPECT_EQ(got[i].s.has_value(), xi.size() >= 2);
    }
  }
  // The numbers of the numbers dialog go with their weights when the run
  // used them; a weight without one is named by its place, in parentheses.
  SessionParameters numbered = cases[1].params;
  numbered.NumbersEntered = true;
  const std::vector<WeightDifferences> named =
      DifferencesByWeight(cases[1].table, numbered, {"Г-17", "", " 5 "});
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(WeightLabel(named[0]), "Г-17");
  EXPECT_EQ(WeightLabel(named[1]), "(2)");
  EXPECT_EQ(WeightLabel(named[2]), "5");
  // Not in use: the numbers typed are not the run's.
  const std::vector<WeightDifferences> unnamed =
      DifferencesByWeight(cases[1].table, cases[1].params, {"Г-17", "Г-18", "Г-19"});
  ASSERT_EQ(unnamed.size(), 3u);
  EXPECT_EQ(WeightLabel(unnamed[0]), "(1)");
  EXPECT_EQ(WeightLabel(unnamed[2]), "(3)");

  // Sample standard deviations of the ABBA weights: 0.001 * sqrt(2) and 0.
  const std::vector<WeightDifferences> abba = DifferencesByWeight(cases[0].table, cases[0].params);
  EXPECT_NEAR(*abba[0].s, 0.001 * std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(*abba[1].s, 0.0, 1e-12);
}

TEST_F(ArchiveWindowTest, ExportWritesTheTableForSpreadsheets) {
  seed();
  TArchiveForm& w = open();
  ASSERT_TRUE(w.selectRun(1));
  const std::string chosen = QDir(QDir::currentPath()).filePath("run one").toStdString();
  dialogs_.saveAnswers.push_back(chosen);
  w.control<QPushButton>("btnExport")->click();
  ASSERT_EQ(dialogs_.asked.size(), 1u);
  EXPECT_EQ(dialogs_.asked[0].caption, "Экспорт таблицы");
  EXPECT_TRUE(dialogs_.asked[0].defaultPath.ends_with("/Результаты П-101 03.05.2024.csv"))
      << dialogs_.asked[0].defaultPath;
  EXPECT_EQ(dialogs_.asked[0].filter, "Таблица CSV (*.csv)");
  // UTF-8 with its mark, ';' between cells, CR LF after every line, decimal
  // commas as the table writes them.
  std::string expected = "\xEF\xBB\xBF";
  for (int r = 0; r < table1_.rowCount(); ++r) {
    for (int c = 0; c < 9; ++c) expected += (c ? ";" : "") + table1_.cell(c, r);
    expected += "\r\n";
  }
  const std::string bytes = archive::testing::ReadBytes(chosen + ".csv");
  EXPECT_EQ(bytes, expected);
  EXPECT_NE(bytes.find("\r\n6;"), std::string::npos);
  EXPECT_NE(bytes.find(";100,0020;0,00190;0,00140;100,00152 СКО=0,00025 г;0,00152\r\n"),
            std::string::npos);
  EXPECT_TRUE(dialogs_.shown.empty());

  // A folder that cannot take the file: the cause is shown, nothing written.
  dialogs_.saveAnswers.push_back(QDir(QDir::currentPath()).filePath("no/such/t.csv").toStdString());
  w.control<QPushButton>("btnExport")->click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_TRUE(dialogs_.shown[0].error);
  EXPECT_EQ(dialogs_.shown[0].text.rfind("Таблица не сохранена: ", 0), 0u)
      << dialogs_.shown[0].text;
  // Cancelling the dialog does nothing.
  dialogs_.saveAnswers.push_back(std::nullopt);
  w.control<QPushButton>("btnExport")->click();
  EXPECT_EQ(dialogs_.shown.size(), 1u);
}

TEST_F(ArchiveWindowTest, ProtocolIsTheDocumentOfLibratoArchiveSavedAndOpened) {
  seed();
  TArchiveForm& w = open();
  ASSERT_TRUE(w.selectRun(1));
  const std::string chosen = QDir(QDir::currentPath()).filePath("run one").toStdString();
  dialogs_.saveAnswers.push_back(chosen);
  w.control<QPushButton>("btnProtocol")->click();
  ASSERT_EQ(dialogs_.asked.size(), 1u);
  EXPECT_EQ(dialogs_.asked[0].caption, "Сохранить протокол");
  // Dated as the run: it ended on May 3.
  EXPECT_TRUE(dialogs_.asked[0].defaultPath.ends_with("/Протокол П-101 03.05.2024.docx"))
      << dialogs_.asked[0].defaultPath;
  const std::string saved = chosen + ".docx";
  ASSERT_EQ(protocolOpener_.opened, std::vector<std::string>{saved});
  const std::string body = DocumentXml(saved);
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body, cliProtocol(1));
  EXPECT_NE(body.find("П-101"), std::string::npos);
  EXPECT_NE(body.find("K-2"), std::string::npos);
  EXPECT_NE(body.find("100,00152 СКО=0,00025 г"), std::string::npos);
  EXPECT_TRUE(dialogs_.shown.empty());
}

// A run whose protocol was saved with a template of the laboratory: the
// window builds its protocol with that template while the file is there
// unchanged, and otherwise says which template it uses instead, naming both
// with their SHA-256.
TEST_F(ArchiveWindowTest, ProtocolUsesTheRecordedTemplateElseSaysWhichItUses) {
  namespace fs = std::filesystem;
  const fs::path lab = fs::path(QDir::currentPath().toStdString()) / "lab" / "ABA.dotx";
  const std::string packaged = ProtocolTemplateFile();
  ASSERT_TRUE(fs::is_regular_file(packaged)) << packaged;
  fs::create_directories(lab.parent_path());
  fs::copy_file(packaged, lab);
  const auto mark = [&](const std::string& name) {
    int err = 0;
    zip_t* za = zip_open(lab.c_str(), 0, &err);
    ASSERT_NE(za, nullptr);
    zip_source_t* src = zip_source_buffer(za, name.data(), name.size(), 0);
    ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(za), 0);
  };
  mark("lab-mark.txt");
  const auto sha = [](const std::string& file) {
    const RunResult r = RunProgram({"sha256sum", file});
    return r.out.substr(0, 64);
  };
  const std::string labSha = sha(lab.string());
  ASSERT_EQ(labSha.size(), 64u);
  {
    archive::OpenOptions fast;
    fast.durable = false;
    archive::OpenResult opened = archive::OpenSqliteArchive(path_, fast);
    ASSERT_TRUE(opened.store) << opened.status.detail;
    archive::RunRecorder rec(opened.store.get());
    Walker w(rec, SampleParams(1, false, true, true, 1), 4, kMay3);
    ASSERT_TRUE(w.begin().ok());
    w.run({100.0000, 100.0010, 100.0002});
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
    archive::SavedProtocolInputs used;
    used.params = w.params();
    used.decimals = 4;
    used.templatePath = lab.string();
    used.templateSha256 = labSha;
    ASSERT_TRUE(rec.protocolSaved(QDir(QDir::currentPath()).filePath("saved.docx").toStdString(),
                                  kMay3 + 0.01, archive::InputsOf(used))
                    .ok());
  }
  struct Case {
    const char* name;
    std::function<void()> before;
    bool labTemplate;
    std::vector<std::string> said;  // in the message; none: no message
  };
  std::string changedSha;
  const Case cases[] = {
      {"there, unchanged", [] {}, true, {}},
      {"changed since",
       [&] {
         mark("lab-mark-2.txt");
         changedSha = sha(lab.string());
       },
       false,
       {"«" + lab.string() + "» (SHA-256 " + labSha + ")", "изменён", "SHA-256 " + sha(packaged)}},
      {"gone",
       [&] { fs::remove(lab); },
       false,
       {"«" + lab.string() + "» (SHA-256 " + labSha + ")", "больше нет",
        "«" + packaged + "» (SHA-256 " + sha(packaged) + ")"}},
  };
  TArchiveForm& w = open();
  ASSERT_TRUE(w.selectRun(1));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    dialogs_.shown.clear();
    const std::string chosen =
        QDir(QDir::currentPath()).filePath(QString("out-%1.docx").arg(++n)).toStdString();
    dialogs_.saveAnswers.push_back(chosen);
    w.control<QPushButton>("btnProtocol")->click();
    ASSERT_TRUE(fs::is_regular_file(chosen));
    int err = 0;
    zip_t* za = zip_open(chosen.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    EXPECT_EQ(zip_name_locate(za, "lab-mark.txt", 0) >= 0, c.labTemplate);
    zip_close(za);
    if (c.said.empty()) {
      EXPECT_TRUE(dialogs_.shown.empty());
      continue;
    }
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].caption, "Архив поверок");
    EXPECT_EQ(dialogs_.shown[0].flags, kMsgOkWarning);
    for (const std::string& part : c.said)
      EXPECT_NE(dialogs_.shown[0].text.find(part), std::string::npos) << part << "\n"
                                                                      << dialogs_.shown[0].text;
    if (!changedSha.empty() && std::string(c.name) == "changed since") {
      EXPECT_NE(dialogs_.shown[0].text.find(changedSha), std::string::npos);
    }
  }
}

TEST_F(ArchiveWindowTest, PrintBuildsTheRunsProtocolAndPrintsItInAWorker) {
  seed();
  HeldPrinter printer;
  printer_ = &printer;
  TArchiveForm& w = open();
  ASSERT_TRUE(w.selectRun(1));
  QPushButton* print = w.control<QPushButton>("btnPrint");
  print->click();  // returns while the printer holds the job
  ASSERT_TRUE(printer.waitEntered());
  EXPECT_TRUE(w.printing());
  EXPECT_NE(printer.thread(), std::this_thread::get_id());
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
  EXPECT_FALSE(print->isEnabled());
  print->click();  // a second press starts nothing

  printer.release();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (w.printing() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(w.printing());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(print->isEnabled());
  EXPECT_EQ(printer.title(), "Протокол № П-101");
  EXPECT_EQ(DocumentXmlOfBytes(printer.bytes()), cliProtocol(1));
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(ArchiveWindowTest, AnArchiveThatCannotBeOpenedIsNamedNotFatal) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* says;
  };
  const Case cases[] = {
      {"text",
       [](const std::string& p) {
         archive::testing::WriteBytes(p, std::string(8192, 'x') + "no database here\n");
       },
       "Архив поверок не открывается: файл повреждён"},
      {"newer",
       [&](const std::string& p) {
         {
           archive::OpenResult o = archive::OpenSqliteArchive(p);
           ASSERT_TRUE(o.store) << o.status.detail;
         }
         archive::testing::RawDb db(p);
         EXPECT_EQ(db.exec("PRAGMA user_version = 99"), "");
       },
       "Архив поверок не открывается: он записан более новой версией программы"},
      {"folder", [](const std::string& p) { std::filesystem::create_directories(p); },
       "Архив поверок не"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    path_ = QDir(QDir::currentPath()).filePath(QString("%1.sqlite3").arg(c.name)).toStdString();
    c.make(path_);
    dialogs_.shown.clear();
    TArchiveForm& w = open();
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    const ArchiveDialogs::Shown& m = dialogs_.shown[0];
    EXPECT_EQ(m.text.rfind(c.says, 0), 0u) << m.text;
    EXPECT_NE(m.text.find("Файл архива: " + path_), std::string::npos) << m.text;
    EXPECT_EQ(m.caption, "Архив поверок");
    EXPECT_EQ(m.flags, kMsgOkWarning);
    EXPECT_EQ(w.runs().rowCount(), 0);
    EXPECT_EQ(w.control<QLabel>("lCount")->text(), "Архив не открыт");
    EXPECT_FALSE(w.control<QPushButton>("btnProtocol")->isEnabled());
    // Typing in the filter reads nothing and says nothing more.
    w.control<QLineEdit>("eFilter")->setText("x");
    EXPECT_EQ(dialogs_.shown.size(), 1u);
  }
  // No archive yet: an empty list, not a fault.
  path_ = QDir(QDir::currentPath()).filePath("none.sqlite3").toStdString();
  dialogs_.shown.clear();
  TArchiveForm& w = open();
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(w.control<QLabel>("lCount")->text(), "Поверок в архиве нет");
  EXPECT_FALSE(std::filesystem::exists(path_));  // the window creates nothing
  // A program that keeps no archive.
  path_.clear();
  TArchiveForm& none = open();
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(none.control<QLabel>("lCount")->text(), "Архив не ведётся");
  EXPECT_EQ(none.runs().rowCount(), 0);
}

TEST_F(ArchiveWindowTest, TheArchiveLinkBesideHelpOpensTheWindowOnTheProgramsArchive) {
  archivePath_ = path_;
  seed();
  // Run 3 never ended: the program offers it for restoring at start-up;
  // declined, it stays in the archive.
  AppTest::dialogs_.expect(
      "Поверка не была завершена: программа закрылась во время неё (протокол № Л-7, начата "
      "01.06.2024 в 9:00:00, показаний: 2).\nВосстановить её результаты в окне?",
      "Восстановление результатов", kMsgYesNoQuestion, Answer::No);
  startAndShow();
  auto* help = form_->control<QLabel>("lHelp");
  auto* link = form_->control<QLabel>("lArchive");
  EXPECT_EQ(link->text(), "Архив");
  EXPECT_EQ(link->parentWidget(), help->parentWidget());
  EXPECT_EQ(link->y(), help->y());
  EXPECT_GT(link->x(), help->geometry().right());
  EXPECT_EQ(link->font(), help->font());
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(form_->archiveForm(), nullptr);

  QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                    Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(link, &click);
  TArchiveForm* archive = form_->archiveForm();
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->isVisible());
  EXPECT_EQ(archive->runs().rowCount(), 3);
  // A second click shows the same window, read afresh.
  archive->close();
  QApplication::sendEvent(link, &click);
  EXPECT_EQ(form_->archiveForm(), archive);
  EXPECT_TRUE(archive->isVisible());
  EXPECT_TRUE(dialogs_.shown.empty());
}

}  // namespace
}  // namespace librato::app::testing
