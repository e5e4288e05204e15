/*
 * Helpers shared by the composer. They check texts and build Russian and English labels for runs,
 * weights and warnings. They read a weight's entry, number and outcome by 1-based position,
 * returning empty values out of range. They also decide why a weight has no exportable verdict,
 * and build the earlier-export and deadline warnings. They keep no state; every result is built
 * from the RunForExport, RunView or Prior passed in.
 */
#include <algorithm>
#include <cmath>

#include "register/register_compose_parts.h"
#include "register/register_texts.h"

namespace librato::registry::compose {

// Reports at most one problem per field, in this order: invalid UTF-8, then empty when required,
// then more than max characters. Characters are counted by CharCount, not bytes, and an empty
// optional text passes.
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

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& s : parts) out += (out.empty() ? "" : "; ") + s;
  return out;
}

// The run as the operator knows it, in the middle of a sentence.
std::string Who(const RunForExport& r) {
  return r.label.empty() ? "прогон " + std::to_string(r.key) : r.label;
}
std::string WhoEn(const RunForExport& r) { return "run " + std::to_string(r.key); }

// "Протокол" for "протокол": the first letter of a label in capitals.
std::string Capitalized(std::string s) {
  if (s.empty()) return s;
  auto c = static_cast<unsigned char>(s[0]);
  if (c >= 'a' && c <= 'z') {
    s[0] = static_cast<char>(c - 'a' + 'A');
  } else if (s.size() > 1 && c == 0xD0 && static_cast<unsigned char>(s[1]) >= 0xB0) {
    s[1] = static_cast<char>(static_cast<unsigned char>(s[1]) - 0x20);
  } else if (s.size() > 1 && c == 0xD1 && static_cast<unsigned char>(s[1]) <= 0x8F) {
    s[0] = '\xD0';
    s[1] = static_cast<char>(static_cast<unsigned char>(s[1]) + 0x20);
  }
  return s;
}

std::string IsoDay(const RegisterDate& d) { return DateText(d).substr(0, 10); }

// Out-of-range positions get a static empty entry, so callers can read its fields without their
// own bounds check. The returned reference never dangles.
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

// A missing outcome defaults to Verdict::None, which WithoutVerdict reports as NoVerdict.
WeightOutcome OutcomeOf(const RunFacts& f, int position) {
  return position >= 1 && static_cast<std::size_t>(position) <= f.outcomes.size()
             ? f.outcomes[position - 1]
             : WeightOutcome{};
}

std::string SerialOf(const RunForExport& r, int position) {
  const std::string own = Trimmed(EntryOf(r.inputs.run, position).serialNumber);
  // The serial typed in the register inputs wins over the weight number entered in the run.
  return own.empty() ? NumberOf(r.facts, position) : own;
}

// Aims for three significant digits of δm, clamped to 0..6. For example, δm = 0.5 gives log10 ≈
// −0.30, floor −1, so 3 decimals; δm = 1200 gives floor 3, so −1 clamped to 0. A zero, negative or
// NaN δm gives 3.
int DecimalsFor(double mpeMg) {
  if (!(mpeMg > 0)) return 3;
  return std::clamp(2 - static_cast<int>(std::floor(std::log10(mpeMg))), 0, 6);
}

