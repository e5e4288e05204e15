/*
 * Parses XML from outside the program with libxml2 after a once-only setup, refusing network
 * access and any document type declaration. It also offers small lookups by namespace URI and
 * local name over the parsed tree.
 */
#include "register/register_xml_doc.h"

#include <libxml/parser.h>
#include <libxml/xmlIO.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "register/register_texts.h"

namespace librato::registry {

void InitXml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
  });
}

XmlDoc ParseXml(std::string_view bytes, std::string* error, int* errorLine) {
  InitXml();
  if (errorLine) *errorLine = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return XmlDoc{};
  };
  // xmlCtxtReadMemory takes its length as an int, so larger inputs are refused before the cast.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail("file too large");
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(),
                                                                  xmlFreeParserCtxt);
  if (!ctxt) return fail("out of memory");
  // NOERROR and NOWARNING keep libxml2 from printing. The reason comes from the context's last
  // error instead, prefixed with its line when that is known.
  XmlDoc doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()),
                               "document.xml", nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    std::string msg = e && e->message ? Trimmed(e->message) : "not XML";
    if (errorLine && e && e->line > 0) *errorLine = e->line;
    return fail(e && e->line > 0 ? "line " + std::to_string(e->line) + ": " + msg : msg);
  }
  // This check runs after parsing, so a document that parsed but carries an internal or external
  // subset is still refused.
  if (doc->intSubset || doc->extSubset) return fail("a document type declaration is not allowed");
  return doc;
}

bool IsElement(const xmlNode* n, const char* ns, const char* name) {
  // Compares the namespace URI, not the prefix, so any prefix bound to ns matches and an
  // unqualified element never does.
  return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

const xmlNode* ChildElement(const xmlNode* parent, const char* ns, const char* name) {
  for (const xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (IsElement(c, ns, name)) return c;
  return nullptr;
}

std::string TextOf(const xmlNode* n) {
  xmlChar* t = xmlNodeGetContent(n);
  if (!t) return {};
  std::string s = Trimmed(reinterpret_cast<const char*>(t));
  xmlFree(t);
  return s;
}

}  // namespace librato::registry
