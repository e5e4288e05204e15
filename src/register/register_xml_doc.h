#pragma once
// Reading XML the program did not write itself: no network, no entities, no
// document type (a file of the register has none), errors as text.

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace librato::registry {

// Once per process, before any other libxml2 call: the parser's globals, and
// an entity loader that refuses the network (schemas that import others).
void InitXml();

struct XmlDocFree {
  void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// The document, or none with the reason ("line 3: ...") in `error` and the
// line it was found on (0: none) in `errorLine`.
XmlDoc ParseXml(std::string_view bytes, std::string* error, int* errorLine = nullptr);

bool IsElement(const xmlNode* n, const char* ns, const char* name);
// The first child element of that name and namespace.
const xmlNode* ChildElement(const xmlNode* parent, const char* ns, const char* name);
// The text content, blanks around it removed.
std::string TextOf(const xmlNode* n);

}  // namespace librato::registry
