/*
 * Maps balance families to and from their words and protocol numbers, gives the factory line
 * set-ups of the two text families, and writes a line set-up as text and reads it back. SetupText
 * writes the form "baud, data bits, parity letter, stop bits, handshake, optional ending", and
 * SetupOfText reads that form back. It accepts only the listed bauds, 7 or 8 data bits, parity N,
 * O or E, 1 or 2 stop bits and the three handshake words.
 */
#include "link/balance_family.h"

#include <charconv>
#include <vector>

namespace librato {

// Unknown, and any value outside the enum, gives "auto".
const char* FamilyWord(BalanceFamily family) {
  switch (family) {
    case BalanceFamily::First:
      return "1";
    case BalanceFamily::Second:
      return "2";
    case BalanceFamily::MtSics:
      return "mt-sics";
    case BalanceFamily::Sbi:
      return "sbi";
    case BalanceFamily::Unknown:
      break;
  }
  return "auto";
}

std::optional<BalanceFamily> FamilyOfWord(std::string_view word) {
  // Unknown is tried too, so "auto" reads back as Unknown; matching is exact and case-sensitive,
  // and any other word gives none.
  for (BalanceFamily f : {BalanceFamily::Unknown, BalanceFamily::First, BalanceFamily::Second,
                          BalanceFamily::MtSics, BalanceFamily::Sbi})
    if (word == FamilyWord(f)) return f;
  return std::nullopt;
}

BalanceFamily FamilyOfProtocol(std::int32_t protocol) {
  // The cast needs the enum values 1 to 4 to be the four families; 0 or any other number gives
  // Unknown.
  if (protocol >= 1 && protocol <= 4) return static_cast<BalanceFamily>(protocol);
  return BalanceFamily::Unknown;
}

FamilySetup MtSicsFactorySetup() { return {{9600, Parity::None, 8, 1, Handshake::XonXoff}, true}; }

FamilySetup SbiFactorySetup() { return {{9600, Parity::Odd, 8, 1, Handshake::None}, true}; }

namespace {

constexpr std::uint32_t kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400};

char ParityLetter(Parity p) {
  switch (p) {
    case Parity::Odd:
      return 'O';
    case Parity::Even:
      return 'E';
    case Parity::Mark:
      return 'M';
    case Parity::Space:
      return 'S';
    case Parity::None:
      break;
  }
  return 'N';
}

const char* HandshakeWord(Handshake h) {
  switch (h) {
    case Handshake::XonXoff:
      return "xon-xoff";
    case Handshake::RtsCts:
      return "rts-cts";
    case Handshake::None:
      break;
  }
  return "none";
}

// Splits on spaces only: runs of spaces yield no empty words, and tabs are not separators.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

// For example 9600 baud, 8 data bits, odd parity, 1 stop bit, no handshake and CR LF endings gives
// "9600 8O1 none crlf".
std::string SetupText(const FamilySetup& setup, bool withEnding) {
  const LineSettings& l = setup.line;
  std::string text = std::to_string(l.baud) + " " + std::to_string(l.dataBits) +
                     ParityLetter(l.parity) + std::to_string(l.stopBits) + " " +
                     HandshakeWord(l.handshake);
  if (withEnding) text += setup.commandCrLf ? " crlf" : " bare";
  return text;
}

std::optional<FamilySetup> SetupOfText(std::string_view text) {
  const std::vector<std::string_view> w = Words(text);
  // The ending word is optional; without it commandCrLf keeps the default of FamilySetup.
  if (w.size() != 3 && w.size() != 4) return std::nullopt;
  FamilySetup s;
  std::uint32_t baud = 0;
  // from_chars must consume the whole first word, so "9600x" or "+9600" fails, and the number must
  // then be one of kBauds.
  const auto [end, ec] = std::from_chars(w[0].data(), w[0].data() + w[0].size(), baud);
  if (ec != std::errc() || end != w[0].data() + w[0].size()) return std::nullopt;
  bool known = false;
  for (std::uint32_t b : kBauds) known = known || b == baud;
  if (!known) return std::nullopt;
  s.line.baud = baud;
  const std::string_view frame = w[1];
  // The frame word is exactly three characters, for example "7E2": data bits 7, parity E, stop
  // bits 2.
  if (frame.size() != 3 || (frame[0] != '7' && frame[0] != '8') ||
      (frame[2] != '1' && frame[2] != '2'))
    return std::nullopt;
  s.line.dataBits = static_cast<std::uint8_t>(frame[0] - '0');
  s.line.stopBits = static_cast<std::uint8_t>(frame[2] - '0');
  switch (frame[1]) {
    case 'N':
      s.line.parity = Parity::None;
      break;
    case 'O':
      s.line.parity = Parity::Odd;
      break;
    case 'E':
      s.line.parity = Parity::Even;
      break;
    default:
      return std::nullopt;  // mark and space are not offered
  }
  // Seven data bits without parity is a framing no balance of ours uses,
  // but some offer it (7/none); it is a valid line.
  if (w[2] == "none")
    s.line.handshake = Handshake::None;
  else if (w[2] == "xon-xoff")
    s.line.handshake = Handshake::XonXoff;
  else if (w[2] == "rts-cts")
    s.line.handshake = Handshake::RtsCts;
  else
    return std::nullopt;
  if (w.size() == 4) {
    if (w[3] == "crlf")
      s.commandCrLf = true;
    else if (w[3] == "bare")
      s.commandCrLf = false;
    else
      return std::nullopt;
  }
  return s;
}

}  // namespace librato
