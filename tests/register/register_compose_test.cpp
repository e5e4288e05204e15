// From runs to records: the verdict decides applicable, inapplicable or left
// out; the entries' defaults; the dates; the conditions with their units;
// sets registered as one instrument over several runs. Every record composed
// here is also written and checked against our schema.
#include <stdlib.h>
#include <time.h>

#include <limits>
#include <string>
#include <vector>

#include "register/register_compose.h"
#include "register/register_texts.h"
#include "register/register_xml.h"
#include "register_test_support.h"

namespace librato::registry::test {
namespace {

TEST(RegisterDates, ValidUntilIsTheDayBeforeTheSameDayIntervalMonthsLater) {
  struct Case {
    RegisterDate vrf;
    int months;
    RegisterDate until;
  };
  // The first two are the published examples; the rest worked out on a calendar.
  const std::vector<Case> cases = {
      {{2020, 5, 12, 180}, 12, {2021, 5, 11, 180}},  {{2023, 7, 17, 420}, 24, {2025, 7, 16, 420}},
      {{2023, 12, 15, 0}, 1, {2024, 1, 14, 0}},      {{2023, 3, 1, 0}, 11, {2024, 1, 31, 0}},
      {{2023, 3, 1, 0}, 12, {2024, 2, 29, 0}},  // leap year: the day before 1 March
      {{2023, 1, 31, 0}, 1, {2023, 2, 28, 0}},  // February has no 31st: its last day
      {{2024, 1, 31, 0}, 1, {2024, 2, 29, 0}},       {{2024, 2, 29, 0}, 12, {2025, 2, 28, 0}},
      {{2024, 2, 29, 0}, 48, {2028, 2, 28, 0}},      {{2024, 3, 31, 0}, 1, {2024, 4, 30, 0}},
      {{2024, 12, 1, -300}, 6, {2025, 5, 31, -300}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValidUntil(c.vrf, c.months), c.until)
        << DateText(c.vrf) << " + " << c.months << " -> " << DateText(ValidUntil(c.vrf, c.months));
}

TEST(RegisterDates, TextsAndTheLocalDay) {
  EXPECT_EQ(DateText({2024, 3, 5, 180}), "2024-03-05+03:00");
  EXPECT_EQ(DateText({2024, 3, 5, -330}), "2024-03-05-05:30");
  EXPECT_EQ(DateText({2024, 3, 5, 0}), "2024-03-05+00:00");
  // Day 45000 of the desktop calendar (from 1899-12-30) is 2023-03-15; any
  // time of that day is that day.
  EXPECT_EQ(RegisterDateOf(45000.0, 180), (RegisterDate{2023, 3, 15, 180}));
  EXPECT_EQ(RegisterDateOf(45000.999, 180), (RegisterDate{2023, 3, 15, 180}));
  EXPECT_EQ(RegisterDateOf(45001.0, 180), (RegisterDate{2023, 3, 16, 180}));
}

// The offset comes from the zone rules of the moment: POSIX zone texts need
// no zone database.
TEST(RegisterDates, TheLocalOffsetOfTheMoment) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "MSK-3", 1);
  tzset();
  EXPECT_EQ(LocalOffsetMinutes(45000.5), 180);
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  EXPECT_EQ(LocalOffsetMinutes(45000.5), -240);  // 2023-03-15: summer time
  EXPECT_EQ(LocalOffsetMinutes(44941.5), -300);  // 2023-01-15
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

WeightOutcome Outcome(Verdict v, double dev = 0.1, double u = 0.03, double mpe = 0.3) {
  WeightOutcome o;
  o.verdict = v;
  o.accuracyClass = "F1";
  o.deviationMg = dev;
  o.uMg = u;
  o.mpeMg = mpe;
  return o;
}

RunForExport MakeRun(std::int64_t key, std::vector<WeightOutcome> outcomes) {
  RunForExport r;
  r.key = key;
  r.inputs.laboratory.signCipher = "АБВ";
  r.inputs.laboratory.docTitle = "ГОСТ OIML R 111-1-2009";
  r.inputs.laboratory.instruments = {{"60661-15", "B123", ""}};
  r.inputs.run.standardNumbers = {"20189.07.РЭ.01351"};
  r.inputs.run.typeNumber = "77474-20";
  r.inputs.run.intervalMonths = 12;
  r.facts.date = {2024, 3, 15, 180};
  r.facts.tester = "Петров П. П.";
  r.facts.customer = "ООО «Гиря»";
  r.facts.nominalText = "20";
  r.facts.temperature = "20,5";
  r.facts.pressure = "745";
  r.facts.pressureUnit = "мм рт.ст.";
  r.facts.humidity = "45";
  r.facts.weightCount = static_cast<int>(outcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    r.facts.weightNumbers.push_back("N" + std::to_string(i + 1));
  r.facts.outcomes = std::move(outcomes);
  return r;
}

// Every record written, wrapped and checked against our schema.
void ExpectValid(const std::vector<Record>& records) {
  auto schema = OurSchema();
  ASSERT_TRUE(schema);
  std::vector<std::string> elements;
  for (const Record& r : records) {
    auto x = RecordXml(r);
    ASSERT_TRUE(x);
    elements.push_back(*x);
  }
  const std::vector<std::string> problems = schema->Check(DocumentXml(elements));
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST(RegisterCompose, TheVerdictDecidesEachWeightsRecord) {
  const ComposedExport out = ComposeRecords(
      {MakeRun(7, {Outcome(Verdict::Conforms), Outcome(Verdict::Fails, 0.35),
                   Outcome(Verdict::Undetermined, 0.1, 0.12), Outcome(Verdict::None)})});
  ASSERT_EQ(out.records.size(), 2u);
  const Record& ok = out.records[0];
  EXPECT_TRUE(ok.applicable);
  EXPECT_EQ(ok.serialNumber, "N1");
  EXPECT_TRUE(ok.markPassport);
  EXPECT_FALSE(ok.markWeight);
  EXPECT_EQ(ok.weights, (std::vector<WeightRef>{{7, 1}}));
  const Record& bad = out.records[1];
  EXPECT_FALSE(bad.applicable);
  EXPECT_EQ(bad.serialNumber, "N2");
  // δm 0,3 mg: three significant digits; δm − U = 0,27 mg.
  EXPECT_EQ(bad.reasons,
            "не соответствует классу F1: отклонение от номинального значения +0,350 мг, "
            "допускаемое δm − U = 0,270 мг (δm = 0,300 мг, U = 0,030 мг при k = 2)");
  ASSERT_EQ(out.excluded.size(), 2u);
  EXPECT_EQ(out.excluded[0].position, 3);
  EXPECT_EQ(out.excluded[0].weightNumber, "N3");
  EXPECT_EQ(out.excluded[0].cause, ExclusionCause::Undetermined);
  EXPECT_EQ(ExclusionText(out.excluded[0]),
            "Прогон 7, гиря 3 (№ N3) не выгружена: соответствие классу F1 не установлено: "
            "U = 0,120 мг > δm/3 = 0,100 мг");
  EXPECT_EQ(out.excluded[1].position, 4);
  EXPECT_EQ(out.excluded[1].cause, ExclusionCause::NoVerdict);
  EXPECT_EQ(out.excluded[1].detail, "нет заключения о соответствии классу (оценка не выполнена)");
  ExpectValid(out.records);
}

TEST(RegisterCompose, TheEvaluationsWords) {
  EXPECT_EQ(VerdictOfWord("conforms"), Verdict::Conforms);
  EXPECT_EQ(VerdictOfWord("fails"), Verdict::Fails);
  EXPECT_EQ(VerdictOfWord("undetermined"), Verdict::Undetermined);
  EXPECT_EQ(VerdictOfWord("none"), Verdict::None);
  EXPECT_EQ(VerdictOfWord("Conforms"), std::nullopt);
  EXPECT_EQ(VerdictOfWord(""), std::nullopt);
}

TEST(RegisterCompose, WeightsWithoutAnEvaluationAreNamedAndLeftOut) {
  RunForExport r = MakeRun(3, {});
  r.facts.weightCount = 2;
  r.facts.weightNumbers = {"11", "12"};
  WeightOutcome noClass;
  noClass.note = "класс точности не указан";
  r.facts.outcomes = {noClass};  // the second weight has no outcome at all
  const ComposedExport out = ComposeRecords({r});
  EXPECT_TRUE(out.records.empty());
  ASSERT_EQ(out.excluded.size(), 2u);
  EXPECT_EQ(out.excluded[0].detail,
            "нет заключения о соответствии классу: класс точности не указан");
  EXPECT_EQ(out.excluded[1].position, 2);
  EXPECT_EQ(out.excluded[1].cause, ExclusionCause::NoVerdict);
}

TEST(RegisterCompose, DefaultsComeFromTheRun) {
  RunForExport r = MakeRun(1, {Outcome(Verdict::Conforms), Outcome(Verdict::Fails, -0.4)});
  r.inputs.run.modification = "";
  r.inputs.run.weights = {{"S-100", "", ""}, {"", "", "сколы на головке"}};
  const ComposedExport out = ComposeRecords({r});
  ASSERT_EQ(out.records.size(), 2u);
  const Record& a = out.records[0];
  EXPECT_EQ(a.owner, "ООО «Гиря»");
  EXPECT_EQ(a.metrologist, "Петров П. П.");
  EXPECT_EQ(a.modification, "Нет");
  EXPECT_EQ(a.serialNumber, "S-100");  // entered over the weight's number
  EXPECT_EQ(out.records[1].serialNumber, "N2");
  EXPECT_EQ(out.records[1].reasons, "сколы на головке");  // the laboratory's own words
  EXPECT_EQ(a.vrfDate, (RegisterDate{2024, 3, 15, 180}));
  ASSERT_TRUE(a.validDate);
  EXPECT_EQ(*a.validDate, (RegisterDate{2025, 3, 14, 180}));
  EXPECT_EQ(a.kind, VerificationKind::Periodic);
  EXPECT_EQ(a.temperature, "20,5 °C");
  EXPECT_EQ(a.pressure, "745 мм рт.ст.");
  EXPECT_EQ(a.humidity, "45 %");
  EXPECT_EQ(a.standardNumbers, (std::vector<std::string>{"20189.07.РЭ.01351"}));
  EXPECT_EQ(a.instruments, (std::vector<UsedInstrument>{{"60661-15", "B123", ""}}));

  // Entered values win over the run's.
  r.inputs.run.owner = "АО «Метролог»";
  r.inputs.laboratory.metrologist = "Иванова И. И.";
  r.facts.pressure = "1013,2";
  r.facts.pressureUnit = "мбар (гПа)";
  const ComposedExport own = ComposeRecords({r});
  ASSERT_EQ(own.records.size(), 2u);
  EXPECT_EQ(own.records[0].owner, "АО «Метролог»");
  EXPECT_EQ(own.records[0].metrologist, "Иванова И. И.");
  EXPECT_EQ(own.records[0].pressure, "1013,2 гПа");
  ExpectValid(own.records);
}

TEST(RegisterCompose, OnlyPrimaryVerificationHasNoValidDate) {
  RunForExport r = MakeRun(1, {Outcome(Verdict::Conforms)});
  r.inputs.run.kind = VerificationKind::Primary;
  r.inputs.run.intervalMonths = 0;
  ComposedExport out = ComposeRecords({r});
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_FALSE(out.records[0].validDate);
  EXPECT_EQ(out.records[0].kind, VerificationKind::Primary);
  ExpectValid(out.records);
  // A primary verification of a weight that is verified periodically later.
  r.inputs.run.intervalMonths = 24;
  out = ComposeRecords({r});
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].validDate, (RegisterDate{2026, 3, 14, 180}));
}

TEST(RegisterCompose, IncompleteEntriesKeepTheRunOutAndSayWhich) {
  struct Case {
    const char* what;
    void (*edit)(RunForExport&);
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"Latin cipher", [](RunForExport& r) { r.inputs.laboratory.signCipher = "ABC"; },
       "шифр знака поверки «ABC»: нужны от одной до трёх заглавных русских букв"},
      {"cipher with Ё", [](RunForExport& r) { r.inputs.laboratory.signCipher = "Ё"; },
       "шифр знака поверки «Ё»: нужны от одной до трёх заглавных русских букв"},
      {"docTitle of 129",
       [](RunForExport& r) {
         r.inputs.laboratory.docTitle.clear();
         for (int i = 0; i < 129; ++i) r.inputs.laboratory.docTitle += "Ж";
       },
       "документ, на основании которого выполнена поверка: 129 знаков, допустимо не более 128"},
      {"no temperature", [](RunForExport& r) { r.facts.temperature = " "; },
       "не указано: температура"},
      {"no humidity", [](RunForExport& r) { r.facts.humidity = ""; },
       "не указано: относительная влажность"},
      {"no type", [](RunForExport& r) { r.inputs.run.typeNumber = ""; },
       "не указано: номер утверждённого типа"},
      {"no owner", [](RunForExport& r) { r.facts.customer = ""; }, "не указано: владелец"},
      {"no means",
       [](RunForExport& r) {
         r.inputs.run.standardNumbers.clear();
         r.inputs.laboratory.instruments.clear();
       },
       "не указаны средства поверки: номер эталона в реестре или средство измерений"},
      {"periodic without interval", [](RunForExport& r) { r.inputs.run.intervalMonths = 0; },
       "не указан межповерочный интервал (при периодической поверке он нужен)"},
      {"year", [](RunForExport& r) { r.inputs.run.manufactureYear = "19"; },
       "год выпуска «19»: нужны четыре цифры"},
      {"broken text", [](RunForExport& r) { r.inputs.run.typeNumber = "\xD0"; },
       "номер утверждённого типа: текст не в кодировке UTF-8"},
  };
  for (const Case& c : cases) {
    RunForExport r = MakeRun(5, {Outcome(Verdict::Conforms), Outcome(Verdict::Fails)});
    c.edit(r);
    const ComposedExport out = ComposeRecords({r});
    EXPECT_TRUE(out.records.empty()) << c.what;
    ASSERT_EQ(out.excluded.size(), 1u) << c.what;
    EXPECT_EQ(out.excluded[0].position, 0) << c.what;
    EXPECT_EQ(out.excluded[0].cause, ExclusionCause::MissingData) << c.what;
    EXPECT_EQ(out.excluded[0].detail, c.detail) << c.what;
  }
  // A weight without a serial number is left out alone.
  RunForExport r = MakeRun(5, {Outcome(Verdict::Conforms), Outcome(Verdict::Conforms)});
  r.facts.weightNumbers = {"", "N2"};
  const ComposedExport out = ComposeRecords({r});
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].serialNumber, "N2");
  ASSERT_EQ(out.excluded.size(), 1u);
  EXPECT_EQ(out.excluded[0].position, 1);
  EXPECT_EQ(out.excluded[0].detail, "не указано: заводской номер");
}

