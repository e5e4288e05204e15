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
#include "register/register_numbers.h"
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

// The export's day in these tests: a few working days after the runs.
constexpr RegisterDate kToday{2024, 3, 20, 180};

ComposedExport Compose(const std::vector<RunForExport>& runs, bool again = false,
                       RegisterDate today = kToday) {
  ComposeOptions o;
  o.today = today;
  o.again = again;
  return ComposeRecords(runs, o);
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
  const ComposedExport out =
      Compose({MakeRun(7, {Outcome(Verdict::Conforms), Outcome(Verdict::Fails, 0.35),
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
  const ComposedExport out = Compose({r});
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
  r.inputs.run.weights = {{"S-100", "", "", ""}, {"", "", "сколы на головке", ""}};
  const ComposedExport out = Compose({r});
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
  EXPECT_EQ(a.mietaNumbers, (std::vector<std::string>{"20189.07.РЭ.01351"}));
  EXPECT_TRUE(a.uveNumbers.empty());
  EXPECT_EQ(a.instruments, (std::vector<UsedInstrument>{{"60661-15", "B123", ""}}));

  // Entered values win over the run's.
  r.inputs.run.owner = "АО «Метролог»";
  r.inputs.laboratory.metrologist = "Иванова И. И.";
  r.facts.pressure = "1013,2";
  r.facts.pressureUnit = "мбар (гПа)";
  const ComposedExport own = Compose({r});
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
  ComposedExport out = Compose({r});
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_FALSE(out.records[0].validDate);
  EXPECT_EQ(out.records[0].kind, VerificationKind::Primary);
  ExpectValid(out.records);
  // A primary verification of a weight that is verified periodically later.
  r.inputs.run.intervalMonths = 24;
  out = Compose({r});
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
    const ComposedExport out = Compose({r});
    EXPECT_TRUE(out.records.empty()) << c.what;
    ASSERT_EQ(out.excluded.size(), 1u) << c.what;
    EXPECT_EQ(out.excluded[0].position, 0) << c.what;
    EXPECT_EQ(out.excluded[0].cause, ExclusionCause::MissingData) << c.what;
    EXPECT_EQ(out.excluded[0].detail, c.detail) << c.what;
  }
  // A weight without a serial number is left out alone.
  RunForExport r = MakeRun(5, {Outcome(Verdict::Conforms), Outcome(Verdict::Conforms)});
  r.facts.weightNumbers = {"", "N2"};
  const ComposedExport out = Compose({r});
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

// A set of weights registered as one instrument, verified in two runs of one
// day (one per nominal value).
std::vector<RunForExport> SetRuns(Verdict second) {
  RunForExport a = MakeRun(
      1, {Outcome(Verdict::Conforms), Outcome(Verdict::Conforms), Outcome(Verdict::Conforms)});
  a.label = "протокол № 11 от 15.03.2024 09:00";
  a.facts.nominalText = "1";
  a.facts.weightNumbers = {"1", "1*", "9", ""};
  a.inputs.run.weights = {{"", "НГ-42", "", ""}, {"", "НГ-42", "", ""}, {"", "", "", ""}};
  RunForExport b =
      MakeRun(2, {Outcome(second, 0.5, second == Verdict::Undetermined ? 0.12 : 0.03)});
  b.label = "протокол № 12 от 15.03.2024 14:00";
  b.facts.nominalText = "2";
  b.facts.weightNumbers = {"2"};
  b.facts.temperature = "20,1 °C";  // typed with its unit
  b.facts.humidity = "45";
  b.facts.tester = "Сидоров С. С.";
  b.inputs.run.standardNumbers = {"20189.07.РЭ.01352"};
  b.inputs.run.weights = {{"", "НГ-42", "", ""}};
  return {a, b};
}

TEST(RegisterCompose, ASetIsOneRecordOverItsRuns) {
  const ComposedExport out = Compose(SetRuns(Verdict::Conforms));
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_TRUE(out.excluded.empty());
  const Record& set = out.records[0];  // at the place of its first weight
  EXPECT_EQ(set.serialNumber, "НГ-42");
  EXPECT_TRUE(set.applicable);
  EXPECT_EQ(set.structure, "гиря 1 г № 1; гиря 1 г № 1*; гиря 2 г № 2");
  EXPECT_EQ(set.weights, (std::vector<WeightRef>{{1, 1}, {1, 2}, {2, 1}}));
  // The day of its runs, the last run's verifier; the conditions and
  // standards of both (a unit typed is not written twice).
  EXPECT_EQ(set.vrfDate, (RegisterDate{2024, 3, 15, 180}));
  EXPECT_EQ(set.validDate, (RegisterDate{2025, 3, 14, 180}));
  EXPECT_EQ(set.metrologist, "Сидоров С. С.");
  EXPECT_EQ(set.temperature, "от 20,1 до 20,5 °C");
  EXPECT_EQ(set.humidity, "45 %");
  EXPECT_EQ(set.mietaNumbers, (std::vector<std::string>{"20189.07.РЭ.01351", "20189.07.РЭ.01352"}));
  EXPECT_EQ(out.records[1].serialNumber, "9");  // the single weight of the first run
  EXPECT_TRUE(out.records[1].structure.empty());
  ExpectValid(out.records);
}

TEST(RegisterCompose, ASetFailsWithItsFailingWeightsAndWaitsForUndeterminedOnes) {
  ComposedExport out = Compose(SetRuns(Verdict::Fails));
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_FALSE(out.records[0].applicable);
  EXPECT_FALSE(out.records[0].validDate);  // unfit: valid until no date
  EXPECT_TRUE(out.records[1].validDate);
  EXPECT_EQ(out.records[0].reasons.rfind("гиря 2 г № 2: не соответствует классу F1: "
                                         "отклонение от номинального значения +0,500 мг",
                                         0),
            0u)
      << out.records[0].reasons;
  ExpectValid(out.records);

  out = Compose(SetRuns(Verdict::Undetermined));
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].serialNumber, "9");
  ASSERT_EQ(out.excluded.size(), 1u);
  EXPECT_EQ(out.excluded[0].setSerial, "НГ-42");
  EXPECT_EQ(out.excluded[0].cause, ExclusionCause::SetMember);
  EXPECT_EQ(ExclusionText(out.excluded[0]),
            "Набор № НГ-42 не выгружен: гиря 2 г № 2: соответствие классу F1 не установлено: "
            "U = 0,120 мг > δm/3 = 0,100 мг");
}

// One record says one date, interval, kind, owner...: runs of a set that
// differ in any leave the set out, naming the field and both runs.
TEST(RegisterCompose, TheRunsOfASetMustAgree) {
  struct Case {
    const char* what;
    void (*edit)(RunForExport&);
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"owner", [](RunForExport& r) { r.inputs.run.owner = "другой владелец"; },
       "прогоны набора расходятся: владелец — «ООО «Гиря»» (протокол № 11 от 15.03.2024 09:00), "
       "«другой владелец» (протокол № 12 от 15.03.2024 14:00)"},
      {"interval", [](RunForExport& r) { r.inputs.run.intervalMonths = 24; },
       "прогоны набора расходятся: межповерочный интервал — «12 мес.» (протокол № 11 от "
       "15.03.2024 09:00), «24 мес.» (протокол № 12 от 15.03.2024 14:00)"},
      {"kind", [](RunForExport& r) { r.inputs.run.kind = VerificationKind::Primary; },
       "прогоны набора расходятся: вид поверки — «периодическая» (протокол № 11 от 15.03.2024 "
       "09:00), «первичная» (протокол № 12 от 15.03.2024 14:00)"},
      {"date",
       [](RunForExport& r) {
         r.facts.date = {2024, 3, 18, 180};
       },
       "прогоны набора разных дней: 15.03.2024 (протокол № 11 от 15.03.2024 09:00); 18.03.2024 "
       "(протокол № 12 от 15.03.2024 14:00)"},
      {"sticker", [](RunForExport& r) { r.inputs.run.weights[0].stickerNumber = "22222222222"; },
       "у гирь набора разные номера наклейки: 11111111111; 22222222222"},
  };
  for (const Case& c : cases) {
    std::vector<RunForExport> runs = SetRuns(Verdict::Conforms);
    runs[0].inputs.run.weights[0].stickerNumber = "11111111111";
    c.edit(runs[1]);
    const ComposedExport out = Compose(runs);
    ASSERT_EQ(out.records.size(), 1u) << c.what;  // the single weight alone
    EXPECT_EQ(out.records[0].serialNumber, "9") << c.what;
    ASSERT_EQ(out.excluded.size(), 1u) << c.what;
    EXPECT_EQ(out.excluded[0].cause, ExclusionCause::Conflict) << c.what;
    EXPECT_EQ(out.excluded[0].setSerial, "НГ-42") << c.what;
    EXPECT_EQ(out.excluded[0].detail, c.detail) << c.what;
  }

  // A run of the set that cannot be exported takes the set with it.
  std::vector<RunForExport> runs = SetRuns(Verdict::Conforms);
  runs[1].facts.temperature = "";
  ComposedExport out = Compose(runs);
  ASSERT_EQ(out.records.size(), 1u);  // the single weight of the first run
  ASSERT_EQ(out.excluded.size(), 2u);
  EXPECT_EQ(out.excluded[0].cause, ExclusionCause::SetMember);
  EXPECT_EQ(out.excluded[0].detail,
            "в него входят гири прогона, который не выгружается: протокол № 12 от 15.03.2024 "
            "14:00 — не указано: температура");
  EXPECT_EQ(out.excluded[1].runKey, 2);
  EXPECT_EQ(ExclusionText(out.excluded[1]),
            "Протокол № 12 от 15.03.2024 14:00 не выгружен: не указано: температура");
}

// A set goes whole: a run not chosen that holds a weight of a chosen run's
// set gives that weight, never its own single weights; a refused run of the
// set keeps the whole set out; a set no chosen run holds is not composed.
TEST(RegisterCompose, ASetIsComposedFromRunsNotChosenToo) {
  std::vector<RunForExport> runs = SetRuns(Verdict::Conforms);
  runs[1].selected = false;
  runs[1].facts.weightCount = 2;
  runs[1].facts.weightNumbers = {"2", "77"};
  runs[1].facts.outcomes.push_back(Outcome(Verdict::Conforms));
  runs[1].inputs.run.weights.push_back({});  // its weight 2 is a single weight
  ComposedExport out = Compose(runs);
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_EQ(out.records[0].weights, (std::vector<WeightRef>{{1, 1}, {1, 2}, {2, 1}}));
  EXPECT_EQ(out.records[1].serialNumber, "9");
  EXPECT_TRUE(out.excluded.empty());

  runs[1].refusal = "его оценка (запись 40) не совпадает с пересчётом по архиву";
  out = Compose(runs);
  ASSERT_EQ(out.records.size(), 1u);
  ASSERT_EQ(out.excluded.size(), 1u);
  EXPECT_EQ(out.excluded[0].runKey, 1);  // named after the chosen run
  EXPECT_EQ(ExclusionText(out.excluded[0]),
            "Набор № НГ-42 не выгружен: в него входят гири прогона, который не выгружается: "
            "протокол № 12 от 15.03.2024 14:00 — его оценка (запись 40) не совпадает с "
            "пересчётом по архиву");

  // The archive could not give every run that might hold the set's weights:
  // no set goes, single weights do.
  runs = SetRuns(Verdict::Conforms);
  ComposeOptions unread;
  unread.today = kToday;
  unread.setsUnread = "прогон 9: database disk image is malformed";
  out = ComposeRecords(runs, unread);
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].serialNumber, "9");
  ASSERT_EQ(out.excluded.size(), 1u);
  EXPECT_EQ(ExclusionText(out.excluded[0]),
            "Набор № НГ-42 не выгружен: не все поверки набора прочитаны из архива (прогон 9: "
            "database disk image is malformed)");

  // Chosen alone, the run not holding the set's first weights.
  runs = SetRuns(Verdict::Conforms);
  runs[0].selected = false;
  out = Compose(runs);
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].serialNumber, "НГ-42");
  EXPECT_EQ(out.records[0].structure, "гиря 1 г № 1; гиря 1 г № 1*; гиря 2 г № 2");

  // No chosen run holds the set: nothing of it.
  runs = SetRuns(Verdict::Conforms);
  runs[1].selected = false;
  runs[0].inputs.run.weights = {{}, {}, {}};
  out = Compose(runs);
  ASSERT_EQ(out.records.size(), 3u);
  for (const Record& r : out.records) EXPECT_TRUE(r.structure.empty());
}

