// Whole verification runs against simulated MT-SICS and SBI balances, as the
// laboratory's operator runs the program (a normal user in the serial
// group): librato-demo with a simulator of its own on a pseudo-terminal, in
// real time; short runs, a test's all at once in processes of their own.
// With "Протокол весов" on autodetection the family must be found in every
// mode the balance may be in; the masses are the simulator's; a balance
// switched off mid-run is the lost link.
//
// A pseudo-terminal ignores parity and data bits: the 7-O-1 balance is the
// simulator framing its characters in software as an 8-bit port reads
// them (the parity bit as the eighth data bit), so what the test shows is
// that detection reads such a line at 7 data bits and that the commands
// sent at that width carry the odd parity the balance checks.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo_process.h"
#include "link/mass_text.h"
#include "link/trace.h"
#include "session/plan.h"
#include "support/program_run.h"
#include "support/test_operator.h"

namespace librato {
namespace {

using testing::ParseTable;
using testing::ProtocolContent;
using testing::ReadText;
using testing::RunProgram;
using testing::RunResult;
using testing::ScratchDir;
using testing::TableText;
using testing::TestOperator;

enum Col { kNo = 0, kTime, kLabel, kWeightNo, kReading, kDiff, kMean, kMass, kDeviation };

constexpr double kTolerance = 0.0004;  // a few display steps of a 4-decimal balance

struct FamilyCase {
  const char* name;
  std::vector<std::string> balance;  // the simulator's options
  const char* chosen;                // "Протокол весов": auto or the family
  const char* family;                // as the protocol's heading names it
  const char* model;                 // what the balance says it is
  const char* serial;                // its serial number when not the default
  int weights;
  bool abba, group;
  int count;  // weights per group cycle, or cycles per weight
  std::vector<double> tests;
};

PlanInputs PlanOf(const FamilyCase& c) {
  PlanInputs in;
  in.WeightCount = c.weights;
  in.MethodABA = !c.abba;
  in.GroupCycle = c.group;
  in.LoadInCycle = c.group ? c.count : 1;
  in.CyclesToWeight = c.group ? 1 : c.count;
  in.Depend = true;
  return in;
}

std::string PlanLetters(const PlanInputs& in) {
  Trace trace;
  const std::optional<Plan> plan = BuildPlan(in, trace);
  std::string letters;
  for (ProcedureStep s : plan.value()) {
    if (s == ProcedureStep::WaitForA) letters += 'A';
    if (s == ProcedureStep::WaitForB) letters += 'B';
  }
  return letters;
}

std::string RowLetters(const TableText& t) {
  std::string letters;
  for (const auto& row : t.rows) letters += row.size() > kLabel ? row[kLabel].substr(0, 1) : "?";
  return letters;
}

void RequireOperator() {
  const TestOperator& op = TestOperator::Get();
  ASSERT_TRUE(op.ready()) << op.problem();
  ASSERT_EQ(op.cannotRun(LIBRATO_DEMO_PROGRAM), "");
}

// A folder of the operator's for the run's results, archive and protocol.
class OperatorFolder {
 public:
  OperatorFolder() : scratch_("librato-families-e2e") {
    ::chmod(scratch_.path().c_str(), 0755);
    TestOperator::Get().give(scratch_.path().string());
  }
  std::string path(const std::string& name) const { return scratch_ / name; }

