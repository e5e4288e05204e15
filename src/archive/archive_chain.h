#pragma once
// The tamper evidence: the run's header is hashed on its own, and every entry
// of its journal is hashed over the previous hash (the header's for the
// first) and its own content, in a fixed binary encoding. An edited, removed
// or reordered entry breaks the chain from that entry on.

#include <string>
#include <string_view>

#include "archive/archive_types.h"

namespace librato::archive {

Hash HeaderHash(const RunHeader& header);
Hash EntryHash(const Hash& previous, const Entry& entry);

std::string HexOf(const Hash& h);
std::string Sha256Hex(std::string_view bytes);
// SHA-256 of a file's bytes, lower-case hex; false with the reason when it
// cannot be read.
bool Sha256OfFile(const std::string& path, std::string& hex, std::string& error);

}  // namespace librato::archive