TEST(RegisterCompose, RunsWithoutTestWeightsOrGivenTwiceMakeNoRecord) {
  RunForExport determination = MakeRun(1, {Outcome(Verdict::Conforms)});
  determination.facts.determination = true;
  RunForExport empty = MakeRun(2, {});
  const RunForExport once = MakeRun(3, {Outcome(Verdict::Conforms)});
  const ComposedExport out = Compose({determination, empty, once, once});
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

// The public examples of each group's numbers (the register's own forms).
TEST(RegisterNumbers, AReferenceNumbersGroupByItsForm) {
  struct Case {
    const char* number;
    std::optional<StandardGroup> group;
  };
  const std::vector<Case> cases = {
      {"16026.97.2Р.00190012", StandardGroup::Mieta},
      {"20189.07.РЭ.01351", StandardGroup::Mieta},
      {"60661.15.3Р.00809033", StandardGroup::Mieta},
      {" 60661.15.3Р.00535679 ", StandardGroup::Mieta},
      {"3.1.ZZM.0021.2012", StandardGroup::Uve},
      {"3.2.ВЮМ.0023.2019", StandardGroup::Uve},
      {"гэт3-2008", std::nullopt},  // a primary standard: neither
      {"3.1.ZZ.0021.2012", std::nullopt},
      {"3.1.ZZM.21.2012", std::nullopt},
      {"16026.97.2Р", std::nullopt},
      {"16026.1997.2Р.00190012", std::nullopt},
      {"Э-17", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(StandardGroupOfNumber(c.number), c.group) << c.number;
  EXPECT_EQ(StandardNumberProblem("3.1.ZZM.0021.2012", StandardGroup::Mieta),
            "номер «3.1.ZZM.0021.2012» — по форме номер группы «эталон единицы величины», а "
            "указана группа «средство измерений, применяемое в качестве эталона»");
  EXPECT_EQ(StandardNumberProblem("3.1.ZZM.0021.2012", StandardGroup::Uve), "");
  EXPECT_EQ(StandardNumberProblem("Э-17", StandardGroup::Uve), "");  // no form: not refused
}

// Each number goes to the group entered; kept before a group was entered,
// to the group its form says (an instrument's when it has none); one in the
// other group's form keeps the run out.
TEST(RegisterCompose, TheReferencesGroupDecidesItsElement) {
  struct Case {
    const char* what;
    std::vector<std::string> numbers;
    std::optional<StandardGroup> group;
    std::vector<std::string> mieta, uve;
    const char* problem;  // empty: exported
  };
  const std::vector<Case> cases = {
      {"unit standard entered",
       {"3.1.ZZM.0021.2012"},
       StandardGroup::Uve,
       {},
       {"3.1.ZZM.0021.2012"},
       ""},
      {"instrument entered",
       {"16026.97.2Р.00190012"},
       StandardGroup::Mieta,
       {"16026.97.2Р.00190012"},
       {},
       ""},
      {"by form, unit", {"3.2.ВЮМ.0023.2019"}, std::nullopt, {}, {"3.2.ВЮМ.0023.2019"}, ""},
      {"by form, instrument", {"20189.07.РЭ.01351"}, std::nullopt, {"20189.07.РЭ.01351"}, {}, ""},
      {"by form, both",
       {"20189.07.РЭ.01351", "3.1.ZZM.0021.2012"},
       std::nullopt,
       {"20189.07.РЭ.01351"},
       {"3.1.ZZM.0021.2012"},
       ""},
      {"no form", {"Э-17"}, std::nullopt, {"Э-17"}, {}, ""},
      {"unit's form as an instrument",
       {"3.1.ZZM.0021.2012"},
       StandardGroup::Mieta,
       {},
       {},
       "эталон: номер «3.1.ZZM.0021.2012» — по форме номер группы «эталон единицы величины», а "
       "указана группа «средство измерений, применяемое в качестве эталона»"},
      {"instrument's form as a unit",
       {"16026.97.2Р.00190012"},
       StandardGroup::Uve,
       {},
       {},
       "эталон: номер «16026.97.2Р.00190012» — по форме номер группы «средство измерений, "
       "применяемое в качестве эталона», а указана группа «эталон единицы величины»"},
  };
  for (const Case& c : cases) {
    RunForExport r = MakeRun(1, {Outcome(Verdict::Conforms)});
    r.inputs.run.standardNumbers = c.numbers;
    r.inputs.run.standardGroup = c.group;
    const ComposedExport out = Compose({r});
    if (*c.problem) {
      EXPECT_TRUE(out.records.empty()) << c.what;
      ASSERT_EQ(out.excluded.size(), 1u) << c.what;
      EXPECT_EQ(out.excluded[0].detail, c.problem) << c.what;
      continue;
    }
    ASSERT_EQ(out.records.size(), 1u) << c.what;
    EXPECT_EQ(out.records[0].mietaNumbers, c.mieta) << c.what;
    EXPECT_EQ(out.records[0].uveNumbers, c.uve) << c.what;
    ExpectValid(out.records);
  }
}

// Days counted Monday to Friday, worked on a 2024 calendar.
TEST(RegisterDates, WorkingDays) {
  EXPECT_EQ(Weekday({2024, 3, 15, 0}), 4);   // a Friday
  EXPECT_EQ(Weekday({1970, 1, 1, 0}), 3);    // a Thursday
  EXPECT_EQ(Weekday({1969, 12, 29, 0}), 0);  // a Monday, before the day count's start
  struct Case {
    RegisterDate from, to;
    int days;
  };
  const std::vector<Case> cases = {
      {{2024, 3, 15, 0}, {2024, 3, 15, 0}, 0},  {{2024, 3, 15, 0}, {2024, 3, 16, 0}, 0},
      {{2024, 3, 15, 0}, {2024, 3, 18, 0}, 1},  {{2024, 3, 16, 0}, {2024, 3, 17, 0}, 0},
      {{2024, 1, 3, 0}, {2024, 1, 10, 0}, 5},   {{2023, 12, 29, 0}, {2024, 1, 2, 0}, 2},
      {{2024, 3, 15, 0}, {2024, 5, 10, 0}, 40}, {{2024, 3, 15, 0}, {2024, 5, 13, 0}, 41},
      {{2024, 3, 18, 0}, {2024, 3, 15, 0}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WorkingDaysAfter(c.from, c.to), c.days) << DateText(c.from) << " " << DateText(c.to);
  EXPECT_EQ(AddWorkingDays({2024, 3, 15, 180}, 40), (RegisterDate{2024, 5, 10, 180}));
  EXPECT_EQ(AddWorkingDays({2024, 5, 10, 180}, -40), (RegisterDate{2024, 3, 15, 180}));
  EXPECT_EQ(AddWorkingDays({2024, 3, 16, 0}, 1), (RegisterDate{2024, 3, 18, 0}));
  EXPECT_EQ(AddWorkingDays({2024, 3, 16, 0}, -1), (RegisterDate{2024, 3, 15, 0}));
  EXPECT_EQ(AddWorkingDays({2024, 3, 16, 0}, 0), (RegisterDate{2024, 3, 16, 0}));
  EXPECT_EQ(DateOfText("2024-03-15+03:00"), (RegisterDate{2024, 3, 15, 180}));
  EXPECT_EQ(DateOfText("2024-03-15Z"), (RegisterDate{2024, 3, 15, 0}));
  EXPECT_EQ(DateOfText("2024-03-15"), (RegisterDate{2024, 3, 15, 0}));
  for (const char* bad :
       {"2024-02-30", "2024-3-15", "15.03.2024", "2024-03-15+3:00", "2024-03-15T"})
    EXPECT_FALSE(DateOfText(bad)) << bad;
}

// A verification after today is refused; one more than 40 working days old
// (Friday 15 March 2024: the 40th is Friday 10 May) goes with a warning.
TEST(RegisterCompose, TheVerificationDateAgainstToday) {
  const RunForExport r = MakeRun(1, {Outcome(Verdict::Conforms), Outcome(Verdict::Fails, 0.4)});
  struct Case {
    RegisterDate today;
    bool exported;
    const char* warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {{2024, 3, 14, 180}, false, ""},
      {{2024, 3, 15, 180}, true, ""},
      {{2024, 5, 10, 180}, true, ""},
      {{2024, 5, 13, 180},
       true,
       "Прогон 1: поверка 15.03.2024, прошло рабочих дней (пн–пт): 41, а сведения о поверке "
       "передаются в реестр не позднее 40 рабочих дней после неё"},
  };
  for (const Case& c : cases) {
    const ComposedExport out = Compose({r}, false, c.today);
    SCOPED_TRACE(DateText(c.today));
    if (!c.exported) {
      EXPECT_TRUE(out.records.empty());
      ASSERT_EQ(out.excluded.size(), 1u);
      EXPECT_EQ(out.excluded[0].cause, ExclusionCause::Date);
      EXPECT_EQ(out.excluded[0].detail, "дата поверки 15.03.2024 позже сегодняшней (14.03.2024)");
      EXPECT_STREQ(CauseWord(out.excluded[0].cause), "date");
      continue;
    }
    EXPECT_EQ(out.records.size(), 2u);
    if (!*c.warning) {
      EXPECT_TRUE(out.warnings.empty());
      continue;
    }
    ASSERT_EQ(out.warnings.size(), 1u);  // one for the run, not one per weight
    EXPECT_EQ(out.warnings[0].ru, c.warning);
    EXPECT_NE(out.warnings[0].en.find("41 working days"), std::string::npos) << out.warnings[0].en;
  }
  // A set's record warns once, by the set.
  std::vector<RunForExport> set = SetRuns(Verdict::Conforms);
  const ComposedExport late = Compose(set, false, {2024, 5, 13, 180});
  ASSERT_EQ(late.records.size(), 2u);
  ASSERT_EQ(late.warnings.size(), 2u);
  EXPECT_EQ(late.warnings[0].ru.rfind("Набор № НГ-42: поверка 15.03.2024, прошло рабочих дней "
                                      "(пн–пт): 41,",
                                      0),
            0u)
      << late.warnings[0].ru;
  EXPECT_EQ(late.warnings[1].ru.rfind("Протокол № 11 от 15.03.2024 09:00: поверка", 0), 0u);
}

// A weight in an earlier export goes again only when asked; the register's
// number, once its answer is kept, says it would hold the weight twice.
TEST(RegisterCompose, WeightsExportedBeforeGoAgainOnlyWhenAsked) {
  RunForExport r = MakeRun(
      1, {Outcome(Verdict::Conforms), Outcome(Verdict::Conforms), Outcome(Verdict::Conforms)});
  r.label = "протокол № 7 от 15.03.2024 10:15";
  r.exported[1] = {"16.03.2024 08:00", "/home/u/poverki.xml", ""};
  r.exported[2] = {"16.03.2024 08:00", "/home/u/poverki.xml", "С-АБВ/15-03-2024/1001"};
  ComposedExport out = Compose({r});
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].weights, (std::vector<WeightRef>{{1, 3}}));
  ASSERT_EQ(out.excluded.size(), 2u);
  EXPECT_EQ(out.excluded[0].cause, ExclusionCause::Exported);
  EXPECT_STREQ(CauseWord(out.excluded[0].cause), "exported");
  EXPECT_EQ(ExclusionText(out.excluded[0]),
            "Протокол № 7 от 15.03.2024 10:15, гиря 1 (№ N1) не выгружена: уже в выгрузке от "
            "16.03.2024 08:00, /home/u/poverki.xml");
  EXPECT_EQ(ExclusionText(out.excluded[1]),
            "Протокол № 7 от 15.03.2024 10:15, гиря 2 (№ N2) не выгружена: уже в выгрузке от "
            "16.03.2024 08:00, /home/u/poverki.xml; реестр уже принял сведения (№ "
            "С-АБВ/15-03-2024/1001): повторная выгрузка дала бы в реестре вторую запись о той же "
            "поверке");

  out = Compose({r}, true);
  ASSERT_EQ(out.records.size(), 3u);
  EXPECT_TRUE(out.excluded.empty());
  ASSERT_EQ(out.warnings.size(), 2u);
  EXPECT_EQ(out.warnings[0].ru.rfind("Протокол № 7 от 15.03.2024 10:15, гиря 1 (№ N1) "
                                     "выгружается повторно",
                                     0),
            0u)
      << out.warnings[0].ru;
  EXPECT_NE(out.warnings[1].en.find("it will hold the verification twice"), std::string::npos);

  // A set one of whose weights was exported counts as exported.
  std::vector<RunForExport> set = SetRuns(Verdict::Conforms);
  set[1].exported[1] = {"16.03.2024 08:00", "/home/u/poverki.xml", ""};
  out = Compose(set);
  ASSERT_EQ(out.records.size(), 1u);
  ASSERT_EQ(out.excluded.size(), 1u);
  EXPECT_EQ(ExclusionText(out.excluded[0]),
            "Набор № НГ-42 не выгружен: уже в выгрузке от 16.03.2024 08:00, /home/u/poverki.xml");
  EXPECT_EQ(Compose(set, true).records.size(), 2u);
}

// The sticker's number: written on a fit record, never on an unfit one (with
// a word), refused when it is not a number; a set's weights share one.
TEST(RegisterCompose, TheStickerNumber) {
  RunForExport r = MakeRun(1, {Outcome(Verdict::Conforms), Outcome(Verdict::Fails, 0.4),
                               Outcome(Verdict::Conforms), Outcome(Verdict::Conforms)});
  r.inputs.run.weights = {
      {"", "", "", "12345678901"}, {"", "", "", "12345678902"}, {"", "", "", "А-17"}, {}};
  const ComposedExport out = Compose({r});
  ASSERT_EQ(out.records.size(), 3u);
  EXPECT_EQ(out.records[0].stickerNumber, "12345678901");
  EXPECT_EQ(out.records[1].stickerNumber, "");
  EXPECT_EQ(out.records[2].stickerNumber, "");
  ASSERT_EQ(out.excluded.size(), 1u);
  EXPECT_EQ(out.excluded[0].position, 3);
  EXPECT_EQ(out.excluded[0].detail, "номер наклейки «А-17»: нужны только цифры");
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_EQ(out.warnings[0].ru,
            "Прогон 1, гиря 2 (№ N2): номер наклейки «12345678902» не выгружен — гиря не "
            "соответствует классу");
  ExpectValid(out.records);

  std::vector<RunForExport> set = SetRuns(Verdict::Conforms);
  set[0].inputs.run.weights[1].stickerNumber = "55555555555";
  const ComposedExport s = Compose(set);
  ASSERT_EQ(s.records.size(), 2u);
  EXPECT_EQ(s.records[0].stickerNumber, "55555555555");
  ExpectValid(s.records);
}

// A condition typed with its unit is written with it once.
TEST(RegisterTexts, AConditionTypedWithItsUnit) {
  struct Case {
    const char* typed;
    const char* unit;
    std::pair<std::string, std::string> out;
  };
  const std::vector<Case> cases = {
      {"20,5", "°C", {"20,5", "°C"}},
      {"20,5 °C", "°C", {"20,5", "°C"}},
      {"20,5°С", "°C", {"20,5", "°C"}},  // the Russian С
      {"20,5 C", "°C", {"20,5", "°C"}},
      {"20,5 град.", "°C", {"20,5", "°C"}},
      {"45%", "%", {"45", "%"}},
      {"745 мм рт. ст.", "мм рт.ст.", {"745", "мм рт.ст."}},
      {"744 mm", "мм рт.ст.", {"744", "мм рт.ст."}},
      {"1013,2 hPa", "гПа", {"1013,2", "гПа"}},
      {"1013,2 мбар", "гПа", {"1013,2", "гПа"}},
      {"101,3 кПа", "гПа", {"101,3", "кПа"}},  // another unit: the operator's
      {"20 ± 1 °C", "°C", {"20 ± 1 °C", ""}},
      {"около 20", "°C", {"около 20", "°C"}},
      {"20-21", "°C", {"20-21", "°C"}},
      {" ", "°C", {"", "°C"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ConditionValue(c.typed, c.unit), c.out) << c.typed;
  RunForExport r = MakeRun(1, {Outcome(Verdict::Conforms)});
  r.facts.temperature = "20,5 °C";
  r.facts.pressure = "745 мм рт.ст.";
  r.facts.humidity = "45 %";
  const ComposedExport out = Compose({r});
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].temperature, "20,5 °C");
  EXPECT_EQ(out.records[0].pressure, "745 мм рт.ст.");
  EXPECT_EQ(out.records[0].humidity, "45 %");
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
  const ComposedExport out = Compose({MakeRun(1, {nan})});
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