 private:
  ScratchDir scratch_;
};

RunResult RunDemo(const OperatorFolder& dir, std::vector<std::string> args) {
  args.insert(args.begin(), LIBRATO_DEMO_PROGRAM);
  args.insert(args.end(),
              {"--archive", dir.path("archive.sqlite3"), "--results", dir.path("results.tsv"),
               "--protocol-out", dir.path("protocol.docx"), "--time-limit", "200"});
  return RunProgram(TestOperator::Get().command(args), {"QT_QPA_PLATFORM=offscreen"}, dir.path(""),
                    280);
}

std::vector<std::string> ArgsOf(const FamilyCase& c) {
  std::string tests;
  for (double t : c.tests) tests += (tests.empty() ? "" : ",") + std::to_string(t);
  std::vector<std::string> args = c.balance;
  for (const std::string& a : std::vector<std::string>{
           "--balance-protocol", c.chosen, "--settle", "0.5", "--weights",
           std::to_string(c.weights), "--method", c.abba ? "ABBA" : "ABA",
           c.group ? "--group" : "--individual", std::to_string(c.count), "--tests", tests})
    args.push_back(a);
  return args;
}

// The run of `c` ended as it must: found, finished, the simulator's masses,
// the balance named in the protocol as it said it was.
void CheckFamilyRun(const FamilyCase& c, const OperatorFolder& dir, const RunResult& r) {
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  const TableText table = ParseTable(ReadText(dir.path("results.tsv")));
  ASSERT_EQ(table.end, "finished") << r.err;
  const PlanInputs plan = PlanOf(c);
  EXPECT_EQ(RowLetters(table), PlanLetters(plan));

  // Every test weight's mass is the one put on the simulated pan.
  int b = 0, checked = 0;
  for (const auto& row : table.rows) {
    if (row.size() <= kMass || row[kLabel].empty() || row[kLabel][0] != 'B') continue;
    ++b;
    if (row[kMass].empty()) continue;
    double mass = 0;
    ASSERT_TRUE(ParseDecimal(row[kMass].substr(0, row[kMass].find(' ')), mass)) << row[kMass];
    const int w = TestWeightOfB(b, plan);
    EXPECT_NEAR(mass, c.tests.at(static_cast<std::size_t>(w - 1)), kTolerance)
        << "B row " << b << ", weight " << w;
    ++checked;
  }
  EXPECT_GE(checked, c.weights);

  // The balance the run read is named in the protocol as it said it was,
  // with the family it was read in.
  const std::string protocol = ProtocolContent(dir.path("protocol.docx"));
  EXPECT_NE(protocol.find(std::string("(") + c.family + ","), std::string::npos) << c.family;
  EXPECT_NE(protocol.find(c.model), std::string::npos) << c.model;
  if (c.serial) {
    EXPECT_NE(protocol.find(std::string("№ ") + c.serial), std::string::npos) << c.serial;
  }
}

// Each family's modes: the one a balance ships in and the others it may be
// set to. Autodetection wherever the mode is a detection case; finding a
// balance that answers only when asked costs about 40 s (the original
// families' round first), so those runs are short.
const FamilyCase kCases[] = {
    {"MtSicsOnRequestFoundAba",
     {"--protocol", "mt-sics"},
     "auto",
     "MT-SICS",
     "KB1005 Comparator",
     nullptr,
     1,
     false,
     false,
     1,
     {100.0012}},
    {"MtSicsStreamingFoundAbbaGroup",
     {"--protocol", "mt-sics", "--mode", "sir"},
     "auto",
     "MT-SICS",
     "KB1005 Comparator",
     nullptr,
     2,
     true,
     true,
     2,
     {100.0021, 99.9987}},
    // Busy rather than dynamic while unsettled, the serial number unquoted
    // and with letters, the reply identifier SI; the family chosen by name.
    {"MtSicsChosenBusyWhileUnsettledGroupAba",
     {"--protocol", "mt-sics", "--unsettled", "busy", "--serial-quotes", "no", "--si-id", "SI",
      "--model", "XPE 205 DR", "--serial", "B123456789"},
     "mt-sics",
     "MT-SICS",
     "XPE 205 DR",
     "B123456789",
     2,
     false,
     true,
     2,
     {99.9982, 100.0007}},
    {"SbiOnRequest16FoundAba",
     {"--protocol", "sbi"},
     "auto",
     "SBI",
     "QS1005",
     nullptr,
     1,
     false,
     false,
     1,
     {100.0012}},
    {"SbiOnRequest22FoundAbbaGroup",
     {"--protocol", "sbi", "--line-length", "22"},
     "auto",
     "SBI",
     "QS1005",
     nullptr,
     2,
     true,
     true,
     2,
     {100.0021, 99.9987}},
    {"SbiAutoprint22FoundAba",
     {"--protocol", "sbi", "--mode", "autoprint", "--line-length", "22"},
     "auto",
     "SBI",
     "QS1005",
     nullptr,
     1,
     false,
     false,
     1,
     {100.0008}},
    {"SbiSevenOddOneFoundAba",
     {"--protocol", "sbi", "--framing", "7o1", "--host-framing", "8n1"},
     "auto",
     "SBI",
     "QS1005",
     nullptr,
     1,
     false,
     false,
     1,
     {99.9995}},
    {"SbiAutoprint16ChosenGroupAbba",
     {"--protocol", "sbi", "--mode", "autoprint"},
     "sbi",
     "SBI",
     "QS1005",
     nullptr,
     2,
     true,
     true,
     2,
     {100.0004, 99.9993}},
};

// Every case at once, each in its own process, folder and pseudo-terminal:
// the runs wait on the balance far more than they compute (detection alone
// waits about 40 s), so side by side they take the time of the longest.
template <class Run, class Check>
void SideBySide(std::size_t n, Run run, Check check) {
  std::vector<std::unique_ptr<OperatorFolder>> dirs;
  for (std::size_t i = 0; i < n; ++i) dirs.push_back(std::make_unique<OperatorFolder>());
  std::vector<RunResult> results(n);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < n; ++i)
    threads.emplace_back([&, i] { results[i] = run(i, *dirs[i]); });
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < n; ++i) check(i, *dirs[i], results[i]);
}

