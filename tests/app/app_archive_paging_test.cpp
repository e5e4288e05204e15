// The archive window over an archive of 100 000 runs recorded the way the
// program records them: the list reads a page at a time, as the view
// scrolls towards the end of what it holds, never the whole archive at
// once; a run on a late page is selected and shown; the filter pages the
// same way; the count shows every matching run.
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <set>

#include "app/archive_form.h"
#include "app/archive_runs_model.h"
#include "app_test_support.h"
#include "archive_test_support.h"
#include "support/many_runs.h"

namespace librato::app::testing {
namespace {

using archive::RunId;

constexpr int kRuns = 100000;
constexpr int kPage = ArchiveRunsModel::kPageSize;
constexpr DateTime kFirstDay = 45292.375;  // 2024-01-01 09:00

// Every tenth run is for the customer the filter looks for.
bool ForSeven(int i) { return i % 10 == 3; }

// The archive of the runs, filled once for the tests of this file: run i
// starts a quarter of an hour after run i - 1; every thousandth run has its
// readings (A B A), the others were stopped before theirs. ids[i] is run i's
// number.
struct BigArchive {
  std::string dir, path;
  std::vector<RunId> ids;
};

const BigArchive& Filled() {
  static const BigArchive big = [] {
    BigArchive b;
    char pattern[] = "/tmp/librato-paging-XXXXXX";
    b.dir = ::mkdtemp(pattern);
    b.path = b.dir + "/archive.sqlite3";
    archive::OpenOptions fast;
    fast.durable = false;
    archive::OpenResult opened = archive::OpenSqliteArchive(b.path, fast);
    if (!opened.store) throw std::runtime_error(opened.status.detail);
    librato::testing::ManyRuns many;
    many.count = kRuns;
    many.first = kFirstDay;
    many.spacingDays = 1 / 96.0;
    many.fullEvery = 1000;
    many.vary = [](int i, SessionParameters& p) {
      p.ProtocolNumber = "P-" + std::to_string(i);
      p.Customer = ForSeven(i) ? "Lab Seven " + std::to_string(i % 97)
                               : "ООО «Весы и меры» " + std::to_string(i % 97);
    };
    const archive::Status st = librato::testing::AddManyRuns(*opened.store, many, b.ids);
    if (!st.ok()) throw std::runtime_error(st.detail);
    return b;
  }();
  return big;
}

class ArchivePagingTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(Filled().dir, ec);
  }
  void TearDown() override {
    window_.reset();
    AppTest::TearDown();
  }

  TArchiveForm& open() {
    TArchiveForm::Services s;
    s.dialogs = &dialogs_;
    s.protocolOpener = &protocolOpener_;
    s.printer = &noPrinter_;
    s.clock = &windowClock_;
    s.archivePath = Filled().path;
    window_ = std::make_unique<TArchiveForm>(s);
    // Each page the list reads comes in as one insertion of rows.
    QObject::connect(&window_->runs(), &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int first, int last) {
                       ++pagesRead_;
                       EXPECT_LE(last - first + 1, kPage);
                     });
    window_->Refresh();
    return *window_;
  }

  // Scrolls the list to its end again and again, as a user dragging the
  // bar down would, until the view asks for nothing more; the rows listed.
  int scrollToTheEnd() {
    auto* view = window_->control<QTableView>("gRuns");
    QScrollBar* bar = view->verticalScrollBar();
    for (int guard = 0; guard < 2 * kRuns / kPage; ++guard) {
      const int before = window_->runs().rowCount();
      bar->setValue(bar->maximum());
      QCoreApplication::processEvents();
      const int now = window_->runs().rowCount();
      // One page more each time, never more than one.
      EXPECT_LE(now - before, kPage);
      if (now == before) break;
    }
    return window_->runs().rowCount();
  }

  std::vector<RunId> listed() const {
    std::vector<RunId> out;
    for (int r = 0; r < window_->runs().rowCount(); ++r) out.push_back(window_->runs().run(r)->id);
    return out;
  }

  std::unique_ptr<TArchiveForm> window_;
  int pagesRead_ = 0;
};

