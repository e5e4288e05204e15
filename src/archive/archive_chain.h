#pragma once
// The tamper evidence: the run's header is hashed on its own, and every entry
// of its journal is hashed over the previous hash (the header's for the
// first) and its own content, in a fixed binary encoding. An edited, removed
// or reordered entry breaks the chain from that entry on.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_types.h"

namespace librato::archive {

// The fixed binary encodings that are hashed: the header's hash is
// SHA-256(HeaderBytes), an entry's SHA-256(previous hash || EntryBytes).
std::string HeaderBytes(const RunHeader& header);
std::string EntryBytes(const Entry& entry);
Hash HeaderHash(const RunHeader& header);
Hash EntryHash(const Hash& previous, const Entry& entry);
// Numbers entries after the head (`seq`, `hash`) and chains their hashes;
// `seq` and `hash` end as the new head.
void SealAfter(std::vector<Entry>& entries, std::int64_t& seq, Hash& hash);
// A ledger record's hash over the one before it (zeros before the first).
Hash LedgerHash(const Hash& previous, const LedgerRecord& record);

// The exact inverses of HeaderBytes and EntryBytes (archive_decode.cpp):
// what another copy of the archive received as bytes, read back. None when
// the bytes are not what the encoder writes (an unknown tag or kind, a field
// cut short or out of range, bytes left over): whatever reads back encodes
// to the same bytes again. The header's parameters are read from its
// inputs; an entry's hash is not part of its bytes and stays zero.
std::optional<RunHeader> HeaderOfBytes(std::string_view bytes);
std::optional<Entry> EntryOfBytes(std::string_view bytes);

// A new random (version 4) UUID in its usual text form.
std::string NewUuid();

std::string HexOf(const Hash& h);
std::string Sha256Hex(std::string_view bytes);
// SHA-256 of a file's bytes, lower-case hex; false with the reason when it
// cannot be read.
bool Sha256OfFile(const std::string& path, std::string& hex, std::string& error);

}  // namespace librato::archive
