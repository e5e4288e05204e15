/*
 * Turns records into one or more import files, writes them, and keeps the per-file facts needed to
 * pair the register's answers with records. WriteExport runs PlanFiles to pack records into files
 * under the count and byte limits, then checks every planned file against the schema. It refuses
 * to overwrite existing names unless the Overwrite policy allows it, then writes in order through
 * the caller's FileWrite, recording each file's hash, size, weight references and facts. Compact
 * texts for record facts and record order let these be stored and read back.
 */
#include "register/register_export.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "register/register_xml.h"

namespace librato::registry {

namespace {

// SHA-256 through OpenSSL's EVP_Digest, written as two lower-case hex digits per byte, high nibble
// first; an empty string when the digest fails.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

const char* FailureWord(ExportFailure f, bool ru) {
  switch (f) {
    case ExportFailure::None:
      return ru ? "выгружено" : "exported";
    case ExportFailure::NoRecords:
      return ru ? "нет записей для выгрузки" : "no records to export";
    case ExportFailure::XmlFailed:
      return ru ? "библиотека XML не смогла записать запись" : "the XML library failed";
    case ExportFailure::TooLarge:
      return ru ? "запись больше допустимого размера файла"
                : "a record exceeds the file size limit";
    case ExportFailure::Invalid:
      return ru ? "файл не прошёл проверку по схеме, ничего не записано"
                : "a file failed validation, nothing written";
    case ExportFailure::Exists:
      return ru ? "файл уже есть, ничего не записано" : "a file exists, nothing written";
    case ExportFailure::WriteFailed:
      return ru ? "файл не записан" : "a file could not be written";
  }
  // Reached only for a value outside the listed failures.
  return "";
}

}  // namespace

// One file keeps the asked path; several get "-N" before the extension, zero-padded to the digits
// of count, so 12 files give out-01.xml to out-12.xml and 9 give out-1.xml to out-9.xml. The
// directory is kept, and a path without an extension gets none.
std::vector<std::string> ExportFileNames(const std::string& outPath, std::size_t count) {
  if (count <= 1) return {outPath};
  const std::filesystem::path p(outPath);
  const std::string stem = (p.parent_path() / p.stem()).string();
  const std::string ext = p.extension().string();
  const int width = static_cast<int>(std::to_string(count).size());
  std::vector<std::string> names;
  for (std::size_t i = 1; i <= count; ++i) {
    char num[32];
    std::snprintf(num, sizeof num, "%0*zu", width, i);
    names.push_back(stem + "-" + num + ext);
  }
  return names;
}

ExportFailure PlanFiles(const std::vector<Record>& records, const ExportLimits& limits,
                        std::vector<PlannedFile>& files) {
  files.clear();
  if (records.empty()) return ExportFailure::NoRecords;
  // frame is the head and tail every file carries; it is used to test whether a record could fit
  // in a file on its own.
  const std::size_t frame = DocumentHead().size() + DocumentTail().size();
  PlannedFile current;
  current.text = DocumentHead();
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::optional<std::string> element = RecordXml(records[i]);
    if (!element) return ExportFailure::XmlFailed;
    // Each record ends with a newline so that records stay on their own lines when concatenated.
    if (element->empty() || element->back() != '\n') *element += '\n';
    // A record too big for an empty file fails the whole plan, since no split could help.
    if (frame + element->size() > limits.maxBytes) return ExportFailure::TooLarge;
    // A file is closed before the record that would pass maxRecords, or maxBytes with the tail
    // included; an empty file never counts as full, so each file holds at least one record. With
    // maxRecords 5000, 12 000 small records go 5000, 5000, 2000.
    const bool full =
        !current.recordIndices.empty() &&
        (current.recordIndices.size() >= limits.maxRecords ||
         current.text.size() + element->size() + DocumentTail().size() > limits.maxBytes);
    if (full) {
      current.text += DocumentTail();
      files.push_back(std::move(current));
      current = PlannedFile{};
      current.text = DocumentHead();
    }
    current.text += *element;
    current.recordIndices.push_back(i);
  }
  // The last file is always closed; records is non-empty here, so there is at least one file.
  current.text += DocumentTail();
  files.push_back(std::move(current));
  return ExportFailure::None;
}

ExportResult WriteExport(const std::vector<Record>& records, const std::string& outPath,
                         const ImportSchema& schema, const FileWrite& write, Overwrite overwrite,
                         const ExportLimits& limits) {
  ExportResult result;
  std::vector<PlannedFile> planned;
  result.failure = PlanFiles(records, limits, planned);
  if (!result.ok()) return result;
  // Every file is checked before the first is written: an export is
  // written whole or not at all, as far as validity goes.
  for (std::size_t f = 0; f < planned.size(); ++f) {
    // fileIndex counts from 1, and only the first invalid file's problems are reported.
    std::vector<std::string> problems = schema.Check(planned[f].text);
    if (!problems.empty()) {
      result.failure = ExportFailure::Invalid;
      result.fileIndex = static_cast<int>(f + 1);
      result.problems = std::move(problems);
      return result;
    }
  }
  const std::vector<std::string> names = ExportFileNames(outPath, planned.size());
  // An earlier export under the same name may be one the register has
  // already been sent: it is replaced only when that was asked for.
  if (overwrite != Overwrite::Always) {
    for (const std::string& n : names) {
      // NameAsked lets only the exact asked name be replaced; with several files the numbered
      // names differ from it, so every one of them is checked.
      if (overwrite == Overwrite::NameAsked && n == outPath) continue;
      std::error_code ec;
      // symlink_status does not follow links, so any entry at the name, including a broken link,
      // counts as existing; every existing name is collected before failing.
      if (std::filesystem::symlink_status(n, ec).type() != std::filesystem::file_type::not_found)
        result.problems.push_back(n);
    }
    if (!result.problems.empty()) {
      result.failure = ExportFailure::Exists;
      return result;
    }
  }
  // Writes in order and stops at the first error; the files before it stay written and remain in
  // result.files.
  for (std::size_t f = 0; f < planned.size(); ++f) {
    const std::string error = write(names[f], planned[f].text);
    if (!error.empty()) {
      result.failure = ExportFailure::WriteFailed;
      result.fileIndex = static_cast<int>(f + 1);
      result.problems = {error};
      return result;
    }
    ExportFile file;
    file.path = names[f];
    // The hash and size are of the planned text, which is the bytes handed to the writer.
    file.sha256 = Sha256Hex(planned[f].text);
    file.bytes = planned[f].text.size();
    // records and facts run in parallel, one entry per record in file order, matching how the
    // answer pairs with records by position.
    for (std::size_t i : planned[f].recordIndices) {
      file.records.push_back(records[i].weights);
      file.facts.push_back(FactsOf(records[i]));
    }
    result.files.push_back(std::move(file));
  }
  return result;
}

