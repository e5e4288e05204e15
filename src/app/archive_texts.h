#pragma once
// The archive as the operator reads it: how a run ended, its scheme, its
// date, and what went wrong with the archive, in Russian.

#include <string>

#include "archive/archive_store.h"
#include "archive/archive_types.h"
#include "archive/protocol/stored_protocol.h"

namespace librato::app {

// "завершена", "прервана", ...; an open run (no end recorded) "не завершена".
std::string OutcomeText(archive::Outcome outcome);

// The scheme and method as the list shows them: "ABA, индивидуальный",
// "A3BA, групповой"; with ", СКО весов" in the determination mode.
std::string SchemeListText(const archive::RunSummary& run);

// "03.05.2024 10:15" from the stored "2024-05-03T10:15:30.123+03:00": the
// local time the run was started, as recorded; the text itself when it is no
// such time.
std::string ListDateText(const std::string& iso);

// The reference weight: "100 г, № Э-17" (the nominal mass as typed).
std::string ReferenceText(const std::string& nominal, const std::string& number);

// What is wrong with the archive, for a message: a Russian sentence after
// "Архив поверок " ("не открывается: файл повреждён"), then the archive's
// own words in parentheses.
std::string ArchiveProblemText(const archive::Status& status);

// When a stored run's protocol is not built with the template its saved
// protocol was built from: which one that was, why it is not used, and
// which one is, each named with its SHA-256; empty when it is.
std::string TemplateNoticeText(const archive::StoredTemplate& t);

}  // namespace librato::app