TEST(RegisterCompose, NumbersCountOnlyWhenTheOperatorEnteredThem) {
  SessionParameters p;
  p.WeightCount = 2;
  p.Tester = "Т";
  p.Customer = "З";
  p.NominalText = "0,5";
  p.Temperature = "20";
  p.Humidity = "50";
  p.Pressure = "1000";
  p.PressureUnitText = "мбар (гПа)";
  p.NumbersEntered = false;
  RunFacts f = RunFactsOf(p, {"7", "8"}, 45000.25);
  EXPECT_TRUE(f.weightNumbers.empty());
  EXPECT_EQ(f.date.year, 2023);
  EXPECT_EQ(f.date.day, 15);
  EXPECT_EQ(f.weightCount, 2);
  EXPECT_EQ(f.pressureUnit, "мбар (гПа)");
  p.NumbersEntered = true;
  f = RunFactsOf(p, {"7", "8"}, 45000.25);
  EXPECT_EQ(f.weightNumbers, (std::vector<std::string>{"7", "8"}));
}

// A set of weights registered as one instrument, verified in two runs (one
// per nominal value).
std::vector<RunForExport> SetRuns(Verdict second) {
  RunForExport a = MakeRun(
      1, {Outcome(Verdict::Conforms), Outcome(Verdict::Conforms), Outcome(Verdict::Conforms)});
  a.facts.nominalText = "1";
  a.facts.weightNumbers = {"1", "1*", "9"};
  a.inputs.run.weights = {{"", "НГ-42", ""}, {"", "НГ-42", ""}, {"", "", ""}};
  RunForExport b =
      MakeRun(2, {Outcome(second, 0.5, second == Verdict::Undetermined ? 0.12 : 0.03)});
  b.facts.nominalText = "2";
  b.facts.weightNumbers = {"2"};
  b.facts.date = {2024, 3, 18, 180};
  b.facts.temperature = "20,1";
  b.facts.humidity = "45";
  b.facts.tester = "Сидоров С. С.";
  b.inputs.run.standardNumbers = {"20189.07.РЭ.01352"};
  b.inputs.run.weights = {{"", "НГ-42", ""}};
  return {a, b};
}

