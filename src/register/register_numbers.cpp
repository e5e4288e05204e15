#include "register/register_numbers.h"

#include <cstdio>
#include <vector>

#include "register/register_texts.h"

namespace librato::registry {

namespace {

// The text's code points; none when it is not UTF-8 (two-byte forms are all
// these numbers use beyond ASCII).
std::optional<std::u32string> CodePoints(std::string_view s) {
  if (!CharCount(s)) return std::nullopt;
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool Digit(char32_t c) { return c >= U'0' && c <= U'9'; }
// A capital letter, Latin or Russian.
bool Capital(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'А' && c <= U'Я') || c == U'Ё';
}

std::vector<std::u32string> Split(const std::u32string& s, char32_t sep) {
  std::vector<std::u32string> parts(1);
  for (char32_t c : s)
    if (c == sep)
      parts.emplace_back();
    else
      parts.back().push_back(c);
  return parts;
}

bool AllOf(const std::u32string& s, bool (*pred)(char32_t), std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char32_t c : s)
    if (!pred(c)) return false;
  return true;
}

bool DigitOrCapital(char32_t c) { return Digit(c) || Capital(c); }

int Value(const std::u32string& digits) {
  int v = 0;
  for (char32_t c : digits) v = v * 10 + static_cast<int>(c - U'0');
  return v;
}

}  // namespace

const char* StandardGroupWord(StandardGroup g) { return g == StandardGroup::Uve ? "uve" : "mieta"; }

std::optional<StandardGroup> StandardGroupOfWord(std::string_view word) {
  if (word == "mieta") return StandardGroup::Mieta;
  if (word == "uve") return StandardGroup::Uve;
  return std::nullopt;
}

const char* StandardGroupName(StandardGroup g) {
  return g == StandardGroup::Uve ? "эталон единицы величины"
                                 : "средство измерений, применяемое в качестве эталона";
}

std::optional<StandardGroup> StandardGroupOfNumber(std::string_view number) {
  const std::optional<std::u32string> cps = CodePoints(Trimmed(number));
  if (!cps) return std::nullopt;
  const std::vector<std::u32string> p = Split(*cps, U'.');
  // A unit's standard: 3.1.ZZM.0021.2012 (subgroup numbers, three letters,
  // its number and its year).
  if (p.size() == 5 && AllOf(p[0], Digit, 1, 2) && AllOf(p[1], Digit, 1, 2) &&
      AllOf(p[2], Capital, 3, 3) && AllOf(p[3], Digit, 4, 4) && AllOf(p[4], Digit, 4, 4))
    return StandardGroup::Uve;
  // An instrument used as a standard: 16026.97.2Р.00190012 (its type's
  // register number, two digits of a year, the rank or kind, the serial).
  if (p.size() == 4 && AllOf(p[0], Digit, 4, 6) && AllOf(p[1], Digit, 2, 2) &&
      AllOf(p[2], DigitOrCapital, 1, 4) && AllOf(p[3], Digit, 1, 12))
    return StandardGroup::Mieta;
  return std::nullopt;
}

std::string StandardNumberProblem(std::string_view number, StandardGroup group) {
  const std::optional<StandardGroup> form = StandardGroupOfNumber(number);
  if (!form || *form == group) return {};
  return "номер «" + Trimmed(number) + "» — по форме номер группы «" + StandardGroupName(*form) +
         "», а указана группа «" + StandardGroupName(group) + "»";
}

std::optional<CertificateNumber> ReadCertificateNumber(std::string_view text) {
  const std::optional<std::u32string> cps = CodePoints(Trimmed(text));
  if (!cps || cps->size() < 3 || (*cps)[1] != U'-') return std::nullopt;
  CertificateNumber n;
  const char32_t kind = (*cps)[0];
  if (kind == U'И')
    n.notice = true;
  else if (kind != U'С' && kind != U'C')  // the Russian letter, or a Latin one in its place
    return std::nullopt;
  const std::vector<std::u32string> p = Split(cps->substr(2), U'/');
  if (p.size() != 3 || !AllOf(p[0], Capital, 1, 3) || !AllOf(p[2], Digit, 1, 32))
    return std::nullopt;
  for (char32_t c : p[0])
    if (c < U'А' || c > U'Я') return std::nullopt;
  const std::vector<std::u32string> d = Split(p[1], U'-');
  if (d.size() != 3 || !AllOf(d[0], Digit, 2, 2) || !AllOf(d[1], Digit, 2, 2) ||
      !AllOf(d[2], Digit, 4, 4))
    return std::nullopt;
  n.date = {Value(d[2]), Value(d[1]), Value(d[0]), 0};
  char iso[16];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", n.date.year, n.date.month, n.date.day);
  if (!DateOfText(iso)) return std::nullopt;  // no 31 April
  // Russian capitals are two bytes in UTF-8.
  std::string cipher;
  for (char32_t c : p[0]) {
    cipher += static_cast<char>(0xC0 | (c >> 6));
    cipher += static_cast<char>(0x80 | (c & 0x3F));
  }
  n.cipher = cipher;
  for (char32_t c : p[2]) n.serial += static_cast<char>(c);
  return n;
}

bool IsStickerNumber(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace librato::registry
