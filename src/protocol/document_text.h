#pragma once
// Text from outside the program (what the operator typed, what the balance
// sent) made fit for a document: the document's parts are XML 1.0 in UTF-8,
// and a single byte that is neither breaks the whole file for every reader.

#include <string>
#include <string_view>

namespace librato {

// `bytes` as UTF-8 holding only characters XML 1.0 allows: every ill-formed
// sequence becomes one U+FFFD (so a damaged text shows that something was
// there), and the characters XML cannot hold (C0 controls other than tab,
// line feed and carriage return; U+FFFE, U+FFFF) are dropped. Text that is
// already fit comes back unchanged.
std::string XmlFitText(std::string_view bytes);

// 8-bit text of the balance's code page (Windows-1251) as UTF-8. Control
// bytes and the one byte the code page leaves unassigned (0x98) are dropped:
// what the balance reports is a one-line label.
std::string Windows1251ToUtf8(std::string_view bytes);

}  // namespace librato
