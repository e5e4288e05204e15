// The evaluation window on the offscreen platform: opened from the link
// "Оценка" beside "Архив", its inputs typed into its fields, the rows of the
// sample run and the selected weight's budget, its choices kept in the
// settings, and the saved protocol with its table only while it is on.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>

#include "app/archived_sko.h"
#include "app/evaluation_form.h"
#include "app_test_support.h"
#include "archive_test_support.h"
#include "archive_walker.h"
#include "evaluation/evaluation_test_support.h"
#include "protocol/docx_document.h"
#include "results/results_calc.h"
#include "support/sample_run.h"

namespace librato::app::testing {
namespace {

class SaveTo final : public OperatorDialogs {
 public:
  explicit SaveTo(std::string path) : path_(std::move(path)) {}
  Answer message(const std::string& text, const std::string&, int) override {
    ADD_FAILURE() << "unexpected message \"" << text << "\"";
    return Answer::Cancel;
  }
  void error(const std::string& text) override { ADD_FAILURE() << "unexpected error " << text; }
  std::optional<std::string> saveFile(const std::string&, const std::string&,
                                      const std::string&) override {
    return path_;
  }

 private:
  std::string path_;
};

class EvaluationWindowTest : public AppTest {
 protected:
  // The sample run as if it had just ended in the window.
  TMainForm& startWithSampleRun(OperatorDialogs* dialogs = nullptr) {
    TMainForm& w = start(dialogs);
    w.show();
    w.machine().restore(librato::testing::SampleParams(), RunState{});
    librato::testing::FillSampleTable(w.results());
    w.acquisition().liveDecimals.store(4);
    w.control<QLineEdit>("eTemp")->setText("20,0");
    w.control<QLineEdit>("eWet")->setText("50");
    w.control<QLineEdit>("ePressure")->setText("1013,25");
    w.control<QComboBox>("cbUoM")->setCurrentIndex(1);
    return w;
  }
  void clickLink(TMainForm& w, const char* name) {
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.control<QLabel>(name), &click);
  }
  static void type(TEvaluationForm& f, const char* field, const QString& text) {
    auto* e = f.control<QLineEdit>(field);
    e->setText(text);
    emit e->textEdited(text);
  }
  // The worked example's inputs, through the window's own fields.
  static void enterWorkedExample(TEvaluationForm& f) {
    f.control<QComboBox>("cbEvalClass")->setCurrentText("F2");
    type(f, "eRefU", "0,05");
    type(f, "eRefK", "2");
    type(f, "eRefInst", "0,02");
    f.control<QComboBox>("cbRefDensity")->setCurrentText("значение");
    type(f, "eRefRho", "8000");
    type(f, "eRefRhoU", "30");
    f.control<QComboBox>("cbTestDensity")->setCurrentText("Сталь нержавеющая");
    type(f, "eUt", "0,1");
    type(f, "eUp", "0,5");
    type(f, "eUh", "2");
    type(f, "eSens", "0,005");
    type(f, "eEcc", "0,003");
    // Its fixed k = 2.
    f.control<QComboBox>("cbKRule")->setCurrentIndex(1);
    type(f, "eK", "2");
  }
};

TEST_F(EvaluationWindowTest, LinkBesideTheArchiveOpensTheWindow) {
  startAndShow();
  auto* archive = form_->control<QLabel>("lArchive");
  auto* link = form_->control<QLabel>("lEvaluation");
  EXPECT_EQ(link->text(), "Оценка");
  EXPECT_EQ(link->parentWidget(), archive->parentWidget());
  EXPECT_EQ(link->y(), archive->y());
  EXPECT_GT(link->x(), archive->geometry().right());
  EXPECT_EQ(link->font(), archive->font());
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(form_->evaluationForm(), nullptr);
  clickLink(*form_, "lEvaluation");
  TEvaluationForm* f = form_->evaluationForm();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(f->windowTitle(), "Оценка результатов");
  // Off until the laboratory switches it on.
  EXPECT_FALSE(f->control<QCheckBox>("cbEvalOn")->isChecked());
  // No archive kept here: no determination to take s from.
  EXPECT_FALSE(f->control<QPushButton>("btnSkoFromArchive")->isEnabled());
  f->close();
  clickLink(*form_, "lEvaluation");
  EXPECT_EQ(form_->evaluationForm(), f);
  EXPECT_TRUE(f->isVisible());
}

TEST_F(EvaluationWindowTest, RowsPerWeightAndTheSelectedWeightsBudget) {
  TMainForm& w = startWithSampleRun();
  clickLink(w, "lEvaluation");
  TEvaluationForm& f = *w.evaluationForm();
  auto* rows = f.control<QTableWidget>("sgEval");
  // Nothing entered yet: the masses stand, U does not, and the window says why.
  ASSERT_EQ(rows->rowCount(), 2);
  EXPECT_EQ(rows->item(0, 2)->text(), "100,001320");
  EXPECT_TRUE(rows->item(0, 4)->text().isEmpty());
  EXPECT_TRUE(f.control<QLabel>("lblEvalNotes")->text().contains("U_r"));
  EXPECT_TRUE(f.control<QLabel>("lblDataFiles")->text().contains("oiml-r111-mpe-mg.csv"));

  enterWorkedExample(f);
  // The material's values are shown and not typed over.
  EXPECT_EQ(f.control<QLineEdit>("eTestRho")->text(), "7950");
  EXPECT_TRUE(f.control<QLineEdit>("eTestRho")->isReadOnly());
  const QStringList headings{"№",     "Номинал, г", "m_ct, г", "m_ct − m₀, г",
                             "U, мг", "k (задан)",  "δm, мг",  "Заключение"};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(rows->horizontalHeaderItem(c)->text(), headings[c]);
  const QStringList first{"1 (17)", "100",  "100,001320", "0,001320",
                          "0,141",  "2,00", "1,600",      "соответствует классу F2"};
  const QStringList second{"2 (18)", "100",  "99,999120", "-0,000880",
                           "0,316",  "2,00", "1,600",     "соответствует классу F2"};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(rows->item(0, c)->text(), first[c]) << c;
    EXPECT_EQ(rows->item(1, c)->text(), second[c]) << c;
  }
  EXPECT_TRUE(f.control<QLabel>("lblEvalNotes")->text().contains("ρ_a = 1,19931"));

