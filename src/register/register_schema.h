#pragma once
// The check every import file passes before it is written: the XML schema
// (ours, shipped with the program, or the copy the laboratory downloads from
// its account, which then wins), and what XSD 1.0 cannot say: a validDate
// lies after its vrfDate. libxml2 does the XML; it never reaches the network.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace librato::registry {

// The file name of our schema in the data folders.
inline constexpr const char* kSchemaFile = "register/register-import-2020-06-19.xsd";

// Our schema in the first of `dataFolders` that has it; empty when none has.
std::string BuiltInSchemaPath(const std::vector<std::string>& dataFolders);

class ImportSchema;

// The schema every export is checked against: the laboratory's file when one
// is configured (`configured` not empty), else ours from the data folders.
// None, with the reason, when the chosen one does not load: a configured
// schema that cannot be read never falls back to ours.
std::shared_ptr<const ImportSchema> ExportSchema(const std::string& configured,
                                                 const std::vector<std::string>& dataFolders,
                                                 std::string* error);

class ImportSchema {
 public:
  // Reads and compiles the schema at `path`; none, with the reason in
  // `error`, when it cannot.
  static std::shared_ptr<const ImportSchema> Load(const std::string& path, std::string* error);

  ~ImportSchema();
  ImportSchema(const ImportSchema&) = delete;
  ImportSchema& operator=(const ImportSchema&) = delete;

  const std::string& path() const { return path_; }

  // What is wrong with `document`, one line each ("line 12: ..."); empty
  // when it is a valid import file.
  std::vector<std::string> Check(std::string_view document) const;

 private:
  struct Compiled;
  ImportSchema(std::string path, std::unique_ptr<Compiled> compiled);
  std::string path_;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace librato::registry
