#include "register/register_schema.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "register/register_record.h"
#include "register/register_xml_doc.h"

namespace librato::registry {

namespace {

void Collect(void* user, xmlErrorPtr e) {
  auto* out = static_cast<std::vector<std::string>*>(user);
  std::string msg = e && e->message ? e->message : "unknown error";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  out->push_back(e && e->line > 0 ? "line " + std::to_string(e->line) + ": " + msg : msg);
}

// "YYYY-MM-DD" at the start of an xs:date text as a day number.
bool DayOf(const std::string& text, long long& day) {
  int y = 0, m = 0, d = 0;
  if (text.size() < 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3 ||
      text[4] != '-' || text[7] != '-')
    return false;
  day = DayNumber({y, m, d, 0});
  return true;
}

// validDate after vrfDate in every record.
void CheckDates(xmlDocPtr doc, std::vector<std::string>& problems) {
  const xmlNode* root = xmlDocGetRootElement(doc);
  int index = 0;
  for (const xmlNode* r = root ? root->children : nullptr; r; r = r->next) {
    if (!IsElement(r, kImportNamespace, "result")) continue;
    ++index;
    const xmlNode* vrf = ChildElement(r, kImportNamespace, "vrfDate");
    const xmlNode* valid = ChildElement(r, kImportNamespace, "validDate");
    if (!vrf || !valid) continue;
    const std::string a = TextOf(vrf), b = TextOf(valid);
    long long da = 0, db = 0;
    const std::string where =
        "line " + std::to_string(xmlGetLineNo(valid)) + ": result " + std::to_string(index) + ": ";
    if (!DayOf(a, da) || !DayOf(b, db))
      problems.push_back(where + "vrfDate or validDate is not a date");
    else if (db <= da)
      problems.push_back(where + "validDate " + b + " is not after vrfDate " + a);
  }
}

}  // namespace

struct ImportSchema::Compiled {
  xmlSchemaPtr schema = nullptr;
  ~Compiled() {
    if (schema) xmlSchemaFree(schema);
  }
};

std::string BuiltInSchemaPath(const std::vector<std::string>& dataFolders) {
  for (const std::string& d : dataFolders) {
    const std::filesystem::path p = std::filesystem::path(d) / kSchemaFile;
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p.string();
  }
  return {};
}

std::shared_ptr<const ImportSchema> ExportSchema(const std::string& configured,
                                                 const std::vector<std::string>& dataFolders,
                                                 std::string* error) {
  if (!configured.empty()) return ImportSchema::Load(configured, error);
  const std::string ours = BuiltInSchemaPath(dataFolders);
  if (ours.empty()) {
    if (error) *error = std::string(kSchemaFile) + ": not found in the data folders";
    return nullptr;
  }
  return ImportSchema::Load(ours, error);
}

ImportSchema::ImportSchema(std::string path, std::unique_ptr<Compiled> compiled)
    : path_(std::move(path)), compiled_(std::move(compiled)) {}

ImportSchema::~ImportSchema() = default;

std::shared_ptr<const ImportSchema> ImportSchema::Load(const std::string& path,
                                                       std::string* error) {
  InitXml();
  std::vector<std::string> errors;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) errors.push_back("no such file");
  auto compiled = std::make_unique<Compiled>();
  if (errors.empty()) {
    xmlSchemaParserCtxtPtr pctxt = xmlSchemaNewParserCtxt(path.c_str());
    if (pctxt) {
      xmlSchemaSetParserStructuredErrors(pctxt, Collect, &errors);
      // Reading the schema's own file reports through the thread's handler.
      xmlSetStructuredErrorFunc(&errors, Collect);
      compiled->schema = xmlSchemaParse(pctxt);
      xmlSetStructuredErrorFunc(nullptr, nullptr);
      xmlSchemaFreeParserCtxt(pctxt);
    }
    if (!compiled->schema && errors.empty()) errors.push_back("not an XML schema");
  }
  if (!compiled->schema) {
    if (error) {
      *error = path + ": ";
      for (std::size_t i = 0; i < errors.size(); ++i) *error += (i ? "; " : "") + errors[i];
    }
    return nullptr;
  }
  return std::shared_ptr<const ImportSchema>(new ImportSchema(path, std::move(compiled)));
}

std::vector<std::string> ImportSchema::Check(std::string_view document) const {
  std::vector<std::string> problems;
  std::string parseError;
  XmlDoc doc = ParseXml(document, &parseError);
  if (!doc) return {parseError};
  xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(compiled_->schema);
  if (!v) return {"out of memory"};
  xmlSchemaSetValidStructuredErrors(v, Collect, &problems);
  const int rc = xmlSchemaValidateDoc(v, doc.get());
  xmlSchemaFreeValidCtxt(v);
  if (rc != 0 && problems.empty()) problems.push_back("not valid against " + path_);
  CheckDates(doc.get(), problems);
  return problems;
}

}  // namespace librato::registry
