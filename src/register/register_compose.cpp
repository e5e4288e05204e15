/*
 * Turns finished runs into the register's records. It does this in three passes. First, it drops
 * runs that verified no weight or repeat an earlier key. Second, ViewOf checks each remaining
 * run's shared record fields once, collecting every problem rather than stopping at the first.
 * Third, it walks the runs in order: single weights go to the Composer, and each set goes once at
 * its first weight. Weight outcomes and set members are gathered across runs before any record is
 * made, so a set can take weights from runs that were not selected.
 */
#include "register/register_compose.h"

#include <algorithm>
#include <map>
#include <optional>
#include <regex>

#include "register/register_compose_parts.h"
#include "register/register_texts.h"

namespace librato::registry {

using namespace compose;

namespace {

constexpr int kMaxIntervalMonths = 1200;

// The odd-size check also keeps s[i + 1] in bounds inside the loop; six bytes is the three-letter
// limit.
bool IsCipher(const std::string& s) {
  // One to three capital Russian letters А..Я (U+0410..U+042F), two bytes each.
  if (s.empty() || s.size() > 6 || s.size() % 2) return false;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    const bool upper = (a == 0xD0 && b >= 0x90 && b <= 0xAF);
    if (!upper) return false;
  }
  return true;
}

// Builds the fields every record of the run shares, and lists in Russian each entry that is empty,
// too long or malformed. The run is not rejected here: a non-empty problems list later bars its
// single weights and is reported as one exclusion.
RunView ViewOf(const RunForExport& r, const ComposeOptions& options) {
  RunView v;
  v.run = &r;
  const LaboratoryEntry& lab = r.inputs.laboratory;
  const RunEntry& e = r.inputs.run;
  const RunFacts& f = r.facts;
  std::vector<std::string>& p = v.problems;
  Record& b = v.base;

  // A verification cannot be dated after the day it is exported on.
  if (DayNumber(f.date) > DayNumber(options.today)) {
    // Only a future date sets the cause; every other problem leaves v.cause as RunView initialises
    // it.
    p.push_back("дата поверки " + RussianDateText(f.date) + " позже сегодняшней (" +
                RussianDateText(options.today) + ")");
    v.cause = ExclusionCause::Date;
  }
  b.signCipher = Trimmed(lab.signCipher);
  if (!IsCipher(b.signCipher))
    p.push_back("шифр знака поверки «" + b.signCipher +
                "»: нужны от одной до трёх заглавных русских букв");
  b.docTitle = Trimmed(lab.docTitle);
  CheckText(p, "документ, на основании которого выполнена поверка", b.docTitle, 128, true);
  // The laboratory's metrologist wins; the run's tester is the fallback. Owner below falls back to
  // the customer the same way.
  b.metrologist = Trimmed(lab.metrologist).empty() ? Trimmed(f.tester) : Trimmed(lab.metrologist);
  CheckText(p, "поверитель", b.metrologist, 128, false);

  b.typeNumber = Trimmed(e.typeNumber);
  CheckText(p, "номер утверждённого типа", b.typeNumber, 32, true);
  // An empty modification becomes "Нет", so this required check can only fail on invalid UTF-8 or
  // excess length.
  b.modification = Trimmed(e.modification).empty() ? "Нет" : Trimmed(e.modification);
  CheckText(p, "модификация", b.modification, 128, true);
  b.manufactureYear = Trimmed(e.manufactureYear);
  // The year is optional; when given it must be exactly four digits and not "0000".
  if (!b.manufactureYear.empty() &&
      (!std::regex_match(b.manufactureYear, std::regex("[0-9]{4}")) || b.manufactureYear == "0000"))
    p.push_back("год выпуска «" + b.manufactureYear + "»: нужны четыре цифры");
  b.owner = Trimmed(e.owner).empty() ? Trimmed(f.customer) : Trimmed(e.owner);
  CheckText(p, "владелец", b.owner, 512, true);

  b.kind = e.kind;
  b.vrfDate = f.date;
  v.intervalMonths = e.intervalMonths;
  // The checks run in order: out of range, then zero for a periodic verification. Only a positive
  // interval gets a validity date, so a primary verification with interval 0 has none. For
  // example, 12 months gives ValidUntil(date, 12).
  if (e.intervalMonths < 0 || e.intervalMonths > kMaxIntervalMonths)
    p.push_back("межповерочный интервал " + std::to_string(e.intervalMonths) +
                " мес.: вне 0..1200");
  else if (e.intervalMonths == 0 && e.kind == VerificationKind::Periodic)
    p.push_back("не указан межповерочный интервал (при периодической поверке он нужен)");
  else if (e.intervalMonths > 0)
    b.validDate = ValidUntil(f.date, e.intervalMonths);
  b.markPassport = e.markPassport;
  b.markWeight = e.markWeight;

  // Blank numbers are skipped. A number with a problem is still filed under its group, uve or
  // mieta, but the recorded problem keeps the run's single weights out anyway.
  for (const std::string& n : e.standardNumbers) {
    const std::string t = Trimmed(n);
    if (t.empty()) continue;
    CheckText(p, "номер эталона в реестре", t, 32, true);
    const StandardGroup group = GroupOfStandard(e, t);
    if (const std::string wrong = StandardNumberProblem(t, group); !wrong.empty())
      p.push_back("эталон: " + wrong);
    (group == StandardGroup::Uve ? b.uveNumbers : b.mietaNumbers).push_back(t);
  }
  // An instrument line is ignored only when all three numbers are blank; a partly filled line must
  // still pass the type-number check.
  for (const UsedInstrument& m : lab.instruments) {
    UsedInstrument t{Trimmed(m.typeNumber), Trimmed(m.serialNumber), Trimmed(m.inventoryNumber)};
    if (t.typeNumber.empty() && t.serialNumber.empty() && t.inventoryNumber.empty()) continue;
    CheckText(p, "номер типа средства измерений", t.typeNumber, 32, true);
    CheckText(p, "заводской номер средства измерений", t.serialNumber, 128, false);
    CheckText(p, "инвентарный номер средства измерений", t.inventoryNumber, 128, false);
    b.instruments.push_back(t);
  }
  if (b.mietaNumbers.empty() && b.uveNumbers.empty() && b.instruments.empty())
    p.push_back("не указаны средства поверки: номер эталона в реестре или средство измерений");

  // Each condition is one value with its unit, built by CombinedCondition, then limited to 128
  // characters like the other texts.
  const std::string unitP = PressureUnitOf(f.pressureUnit);
  b.temperature = CombinedCondition({ConditionValue(f.temperature, "°C")});
  b.pressure = CombinedCondition({ConditionValue(f.pressure, unitP)});
  b.humidity = CombinedCondition({ConditionValue(f.humidity, "%")});
  CheckText(p, "температура", b.temperature, 128, true);
  CheckText(p, "атмосферное давление", b.pressure, 128, true);
  CheckText(p, "относительная влажность", b.humidity, 128, true);

  b.briefProcedure = Trimmed(e.briefProcedure);
  CheckText(p, "объём сокращённой поверки", b.briefProcedure, 1024, false);
  b.additionalInfo = Trimmed(e.additionalInfo);
  CheckText(p, "прочие сведения", b.additionalInfo, 1024, false);
  return v;
}

}  // namespace