  // The budget of the selected weight: ten contributions, u_c, U, C and the
  // verdict's reason; each contribution with its ν.
  auto* budget = f.control<QTableWidget>("sgBudget");
  rows->setCurrentCell(1, 0);
  ASSERT_EQ(budget->rowCount(), 14);
  EXPECT_EQ(budget->item(0, 0)->text(), "u_w — взвешивание");
  EXPECT_EQ(budget->item(0, 1)->text(), "0,1500");  // √(0,045/2) mg
  EXPECT_EQ(budget->item(0, 2)->text(), "90,1");    // 0,0225 of 0,024959
  EXPECT_EQ(budget->item(1, 1)->text(), "0,0250");  // 0,05/2
  EXPECT_EQ(budget->item(6, 1)->text(), "0,0408");  // 0,1 mg/√6
  EXPECT_EQ(budget->item(0, 3)->text(), "1,0");     // two differences: ν = 1
  EXPECT_EQ(budget->item(1, 3)->text(), "∞");       // the certificate, type B
  EXPECT_EQ(budget->item(10, 0)->text(), "u_c — суммарная");
  EXPECT_EQ(budget->item(10, 3)->text(), "ν_eff = 1,2");  // (0,15798/0,15)⁴ = 1,23
  EXPECT_EQ(budget->item(11, 0)->text(), "U — расширенная");
  EXPECT_EQ(budget->item(11, 1)->text(), "0,3160");
  EXPECT_TRUE(budget->item(11, 4)->text().contains("k = 2,00 — задан лабораторией"));
  EXPECT_TRUE(budget->item(3, 4)->text().contains("CIPM-2007"));
  // 0,880 ≤ 1,6 − 0,316 = 1,284.
  EXPECT_EQ(budget->item(13, 4)->text(), "|m_ct − m₀| = 0,880 мг ≤ δm − U = 1,284 мг");