TEST(RegisterCompose, ASetIsOneRecordOverItsRuns) {
  const ComposedExport out = ComposeRecords(SetRuns(Verdict::Conforms));
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_TRUE(out.excluded.empty());
  const Record& set = out.records[0];  // at the place of its first weight
  EXPECT_EQ(set.serialNumber, "НГ-42");
  EXPECT_TRUE(set.applicable);
  EXPECT_EQ(set.structure, "гиря 1 г № 1; гиря 1 г № 1*; гиря 2 г № 2");
  EXPECT_EQ(set.weights, (std::vector<WeightRef>{{1, 1}, {1, 2}, {2, 1}}));
  // The last run's day and verifier; the conditions and standards of both.
  EXPECT_EQ(set.vrfDate, (RegisterDate{2024, 3, 18, 180}));
  EXPECT_EQ(set.validDate, (RegisterDate{2025, 3, 17, 180}));
  EXPECT_EQ(set.metrologist, "Сидоров С. С.");
  EXPECT_EQ(set.temperature, "от 20,1 до 20,5 °C");
  EXPECT_EQ(set.humidity, "45 %");
  EXPECT_EQ(set.standardNumbers,
            (std::vector<std::string>{"20189.07.РЭ.01351", "20189.07.РЭ.01352"}));
  EXPECT_EQ(out.records[1].serialNumber, "9");  // the single weight of the first run
  EXPECT_TRUE(out.records[1].structure.empty());
  ExpectValid(out.records);
}

