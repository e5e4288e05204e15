#pragma once
// The protocol of a run: a document made from the template Templates/ABA.dotx
// with the run's parameters and results written into numbered paragraphs and
// table cells, then protected so that only form fields stay editable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/evaluation.h"
#include "link/clock.h"
#include "protocol/docx_document.h"
#include "session/session.h"

namespace librato {

class ResultsTable;

inline constexpr const char* kProtocolPassword = "plainfields";

// Everything the protocol reads, as it stands when the operator asks for it.
struct ProtocolInputs {
  SessionParameters params;
  const ResultsTable* results = nullptr;
  int bCount = 0;  // test readings of the run
  // The model designation as the balance sent it: 8-bit text of its code
  // page (Windows-1251); the builder decodes it.
  std::string balanceModel;
  std::int64_t balanceSerial = 0;
  // The balance standard deviation, when the caller could compute it.
  std::optional<double> balanceSko;
  int decimals = -1;  // the balance's liveDecimals, for FormatMass
  // Spans of the placing and removal steps (days); as at the start of a run
  // when no step was timed.
  DateTime reportPlaceMax = 0;
  DateTime reportPlaceMin = 10000000;
  DateTime reportRemoveMax = 0;
  DateTime reportRemoveMin = 10000000;
  DateTime today = 0;
  std::string templatePath;
  // The evaluation, when the laboratory has switched it on: its table comes
  // after the results tables. None: the protocol as without it.
  std::optional<evaluation::EvaluationResult> evaluation;
  // Lines after the tables (closing_lines.h), in order; none for a finished
  // run outside the archive.
  std::vector<std::string> closingLines;
  // What a balance of a text family said of itself (8-bit texts as the model):
  // its family ("mt-sics", "sbi"), the serial number as text, the capacity as
  // it said it ("220.00900 g"). Empty family: one of the two original
  // families, named by model and serial number alone.
  std::string balanceFamily;
  std::string balanceSerialText;
  std::string balanceCapacity;
};

struct BuildResult {
  std::optional<DocxDocument> document;
  // SHA-256 of the template's bytes as the build read them (64 lower-case
  // hex digits), so that a record names exactly the template it used.
  std::string templateSha256;
  std::string error;  // why there is no document
  bool ok() const { return document.has_value(); }
};

// The template: Templates/ABA.dotx below `start` (a start folder that
// counts, link/data_folders.h; none when empty), else templates/ABA.dotx in
// the first data folder that has one (the laboratory's own, then the copy
// that comes with the program); the names match without regard to case, as
// the data files' do. When none exists, the first place looked at, so that
// the error names it.
std::string ProtocolTemplatePath(const std::string& start);

// "на весах <model> № <serial>" and a line feed.
std::string BalanceLine(const std::string& model, std::int64_t serial);
std::string ProtocolHeading(const SessionParameters& params, const std::string& model,
                            std::int64_t serial);
// A text family's balance as it named itself: "<model> № <serial> (MT-SICS,
// Max 220,00900 г, d = 0,00001 г)", the model, the number and the capacity
// only when told, the step from the decimals of its readings (none below 0).
std::string BalanceName(const std::string& model, const std::string& serial,
                        const std::string& family, const std::string& capacity, int decimals);
// The heading with the balance named so.
std::string ProtocolHeadingNamed(const SessionParameters& params, const std::string& name);
// Seconds of the time-of-day part of a span, in single precision.
float SpanSeconds(DateTime span);
// Spread max - min of two spans in seconds, rounded to tenths, as written.
std::string SpreadText(DateTime max, DateTime min);
// The pressure unit a text names: exactly one of the two items of the unit
// list, else none (a typed unit the program does not know).
std::optional<PressureUnit> PressureUnitOfText(const std::string& text);
// Air density in kg/m^3 from t in °C, h in %, p in the given unit.
double AirDensity(double t, double h, double p, PressureUnit unit);
// Fixed notation, 6 significant digits, 6 decimals, decimal comma.
std::string DensityText(double rho);

// SHA-256 of bytes, as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

// Builds the whole protocol in memory; never throws. Nothing outside the
// returned document is changed.
BuildResult BuildProtocol(const ProtocolInputs& in);

}  // namespace librato
