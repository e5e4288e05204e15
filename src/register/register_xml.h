#pragma once
// The register's import file as text: each record one <gost:result> element
// in the format's order, a document the records wrapped in <gost:application>
// whose "gost" prefix is the format's namespace (as the format's public
// files write it), UTF-8.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "register/register_record.h"

namespace librato::registry {

// One <gost:result> element (its prefix declared by the document around it);
// none when the XML library fails.
std::optional<std::string> RecordXml(const Record& record);

// The document's text before and after its records.
std::string_view DocumentHead();
std::string_view DocumentTail();

// A whole document of the given <result> elements.
std::string DocumentXml(const std::vector<std::string>& resultElements);

}  // namespace librato::registry
