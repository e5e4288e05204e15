// The records themselves: a set's over its runs, a single weight's, and
// the warnings that go with them.
#include <algorithm>

#include "register/register_compose_parts.h"
#include "register/register_numbers.h"
#include "register/register_texts.h"

namespace librato::registry::compose {

// Builds one record for a whole set whose weights may come from several runs, or pushes one
// Exclusion and returns without a record. The first failing check decides the cause: unread sets,
// a run's refusal, a run's problems, differing days, differing signatures, differing stickers,
// weights without a verdict, earlier exports, then text limits. Warnings are added only after
// every check has passed, so a set that is left out leaves no warnings behind.
void Composer::set(const std::string& serial, const std::vector<Member>& members) {
  // The exclusion is credited to the first member whose run is selected; when none is, runKey and
  // runLabel keep their defaults.
  Exclusion ex;
  for (const Member& m : members)
    if (m.view->run->selected) {
      ex.runKey = m.view->run->key;
      ex.runLabel = m.view->run->label;
      break;
    }
  ex.setSerial = serial;
  // leaveOut returns void, so `return leaveOut(...)` records the exclusion and ends the method in
  // one step; every exclusion of this set shares ex's run and serial.
  auto leaveOut = [&](ExclusionCause cause, const std::string& detail) {
    ex.cause = cause;
    ex.detail = detail;
    out_.excluded.push_back(ex);
  };
  // While setsUnread is non-empty, every set is left out, whatever its members.
  if (!o_.setsUnread.empty())
    return leaveOut(ExclusionCause::SetMember,
                    "не все поверки набора прочитаны из архива (" + o_.setsUnread + ")");
  // These are the distinct runs in the order their weights first appear; runs.front() is the first
  // member's run, and runs.back() is the run met last, whose base the record takes.
  std::vector<const RunView*> runs;
  for (const Member& m : members)
    if (std::find(runs.begin(), runs.end(), m.view) == runs.end()) runs.push_back(m.view);
  // The set goes whole or not at all: every run that holds a weight of it
  // must be exportable.
  for (const RunView* v : runs)
    if (!v->run->refusal.empty())
      return leaveOut(ExclusionCause::SetMember,
                      "в него входят гири прогона, который не выгружается: " + Who(*v->run) +
                          " — " + v->run->refusal);
  for (const RunView* v : runs)
    if (!v->problems.empty())
      return leaveOut(ExclusionCause::SetMember,
                      "в него входят гири прогона, который не выгружается: " + Who(*v->run) +
                          " — " + Joined(v->problems));
  // One record has one date: the set's runs must be of one day.
  std::vector<std::pair<long long, std::string>> days;
  // Runs are grouped by day number; each group's text opens as "date (who" and gains ", who" for
  // each further run, so runs A and B on one day and C on another give "d1 (A, B" and "d2 (C",
  // closed with ")" below.
  for (const RunView* v : runs) {
    const long long d = DayNumber(v->base.vrfDate);
    auto it = std::find_if(days.begin(), days.end(), [d](const auto& x) { return x.first == d; });
    if (it == days.end())
      days.emplace_back(d, RussianDateText(v->base.vrfDate) + " (" + Who(*v->run));
    else
      it->second += ", " + Who(*v->run);
  }
  if (days.size() > 1) {
    std::vector<std::string> list;
    for (auto& [d, text] : days) list.push_back(text + ")");
    return leaveOut(ExclusionCause::Conflict, "прогоны набора разных дней: " + Joined(list));
  }
  // Signatures are compared field by field against the first run's, paired by index; the first
  // differing field is reported with both values and both runs.
  const auto first = SetSignature(*runs.front());
  for (const RunView* v : runs) {
    const auto sig = SetSignature(*v);
    for (std::size_t i = 0; i < sig.size(); ++i)
      if (sig[i].second != first[i].second)
        return leaveOut(ExclusionCause::Conflict, std::string("прогоны набора расходятся: ") +
                                                      sig[i].first + " — «" + first[i].second +
                                                      "» (" + Who(*runs.front()->run) + "), «" +
                                                      sig[i].second + "» (" + Who(*v->run) + ")");
  }
  // These are the distinct non-empty trimmed sticker numbers over all members; a weight without a
  // sticker does not conflict with one that has it, so after this check there is at most one.
  std::vector<std::string> stickers;
  for (const Member& m : members) {
    const std::string s = Trimmed(EntryOf(m.view->run->inputs.run, m.position).stickerNumber);
    if (!s.empty() && std::find(stickers.begin(), stickers.end(), s) == stickers.end())
      stickers.push_back(s);
  }
  if (stickers.size() > 1)
    return leaveOut(ExclusionCause::Conflict,
                    "у гирь набора разные номера наклейки: " + Joined(stickers));

  // The verifier of its last run; the conditions and means of all.
  Record rec = runs.back()->base;
  rec.serialNumber = serial;
  // One temperature, pressure and humidity per run, in run order, each merged into one text by
  // CombinedCondition.
  std::vector<std::pair<std::string, std::string>> t, p, h;
  rec.mietaNumbers.clear();
  rec.uveNumbers.clear();
  rec.instruments.clear();
  auto addNew = [](auto& list, const auto& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
  };
  for (const RunView* v : runs) {
    const RunFacts& f = v->run->facts;
    t.push_back(ConditionValue(f.temperature, "°C"));
    p.push_back(ConditionValue(f.pressure, PressureUnitOf(f.pressureUnit)));
    h.push_back(ConditionValue(f.humidity, "%"));
    for (const std::string& n : v->base.mietaNumbers) addNew(rec.mietaNumbers, n);
    for (const std::string& n : v->base.uveNumbers) addNew(rec.uveNumbers, n);
    for (const UsedInstrument& m : v->base.instruments) addNew(rec.instruments, m);
  }
  rec.temperature = CombinedCondition(t);
  rec.pressure = CombinedCondition(p);
  rec.humidity = CombinedCondition(h);

  // Each member adds its label to the set's contents and its run key and position to the record; a
  // weight without a verdict goes to `without`, and a failing one goes to `failing` with its
  // reasons.
  std::vector<std::string> contents, without, failing;
  std::vector<std::pair<const RunForExport*, int>> weights;
  for (const Member& m : members) {
    const RunForExport& r = *m.view->run;
    const std::string label = WeightLabel(r, m.position);
    contents.push_back(label);
    rec.weights.push_back({r.key, m.position});
    weights.emplace_back(&r, m.position);
    const WeightOutcome o = OutcomeOf(r.facts, m.position);
    if (auto why = WithoutVerdict(o))
      without.push_back(label + ": " + why->second);
    else if (o.verdict == Verdict::Fails)
      failing.push_back(label + ": " + ReasonsOf(r, m.position));
  }
  // A single weight without a verdict keeps the whole set out, with every such weight listed.
  if (!without.empty()) return leaveOut(ExclusionCause::SetMember, Joined(without));
  const std::string whoRu = "Набор № " + serial, whoEn = "set " + serial;
  const Prior prior = PriorOf(weights);
  // An earlier export of any of the weights stops the set unless again is set; in that case the
  // set goes with a warning added below.
  if (!prior.where.empty() && !o_.again)
    return leaveOut(ExclusionCause::Exported, PriorText(prior));
  rec.structure = Joined(contents);
  // One failing weight makes the whole set unfit, and an unfit record carries no valid-until date.
  rec.applicable = failing.empty();
  rec.reasons = Joined(failing);
  if (!rec.applicable) rec.validDate.reset();
  std::vector<std::string> problems;
  CheckText(problems, "заводской номер набора", rec.serialNumber, 128, true);
  CheckText(problems, "состав набора", rec.structure, 1024, true);
  // Reasons are required only for an unfit set.
  CheckText(problems, "причины непригодности", rec.reasons, 1024, !rec.applicable);
  for (const auto& c : {std::make_pair("температура", &rec.temperature),
                        std::make_pair("атмосферное давление", &rec.pressure),
                        std::make_pair("относительная влажность", &rec.humidity)})
    CheckText(problems, c.first, *c.second, 128, true);
  const std::string sticker = stickers.empty() ? std::string() : stickers.front();
  // The digits-only rule applies only to a sticker that will be exported, which means only on a
  // fit set.
  if (!sticker.empty() && rec.applicable && !IsStickerNumber(sticker))
    problems.push_back("номер наклейки «" + sticker + "»: нужны только цифры");
  // Any text problem leaves the set out as MissingData, with all problems joined.
  if (!problems.empty()) return leaveOut(ExclusionCause::MissingData, Joined(problems));
  // An unfit set's sticker is dropped with a warning instead of keeping the set out.
  if (!sticker.empty()) {
    if (rec.applicable)
      rec.stickerNumber = sticker;
    else
      warn(ex.runKey, serial,
           whoRu + ": номер наклейки «" + sticker + "» не выгружен — набор не соответствует классу",
           whoEn + ": sticker " + sticker + " not exported: the set is unfit");
  }
  if (!prior.where.empty()) keep(AgainWarning(whoRu, whoEn, prior), ex.runKey, serial);
  // Lateness never keeps a set out; LateWarning only adds a warning.
  if (auto late = LateWarning(whoRu, whoEn, rec.vrfDate, o_)) keep(*late, ex.runKey, serial);
  // The record is pushed last, so only a set that passed every check reaches out_.records.
  out_.records.push_back(std::move(rec));
}

// Does for one weight of one run what set does for a set: an Exclusion with cause MissingData is
// prepared up front, and each check overwrites its cause or detail before pushing it. Returns
// false whenever the weight is left out. Unlike set, it adds no late warning; late() gives that
// once per run.
bool Composer::single(const RunView& v, int w) {
  const RunForExport& r = *v.run;
  Exclusion ex{r.key, r.label, w, NumberOf(r.facts, w), {}, ExclusionCause::MissingData, {}};
  const WeightOutcome o = OutcomeOf(r.facts, w);
  // A weight without a verdict is left out with the cause that WithoutVerdict names.
  if (auto why = WithoutVerdict(o)) {
    ex.cause = why->first;
    ex.detail = why->second;
    out_.excluded.push_back(ex);
    return false;
  }
  const std::string whoRu = Capitalized(Who(r)) + ", " + PlaceLabel(r, w);
  const std::string whoEn = WhoEn(r) + ", weight " + std::to_string(w);
  const Prior prior = PriorOf({{&r, w}});
  // An already exported weight is left out as Exported unless again is set; in that case the
  // record goes with a warning added below.
  if (!prior.where.empty() && !o_.again) {
    ex.cause = ExclusionCause::Exported;
    ex.detail = PriorText(prior);
    out_.excluded.push_back(ex);
    return false;
  }
  Record rec = v.base;
  rec.serialNumber = SerialOf(r, w);
  // The record is fit only on Conforms; any other verdict that passed WithoutVerdict makes it
  // unfit, with the weight's or the evaluation's reasons and no valid-until date.
  rec.applicable = o.verdict == Verdict::Conforms;
  if (!rec.applicable) {
    rec.reasons = ReasonsOf(r, w);
    // Only a fit instrument's verification is valid until a date.
    rec.validDate.reset();
  }
  const std::string sticker = Trimmed(EntryOf(r.inputs.run, w).stickerNumber);
  std::vector<std::string> problems;
  CheckText(problems, "заводской номер", rec.serialNumber, 128, true);
  CheckText(problems, "причины непригодности", rec.reasons, 1024, !rec.applicable);
  // Digits are required only of a sticker that will be exported, which means only on a fit weight.
  if (!sticker.empty() && rec.applicable && !IsStickerNumber(sticker))
    problems.push_back("номер наклейки «" + sticker + "»: нужны только цифры");
  // Text problems keep the MissingData cause that was set when ex was made.
  if (!problems.empty()) {
    ex.detail = Joined(problems);
    out_.excluded.push_back(ex);
    return false;
  }
  // An unfit weight's sticker is not exported, and the operator gets a warning instead.
  if (!sticker.empty()) {
    if (rec.applicable)
      rec.stickerNumber = sticker;
    else
      warn(r.key, {},
           whoRu + ": номер наклейки «" + sticker + "» не выгружен — гиря не соответствует классу",
           whoEn + ": sticker " + sticker + " not exported: the weight is unfit");
  }
  if (!prior.where.empty()) keep(AgainWarning(whoRu, whoEn, prior), r.key, {});
  rec.weights.push_back({r.key, w});
  out_.records.push_back(std::move(rec));
  return true;
}

// Adds the run's late warning, if any, keyed to the run with no set serial.
void Composer::late(const RunView& v) {
  const RunForExport& r = *v.run;
  if (auto w = LateWarning(Capitalized(Who(r)), WhoEn(r), v.base.vrfDate, o_)) keep(*w, r.key, {});
}

// Appends a warning built from its parts in aggregate order: run key, set serial, Russian text,
// English text.
void Composer::warn(std::int64_t key, const std::string& set, const std::string& ru,
                    const std::string& en) {
  out_.warnings.push_back({key, set, ru, en});
}

// Stamps a warning made by AgainWarning or LateWarning with the run key and set serial before
// appending it.
void Composer::keep(ExportWarning w, std::int64_t key, const std::string& set) {
  w.runKey = key;
  w.setSerial = set;
  out_.warnings.push_back(std::move(w));
}

}  // namespace librato::registry::compose