std::string ExportResultText(const ExportResult& r, bool ru) {
  std::string s = FailureWord(r.failure, ru);
  if (r.ok()) {
    std::size_t n = 0;
    // The record count is summed over all files.
    for (const ExportFile& f : r.files) n += f.records.size();
    s += ru ? ": записей " + std::to_string(n) + ", файлов " + std::to_string(r.files.size())
            : ": " + std::to_string(n) + " records in " + std::to_string(r.files.size()) +
                  " file(s)";
    return s;
  }
  if (r.fileIndex > 0) s += (ru ? " (файл " : " (file ") + std::to_string(r.fileIndex) + ")";
  // At most ten problems are listed, then a count of the rest.
  for (std::size_t i = 0; i < r.problems.size() && i < 10; ++i)
    s += (i ? "; " : ": ") + r.problems[i];
  if (r.problems.size() > 10)
    s += ru ? "; и ещё " + std::to_string(r.problems.size() - 10)
            : "; and " + std::to_string(r.problems.size() - 10) + " more";
  return s;
}

RecordFacts FactsOf(const Record& r) { return {r.signCipher, r.vrfDate, r.applicable}; }

// Each record is written as "cipher,date,flag", joined by ";", with the date from DateText and the
// flag 1 when the record is applicable.
std::string RecordFactsText(const std::vector<RecordFacts>& facts) {
  std::string out;
  for (std::size_t i = 0; i < facts.size(); ++i)
    out += (i ? ";" : "") + facts[i].cipher + "," + DateText(facts[i].vrfDate) + "," +
           (facts[i].applicable ? "1" : "0");
  return out;
}

std::optional<std::vector<RecordFacts>> RecordFactsOf(std::string_view text) {
  std::vector<RecordFacts> out;
  // Empty text gives an empty list; otherwise every ";" piece must parse or the whole result is
  // none, so a trailing ";" fails.
  if (text.empty()) return out;
  std::size_t start = 0;
  // start <= size lets the last piece, after which find gives npos, still be read; start then
  // passes size and the loop ends.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    const std::string_view rec = text.substr(start, end - start);
    // The cipher is everything before the first comma and the flag everything after the last one;
    // fewer than two commas fails.
    const std::size_t a = rec.find(','), b = rec.rfind(',');
    if (a == std::string_view::npos || a == b) return std::nullopt;
    RecordFacts f;
    f.cipher = std::string(rec.substr(0, a));
    const std::optional<RegisterDate> d = DateOfText(rec.substr(a + 1, b - a - 1));
    const std::string_view flag = rec.substr(b + 1);
    if (!d || (flag != "0" && flag != "1")) return std::nullopt;
    f.vrfDate = *d;
    f.applicable = flag == "1";
    out.push_back(std::move(f));
    start = end + 1;
  }
  return out;
}

// The inverse of RecordOrderOf: "key:position" per weight, joined by "," within a record and by
// ";" between records.
std::string RecordOrderText(const std::vector<std::vector<WeightRef>>& records) {
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out += ';';
    for (std::size_t k = 0; k < records[i].size(); ++k) {
      if (k) out += ',';
      out += std::to_string(records[i][k].runKey) + ":" + std::to_string(records[i][k].position);
    }
  }
  return out;
}

std::optional<std::vector<std::vector<WeightRef>>> RecordOrderOf(std::string_view text) {
  std::vector<std::vector<WeightRef>> out;
  if (text.empty()) return out;
  // A field parses only when it is non-empty and from_chars consumes all of it; the position must
  // also be at least 1.
  auto number = [](std::string_view t, auto& v) {
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && ec == std::errc() && p == t.data() + t.size();
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    std::string_view rec = text.substr(start, end - start);
    std::vector<WeightRef> weights;
    std::size_t ws = 0;
    while (ws <= rec.size()) {
      const std::size_t we = std::min(rec.find(',', ws), rec.size());
      const std::string_view w = rec.substr(ws, we - ws);
      const std::size_t colon = w.find(':');
      WeightRef ref;
      if (colon == std::string_view::npos || !number(w.substr(0, colon), ref.runKey) ||
          !number(w.substr(colon + 1), ref.position) || ref.position < 1)
        return std::nullopt;
      weights.push_back(ref);
      ws = we + 1;
    }
    out.push_back(std::move(weights));
    start = end + 1;
  }
  return out;
}

}  // namespace librato::registry