// The date is converted with the offset in force at that date. The weight numbers are kept only
// when the operator entered them, and outcomes are left empty for the caller to fill.
RunFacts RunFactsOf(const SessionParameters& params, const std::vector<std::string>& weightNumbers,
                    DateTime date) {
  RunFacts f;
  f.date = RegisterDateOf(date, LocalOffsetMinutes(date));
  f.tester = params.Tester;
  f.customer = params.Customer;
  f.nominalText = params.NominalText;
  f.temperature = params.Temperature;
  f.pressure = params.Pressure;
  f.humidity = params.Humidity;
  f.pressureUnit = params.PressureUnitText;
  f.weightCount = params.WeightCount;
  f.determination = params.DetermineSKO;
  if (params.NumbersEntered) f.weightNumbers = weightNumbers;
  return f;
}

std::string FailureReasons(const WeightOutcome& o) {
  // Decimals come from δm, so every number in the sentence uses the same precision; see
  // DecimalsFor.
  const int d = DecimalsFor(o.mpeMg);
  return "не соответствует классу " + o.accuracyClass + ": отклонение от номинального значения " +
         CommaNumber(o.deviationMg, d, true) +
         " мг, допускаемое δm − U = " + CommaNumber(o.mpeMg - o.uMg, d) +
         " мг (δm = " + CommaNumber(o.mpeMg, d) + " мг, U = " + CommaNumber(o.uMg, d) +
         " мг при k = " + ShortNumber(o.k) + ")";
}

