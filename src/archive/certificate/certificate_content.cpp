/*
 * Builds a calibration certificate's content from a stored run, its stored evaluation and that
 * evaluation's result, and the laboratory's request. Each fact that is missing or unusable is
 * collected as a problem in English and Russian, and the building goes on. CertificateFactsOf
 * takes the parameters from the latest saved protocol that reads back, then fills the laboratory,
 * customer and reference fields, the conditions, one item per evaluated weight, the coverage
 * statement and, on request, the conformity statement. Numbers are written with a decimal comma.
 * FieldPairsOf and WeightPairsOf pass the finished content to CertificateRunFields and
 * CertificateItemFields.
 */
#include "archive/certificate/certificate_content.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "archive/archive_inputs.h"
#include "evaluation/evaluation_text.h"
#include "evaluation/reported_values.h"
#include "link/mass_text.h"

namespace librato::archive {

namespace {

using evaluation::EvaluationResult;
using evaluation::Verdict;
using evaluation::WeightEvaluation;

CertificateProblem Problem(std::string en, std::string ru) {
  return {std::move(en), std::move(ru)};
}

// Shortest decimal text that reads back, with a decimal comma.
std::string Short(double v) {
  char buf[64];
  // to_chars without a format gives the shortest text that reads back: 0.1 gives "0,1". A failed
  // conversion gives "?".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::string("?");
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::string Trimmed(const std::string& s) {
  // Only spaces and tabs are trimmed. An all-blank text gives "", and the length runs from the
  // first to the last non-blank character.
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// "гиря 2 (№ 17)": how the statements name a weight.
std::string WeightName(const WeightEvaluation& w) {
  // Without a weight number only "гиря 2" is written.
  return "гиря " + std::to_string(w.number) +
         (w.weightNumber.empty() ? std::string() : " (№ " + w.weightNumber + ")");
}

std::string DensityText(const evaluation::DensityInput& d) {
  using evaluation::DensitySource;
  // A material without ρ shows "?". A bare value without ρ gives "", which CertificateFactsOf
  // reports as a missing density.
  switch (d.source) {
    case DensitySource::Material:
      return d.material + ", ρ = " + (d.rho ? Short(*d.rho) : std::string("?")) + " кг/м³";
    case DensitySource::Value:
      return d.rho ? "ρ = " + Short(*d.rho) + " кг/м³" : std::string();
    case DensitySource::ClassLimits:
      return "ρ = " + Short(evaluation::kClassLimitsDensity) + " кг/м³ (принята в пределах класса)";
  }
  return {};
}

// The pressure with the unit its field names.
std::string PressureText(const std::string& value, const std::string& unit) {
  // A blank value gives no pressure text. Two units get the certificate's spelling, and any other
  // unit is appended trimmed.
  if (Trimmed(value).empty()) return {};
  if (unit == "мбар (гПа)") return Trimmed(value) + " гПа";
  if (unit == "мм рт.ст.") return Trimmed(value) + " мм рт. ст.";
  return Trimmed(value) + (Trimmed(unit).empty() ? std::string() : " " + Trimmed(unit));
}

// The run's dates: its start's, and its end's when that is another day.
std::string CalibrationDate(const StoredRun& run) {
  const std::string start = ShortDateText(run.header.started);
  // The first End entry dated on another day than the start gives the range "start–end". An End on
  // the start's day does not stop the search.
  for (const Entry& e : run.entries)
    if (e.kind == EntryKind::End && ShortDateText(e.at) != start)
      return start + "–" + ShortDateText(e.at);
  return start;
}

// An evaluation's text with the decimal comma a certificate writes.
std::string WithComma(std::string s) {
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// How k was found and the coverage probability it gives. A fixed k: the
// probability of a normal distribution, 2·Φ(k) − 1 = erf(k/√2) (GUM G.1.3,
// Table G.1: k = 2 gives 95.45 %, k = 3 gives 99.73 %), said "около 95 %"
// within half a percent of it as EA-4/02 says it. A k from ν_eff: Student's
// t for 95.45 % (GUM G.3, G.4.1; EA-4/02), each weight's ν_eff named.
std::string CoverageText(const EvaluationResult& r) {
  if (r.fixedK) {
    // erf(2/√2) gives 95.45 %, within half a percent of 95, so it is said "95". k = 3 gives 99.73
    // %, written by FormatFixed with one decimal and a comma.
    const double p = 100 * std::erf(*r.fixedK / std::sqrt(2.0));
    const std::string about =
        std::abs(p - 95) < 0.5 ? std::string("95") : WithComma(FormatFixed(1, p));
    return "Коэффициент охвата k = " + WithComma(evaluation::CoverageFactorText(*r.fixedK)) +
           " задан лабораторией; для нормального распределения он соответствует вероятности "
           "охвата около " +
           about + " %.";
  }
  std::string nus;
  for (const WeightEvaluation& w : r.weights) {
    // Weights with no k, or with a fixed k, are left out of the ν_eff list. An infinite ν_eff is
    // written "∞".
    if (!w.k || !w.kFromNuEff) continue;
    const std::string nu = std::isinf(w.nuEff) ? std::string("∞") : evaluation::DofText(w.nuEff);
    nus += (nus.empty() ? "" : "; ") + ("гиря " + std::to_string(w.number)) + " — " + WithComma(nu);
  }
  return "Коэффициент охвата k — коэффициент Стьюдента для вероятности охвата 95,45 % при "
         "эффективном числе степеней свободы ν_eff по формуле Уэлча–Саттерсуэйта "
         "(JCGM 100:2008, G.3 и G.4.1; EA-4/02), что соответствует вероятности охвата около "
         "95 %" +
         (nus.empty() ? std::string(".") : "; ν_eff: " + nus + ".");
}

// The statement of conformity with its decision rule (ISO/IEC 17025:2017
// 7.8.6): the rule the evaluation decided its verdicts by (OIML R 111-1 5.2
// and 5.3.1 with U as the guard band; by the current rules also a
// correction not applied counted, GUM F.2.4.5, and a weight outside its
// class whatever U), each weight's verdict with the inequality that
// decided it.
std::string ConformityText(const EvaluationResult& r, std::vector<CertificateProblem>& problems) {
  const std::string cls = evaluation::ClassName(r.weightClass);
  // Without a class there is nothing to conform to: the problem is recorded and the statement is
  // left empty.
  if (cls.empty()) {
    problems.push_back(Problem(
        "the customer asked for a statement of conformity, but the evaluation names no class",
        "заказчик просил заключение о соответствии, но в оценке результатов не выбран класс"));
    return {};
  }
  std::string verdicts;
  bool uncorrected = false;
  for (const WeightEvaluation& w : r.weights) {
    std::string v;
    switch (w.verdict) {
      case Verdict::Conforms:
        v = "соответствует";
        break;
      case Verdict::Fails:
        v = "не соответствует";
        break;
      case Verdict::Undetermined:
        v = "соответствие не установлено";
        break;
      case Verdict::None:
        // A weight without a verdict leaves v empty, so the check below keeps it out of the
        // statement.
        problems.push_back(Problem(
            "weight " + std::to_string(w.number) + " has no verdict for a statement of conformity",
            "для заключения о соответствии у гири " + std::to_string(w.number) +
                " нет заключения оценки результатов"));
        break;
    }
    if (v.empty()) continue;
    if (!w.reasonRu.empty()) {
      // The certificate names the conventional mass m_c.
      std::string why = w.reasonRu;
      // Every "m_ct" is replaced, searching again from the start after each replacement.
      for (std::size_t at; (at = why.find("m_ct")) != std::string::npos;) why.replace(at, 4, "m_c");
      v += " (" + why + ")";
    }
    // Only weights that made it into the statement count. One uncorrected buoyancy correction is
    // enough to bring the |C| terms into the rule and the legend.
    uncorrected = uncorrected || w.uncorrectedMg != 0;
    verdicts += (verdicts.empty() ? "" : "; ") + WeightName(w) + " — " + v;
  }
  std::string rule;
  // The V1 rules decide by U and the deviation alone. The later rules add the verdict that a
  // weight fails whatever U is, and add ±|C| only when a correction was left out.
  if (r.rules == evaluation::Rules::V1) {
    rule =
        "гиря соответствует классу, если U ≤ δm/3 и |m_c − m₀| ≤ δm − U; не соответствует, если "
        "при U ≤ δm/3 |m_c − m₀| > δm − U; при U > δm/3 соответствие не устанавливается";
  } else {
    const std::string c = uncorrected ? " + |C|" : "", cm = uncorrected ? " − |C|" : "";
    rule = "гиря соответствует классу, если U ≤ δm/3 и |m_c − m₀|" + c +
           " ≤ δm − U; не соответствует, если |m_c − m₀|" + cm +
           " − U > δm (при любой U) или если при U ≤ δm/3 |m_c − m₀|" + c +
           " > δm − U; в остальных случаях (U > δm/3) соответствие не устанавливается";
  }
  // The legend for C appears only under the same condition that put |C| into the rule.
  return "По просьбе заказчика — заключение о соответствии классу точности " + cls +
         " по OIML R 111-1 (ГОСТ OIML R 111-1-2009): " + verdicts +
         ". Правило принятия решения — OIML R 111-1, пп. 5.2 и 5.3.1, с защитной полосой, "
         "равной U: " +
         rule + " (δm — предел допускаемой погрешности класса, m₀ — номинальное значение" +
         (uncorrected ? ", C — поправка на выталкивающую силу воздуха, не введённая в результат "
                        "(JCGM 100:2008, F.2.4.5)"
                      : "") +
         ").";
}

}  // namespace

std::string NominalText(double grams) {
  // 2000 g gives "2 кг" and 0.5 g gives "500 мг". Below a gram the mass is rounded to the nanogram
  // first: 0.0005 g → round(500000)/1e6 → "0,5 мг".
  if (grams >= 1000) return Short(grams / 1000) + " кг";
  if (grams < 1) return Short(std::round(grams * 1e9) / 1e6) + " мг";
  return Short(grams) + " г";
}

CertificateFacts CertificateFactsOf(const StoredRun& run, const StoredEvaluation& stored,
                                    const EvaluationResult& r, const CertificateRequest& request) {
  CertificateFacts out;
  CertificateContent& c = out.content;
  auto& problems = out.problems;
  // The texts the run's latest saved protocol printed, as the protocol
  // rebuilt from the archive does; else the run's own.
  SessionParameters params = run.header.params;
  // Each ProtocolSaved entry whose inputs read back replaces the one before, so the last such
  // entry wins. Entries that do not read are passed over, and with none of them the header's
  // parameters stay.
  for (const Entry& e : run.entries)
    if (e.kind == EntryKind::ProtocolSaved)
      if (std::optional<SavedProtocolInputs> saved = SavedProtocolOf(e.inputs))
        params = saved->params;

  c.laboratory = Trimmed(request.laboratory);
  c.laboratoryAddress = Trimmed(request.laboratoryAddress);
  c.accreditation = Trimmed(request.accreditation);
  c.method = Trimmed(request.method);
  c.authoriser = Trimmed(request.authoriser);
  c.authoriserFunction = Trimmed(request.authoriserFunction);
  c.customer = Trimmed(params.Customer);
  c.customerAddress = Trimmed(request.customerAddress);
  c.calibrationDate = CalibrationDate(run);
  // The nominal is the run's text as typed, followed by " г". Class and number are added only when
  // they are not blank.
  c.reference =
      "гиря " + Trimmed(params.NominalText) + " г" +
      (Trimmed(params.AccuracyClass).empty() ? std::string()
                                             : " класса " + Trimmed(params.AccuracyClass)) +
      (Trimmed(params.ReferenceNumber).empty() ? std::string()
                                               : ", № " + Trimmed(params.ReferenceNumber));
  // The reference's certificate as entered for it, else the run's own text.
  c.referenceCertificate = Trimmed(request.referenceCertificate).empty()
                               ? Trimmed(params.CertifNum)
                               : Trimmed(request.referenceCertificate);
  c.referenceCertificateDate = Trimmed(request.referenceCertificateDate);
  c.referenceLaboratory = Trimmed(request.referenceLaboratory);
  // Each required field carries its name as "Russian|English". The pair is split at the bar below,
  // English after it and Russian before it.
  const std::pair<const std::string*, const char*> needed[] = {
      {&c.laboratory, "наименование лаборатории|the laboratory's name (laboratory)"},
      {&c.laboratoryAddress, "адрес лаборатории|the laboratory's address (address)"},
      {&c.accreditation, "аккредитация лаборатории|the laboratory's accreditation (accreditation)"},
      {&c.method, "методика калибровки|the calibration procedure (method)"},
      {&c.authoriser, "кто утверждает сертификат|who authorises the certificate (authoriser)"},
      {&c.authoriserFunction,
       "должность утверждающего|the authoriser's function (authoriser_function)"},
      {&c.customer, "заказчик (поле «Заказчик» поверки)|the customer (the run's customer field)"},
      {&c.referenceCertificate,
       "сертификат эталона|the reference's certificate (reference_certificate)"},
      {&c.referenceCertificateDate,
       "дата сертификата эталона|the date of the reference's certificate "
       "(reference_certificate_date)"},
      {&c.referenceLaboratory,
       "кем откалиброван эталон|the laboratory that calibrated the reference "
       "(reference_laboratory)"},
  };
  // The fields are tested after trimming, so a field of blanks counts as not given.
  for (const auto& [text, what] : needed)
    if (text->empty()) {
      const std::string both = what;
      const std::size_t bar = both.find('|');
      problems.push_back(
          Problem("not given: " + both.substr(bar + 1), "не указано: " + both.substr(0, bar)));
    }

  // The conditions the evaluation read.
  c.temperature = Trimmed(stored.temperature);
  c.humidity = Trimmed(stored.humidity);
  c.pressure = PressureText(stored.pressure, stored.pressureUnit);
  // Without the evaluation's air data the air density field stays empty.
  if (r.air) {
    c.airDensity = FormatFixed(4, r.air->rho);
  } else {
    problems.push_back(
        Problem("the evaluation has no air density (temperature, pressure or humidity missing)",
                "в оценке результатов нет плотности воздуха (не указаны температура, давление или "
                "влажность)"));
  }
  c.training = run.header.simulated;
  c.buoyancy = r.correctionApplied ? "введена" : "не введена";

  const std::string density = DensityText(stored.inputs.testDensity);
  // The requested class is written on every item, or "—" when none is given.
  const std::string cls = Trimmed(request.accuracyClass);
  if (r.weights.empty())
    problems.push_back(Problem("the evaluation holds no weight", "в оценке результатов нет гирь"));
  for (const WeightEvaluation& w : r.weights) {
    CertificateItem item;
    const std::string n = std::to_string(w.number);
    item.n = n;
    item.nominal = NominalText(w.nominalGrams);
    item.serial = Trimmed(w.weightNumber);
    // The items must be told apart (ISO/IEC 17025:2017 7.8.2.1 e).
    if (item.serial.empty())
      problems.push_back(Problem("weight " + n + " has no serial number (the numbers dialog)",
                                 "у гири " + n + " нет заводского номера (окно «Номера гирь»)"));
    item.density = density;
    item.accuracyClass = cls.empty() ? "—" : cls;
    // A reported mass and U exist only when the evaluation has both m_ct and U. Otherwise the
    // weight's first own problem, if it has any, says why.
    const std::optional<evaluation::ReportedResult> rep =
        w.mctGrams && w.UMg ? evaluation::ReportResult(*w.mctGrams, *w.UMg) : std::nullopt;
    if (!rep) {
      std::string why_en, why_ru;
      if (!w.problems.empty()) {
        why_en = ": " + w.problems.front().en;
        why_ru = ": " + w.problems.front().ru;
      }
      problems.push_back(Problem("weight " + n + " has no expanded uncertainty U" + why_en,
                                 "у гири " + n + " нет расширенной неопределённости U" + why_ru));
    } else {
      item.mc = rep->massG;
      item.u = rep->uncertaintyMg;
    }
    // Each weight's own k, as the evaluation used it for its U.
    if (w.k) item.k = WithComma(evaluation::CoverageFactorText(*w.k));
    c.items.push_back(std::move(item));
  }
  // A missing density is reported once for the whole evaluation, not once per weight.
  if (density.empty())
    problems.push_back(Problem("the evaluation names no density of the weights",
                               "в оценке результатов не указана плотность гирь"));
  c.coverage = CoverageText(r);
  // Without a request the conformity statement stays empty and its problems are never looked for.
  if (request.conformity) c.conformity = ConformityText(r, problems);
  return out;
}

CertificatePairs FieldPairsOf(const CertificateContent& c) { return CertificateRunFields(c); }

std::vector<CertificatePairs> WeightPairsOf(const CertificateContent& c) {
  return CertificateItemFields(c);
}

}  // namespace librato::archive