TEST(Families, EveryModeIsFoundAndTheMassesAreTheSimulators) {
  RequireOperator();
  const std::size_t n = std::size(kCases);
  SideBySide(
      n, [](std::size_t i, const OperatorFolder& dir) { return RunDemo(dir, ArgsOf(kCases[i])); },
      [](std::size_t i, const OperatorFolder& dir, const RunResult& r) {
        SCOPED_TRACE(kCases[i].name);
        CheckFamilyRun(kCases[i], dir, r);
      });
}

// Switched off mid-run (the cable stays, nothing answers): after the
// program's 40 s without a reading the run ends as the lost link, its rows
// kept, as for the original families.
// Both families at once, as above.
TEST(Families, ASwitchedOffBalanceIsTheLostLinkAndTheRowsStay) {
  RequireOperator();
  const char* const families[] = {"mt-sics", "sbi"};
  SideBySide(
      std::size(families),
      [&](std::size_t i, const OperatorFolder& dir) {
        return RunDemo(dir, {"--protocol", families[i], "--balance-protocol", families[i],
                             "--settle", "0.5", "--weights", "3", "--switch-off-after", "30"});
      },
      [&](std::size_t i, const OperatorFolder& dir, const RunResult& r) {
        SCOPED_TRACE(families[i]);
        ASSERT_FALSE(r.timedOut) << r.err;
        EXPECT_NE(r.status, 0);
        const TableText table = ParseTable(ReadText(dir.path("results.tsv")));
        EXPECT_EQ(table.end, "link-lost") << r.err;
        EXPECT_NE(r.err.find("Нет связи с весами"), std::string::npos) << r.err;
        PlanInputs in;
        in.WeightCount = 3;
        in.MethodABA = true;
        in.CyclesToWeight = 1;
        in.Depend = true;
        const std::string planned = PlanLetters(in);
        const std::string got = RowLetters(table);
        EXPECT_FALSE(got.empty());
        EXPECT_LT(got.size(), planned.size());
        EXPECT_EQ(planned.substr(0, got.size()), got);
      });
}

}  // namespace
}  // namespace librato