TEST(RegisterCompose, ASetFailsWithItsFailingWeightsAndWaitsForUndeterminedOnes) {
  ComposedExport out = ComposeRecords(SetRuns(Verdict::Fails));
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_FALSE(out.records[0].applicable);
  EXPECT_EQ(out.records[0].reasons.rfind("гиря 2 г № 2: не соответствует классу F1: "
                                         "отклонение от номинального значения +0,500 мг",
                                         0),
            0u)
      << out.records[0].reasons;
  ExpectValid(out.records);

  out = ComposeRecords(SetRuns(Verdict::Undetermined));
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].serialNumber, "9");
  ASSERT_EQ(out.excluded.size(), 1u);
  EXPECT_EQ(out.excluded[0].setSerial, "НГ-42");
  EXPECT_EQ(out.excluded[0].cause, ExclusionCause::SetMember);
  EXPECT_EQ(ExclusionText(out.excluded[0]),
            "Набор № НГ-42 не выгружен: гиря 2 г № 2: соответствие классу F1 не установлено: "
            "U = 0,120 мг > δm/3 = 0,100 мг");
}

TEST(RegisterCompose, TheRunsOfASetMustAgree) {
  std::vector<RunForExport> runs = SetRuns(Verdict::Conforms);
  runs[1].inputs.run.owner = "другой владелец";
  ComposedExport out = ComposeRecords(runs);
  ASSERT_EQ(out.excluded.size(), 1u);
  EXPECT_EQ(out.excluded[0].cause, ExclusionCause::Conflict);
  EXPECT_EQ(out.excluded[0].detail, "прогоны набора расходятся: владелец");

  runs = SetRuns(Verdict::Conforms);
  runs[1].facts.temperature = "";  // the second run cannot be exported
  out = ComposeRecords(runs);
  ASSERT_EQ(out.records.size(), 1u);  // the single weight of the first run
  ASSERT_EQ(out.excluded.size(), 2u);
  EXPECT_EQ(out.excluded[0].cause, ExclusionCause::SetMember);
  EXPECT_EQ(out.excluded[0].detail, "прогон 2 не выгружен");
  EXPECT_EQ(out.excluded[1].runKey, 2);
  EXPECT_EQ(out.excluded[1].detail, "не указано: температура");
}