TEST_F(ArchivePagingTest, TheFirstPageShowsAtOnceAndScrollingReadsTheRestPageByPage) {
  const std::vector<RunId>& ids = Filled().ids;
  TArchiveForm& w = open();
  // Right after opening: one page, the newest runs, and the full count.
  EXPECT_EQ(w.control<QLabel>("lCount")->text(), "Поверок: 100000");
  ASSERT_EQ(w.runs().rowCount(), kPage);
  EXPECT_EQ(w.runs().total(), kRuns);
  for (int r = 0; r < kPage; ++r) ASSERT_EQ(w.runs().run(r)->id, ids[kRuns - 1 - r]) << r;
  EXPECT_EQ(w.runs().index(0, ArchiveRunsModel::kProtocol).data().toString(), "P-99999");
  // Shown, the view fills its rows from that page and reads no other.
  w.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.runs().rowCount(), kPage);
  EXPECT_EQ(pagesRead_, 0);

  // A step of the bar to the end of what is listed reads one page more.
  auto* bar = w.control<QTableView>("gRuns")->verticalScrollBar();
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  EXPECT_EQ(w.runs().rowCount(), 2 * kPage);
  EXPECT_EQ(pagesRead_, 1);

  // To the very end: every run once, newest first, a page at a time.
  EXPECT_EQ(scrollToTheEnd(), kRuns);
  EXPECT_EQ(pagesRead_, kRuns / kPage - 1);
  std::vector<RunId> newestFirst(ids.rbegin(), ids.rend());
  EXPECT_EQ(listed(), newestFirst);
  EXPECT_EQ(w.control<QLabel>("lCount")->text(), "Поверок: 100000");

  // The oldest run, on the last page, chosen with the mouse.
  auto* view = w.control<QTableView>("gRuns");
  const QModelIndex last = w.runs().index(kRuns - 1, 0);
  view->scrollTo(last);
  QCoreApplication::processEvents();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(last).center());
  ASSERT_EQ(w.shownRun(), ids[0]);
  const QString line = w.control<QLabel>("lRun")->text();
  EXPECT_TRUE(line.startsWith("Протокол № P-0, начата 01.01.2024 09:00")) << line.toStdString();
  // Its table: its three readings, as recorded.
  QAbstractItemModel* results = w.control<QTableView>("gResults")->model();
  const char* const labels[] = {"A1", "B1", "A2"};
  ASSERT_GE(results->rowCount(), 3);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(results->index(r, 0).data().toString(), QString::number(r + 1));
    EXPECT_EQ(results->index(r, 2).data().toString(), labels[r]);
  }
  EXPECT_TRUE(dialogs_.shown().empty());
}

TEST_F(ArchivePagingTest, ARunOnALatePageIsSelectedWithoutScrolling) {
  const std::vector<RunId>& ids = Filled().ids;
  TArchiveForm& w = open();
  w.show();
  QCoreApplication::processEvents();
  // Run 1234 is row 98 765 of the list, on its page 494.
  const int row = kRuns - 1 - 1234;
  ASSERT_TRUE(w.selectRun(ids[1234]));
  EXPECT_EQ(w.shownRun(), ids[1234]);
  EXPECT_EQ(w.control<QTableView>("gRuns")->currentIndex().row(), row);
  // The pages up to the run's own; the view, brought to that row at the end
  // of what is listed, may ask for one more.
  EXPECT_GE(w.runs().rowCount(), (row / kPage + 1) * kPage);
  EXPECT_LE(w.runs().rowCount(), (row / kPage + 2) * kPage);
  EXPECT_EQ(pagesRead_, w.runs().rowCount() / kPage - 1);
  EXPECT_EQ(w.runs().index(row, ArchiveRunsModel::kProtocol).data().toString(), "P-1234");
  EXPECT_TRUE(dialogs_.shown().empty());
}

TEST_F(ArchivePagingTest, TheFilterPagesTheSameWayAndCountsEveryMatch) {
  const std::vector<RunId>& ids = Filled().ids;
  std::vector<RunId> sevens;  // newest first
  for (int i = kRuns - 1; i >= 0; --i)
    if (ForSeven(i)) sevens.push_back(ids[static_cast<std::size_t>(i)]);
  TArchiveForm& w = open();
  w.show();
  QCoreApplication::processEvents();
  pagesRead_ = 0;
  w.control<QLineEdit>("eFilter")->setText("lab SEVEN");
  QCoreApplication::processEvents();
  EXPECT_EQ(w.control<QLabel>("lCount")->text(), QString("Поверок: %1").arg(sevens.size()));
  ASSERT_EQ(w.runs().rowCount(), kPage);
  EXPECT_EQ(pagesRead_, 0);
  EXPECT_EQ(scrollToTheEnd(), static_cast<int>(sevens.size()));
  EXPECT_EQ(pagesRead_, static_cast<int>(sevens.size()) / kPage - 1);
  EXPECT_EQ(listed(), sevens);
  // A run on the filter's last page is shown when chosen.
  ASSERT_TRUE(w.selectRun(sevens.back()));
  EXPECT_EQ(w.shownRun(), sevens.back());
  EXPECT_EQ(w.runs().index(w.runs().rowCount() - 1, ArchiveRunsModel::kProtocol).data().toString(),
            "P-3");

  // With a date range as well: the runs of January 2024, a quarter of an
  // hour apart from 1 January 09:00, are runs 0 to 2939 (31 days of 96,
  // less the 36 quarter-hours before 09:00 of the first day).
  w.control<QCheckBox>("cbTo")->setChecked(true);
  w.control<QDateEdit>("dtTo")->setDate(QDate(2024, 1, 31));
  QCoreApplication::processEvents();
  std::vector<RunId> january;
  for (int i = 2939; i >= 0; --i)
    if (ForSeven(i)) january.push_back(ids[static_cast<std::size_t>(i)]);
  EXPECT_EQ(w.control<QLabel>("lCount")->text(), QString("Поверок: %1").arg(january.size()));
  EXPECT_EQ(scrollToTheEnd(), static_cast<int>(january.size()));
  EXPECT_EQ(listed(), january);
  EXPECT_TRUE(dialogs_.shown().empty());
}

}  // namespace
}  // namespace librato::app::testing
