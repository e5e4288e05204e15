#pragma once
// Writing the import files: the records split into files of at most 5 000
// records and 5 MB each (the upload's limits), every file checked against
// the schema before any is written, then each written through the caller's
// durable file writer. One file keeps the name asked for; several are
// numbered: out-1.xml, out-2.xml, ... (out-01.xml ... from ten on).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "register/register_record.h"
#include "register/register_schema.h"

namespace librato::registry {

struct ExportLimits {
  std::size_t maxRecords = 5000;
  // 5 MB read as the smaller of its two meanings, so that a file is under
  // the limit whichever the register counts with.
  std::size_t maxBytes = 5'000'000;
};

// Writes `bytes` under `path` so that the name only ever shows a complete
// file (the protocol's durable writer); the error text, or empty when written.
using FileWrite = std::function<std::string(const std::string& path, std::string_view bytes)>;

struct ExportFile {
  std::string path;
  std::string sha256;  // of the bytes written, lower-case hexadecimal
  std::size_t bytes = 0;
  // The file's records in their order: what each covers (the answer to
  // this file pairs with them by position), and what each said.
  std::vector<std::vector<WeightRef>> records;
  std::vector<RecordFacts> facts;
};

// Which existing files an export may replace.
enum class Overwrite {
  Never,      // none: an existing file stops the export before anything is written
  NameAsked,  // the name asked for (the save dialog confirmed it), never a numbered one
  Always,
};

enum class ExportFailure {
  None,
  NoRecords,   // nothing to export
  XmlFailed,   // the XML library could not write a record
  TooLarge,    // one record alone exceeds the file size limit
  Invalid,     // a file failed the schema or the date check: nothing written
  Exists,      // a file to be written exists and may not be replaced: nothing written
  WriteFailed  // a file could not be written (the ones before it were)
};

struct ExportResult {
  ExportFailure failure = ExportFailure::None;
  int fileIndex = 0;  // the file concerned (from 1), for Invalid and WriteFailed
  // The validator's lines, the writer's error, or the files that exist.
  std::vector<std::string> problems;
  std::vector<ExportFile> files;  // the files written
  bool ok() const { return failure == ExportFailure::None; }
};

// The names of `count` files for the path asked for.
std::vector<std::string> ExportFileNames(const std::string& outPath, std::size_t count);

// The files' contents without writing anything: each file's records and its
// text. Fails with NoRecords, XmlFailed or TooLarge.
struct PlannedFile {
  std::vector<std::size_t> recordIndices;
  std::string text;
};
ExportFailure PlanFiles(const std::vector<Record>& records, const ExportLimits& limits,
                        std::vector<PlannedFile>& files);

ExportResult WriteExport(const std::vector<Record>& records, const std::string& outPath,
                         const ImportSchema& schema, const FileWrite& write,
                         Overwrite overwrite = Overwrite::Never, const ExportLimits& limits = {});

// One line for the operator (Russian) or for a script (English).
std::string ExportResultText(const ExportResult& result, bool russian);

// A file's record order as one text to keep with the export ("12:1,12:2;13:4":
// records by ";", weights by ",", run key and position by ":"), and back
// (none when the text is not one).
std::string RecordOrderText(const std::vector<std::vector<WeightRef>>& records);
std::optional<std::vector<std::vector<WeightRef>>> RecordOrderOf(std::string_view text);

}  // namespace librato::registry
