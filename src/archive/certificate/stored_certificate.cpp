/*
 * Converts certificate annexes to and from flat name/value pairs. CertificateEntry writes fixed
 * keys, then the request under "request.", the printed fields under "field." and each weight's
 * texts under "weight.<n>."; ReadCertificate reverses this, collecting problems rather than
 * stopping. One table of request fields drives both PairsOf and RequestOfPairs, with conformity
 * kept as "1" or "0". Request JSON parsing, number text and the prefix rules are also here.
 */
#include "archive/certificate/stored_certificate.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "archive/archive_time.h"

namespace librato::archive {

namespace {

// The first pair with the name wins; a missing name gives empty text, which the checks in
// ReadCertificate treat as not reading.
std::string Find(const CertificatePairs& pairs, const std::string& name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return {};
}

// The whole text must be the number: "12" reads, while "", "12a" and " 12" do not.
bool ReadInt(const std::string& text, std::int64_t& v) {
  const char* e = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), e, v);
  return !text.empty() && ec == std::errc() && p == e;
}

// The request's fields under their names, in one table for both ways.
struct RequestText {
  const char* name;
  std::string CertificateRequest::*field;
};
// The table's order is the order PairsOf writes the request pairs in.
const RequestText kRequestTexts[] = {
    {"laboratory", &CertificateRequest::laboratory},
    {"address", &CertificateRequest::laboratoryAddress},
    {"accreditation", &CertificateRequest::accreditation},
    {"method", &CertificateRequest::method},
    {"authoriser", &CertificateRequest::authoriser},
    {"authoriser_function", &CertificateRequest::authoriserFunction},
    {"number_prefix", &CertificateRequest::numberPrefix},
    {"reference_certificate", &CertificateRequest::referenceCertificate},
    {"reference_certificate_date", &CertificateRequest::referenceCertificateDate},
    {"reference_laboratory", &CertificateRequest::referenceLaboratory},
    {"customer_address", &CertificateRequest::customerAddress},
    {"accuracy_class", &CertificateRequest::accuracyClass},
    {"amends", &CertificateRequest::amends},
    {"reason", &CertificateRequest::amendmentReason},
};
constexpr const char* kConformity = "conformity";

// Code points of UTF-8 text (bytes that start none count as none).
std::size_t CodePoints(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

CertificatePairs PairsOf(const CertificateRequest& r) {
  CertificatePairs out;
  for (const RequestText& t : kRequestTexts) out.emplace_back(t.name, r.*t.field);
  out.emplace_back(kConformity, r.conformity ? "1" : "0");
  return out;
}

// A later pair with the same name overwrites an earlier one, and any conformity text other than
// "1" reads as false. Unknown names are collected only when a list is given.
CertificateRequest RequestOfPairs(const CertificatePairs& pairs,
                                  std::vector<std::string>* unknown) {
  CertificateRequest r;
  for (const auto& [name, value] : pairs) {
    bool known = false;
    for (const RequestText& t : kRequestTexts)
      if (name == t.name) {
        r.*t.field = value;
        known = true;
      }
    if (name == kConformity) {
      r.conformity = value == "1";
      known = true;
    }
    if (!known && unknown) unknown->push_back(name);
  }
  return r;
}

// Parsed without exceptions, so bad JSON gives a discarded value. Every key but conformity must
// hold text, the first unknown key is an error, and keys left out keep the request's defaults.
ParsedRequest ParseRequestJson(const std::string& text) {
  ParsedRequest out;
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    out.error = "not valid JSON";
    return out;
  }
  if (!doc.is_object()) {
    out.error = "the file must hold one JSON object";
    return out;
  }
  CertificatePairs pairs;
  for (const auto& [key, value] : doc.items()) {
    if (key == kConformity) {
      if (!value.is_boolean()) {
        out.error = "\"conformity\" must be true or false";
        return out;
      }
      pairs.emplace_back(key, value.get<bool>() ? "1" : "0");
      continue;
    }
    if (!value.is_string()) {
      out.error = "\"" + key + "\" must be a text";
      return out;
    }
    pairs.emplace_back(key, value.get<std::string>());
  }
  std::vector<std::string> unknown;
  CertificateRequest r = RequestOfPairs(pairs, &unknown);
  if (!unknown.empty()) {
    out.error = "unknown key \"" + unknown.front() + "\"";
    return out;
  }
  out.value = std::move(r);
  return out;
}

std::string CertificateNumber::text() const {
  char seq[32];
  // The sequence is zero-padded to at least four digits: 7 gives "<prefix>-<year>-0007", 12345
  // gives "<prefix>-<year>-12345".
  std::snprintf(seq, sizeof seq, "%04lld", static_cast<long long>(sequence));
  return series() + "-" + seq;
}

std::string CertificateNumber::series() const { return prefix + "-" + std::to_string(year); }

