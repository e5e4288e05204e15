// The document engine's text writer on arbitrary bytes: what goes into a
// document is XML 1.0 in UTF-8, reads back as it was written, and survives
// a save and a reopen.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_entries.h"
#include "protocol/document_text.h"
#include "protocol/docx_document.h"
#include "protocol/ooxml_package.h"

namespace librato::fuzz {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Well-formed UTF-8 after the Unicode standard's table of well-formed byte
// sequences, with every character one XML 1.0 allows.
bool IsXmlUtf8(std::string_view s, bool allow_layout_controls = true) {
  struct Row {
    unsigned char lead_lo, lead_hi, second_lo, second_hi;
    int length;
  };
  static const Row rows[] = {
      {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
      {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const bool layout = b == '\t' || b == '\n' || b == '\r';
      if (b < 0x20 && !(layout && allow_layout_controls)) return false;
      ++i;
      continue;
    }
    const Row* row = nullptr;
    for (const Row& r : rows)
      if (b >= r.lead_lo && b <= r.lead_hi) row = &r;
    if (!row || i + static_cast<std::size_t>(row->length) > s.size()) return false;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < row->second_lo || b1 > row->second_hi) return false;
    for (int k = 2; k < row->length; ++k)
      if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80)
        return false;
    // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
    if (b == 0xEF && b1 == 0xBF && static_cast<unsigned char>(s[i + 2]) >= 0xBE) return false;
    i += static_cast<std::size_t>(row->length);
  }
  return true;
}

// A package with one paragraph and a table of one cell, made once.
const std::string& Fixture() {
  static const std::string bytes = WritePackage({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
       "Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
      {"word/document.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
       "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
       "<w:p><w:r><w:t>p</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"
       "</w:body></w:document>"},
  });
  return bytes;
}

}  // namespace

void DocumentText(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string fit = XmlFitText(text);
  Check(IsXmlUtf8(fit));
  Check(XmlFitText(fit) == fit);
  if (IsXmlUtf8(text)) Check(fit == text);

  const std::string model = Windows1251ToUtf8(text);
  Check(IsXmlUtf8(model, false));
  Check(model.size() <= 3 * size);

  DocxDocument doc = DocxDocument::FromBytes(Fixture(), "fuzz");
  doc.setCellText(1, 1, 1, text);
  doc.setParagraphText(1, text);
  // The part itself, with no character reference either: a reference to a
  // control is as invalid as the control.
  const std::string xml = doc.partXml("word/document.xml");
  Check(IsXmlUtf8(xml) && xml.find("&#") == std::string::npos);
  const std::string cell = doc.cellText(1, 1, 1);
  Check(IsXmlUtf8(cell));
  // Written again, the read-back text is what it was.
  doc.setCellText(1, 1, 1, cell);
  Check(doc.cellText(1, 1, 1) == cell);
  const DocxDocument again = DocxDocument::FromBytes(doc.toBytes(), "fuzz");
  Check(again.cellText(1, 1, 1) == cell);
}

}  // namespace librato::fuzz