  // Another class at once. A "не соответствует" shows the inequality that
  // failed: both weights are outside whatever U, 1,320 − 0,141 = 1,179 and
  // 0,880 − 0,316 = 0,564 above 0,5.
  f.control<QComboBox>("cbEvalClass")->setCurrentText("F1");
  EXPECT_EQ(rows->item(0, 7)->text(),
            "не соответствует классу F1: |m_ct − m₀| − U = 1,179 мг > δm = 0,500 мг: вне класса "
            "при любой U");
  EXPECT_EQ(rows->item(1, 7)->text(),
            "не соответствует классу F1: |m_ct − m₀| − U = 0,564 мг > δm = 0,500 мг: вне класса "
            "при любой U");
  EXPECT_EQ(rows->item(0, 7)->toolTip(),
            "|m_ct − m₀| − U = 1,179 мг > δm = 0,500 мг: вне класса при любой U");
  // From ν_eff: 3,31 and 13,97 (GUM Table G.2 for ν 3 and 1).
  f.control<QComboBox>("cbKRule")->setCurrentIndex(0);
  EXPECT_EQ(rows->horizontalHeaderItem(5)->text(), "k (по ν_eff)");
  EXPECT_EQ(rows->item(0, 5)->text(), "3,31; ν_eff = 3,9");
  EXPECT_EQ(rows->item(1, 5)->text(), "13,97; ν_eff = 1,2");
  EXPECT_EQ(rows->item(0, 4)->text(), "0,233");
  // A fixed k outside 1,0–5,0 is refused with its sentence.
  f.control<QComboBox>("cbKRule")->setCurrentIndex(1);
  type(f, "eK", "6");
  EXPECT_TRUE(rows->item(0, 4)->text().isEmpty());
  EXPECT_TRUE(f.control<QLabel>("lblEvalNotes")->text().contains("k = 6 вне 1,0–5,0"));
  type(f, "eK", "2");
  // A field that is no number is marked and named as missing.
  type(f, "eRefU", "0,0x");
  EXPECT_EQ(f.control<QLineEdit>("eRefU")->styleSheet(), "color: red");
  EXPECT_TRUE(rows->item(0, 4)->text().isEmpty());
}

TEST_F(EvaluationWindowTest, ChoicesSurviveARestartBesideTheEighteenValues) {
  {
    TMainForm& w = startWithSampleRun();
    clickLink(w, "lEvaluation");
    TEvaluationForm& f = *w.evaluationForm();
    enterWorkedExample(f);
    f.control<QCheckBox>("cbEvalOn")->setChecked(true);
    EXPECT_TRUE(w.evaluationChoice().on);
    exitYes();
  }
  QSettings s = storedSettings();
  s.beginGroup("Version 1.0.43C");
  EXPECT_EQ(s.childKeys().size(), 18);  // the main window's values, as they were
  EXPECT_EQ(s.value("Evaluation/On").toString(), "true");
  EXPECT_EQ(s.value("Evaluation/reference_U_mg").toString(), "0.05");
  EXPECT_EQ(s.value("Evaluation/test_material").toString(), "Сталь нержавеющая");
  s.endGroup();

  TMainForm& w = start();
  EXPECT_TRUE(w.evaluationChoice().on);
  EXPECT_TRUE(w.evaluationChoice().inputs == librato::testing::WorkedExampleInputs());
  clickLink(w, "lEvaluation");
  TEvaluationForm& f = *w.evaluationForm();
  EXPECT_TRUE(f.control<QCheckBox>("cbEvalOn")->isChecked());
  EXPECT_EQ(f.control<QComboBox>("cbEvalClass")->currentText(), "F2");
  EXPECT_EQ(f.control<QLineEdit>("eRefU")->text(), "0,05");
  EXPECT_EQ(f.control<QComboBox>("cbTestDensity")->currentText(), "Сталь нержавеющая");
}