// Checked in order: empty, more than 20 code points, then any byte up to space or DEL. Bytes from
// 0x80 up pass, so Cyrillic prefixes are accepted.
std::string PrefixProblem(const std::string& prefix) {
  if (prefix.empty()) return "префикс номера сертификата не указан";
  if (CodePoints(prefix) > 20) return "префикс номера сертификата длиннее 20 знаков";
  for (unsigned char c : prefix)
    if (c <= ' ' || c == 0x7F) return "в префиксе номера сертификата пробел или непечатаемый знак";
  return {};
}

StoredCertificate ReadCertificate(RunId run, const Entry& annex) {
  StoredCertificate c;
  c.run = run;
  c.entry = annex.seq;
  c.issuedIso = annex.atIso;
  c.path = annex.path;
  c.sha256 = annex.sha256;
  const CertificatePairs& p = annex.inputs;
  auto problem = [&](const std::string& what) { c.problems.push_back(what); };
  if (Find(p, "format") != "1") problem("its format is not 1");
  c.numberText = Find(p, "number");
  c.number.prefix = Find(p, "prefix");
  std::int64_t year = 0;
  // A year outside 1 to 9999 is a problem, though the value read is still stored.
  if (!ReadInt(Find(p, "year"), year) || year < 1 || year > 9999) problem("its year does not read");
  c.number.year = static_cast<int>(year);
  if (!ReadInt(Find(p, "sequence"), c.number.sequence) || c.number.sequence < 1)
    problem("its sequence number does not read");
  // Compared only when nothing above failed, since a number rebuilt from unread parts would say
  // nothing.
  if (c.problems.empty() && c.number.text() != c.numberText)
    problem("its number " + c.numberText + " is not its prefix, year and sequence (" +
            c.number.text() + ")");
  c.numberedBy = Find(p, "numbered_by");
  c.issueDate = Find(p, "issue_date");
  if (!ReadInt(Find(p, "evaluation_entry"), c.evaluationEntry))
    problem("the entry of its evaluation does not read");
  c.templatePath = Find(p, "template.path");
  c.templateSha256 = Find(p, "template.sha256");
  c.amends = Find(p, "amends");
  c.amendsDate = Find(p, "amends_date");
  c.amendmentReason = Find(p, "amendment_reason");
  CertificatePairs request;
  for (const auto& [name, value] : p) {
    // rfind with position 0 is a prefix test.
    if (name.rfind("request.", 0) == 0) request.emplace_back(name.substr(8), value);
    if (name.rfind("field.", 0) == 0) c.fields.emplace_back(name.substr(6), value);
    if (name.rfind("weight.", 0) == 0) {
      const std::size_t dot = name.find('.', 7);
      std::int64_t n = 0;
      // "weight.3.mass" goes to the third weight under the name "mass". The weight number must
      // read from 1 to 10000, and weights never named stay empty lists.
      if (dot == std::string::npos || !ReadInt(name.substr(7, dot - 7), n) || n < 1 || n > 10000) {
        problem("the pair " + name + " names no weight");
        continue;
      }
      if (c.weights.size() < static_cast<std::size_t>(n))
        c.weights.resize(static_cast<std::size_t>(n));
      c.weights[static_cast<std::size_t>(n - 1)].emplace_back(name.substr(dot + 1), value);
    }
  }
  c.request = RequestOfPairs(request);
  return c;
}

// Certificates come out in entry order, so back() is the run's latest.
std::vector<StoredCertificate> CalibrationCertificatesOf(const StoredRun& run) {
  std::vector<StoredCertificate> out;
  for (const Entry& e : run.entries)
    if (e.kind == EntryKind::Certificate) out.push_back(ReadCertificate(run.id, e));
  return out;
}

Entry CertificateEntry(const CertificateRecord& r, const Moment& at) {
  Entry e;
  e.kind = EntryKind::Certificate;
  e.at = at.local;
  e.atIso = IsoOf(at);
  e.path = r.path;
  e.sha256 = r.sha256;
  CertificatePairs& p = e.inputs;
  // "amends" and "amendment_reason" come from the request, so they are also kept as
  // "request.amends" and "request.reason".
  p = {{"format", "1"},
       {"number", r.number.text()},
       {"prefix", r.number.prefix},
       {"year", std::to_string(r.number.year)},
       {"sequence", std::to_string(r.number.sequence)},
       {"numbered_by", r.numberedBy},
       {"issue_date", r.issueDate},
       {"evaluation_entry", std::to_string(r.evaluationEntry)},
       {"template.path", r.templatePath},
       {"template.sha256", r.templateSha256},
       {"amends", r.request.amends},
       {"amends_date", r.amendsDate},
       {"amendment_reason", r.request.amendmentReason}};
  for (const auto& [name, value] : PairsOf(r.request)) p.emplace_back("request." + name, value);
  for (const auto& [name, value] : r.fields) p.emplace_back("field." + name, value);
  for (std::size_t i = 0; i < r.weights.size(); ++i)
    for (const auto& [name, value] : r.weights[i])
      p.emplace_back("weight." + std::to_string(i + 1) + "." + name, value);
  return e;
}

}  // namespace librato::archive
