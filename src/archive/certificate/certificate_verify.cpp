/*
 * Checks kept certificates three ways. For one run, each certificate annex is read again, its
 * SHA-256 text and amendment chain are checked against the run's earlier certificates, and its
 * evaluation is recomputed with the run cut back to the entries before the annex, so the texts it
 * would print can be compared by name with those kept. Across the archive, numbers kept more than
 * once are reported. A file is matched to a kept certificate by its SHA-256, else by the number
 * its properties carry.
 */
#include "archive/certificate/certificate_verify.h"

#include <map>

#include "archive/certificate/certificate_content.h"
#include "archive/evaluation/stored_evaluation.h"

namespace librato::archive {

namespace {

std::string Where(const StoredCertificate& c) {
  return "certificate " + (c.numberText.empty() ? std::string("(no number)") : c.numberText) +
         " (entry " + std::to_string(c.entry) + ")";
}

// Accepts only lowercase hex digits, so a hash written in uppercase counts as not kept.
bool IsHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The pairs compared by name: each one printed that the recomputation
// gives otherwise, or does not give.
void Compare(const CertificatePairs& printed, const CertificatePairs& now, const std::string& what,
             std::vector<std::string>& out) {
  // When a name appears twice, the map keeps its first value; reports come out in name order.
  std::map<std::string, std::string> want(now.begin(), now.end());
  std::map<std::string, std::string> got(printed.begin(), printed.end());
  for (const auto& [name, value] : want) {
    const auto it = got.find(name);
    if (it == got.end())
      out.push_back(what + ": " + name + " is not kept");
    else if (it->second != value)
      out.push_back(what + ": " + name + " printed \"" + it->second + "\", the archive gives \"" +
                    value + "\"");
  }
  for (const auto& [name, value] : got)
    if (!want.count(name)) out.push_back(what + ": " + name + " is no text it prints");
}

}  // namespace

// `before` holds every earlier certificate number of the run, readable or not. An amendment must
// name one of them and no other certificate may have replaced it, while a later certificate
// without `amends` is reported.
std::vector<std::string> VerifyCertificates(const StoredRun& run) {
  std::vector<std::string> out;
  std::vector<std::string> before;  // numbers of the run's earlier certificates
  std::vector<std::string> replaced;
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    const Entry& annex = run.entries[i];
    if (annex.kind != EntryKind::Certificate) continue;
    const StoredCertificate c = ReadCertificate(run.id, annex);
    const std::string where = Where(c);
    for (const std::string& p : c.problems) out.push_back(where + ": " + p);
    if (!IsHex64(c.sha256)) out.push_back(where + ": its document's SHA-256 is not kept");
    if (!c.amends.empty()) {
      bool found = false;
      for (const std::string& b : before) found = found || b == c.amends;
      if (!found)
        out.push_back(where + ": it replaces " + c.amends +
                      ", which is no earlier certificate of the run");
      for (const std::string& r : replaced)
        if (r == c.amends) out.push_back(where + ": " + c.amends + " was replaced before");
      replaced.push_back(c.amends);
    } else if (!before.empty()) {
      out.push_back(where + ": a second certificate of the run that replaces none");
    }
    // Recorded before the evaluation checks, so a certificate whose evaluation fails still counts
    // as earlier for the ones after it.
    before.push_back(c.numberText);
    // The run as it stood when the certificate was issued.
    StoredRun then = run;
    // Keeps the entries before the annex: for an annex at index 4 the run becomes its first four
    // entries, and the evaluation must be one of them with the kept sequence.
    then.entries.resize(i);
    const Entry* evaluation = nullptr;
    for (const Entry& e : then.entries)
      if (e.kind == EntryKind::Evaluation && e.seq == c.evaluationEntry) evaluation = &e;
    if (!evaluation) {
      out.push_back(where + ": its evaluation (entry " + std::to_string(c.evaluationEntry) +
                    ") is no evaluation of the run before it");
      continue;
    }
    const RecomputedEvaluation r = RecomputeEvaluation(then, *evaluation);
    if (!r.ok()) {
      out.push_back(where + ": its evaluation does not recompute");
      continue;
    }
    const CertificateFacts facts =
        CertificateFactsOf(then, ReadStoredEvaluation(*evaluation), r.result, c.request);
    Compare(c.fields, FieldPairsOf(facts.content), where, out);
    const std::vector<CertificatePairs> weights = WeightPairsOf(facts.content);
    // A count mismatch is reported, and the weights both sides have are still compared in order.
    if (weights.size() != c.weights.size())
      out.push_back(where + ": it printed " + std::to_string(c.weights.size()) +
                    " weights, the archive gives " + std::to_string(weights.size()));
    for (std::size_t w = 0; w < weights.size() && w < c.weights.size(); ++w)
      Compare(c.weights[w], weights[w], where + ", weight " + std::to_string(w + 1), out);
  }
  return out;
}

// The first place of each number is kept; every later annex with that number is reported along
// with it.
std::vector<std::string> CertificateNumberProblems(const std::vector<RunAnnex>& all) {
  std::vector<std::string> out;
  std::map<std::string, std::string> first;  // number -> where
  for (const RunAnnex& a : all) {
    const StoredCertificate c = ReadCertificate(a.run, a.entry);
    const std::string here =
        "run " + std::to_string(a.run) + " entry " + std::to_string(a.entry.seq);
    const auto [it, added] = first.emplace(c.numberText, here);
    if (!added)
      out.push_back("certificate " + c.numberText + " was issued twice: " + it->second + " and " +
                    here);
  }
  return out;
}

// In each loop the last match wins. Differs is tried only when no hash matched and the file names
// a number. A certificate of the same run that amends the match supplies replacedBy and
// replacedWhy.
CertificateFileMatch MatchCertificateFile(const std::vector<RunAnnex>& all,
                                          const std::string& fileSha256,
                                          const std::string& numberInFile) {
  CertificateFileMatch m;
  std::vector<StoredCertificate> certs;
  for (const RunAnnex& a : all) certs.push_back(ReadCertificate(a.run, a.entry));
  for (const StoredCertificate& c : certs)
    if (c.sha256 == fileSha256) {
      m.kind = CertificateFileMatch::Kind::Issued;
      m.certificate = c;
    }
  if (m.kind == CertificateFileMatch::Kind::Unknown && !numberInFile.empty())
    for (const StoredCertificate& c : certs)
      if (c.numberText == numberInFile) {
        m.kind = CertificateFileMatch::Kind::Differs;
        m.certificate = c;
      }
  if (m.kind == CertificateFileMatch::Kind::Unknown) return m;
  for (const StoredCertificate& c : certs)
    if (c.run == m.certificate.run && c.amends == m.certificate.numberText) {
      m.replacedBy = c.numberText;
      m.replacedWhy = c.amendmentReason;
    }
  return m;
}

}  // namespace librato::archive
