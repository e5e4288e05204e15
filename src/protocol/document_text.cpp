#include "document_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace librato {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool IsXmlChar(std::uint32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  return cp != 0xFFFE && cp != 0xFFFF;  // surrogates never decode here
}

// Length of the well-formed UTF-8 sequence at s[i] and its code point, or 0
// and the length of the maximal ill-formed part to replace (at least 1).
std::size_t Decode(std::string_view s, std::size_t i, std::uint32_t& cp, std::size_t& bad) {
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : !IsContinuation(b)) return 0;
    cp = (cp << 6) | (b & 0x3F);
    bad = k + 1;
  }
  return len;
}

}  // namespace

std::string XmlFitText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t cp = 0;
    std::size_t bad = 1;
    const std::size_t len = Decode(bytes, i, cp, bad);
    if (len == 0) {
      out += kReplacement;
      i += bad;
      continue;
    }
    if (IsXmlChar(cp)) out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

std::string Windows1251ToUtf8(std::string_view bytes) {
  std::string out;
  iconv_t cd = ::iconv_open("UTF-8", "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // Without the converter the letters are lost, the Latin label is kept.
    for (char c : bytes)
      if (c >= 0x20 && c < 0x7F) out += c;
    return out;
  }
  // Byte by byte: every byte is one character, and a byte the code page does
  // not assign is skipped without losing the rest.
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) continue;
    char in = c;
    char buf[8];
    char* inp = &in;
    std::size_t inleft = 1;
    char* outp = buf;
    std::size_t outleft = sizeof buf;
    if (::iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<std::size_t>(-1))
      out.append(buf, sizeof buf - outleft);
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace librato