TEST(RegisterCompose, RunsWithoutTestWeightsOrGivenTwiceMakeNoRecord) {
  RunForExport determination = MakeRun(1, {Outcome(Verdict::Conforms)});
  determination.facts.determination = true;
  RunForExport empty = MakeRun(2, {});
  const RunForExport once = MakeRun(3, {Outcome(Verdict::Conforms)});
  const ComposedExport out = ComposeRecords({determination, empty, once, once});
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].weights, (std::vector<WeightRef>{{3, 1}}));
  ASSERT_EQ(out.excluded.size(), 3u);
  for (const Exclusion& e : out.excluded) {
    EXPECT_EQ(e.cause, ExclusionCause::NoWeights);
    EXPECT_EQ(e.position, 0);
  }
  EXPECT_EQ(ExclusionText(out.excluded[0]),
            "Прогон 1 не выгружен: прогон определения СКО весов: гири в нём не поверялись");
  EXPECT_EQ(out.excluded[1].detail, "в прогоне нет поверяемых гирь");
  EXPECT_EQ(out.excluded[2].runKey, 3);
  EXPECT_EQ(out.excluded[2].detail, "прогон выбран повторно");
  EXPECT_STREQ(CauseWord(out.excluded[2].cause), "no-weights");
}

TEST(RegisterTexts, ConditionsOverSeveralRuns) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{{"20,5", "°C"}}, "20,5 °C"},
      {{{"20,5", "°C"}, {" 20,5 ", "°C"}}, "20,5 °C"},
      {{{"20,5", "°C"}, {"19,8", "°C"}, {"20,1", "°C"}}, "от 19,8 до 20,5 °C"},
      {{{"-1", "°C"}, {"2.5", "°C"}}, "от -1 до 2.5 °C"},
      {{{"745", "мм рт.ст."}, {"1000", "гПа"}}, "745 мм рт.ст.; 1000 гПа"},
      {{{"около 20", "°C"}, {"21", "°C"}}, "около 20 °C; 21 °C"},
      {{{"", "%"}, {"45", "%"}}, "45 %"},
      {{{"", "%"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CombinedCondition(c.in), c.out);
}

TEST(RegisterTexts, NumbersWithAComma) {
  EXPECT_EQ(CommaNumber(0.35, 3, true), "+0,350");
  EXPECT_EQ(CommaNumber(-0.35, 3, true), "-0,350");
  EXPECT_EQ(CommaNumber(-0.0001, 3, true), "0,000");
  EXPECT_EQ(CommaNumber(0.0004, 3, true), "0,000");
  EXPECT_EQ(CommaNumber(2500000, 0), "2500000");
  EXPECT_EQ(CommaNumber(0.1256, 2), "0,13");
  EXPECT_EQ(ShortNumber(2), "2");
  EXPECT_EQ(ShortNumber(1.96), "1,96");
  EXPECT_EQ(ReadDecimal("20,5"), 20.5);
  EXPECT_EQ(ReadDecimal(" +20.5 "), 20.5);
  EXPECT_EQ(ReadDecimal("-1"), -1.0);
  for (const char* bad : {"", "1e3", "inf", "0x10", "2,5,1", "20 C", "-", ","})
    EXPECT_FALSE(ReadDecimal(bad)) << bad;
}

TEST(RegisterCompose, ReasonsNameTheCoverageFactorAndNeedFiniteNumbers) {
  WeightOutcome o = Outcome(Verdict::Fails, -27.5, 4, 30);
  o.k = 1.96;
  o.accuracyClass = "M1";
  // δm 30 mg: one decimal gives three significant digits.
  EXPECT_EQ(FailureReasons(o),
            "не соответствует классу M1: отклонение от номинального значения -27,5 мг, "
            "допускаемое δm − U = 26,0 мг (δm = 30,0 мг, U = 4,0 мг при k = 1,96)");
  WeightOutcome nan = Outcome(Verdict::Fails);
  nan.uMg = std::numeric_limits<double>::quiet_NaN();
  const ComposedExport out = ComposeRecords({MakeRun(1, {nan})});
  EXPECT_TRUE(out.records.empty());
  ASSERT_EQ(out.excluded.size(), 1u);
  EXPECT_EQ(out.excluded[0].cause, ExclusionCause::NoVerdict);
}

TEST(RegisterTexts, CharactersNotBytes) {
  EXPECT_EQ(CharCount("АБВ"), 3u);
  EXPECT_EQ(CharCount("a°Ж€𝄞"), 5u);
  EXPECT_EQ(CharCount(""), 0u);
  for (const char* bad : {"\xD0", "\xC0\xAF", "\xED\xA0\x80", "a\x01", "\xF4\x90\x80\x80"})
    EXPECT_FALSE(CharCount(bad)) << bad;
}

}  // namespace
}  // namespace librato::registry::test
