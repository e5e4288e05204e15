#pragma once
// What a certificate says of its run: the one place that reads the run's
// evaluation for a certificate (its weights' m_c, U and k, the conditions,
// the verdicts and their rule), so that a change of the evaluation is met
// here and nowhere else. Every number goes through the rounding of
// evaluation/reported_values.h.

#include <string>
#include <vector>

#include "archive/archive_types.h"
#include "archive/certificate/stored_certificate.h"
#include "archive/evaluation/stored_evaluation.h"
#include "protocol/certificate_builder.h"

namespace librato::archive {

// The texts a certificate prints of a run and its evaluation (everything of
// CertificateContent but its number, dates of issue and amendment, and
// template), and why it cannot print them (one sentence each).
struct CertificateFacts {
  CertificateContent content;
  std::vector<CertificateProblem> problems;
};

// `evaluation` is the annex the certificate prints, `recomputed` its
// evaluation computed again (RecomputeEvaluation), `stored` what it keeps.
CertificateFacts CertificateFactsOf(const StoredRun& run, const StoredEvaluation& stored,
                                    const evaluation::EvaluationResult& recomputed,
                                    const CertificateRequest& request);

// The printed texts in the form the annex keeps them: the scalar fields by
// name and each weight's texts.
CertificatePairs FieldPairsOf(const CertificateContent& c);
std::vector<CertificatePairs> WeightPairsOf(const CertificateContent& c);

// A nominal value as a certificate names it: "100 г", "1 кг", "500 мг".
std::string NominalText(double grams);

}  // namespace librato::archive