std::string ExclusionText(const Exclusion& e) {
  // A set serial replaces the run's name entirely. A weight appends its place and number, and the
  // "а" ending makes the verb agree with "гиря". For example, label "протокол № 12", position 2,
  // number 17 gives "Протокол № 12, гиря 2 (№ 17) не выгружена: …".
  std::string who =
      e.runLabel.empty() ? "Прогон " + std::to_string(e.runKey) : Capitalized(e.runLabel);
  if (!e.setSerial.empty())
    who = "Набор № " + e.setSerial;
  else if (e.position > 0)
    who += ", гиря " + std::to_string(e.position) +
           (e.weightNumber.empty() ? "" : " (№ " + e.weightNumber + ")");
  return who + " не выгружен" + (e.position > 0 && e.setSerial.empty() ? "а" : "") + ": " +
         e.detail;
}

std::optional<Verdict> VerdictOfWord(std::string_view word) {
  if (word == "conforms") return Verdict::Conforms;
  if (word == "fails") return Verdict::Fails;
  if (word == "undetermined") return Verdict::Undetermined;
  if (word == "none") return Verdict::None;
  return std::nullopt;
}

const char* CauseWord(ExclusionCause cause) {
  switch (cause) {
    case ExclusionCause::Undetermined:
      return "undetermined";
    case ExclusionCause::NoVerdict:
      return "no-verdict";
    case ExclusionCause::MissingData:
      return "missing-data";
    case ExclusionCause::Conflict:
      return "conflict";
    case ExclusionCause::SetMember:
      return "set-member";
    case ExclusionCause::NoWeights:
      return "no-weights";
    case ExclusionCause::Date:
      return "date";
    case ExclusionCause::Exported:
      return "exported";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

ComposedExport ComposeRecords(const std::vector<RunForExport>& given,
                              const ComposeOptions& options) {
  ComposedExport out;
  // A run without test weights, or given a second time, makes no record.
  std::vector<RunForExport> runs;
  // A rejected run is named only when it was selected and has no refusal; refused runs are
  // reported by the caller.
  for (const RunForExport& r : given) {
    const char* why = nullptr;
    if (r.facts.determination)
      why = "прогон определения СКО весов: гири в нём не поверялись";
    else if (r.facts.weightCount <= 0)
      why = "в прогоне нет поверяемых гирь";
    else if (std::any_of(runs.begin(), runs.end(), [&](const auto& o) { return o.key == r.key; }))
      why = "прогон выбран повторно";
    if (!why)
      runs.push_back(r);
    else if (r.selected && r.refusal.empty())
      out.excluded.push_back({r.key, r.label, 0, {}, {}, ExclusionCause::NoWeights, why});
  }
  // The views point into runs, and Member points into views. Neither vector changes after it is
  // filled, so those pointers stay valid.
  std::vector<RunView> views;
  views.reserve(runs.size());
  for (const RunForExport& r : runs) views.push_back(ViewOf(r, options));

  // Sets first gather their weights from every run; each is composed at
  // the place of its first weight, when a chosen run holds one of them.
  std::map<std::string, std::vector<Member>> sets;
  // A set is composed only if some selected run holds one of its weights; otherwise weights held
  // only by unselected runs make nothing.
  std::map<std::string, bool> chosen;
  for (const RunView& v : views)
    for (int w = 1; w <= v.run->facts.weightCount; ++w) {
      const std::string set = Trimmed(EntryOf(v.run->inputs.run, w).setSerial);
      if (set.empty()) continue;
      sets[set].push_back({&v, w});
      if (v.run->selected) chosen[set] = true;
    }

  Composer compose(options, out);
  for (const RunView& v : views) {
    const RunForExport& r = *v.run;
    const bool own = r.selected && r.refusal.empty();
    // The run's problems are reported once, as a whole-run exclusion with position 0, not once per
    // weight.
    if (own && !v.problems.empty())
      out.excluded.push_back({r.key, r.label, 0, {}, {}, v.cause, Joined(v.problems)});
    bool made = false;
    // Set weights never go through single(). The set is handed over whole exactly once, at its
    // first member's run and position, and every later member is skipped.
    for (int w = 1; w <= r.facts.weightCount; ++w) {
      const std::string set = Trimmed(EntryOf(r.inputs.run, w).setSerial);
      if (!set.empty()) {
        const std::vector<Member>& members = sets[set];
        if (chosen[set] && members.front().view == &v && members.front().position == w)
          compose.set(set, members);
        continue;
      }
      // Single weights come only from the run's own selection, and only when ViewOf found nothing
      // wrong.
      if (own && v.problems.empty() && compose.single(v, w)) made = true;
    }
    // late() is called once per run, and only when at least one single record was made from it.
    if (made) compose.late(v);
  }
  return out;
}

}  // namespace librato::registry