// Why a weight has no verdict to export; none when it has one.
std::optional<std::pair<ExclusionCause, std::string>> WithoutVerdict(const WeightOutcome& o) {
  // The numbers are required only for Fails and Undetermined, because their texts quote them. A
  // Conforms verdict passes even with non-finite numbers.
  const bool numbers = std::isfinite(o.deviationMg) && std::isfinite(o.uMg) &&
                       std::isfinite(o.mpeMg) && std::isfinite(o.k);
  if ((o.verdict == Verdict::Fails || o.verdict == Verdict::Undetermined) && !numbers)
    return std::make_pair(ExclusionCause::NoVerdict,
                          std::string("числа оценки соответствия не определены"));
  // The text quotes the comparison that left the verdict undetermined: U against δm/3, at the
  // precision of δm.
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

// "гиря 2 (№ 17)": a weight of a run by its place and number.
std::string PlaceLabel(const RunForExport& r, int position) {
  const std::string number = NumberOf(r.facts, position);
  return "гиря " + std::to_string(position) + (number.empty() ? "" : " (№ " + number + ")");
}

// The fields a set's runs must agree on, with their names.
std::vector<std::pair<const char*, std::string>> SetSignature(const RunView& v) {
  const Record& b = v.base;
  return {{"шифр знака поверки", b.signCipher},
          {"документ о поверке", b.docTitle},
          {"номер утверждённого типа", b.typeNumber},
          {"модификация", b.modification},
          {"год выпуска", b.manufactureYear},
          {"владелец", b.owner},
          {"вид поверки", b.kind == VerificationKind::Primary ? "первичная" : "периодическая"},
          {"межповерочный интервал", std::to_string(v.intervalMonths) + " мес."},
          {"знак поверки в паспорте", b.markPassport ? "да" : "нет"},
          {"знак поверки на гире", b.markWeight ? "да" : "нет"},
          {"объём сокращённой поверки", b.briefProcedure},
          {"прочие сведения", b.additionalInfo}};
}

// Collects each distinct "when, file" once, in the order the weights are given. The first
// non-empty certificate is kept and later ones are ignored.
Prior PriorOf(const std::vector<std::pair<const RunForExport*, int>>& weights) {
  Prior p;
  for (const auto& [r, position] : weights) {
    auto it = r->exported.find(position);
    if (it == r->exported.end()) continue;
    const std::string w = it->second.when + ", " + it->second.file;
    if (std::find(p.where.begin(), p.where.end(), w) == p.where.end()) p.where.push_back(w);
    if (p.certificate.empty()) p.certificate = it->second.certificate;
  }
  return p;
}
std::string PriorText(const Prior& p) {
  std::string s = "уже в выгрузке от " + Joined(p.where);
  if (!p.certificate.empty())
    s += "; реестр уже принял сведения (№ " + p.certificate +
         "): повторная выгрузка дала бы в реестре вторую запись о той же поверке";
  return s;
}
ExportWarning AgainWarning(const std::string& whoRu, const std::string& whoEn, const Prior& p) {
  ExportWarning w;
  w.ru = whoRu + " выгружается повторно (" + PriorText(p) + ")";
  w.en = whoEn + " is exported again (it was in the export of " + Joined(p.where) + ")";
  if (!p.certificate.empty())
    w.en += "; the register already holds it (" + p.certificate +
            "): it will hold the verification twice";
  return w;
}

// A record older than the register's deadline still goes, with a word.
std::optional<ExportWarning> LateWarning(const std::string& whoRu, const std::string& whoEn,
                                         const RegisterDate& vrf, const ComposeOptions& o) {
  // Exactly 40 working days still passes; only 41 or more draws the warning, which does not stop
  // the export.
  const int days = WorkingDaysAfter(vrf, o.today);
  if (days <= kRegisterWorkingDays) return std::nullopt;
  ExportWarning w;
  w.ru = whoRu + ": поверка " + RussianDateText(vrf) +
         ", прошло рабочих дней (пн–пт): " + std::to_string(days) +
         ", а сведения о поверке передаются в реестр не позднее " +
         std::to_string(kRegisterWorkingDays) + " рабочих дней после неё";
  w.en = whoEn + ": verified on " + IsoDay(vrf) + ", " + std::to_string(days) +
         " working days (Monday to Friday) ago, more than " + std::to_string(kRegisterWorkingDays) +
         ": the register is due a record within " + std::to_string(kRegisterWorkingDays) +
         " working days of the verification";
  return w;
}

}  // namespace librato::registry::compose
