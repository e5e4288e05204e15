#pragma once
// Inside the composition of records (register_compose*.cpp only): a run's
// view with its defaults resolved, the helpers that name weights, runs and
// earlier exports, and the composer that makes single weights' and sets'
// records.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "register/register_compose.h"

namespace librato::registry::compose {

// A run's entries with the defaults resolved, and what keeps it out.
struct RunView {
  const RunForExport* run = nullptr;
  Record base;  // what all records of the run share
  int intervalMonths = 0;
  std::vector<std::string> problems;
  ExclusionCause cause = ExclusionCause::MissingData;
};

struct Member {
  const RunView* view;
  int position;
};

// Earlier exports of what a record covers, as one text; the register's
// number when its answer holds one.
struct Prior {
  std::vector<std::string> where;
  std::string certificate;
};

void CheckText(std::vector<std::string>& problems, const std::string& label,
               const std::string& text, std::size_t max, bool required);
std::string Joined(const std::vector<std::string>& parts);
// The run as the operator knows it, in the middle of a sentence; in English.
std::string Who(const RunForExport& r);
std::string WhoEn(const RunForExport& r);
// "Протокол" for "протокол": the first letter of a label in capitals.
std::string Capitalized(std::string s);
std::string IsoDay(const RegisterDate& d);

const WeightEntry& EntryOf(const RunEntry& e, int position);
std::string NumberOf(const RunFacts& f, int position);
WeightOutcome OutcomeOf(const RunFacts& f, int position);
std::string SerialOf(const RunForExport& r, int position);
int DecimalsFor(double mpeMg);
// Why a weight has no verdict to export; none when it has one.
std::optional<std::pair<ExclusionCause, std::string>> WithoutVerdict(const WeightOutcome& o);
// A weight's own reasons, or the evaluation's.
std::string ReasonsOf(const RunForExport& r, int position);
// "гиря 1 г № 17": a weight of a set by its nominal value and serial.
std::string WeightLabel(const RunForExport& r, int position);
// "гиря 2 (№ 17)": a weight of a run by its place and number.
std::string PlaceLabel(const RunForExport& r, int position);
// The fields a set's runs must agree on, with their names.
std::vector<std::pair<const char*, std::string>> SetSignature(const RunView& v);

Prior PriorOf(const std::vector<std::pair<const RunForExport*, int>>& weights);
std::string PriorText(const Prior& p);
ExportWarning AgainWarning(const std::string& whoRu, const std::string& whoEn, const Prior& p);
// A record older than the register's deadline still goes, with a word.
std::optional<ExportWarning> LateWarning(const std::string& whoRu, const std::string& whoEn,
                                         const RegisterDate& vrf, const ComposeOptions& o);

// Makes the records into `out` (register_compose_records.cpp).
class Composer {
 public:
  Composer(const ComposeOptions& options, ComposedExport& out) : o_(options), out_(out) {}
  // One set's record, or why it is left out.
  void set(const std::string& serial, const std::vector<Member>& members);
  // A single weight's record, or why it is left out; true when made.
  bool single(const RunView& v, int w);
  // The run's warning when it is past the register's deadline.
  void late(const RunView& v);

 private:
  void warn(std::int64_t key, const std::string& set, const std::string& ru, const std::string& en);
  void keep(ExportWarning w, std::int64_t key, const std::string& set);

  const ComposeOptions& o_;
  ComposedExport& out_;
};

}  // namespace librato::registry::compose