// Settings written before k could come from ν_eff hold "k" = "2", the only
// default there was: read as k from ν_eff; another k was the laboratory's
// own and stays; once written again, a fixed 2 stays fixed.
TEST_F(EvaluationWindowTest, AnOldDefaultKBecomesKFromNuEff) {
  struct Case {
    const char* k;
    bool marked;  // written by a program that knows k from ν_eff
    std::optional<double> want;
  };
  const Case cases[] = {{"2", false, std::nullopt}, {"3", false, 3.0}, {"2", true, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.k) + (c.marked ? " marked" : ""));
    {
      QSettings s = storedSettings();
      s.beginGroup("Version 1.0.43C");
      s.remove("Evaluation");
      s.setValue("Evaluation/k", c.k);
      if (c.marked) s.setValue("Evaluation/Rules", "2");
    }
    TMainForm& w = start();
    EXPECT_EQ(w.evaluationChoice().inputs.k, c.want);
    exitYes();
  }
}

TEST_F(EvaluationWindowTest, SavedProtocolCarriesTheTableOnlyWhileTheEvaluationIsOn) {
  const std::string path = QDir(QDir::currentPath()).filePath("p.docx").toStdString();
  SaveTo dialogs(path);
  TMainForm& w = startWithSampleRun(&dialogs);
  w.evaluationChoice().inputs = librato::testing::WorkedExampleInputs();
  auto saved = [&] {
    w.control<QPushButton>("btnSave")->click();
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    return DocxDocument::Open(path).partXml("word/document.xml");
  };
  EXPECT_EQ(saved().find("Оценка соответствия"), std::string::npos);
  w.evaluationChoice().on = true;
  const std::string on = saved();
  EXPECT_NE(on.find("Оценка соответствия"), std::string::npos);
  EXPECT_NE(on.find("соответствует классу F2"), std::string::npos);
}

// s of the balance from the archive: the newest finished determination of
// the same balance, as its label showed it, with its date; nothing from
// another balance, an ordinary run or an unfinished determination.
TEST(ArchivedSko, LatestFinishedDeterminationOfTheSameBalance) {
  using namespace librato::archive;
  using namespace librato::archive::testing;
  TempDir dir;
  const std::string path = dir.file("archive.sqlite3");
  // Differences shown (d = 4, results with 5 decimals), per run.
  std::vector<std::vector<std::string>> shown;
  {
    auto store = OpenProgram(path);
    ASSERT_TRUE(store);
    RunRecorder rec(store.get());
    struct Run {
      std::int64_t serial;
      bool sko;
      Outcome outcome;
      double spread;  // g, how far the test readings stray
    };
    const Run runs[] = {
        {4711, true, Outcome::Finished, 0.0002},  // 1: older determination
        {4711, true, Outcome::Finished, 0.0004},  // 2: the one to take
        {4711, true, Outcome::Stopped, 0.0009},   // 3: not finished
        {9999, true, Outcome::Finished, 0.0007},  // 4: another balance
        {4711, false, Outcome::Finished, 0.0},    // 5: no determination
    };
    const DateTime start = 45444.375;  // 01.06.2024 9:00
    for (std::size_t i = 0; i < std::size(runs); ++i) {
      const Run& r = runs[i];
      SessionParameters p = SampleParams(3, false, true, true, 1, 1, r.sko);
      Walker w(rec, p, 4, start + static_cast<double>(i));
      w.balance.serial = r.serial;
      ASSERT_TRUE(w.begin().ok());
      // A B A B A B A with the test readings spread around the reference.
      const double b[] = {100.0001, 100.0001 + r.spread, 100.0001 - r.spread / 2};
      w.run({100.0, b[0], 100.0, b[1], 100.0, b[2], 100.0});
      ASSERT_TRUE(w.end(r.outcome).ok());
      std::vector<std::string> d;
      for (int row = 1; row < w.table.rowCount(); ++row)
        if (!w.table.cell(ResultsTable::kDifference, row).empty())
          d.push_back(w.table.cell(ResultsTable::kDifference, row));
      shown.push_back(d);
    }
  }
  // The sample standard deviation of run 2's shown differences, in mg.
  std::vector<double> x;
  for (const std::string& t : shown[1])
    x.push_back(std::stod(QString::fromStdString(t).replace(',', '.').toStdString()));
  ASSERT_EQ(x.size(), 3u);
  const double mean = (x[0] + x[1] + x[2]) / 3;
  double q = 0;
  for (double v : x) q += (v - mean) * (v - mean);
  const double want = std::sqrt(q / 2) * 1000;
  ASSERT_GT(want, 0.1);

  auto store = OpenProgram(path);
  const ArchivedSko found = LatestBalanceSko(*store, 4711);
  ASSERT_TRUE(found.sMg.has_value()) << found.text;
  EXPECT_NEAR(*found.sMg, want, 1e-9);
  EXPECT_EQ(found.dof, 2.0);  // one cycle per weight: the series of three, ν = n − 1
  EXPECT_EQ(found.text,
            "определение СКО весов № 4711 от 02.06.2024 (запись архива № 2), СКО ряда из 3 "
            "разностей");
  const ArchivedSko none = LatestBalanceSko(*store, 1234);
  EXPECT_FALSE(none.sMg.has_value());
  EXPECT_EQ(none.text, "в архиве нет законченного определения СКО весов № 1234");
}

