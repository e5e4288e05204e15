#pragma once
// Shared by the register tests: our schema, temporary folders, the durable
// writer as the program uses it, and records read back with libxml2.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/durable_file.h"
#include "register/register_export.h"
#include "register/register_schema.h"

namespace librato::registry::test {

namespace fs = std::filesystem;

inline std::shared_ptr<const ImportSchema> OurSchema() {
  std::string error;
  auto s = ImportSchema::Load(LIBRATO_TEST_REGISTER_XSD, &error);
  EXPECT_TRUE(s) << error;
  return s;
}

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "librato-register-XXXXXX").string();
    if (::mkdtemp(t.data())) path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The program's durable writer behind the export's interface.
inline FileWrite DurableWrite() {
  return [](const std::string& path, std::string_view bytes) {
    const SaveResult r = WriteFileAtomically(path, bytes);
    return r.ok ? std::string{} : r.error;
  };
}

// The texts of every element `name` of the import namespace in the document,
// in document order, read with libxml2 directly.
inline std::vector<std::string> ElementTexts(const std::string& xml, const char* name) {
  std::vector<std::string> out;
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "t.xml", nullptr, XML_PARSE_NONET),
      xmlFreeDoc);
  if (!doc) return out;
  // Depth first, in document order.
  std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr n) {
    for (; n; n = n->next) {
      if (n->type == XML_ELEMENT_NODE && n->ns &&
          std::string(reinterpret_cast<const char*>(n->ns->href)) == kImportNamespace &&
          std::string(reinterpret_cast<const char*>(n->name)) == name) {
        xmlChar* t = xmlNodeGetContent(n);
        out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        xmlFree(t);
      }
      walk(n->children);
    }
  };
  walk(xmlDocGetRootElement(doc.get()));
  return out;
}

}  // namespace librato::registry::test
