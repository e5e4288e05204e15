#include "register/register_compose.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <regex>

#include "register/register_texts.h"

namespace librato::registry {

namespace {

constexpr int kMaxIntervalMonths = 1200;

// A run's entries with the defaults resolved, and what keeps it out.
struct RunView {
  const RunForExport* run = nullptr;
  Record base;  // what all records of the run share
  std::vector<std::string> problems;
};

void CheckText(std::vector<std::string>& problems, const std::string& label,
               const std::string& text, std::size_t max, bool required) {
  const std::optional<std::size_t> n = CharCount(text);
  if (!n)
    problems.push_back(label + ": текст не в кодировке UTF-8");
  else if (*n == 0 && required)
    problems.push_back("не указано: " + label);
  else if (*n > max)
    problems.push_back(label + ": " + std::to_string(*n) + " знаков, допустимо не более " +
                       std::to_string(max));
}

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

RunView ViewOf(const RunForExport& r) {
  RunView v;
  v.run = &r;
  const LaboratoryEntry& lab = r.inputs.laboratory;
  const RunEntry& e = r.inputs.run;
  const RunFacts& f = r.facts;
  std::vector<std::string>& p = v.problems;
  Record& b = v.base;

  b.signCipher = Trimmed(lab.signCipher);
  if (!IsCipher(b.signCipher))
    p.push_back("шифр знака поверки «" + b.signCipher +
                "»: нужны от одной до трёх заглавных русских букв");
  b.docTitle = Trimmed(lab.docTitle);
  CheckText(p, "документ, на основании которого выполнена поверка", b.docTitle, 128, true);
  b.metrologist = Trimmed(lab.metrologist).empty() ? Trimmed(f.tester) : Trimmed(lab.metrologist);
  CheckText(p, "поверитель", b.metrologist, 128, false);

  b.typeNumber = Trimmed(e.typeNumber);
  CheckText(p, "номер утверждённого типа", b.typeNumber, 32, true);
  b.modification = Trimmed(e.modification).empty() ? "Нет" : Trimmed(e.modification);
  CheckText(p, "модификация", b.modification, 128, true);
  b.manufactureYear = Trimmed(e.manufactureYear);
  if (!b.manufactureYear.empty() &&
      (!std::regex_match(b.manufactureYear, std::regex("[0-9]{4}")) || b.manufactureYear == "0000"))
    p.push_back("год выпуска «" + b.manufactureYear + "»: нужны четыре цифры");
  b.owner = Trimmed(e.owner).empty() ? Trimmed(f.customer) : Trimmed(e.owner);
  CheckText(p, "владелец", b.owner, 512, true);

  b.kind = e.kind;
  b.vrfDate = f.date;
  if (e.intervalMonths < 0 || e.intervalMonths > kMaxIntervalMonths)
    p.push_back("межповерочный интервал " + std::to_string(e.intervalMonths) +
                " мес.: вне 0..1200");
  else if (e.intervalMonths == 0 && e.kind == VerificationKind::Periodic)
    p.push_back("не указан межповерочный интервал (при периодической поверке он нужен)");
  else if (e.intervalMonths > 0)
    b.validDate = ValidUntil(f.date, e.intervalMonths);
  b.markPassport = e.markPassport;
  b.markWeight = e.markWeight;

  for (const std::string& n : e.standardNumbers) {
    const std::string t = Trimmed(n);
    if (t.empty()) continue;
    CheckText(p, "номер эталона в реестре", t, 32, true);
    b.standardNumbers.push_back(t);
  }
  for (const UsedInstrument& m : lab.instruments) {
    UsedInstrument t{Trimmed(m.typeNumber), Trimmed(m.serialNumber), Trimmed(m.inventoryNumber)};
    if (t.typeNumber.empty() && t.serialNumber.empty() && t.inventoryNumber.empty()) continue;
    CheckText(p, "номер типа средства измерений", t.typeNumber, 32, true);
    CheckText(p, "заводской номер средства измерений", t.serialNumber, 128, false);
    CheckText(p, "инвентарный номер средства измерений", t.inventoryNumber, 128, false);
    b.instruments.push_back(t);
  }
  if (b.standardNumbers.empty() && b.instruments.empty())
    p.push_back("не указаны средства поверки: номер эталона в реестре или средство измерений");

  const std::string unitP = PressureUnitOf(f.pressureUnit);
  b.temperature = CombinedCondition({{f.temperature, "°C"}});
  b.pressure = CombinedCondition({{f.pressure, unitP}});
  b.humidity = CombinedCondition({{f.humidity, "%"}});
  CheckText(p, "температура", b.temperature, 128, true);
  CheckText(p, "атмосферное давление", b.pressure, 128, true);
  CheckText(p, "относительная влажность", b.humidity, 128, true);

  b.briefProcedure = Trimmed(e.briefProcedure);
  CheckText(p, "объём сокращённой поверки", b.briefProcedure, 1024, false);
  b.additionalInfo = Trimmed(e.additionalInfo);
  CheckText(p, "прочие сведения", b.additionalInfo, 1024, false);
  return v;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& s : parts) out += (out.empty() ? "" : "; ") + s;
  return out;
}

const WeightEntry& EntryOf(const RunEntry& e, int position) {
  static const WeightEntry none;
  return position >= 1 && static_cast<std::size_t>(position) <= e.weights.size()
             ? e.weights[position - 1]
             : none;
}

std::string NumberOf(const RunFacts& f, int position) {
  return position >= 1 && static_cast<std::size_t>(position) <= f.weightNumbers.size()
             ? Trimmed(f.weightNumbers[position - 1])
             : std::string{};
}

WeightOutcome OutcomeOf(const RunFacts& f, int position) {
  return position >= 1 && static_cast<std::size_t>(position) <= f.outcomes.size()
             ? f.outcomes[position - 1]
             : WeightOutcome{};
}

std::string SerialOf(const RunForExport& r, int position) {
  const std::string own = Trimmed(EntryOf(r.inputs.run, position).serialNumber);
  return own.empty() ? NumberOf(r.facts, position) : own;
}

int DecimalsFor(double mpeMg) {
  if (!(mpeMg > 0)) return 3;
  return std::clamp(2 - static_cast<int>(std::floor(std::log10(mpeMg))), 0, 6);
}

// Why a weight has no verdict to export; none when it has one.
std::optional<std::pair<ExclusionCause, std::string>> WithoutVerdict(const WeightOutcome& o) {
  const bool numbers = std::isfinite(o.deviationMg) && std::isfinite(o.uMg) &&
                       std::isfinite(o.mpeMg) && std::isfinite(o.k);
  if ((o.verdict == Verdict::Fails || o.verdict == Verdict::Undetermined) && !numbers)
    return std::make_pair(ExclusionCause::NoVerdict,
                          std::string("числа оценки соответствия не определены"));
  if (o.verdict == Verdict::Undetermined) {
    const int d = DecimalsFor(o.mpeMg);
    return std::make_pair(ExclusionCause::Undetermined,
                          "соответствие классу " + o.accuracyClass +
                              " не установлено: U = " + CommaNumber(o.uMg, d) +
                              " мг > δm/3 = " + CommaNumber(o.mpeMg / 3, d) + " мг");
  }
  if (o.verdict == Verdict::None)
    return std::make_pair(ExclusionCause::NoVerdict,
                          "нет заключения о соответствии классу" +
                              (Trimmed(o.note).empty() ? std::string(" (оценка не выполнена)")
                                                       : ": " + Trimmed(o.note)));
  return std::nullopt;
}

// A weight's own reasons, or the evaluation's.
std::string ReasonsOf(const RunForExport& r, int position) {
  const std::string own = Trimmed(EntryOf(r.inputs.run, position).reasons);
  return own.empty() ? FailureReasons(OutcomeOf(r.facts, position)) : own;
}

std::string WeightLabel(const RunForExport& r, int position) {
  const std::string serial = SerialOf(r, position);
  std::string s = "гиря " + Trimmed(r.facts.nominalText) + " г";
  return serial.empty() ? s : s + " № " + serial;
}

// The fields a set's runs must agree on, with their names.
std::vector<std::pair<const char*, std::string>> SetSignature(const Record& b) {
  return {{"шифр знака поверки", b.signCipher},
          {"документ о поверке", b.docTitle},
          {"номер утверждённого типа", b.typeNumber},
          {"модификация", b.modification},
          {"год выпуска", b.manufactureYear},
          {"владелец", b.owner},
          {"вид поверки", b.kind == VerificationKind::Primary ? "1" : "2"},
          {"срок действия", b.validDate ? "+" : "-"},
          {"знак поверки в паспорте", b.markPassport ? "1" : "0"},
          {"знак поверки на гире", b.markWeight ? "1" : "0"},
          {"объём сокращённой поверки", b.briefProcedure},
          {"прочие сведения", b.additionalInfo}};
}

struct Member {
  const RunView* view;
  int position;
};

// One set's record, or why it is left out.
void ComposeSet(const std::string& serial, const std::vector<Member>& members,
                ComposedExport& out) {
  Exclusion ex;
  ex.runKey = members.front().view->run->key;
  ex.setSerial = serial;
  auto leaveOut = [&](ExclusionCause cause, const std::string& detail) {
    ex.cause = cause;
    ex.detail = detail;
    out.excluded.push_back(ex);
  };
  for (const Member& m : members)
    if (!m.view->problems.empty())
      return leaveOut(ExclusionCause::SetMember,
                      "прогон " + std::to_string(m.view->run->key) + " не выгружен");
  const auto first = SetSignature(members.front().view->base);
  for (const Member& m : members) {
    const auto sig = SetSignature(m.view->base);
    for (std::size_t i = 0; i < sig.size(); ++i)
      if (sig[i].second != first[i].second)
        return leaveOut(ExclusionCause::Conflict,
                        std::string("прогоны набора расходятся: ") + sig[i].first);
  }
  // The record's date is the day its last weight was verified; its
  // conditions and means are those of all its runs.
  const Member* latest = &members.front();
  std::vector<const RunView*> runs;
  for (const Member& m : members) {
    if (DayNumber(m.view->base.vrfDate) > DayNumber(latest->view->base.vrfDate)) latest = &m;
    if (std::find(runs.begin(), runs.end(), m.view) == runs.end()) runs.push_back(m.view);
  }
  Record rec = latest->view->base;
  rec.serialNumber = serial;
  std::vector<std::pair<std::string, std::string>> t, p, h;
  rec.standardNumbers.clear();
  rec.instruments.clear();
  for (const RunView* v : runs) {
    const RunFacts& f = v->run->facts;
    t.emplace_back(f.temperature, "°C");
    p.emplace_back(f.pressure, PressureUnitOf(f.pressureUnit));
    h.emplace_back(f.humidity, "%");
    for (const std::string& n : v->base.standardNumbers)
      if (std::find(rec.standardNumbers.begin(), rec.standardNumbers.end(), n) ==
          rec.standardNumbers.end())
        rec.standardNumbers.push_back(n);
    for (const UsedInstrument& m : v->base.instruments)
      if (std::find(rec.instruments.begin(), rec.instruments.end(), m) == rec.instruments.end())
        rec.instruments.push_back(m);
  }
  rec.temperature = CombinedCondition(t);
  rec.pressure = CombinedCondition(p);
  rec.humidity = CombinedCondition(h);

  std::vector<std::string> contents, without, failing;
  for (const Member& m : members) {
    const RunForExport& r = *m.view->run;
    const std::string label = WeightLabel(r, m.position);
    contents.push_back(label);
    rec.weights.push_back({r.key, m.position});
    const WeightOutcome o = OutcomeOf(r.facts, m.position);
    if (auto why = WithoutVerdict(o))
      without.push_back(label + ": " + why->second);
    else if (o.verdict == Verdict::Fails)
      failing.push_back(label + ": " + ReasonsOf(r, m.position));
  }
  if (!without.empty()) return leaveOut(ExclusionCause::SetMember, Joined(without));
  rec.structure = Joined(contents);
  rec.applicable = failing.empty();
  rec.reasons = Joined(failing);
  std::vector<std::string> problems;
  CheckText(problems, "заводской номер набора", rec.serialNumber, 128, true);
  CheckText(problems, "состав набора", rec.structure, 1024, true);
  CheckText(problems, "причины непригодности", rec.reasons, 1024, !rec.applicable);
  for (const auto& c : {std::make_pair("температура", &rec.temperature),
                        std::make_pair("атмосферное давление", &rec.pressure),
                        std::make_pair("относительная влажность", &rec.humidity)})
    CheckText(problems, c.first, *c.second, 128, true);
  if (!problems.empty()) return leaveOut(ExclusionCause::MissingData, Joined(problems));
  out.records.push_back(std::move(rec));
}

}  // namespace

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
  const int d = DecimalsFor(o.mpeMg);
  return "не соответствует классу " + o.accuracyClass + ": отклонение от номинального значения " +
         CommaNumber(o.deviationMg, d, true) +
         " мг, допускаемое δm − U = " + CommaNumber(o.mpeMg - o.uMg, d) +
         " мг (δm = " + CommaNumber(o.mpeMg, d) + " мг, U = " + CommaNumber(o.uMg, d) +
         " мг при k = " + ShortNumber(o.k) + ")";
}