// A determination with three cycles per weight: s of the single
// differences pooled within the two weights' groups (ν = 2 + 2), not the
// spread of the two group means that the run's label shows; one with a
// single difference offers none and says why.
TEST(ArchivedSko, PooledWithinTheGroupsOfTheLatestDetermination) {
  using namespace librato::archive;
  using namespace librato::archive::testing;
  TempDir dir;
  const std::string path = dir.file("archive.sqlite3");
  std::vector<std::string> shown;
  ResultsTable table;
  SessionParameters p = SampleParams(2, false, true, true, 3, 1, true);
  {
    auto store = OpenProgram(path);
    ASSERT_TRUE(store);
    RunRecorder rec(store.get());
    Walker w(rec, p, 4, 45444.375);
    w.balance.serial = 77;
    ASSERT_TRUE(w.begin().ok());
    w.run({100.0, 100.0001, 100.0, 100.0004, 100.0, 100.0002, 100.0, 100.0003, 100.0, 100.0006,
           100.0, 100.0004, 100.0});
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
    for (int row = 1; row < w.table.rowCount(); ++row)
      if (!w.table.cell(ResultsTable::kDifference, row).empty())
        shown.push_back(w.table.cell(ResultsTable::kDifference, row));
    table = w.table;
  }
  ASSERT_EQ(shown.size(), 6u);
  std::vector<double> x;
  for (const std::string& t : shown)
    x.push_back(std::stod(QString::fromStdString(t).replace(',', '.').toStdString()));
  double q = 0, means[2] = {0, 0};
  for (int g = 0; g < 2; ++g) {
    means[g] = (x[3 * g] + x[3 * g + 1] + x[3 * g + 2]) / 3;
    for (int j = 0; j < 3; ++j) q += std::pow(x[3 * g + j] - means[g], 2);
  }
  const double want = std::sqrt(q / 4) * 1000;
  const double spreadOfMeans = std::abs(means[0] - means[1]) / std::sqrt(2.0) * 1000;
  auto store = OpenProgram(path);
  const ArchivedSko found = LatestBalanceSko(*store, 77);
  ASSERT_TRUE(found.sMg.has_value()) << found.text;
  EXPECT_NEAR(*found.sMg, want, 1e-9);
  EXPECT_EQ(found.dof, 4.0);
  EXPECT_GT(std::abs(*found.sMg - spreadOfMeans), 0.01);
  EXPECT_NE(found.text.find("СКО разностей внутри 2 групп"), std::string::npos) << found.text;
  // The run's own label: the spread of the group means, which the
  // evaluation no longer takes.
  const std::optional<double> label = RunBalanceSko(table, CalcOptionsOf(p), 6);
  ASSERT_TRUE(label.has_value());
  EXPECT_NEAR(*label * 1000, spreadOfMeans, 1e-9);

  // The latest determination of another balance holds one difference.
  {
    RunRecorder rec(store.get());
    Walker w(rec, SampleParams(1, false, true, true, 1, 1, true), 4, 45445.375);
    w.balance.serial = 78;
    ASSERT_TRUE(w.begin().ok());
    w.run({100.0, 100.0001, 100.0});
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
  }
  const ArchivedSko none = LatestBalanceSko(*store, 78);
  EXPECT_FALSE(none.sMg.has_value());
  EXPECT_NE(none.text.find("в определении СКО одна разность: ν = 0, СКО по нему не определяется"),
            std::string::npos)
      << none.text;
}

}  // namespace
}  // namespace librato::app::testing