std::string ExclusionText(const Exclusion& e) {
  std::string who = "Прогон " + std::to_string(e.runKey);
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
  }
  return "";
}

ComposedExport ComposeRecords(const std::vector<RunForExport>& given) {
  ComposedExport out;
  // A run without test weights, or given a second time, makes no record.
  std::vector<RunForExport> runs;
  for (const RunForExport& r : given) {
    const char* why = nullptr;
    if (r.facts.determination)
      why = "прогон определения СКО весов: гири в нём не поверялись";
    else if (r.facts.weightCount <= 0)
      why = "в прогоне нет поверяемых гирь";
    else if (std::any_of(runs.begin(), runs.end(), [&](const auto& o) { return o.key == r.key; }))
      why = "прогон выбран повторно";
    if (why)
      out.excluded.push_back({r.key, 0, {}, {}, ExclusionCause::NoWeights, why});
    else
      runs.push_back(r);
  }
  std::vector<RunView> views;
  views.reserve(runs.size());
  for (const RunForExport& r : runs) views.push_back(ViewOf(r));

  // Sets first gather their weights from every run; each is composed at
  // the place of its first weight.
  std::map<std::string, std::vector<Member>> sets;
  for (const RunView& v : views)
    for (int w = 1; w <= v.run->facts.weightCount; ++w) {
      const std::string set = Trimmed(EntryOf(v.run->inputs.run, w).setSerial);
      if (!set.empty()) sets[set].push_back({&v, w});
    }

  for (const RunView& v : views) {
    const RunForExport& r = *v.run;
    if (!v.problems.empty())
      out.excluded.push_back({r.key, 0, {}, {}, ExclusionCause::MissingData, Joined(v.problems)});
    for (int w = 1; w <= r.facts.weightCount; ++w) {
      const std::string set = Trimmed(EntryOf(r.inputs.run, w).setSerial);
      if (!set.empty()) {
        const std::vector<Member>& members = sets[set];
        if (members.front().view == &v && members.front().position == w)
          ComposeSet(set, members, out);
        continue;
      }
      if (!v.problems.empty()) continue;
      const std::string serial = SerialOf(r, w);
      Exclusion ex{r.key, w, NumberOf(r.facts, w), {}, ExclusionCause::MissingData, {}};
      const WeightOutcome o = OutcomeOf(r.facts, w);
      if (auto why = WithoutVerdict(o)) {
        ex.cause = why->first;
        ex.detail = why->second;
        out.excluded.push_back(ex);
        continue;
      }
      Record rec = v.base;
      rec.serialNumber = serial;
      rec.applicable = o.verdict == Verdict::Conforms;
      if (!rec.applicable) rec.reasons = ReasonsOf(r, w);
      std::vector<std::string> problems;
      CheckText(problems, "заводской номер", rec.serialNumber, 128, true);
      CheckText(problems, "причины непригодности", rec.reasons, 1024, !rec.applicable);
      if (!problems.empty()) {
        ex.detail = Joined(problems);
        out.excluded.push_back(ex);
        continue;
      }
      rec.weights.push_back({r.key, w});
      out.records.push_back(std::move(rec));
    }
  }
  return out;
}

}  // namespace librato::registry
