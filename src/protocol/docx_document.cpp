/*
 * Implements DocxDocument over a package whose parts sit as entries in Impl: FromBytes unpacks the
 * zip, finds the main part through the package relationships, turns a template's content type into
 * the document's and requires a w:document with a w:body. The readers and writers reach
 * paragraphs, tables, rows and cells by 1-based number through Impl's lookups, then edit the parts
 * read in as XML in place. Any change to which tables the body holds must end with indexTables, or
 * later table numbers point at the wrong table. toBytes writes the XML parts anew and the rest
 * unchanged; save turns its failures into a SaveResult.
 */
#include "docx_document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <pugixml.hpp>
#include <vector>

#include "document_protection.h"
#include "document_text.h"
#include "docx_content.h"
#include "docx_impl.h"
#include "ooxml_package.h"
#include "system_error_text.h"

namespace librato {

using wordml::IsEmptyParagraph;
using wordml::Named;
using wordml::NodeText;
using wordml::RemoveEditorIds;

namespace {

// A .dotx marks its main part with the template type; FromBytes rewrites it to the document type
// so the saved file opens as a document, not as a new one based on it.
constexpr const char* kTemplateMain =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";
constexpr const char* kDocumentMain =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
// The officeDocument relationship in _rels/.rels names the main part; the settings relationship in
// the main part's own rels names the part that protect writes into.
constexpr const char* kOfficeDocumentRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr const char* kSettingsRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings";

// Element names of the settings part that come before the protection element,
// in schema order.
const char* const kBeforeProtection[] = {
    "w:writeProtection",
    "w:view",
    "w:zoom",
    "w:removePersonalInformation",
    "w:removeDateAndTime",
    "w:doNotDisplayPageBoundaries",
    "w:displayBackgroundShape",
    "w:printPostScriptOverText",
    "w:printFractionalCharacterWidth",
    "w:printFormsData",
    "w:embedTrueTypeFonts",
    "w:embedSystemFonts",
    "w:saveSubsetFonts",
    "w:saveFormsData",
    "w:mirrorMargins",
    "w:alignBordersAndEdges",
    "w:bordersDoNotSurroundHeader",
    "w:bordersDoNotSurroundFooter",
    "w:gutterAtTop",
    "w:hideSpellingErrors",
    "w:hideGrammaticalErrors",
    "w:activeWritingStyle",
    "w:proofState",
    "w:formsDesign",
    "w:attachedTemplate",
    "w:linkStyles",
    "w:stylePaneFormatFilter",
    "w:stylePaneSortMethod",
    "w:documentType",
    "w:mailMerge",
    "w:revisionView",
    "w:trackRevisions",
    "w:doNotTrackMoves",
    "w:doNotTrackFormatting",
};

// protect inserts the protection element before the first element for which this is false.
// Example: settings holding w:zoom, w:proofState, w:defaultTabStop get it between w:proofState and
// w:defaultTabStop; an unknown element also stops the search.
bool ComesBeforeProtection(const pugi::xml_node& n) {
  for (const char* name : kBeforeProtection)
    if (Named(n, name)) return true;
  return false;
}

}  // namespace

DocxDocument::DocxDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DocxDocument::DocxDocument(DocxDocument&&) noexcept = default;
DocxDocument& DocxDocument::operator=(DocxDocument&&) noexcept = default;
DocxDocument::~DocxDocument() = default;

DocxDocument DocxDocument::Open(const std::string& path) { return FromBytes(ReadFile(path), path); }

// The regular-file check comes first so a missing path or a directory reads as not found, not as
// an fopen error. Blocks are read until fread returns 0; ferror then tells a read error from the
// end of the file, and the file is closed before throwing.
std::string DocxDocument::ReadFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw DocxError("файл шаблона «" + path + "» не найден");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw DocxError("файл шаблона «" + path + "» не открывается: " + SystemErrorText(errno));
  std::string bytes;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw DocxError("файл шаблона «" + path + "» не читается");
  return bytes;
}

// main_part is replaced only when _rels/.rels exists and names an officeDocument target. Override
// part names are resolved against an empty folder so they compare with main_part as part names.
DocxDocument DocxDocument::FromBytes(std::string bytes, const std::string& name) {
  auto impl = std::make_unique<Impl>();
  impl->source = name;
  for (PackagePart& part : ReadPackage(bytes, name))
    impl->entries.push_back({std::move(part.name), std::move(part.bytes), nullptr});
  if (!impl->find("[Content_Types].xml"))
    throw DocxError("файл «" + name + "» не является документом OOXML");

  if (impl->find("_rels/.rels")) {
    const std::string main = impl->relTarget("_rels/.rels", "", kOfficeDocumentRel);
    if (!main.empty()) impl->main_part = main;
  }
  // A template becomes a document.
  for (pugi::xml_node o : impl->xml("[Content_Types].xml").document_element().children("Override"))
    if (ResolveTarget("", o.attribute("PartName").value()) == impl->main_part &&
        std::strcmp(o.attribute("ContentType").value(), kTemplateMain) == 0)
      o.attribute("ContentType").set_value(kDocumentMain);

  // A main part whose root is not w:document, or has no w:body, is refused before any table is
  // indexed.
  pugi::xml_node root = impl->xml(impl->main_part).document_element();
  impl->body = root.child("w:body");
  if (!Named(root, "w:document") || !impl->body)
    throw DocxError("в файле «" + name + "» нет текста документа");
  impl->indexTables();
  return DocxDocument(std::move(impl));
}

// Counts every w:p below the body, those in table cells included, which is how paragraph numbers
// are counted.
int DocxDocument::paragraphCount() const {
  return static_cast<int>(impl_->body.select_nodes(".//w:p").size());
}

void DocxDocument::setParagraphText(int p, std::string_view text) {
  wordml::SetParagraphText(impl_->paragraph(p), text);
}

std::string DocxDocument::paragraphText(int p) const { return NodeText(impl_->paragraph(p)); }

void DocxDocument::setFooterParagraphText(int p, std::string_view text) {
  wordml::SetParagraphText(impl_->paragraphIn(impl_->footer(), p, "в нижнем колонтитуле"), text);
}

std::string DocxDocument::footerParagraphText(int p) const {
  return NodeText(impl_->paragraphIn(impl_->footer(), p, "в нижнем колонтитуле"));
}

int DocxDocument::tableCount() const { return static_cast<int>(impl_->tables.size()); }

int DocxDocument::rowCount(int t) const { return static_cast<int>(impl_->rowsOf(t).size()); }

// The row range is checked here because rs is indexed directly; only direct w:tc children of the
// row are counted.
int DocxDocument::cellCount(int t, int r) const {
  auto& rs = impl_->rowsOf(t);
  if (r < 1 || r > static_cast<int>(rs.size()))
    throw DocxError("в таблице " + std::to_string(t) + " нет строки " + std::to_string(r));
  int k = 0;
  for (pugi::xml_node tc : rs[static_cast<std::size_t>(r - 1)].children("w:tc")) {
    (void)tc;
    ++k;
  }
  return k;
}

void DocxDocument::setCellText(int t, int r, int c, std::string_view text) {
  wordml::SetCellText(impl_->cell(t, r, c), text);
}

// Only the cell's direct w:p children are read, joined with '\n' and no trailing one; a cell with
// no paragraph gives "".
std::string DocxDocument::cellText(int t, int r, int c) const {
  std::string out;
  bool first = true;
  for (pugi::xml_node p : impl_->cell(t, r, c).children("w:p")) {
    if (!first) out += '\n';
    out += NodeText(p);
    first = false;
  }
  return out;
}

// The copy goes right after the last row, and each w:tblHeader is removed so the new row never
// repeats as a heading. Emptying a cell with empty text leaves its first paragraph with one run
// that holds only its properties. The row is pushed onto Impl's list directly, so no reindexing is
// needed.
void DocxDocument::appendRow(int t) {
  auto& rs = impl_->rowsOf(t);
  if (rs.empty()) throw DocxError("в таблице " + std::to_string(t) + " нет строк");
  pugi::xml_node last = rs.back();
  pugi::xml_node row = last.parent().insert_copy_after(last, last);
  RemoveEditorIds(row);
  if (pugi::xml_node trpr = row.child("w:trPr"))
    while (pugi::xml_node h = trpr.child("w:tblHeader")) trpr.remove_child(h);
  for (pugi::xml_node tc : row.children("w:tc")) {
    wordml::SetCellText(tc, {});
    for (pugi::xml_node p : tc.children("w:p")) RemoveEditorIds(p);
  }
  rs.push_back(row);
}

// Example: T1, empty paragraph, T2, empty paragraph, T3, removing T2: the paragraph after goes and
// next becomes T3; prev is empty and T1 precedes it, so joins holds and prev stays as the
// separator. With T1, T2, T3 and no paragraphs, a new empty w:p replaces T2 between T1 and T3.
void DocxDocument::removeTable(int t) {
  pugi::xml_node tbl = impl_->table(t);
  pugi::xml_node parent = tbl.parent();
  pugi::xml_node prev = tbl.previous_sibling();
  pugi::xml_node next = tbl.next_sibling();
  if (IsEmptyParagraph(next)) {
    pugi::xml_node after = next.next_sibling();
    parent.remove_child(next);
    next = after;
  }
  // Two tables that meet would merge into one; a paragraph keeps them apart.
  const bool joins = Named(IsEmptyParagraph(prev) ? prev.previous_sibling() : prev, "w:tbl") &&
                     Named(next, "w:tbl");
  if (IsEmptyParagraph(prev) && !joins)
    parent.remove_child(prev);
  else if (joins && Named(prev, "w:tbl"))
    parent.insert_child_before("w:p", tbl);
  parent.remove_child(tbl);
  impl_->indexTables();
}

// Text is made fit for XML and then escaped, so "a<b" becomes "a&lt;b"; the style keeps its other
// characters and loses the three that would break the attribute. Empty text gives a paragraph
// without a run.
std::string ParagraphXml(std::string_view style, std::string_view text) {
  std::string escaped;
  for (char c : XmlFitText(text)) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  std::string style_escaped;
  for (char c : XmlFitText(style)) {
    if (c == '"' || c == '<' || c == '&') continue;  // a style name is a plain word
    style_escaped += c;
  }
  std::string p = "<w:p><w:pPr><w:pStyle w:val=\"" + style_escaped + "\"/></w:pPr>";
  if (!escaped.empty()) p += "<w:r><w:t xml:space=\"preserve\">" + escaped + "</w:t></w:r>";
  return p + "</w:p>";
}

// One past the last table inserts before w:sectPr, or at the body's end when there is none. The
// wrapper declares the w namespace so the fragment parses on its own; only its element children
// are copied, so stray text between them is dropped.
void DocxDocument::insertBeforeTable(int t, std::string_view bodyXml) {
  pugi::xml_node at;
  if (t == tableCount() + 1) {
    at = impl_->body.child("w:sectPr");
  } else {
    at = impl_->table(t);
  }
  const std::string wrapped =
      "<f xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
      std::string(bodyXml) + "</f>";
  pugi::xml_document frag;
  const pugi::xml_parse_result r = frag.load_buffer(
      wrapped.data(), wrapped.size(), docx_detail::kParseOptions, pugi::encoding_utf8);
  if (!r) throw DocxError(std::string("вставляемый текст документа повреждён: ") + r.description());
  for (pugi::xml_node n : frag.document_element().children()) {
    if (n.type() != pugi::node_element) continue;
    if (at)
      impl_->body.insert_copy_before(n, at);
    else
      impl_->body.append_copy(n);
  }
  impl_->indexTables();
}

void DocxDocument::protect(std::string_view password) { protect(MakeProtection(password)); }

// Every earlier w:documentProtection is removed first, so the settings hold exactly one. Hash and
// salt come from values and are written as Base64; the spin count written is kProtectionSpinCount.
void DocxDocument::protect(const ProtectionValues& values) {
  const std::string rels = RelsNameOf(impl_->main_part);
  std::string settings = impl_->relTarget(rels, PartFolder(impl_->main_part), kSettingsRel);
  if (settings.empty() || !impl_->find(settings))
    throw DocxError("в документе нет части настроек для защиты");
  pugi::xml_node root = impl_->xml(settings).document_element();
  while (pugi::xml_node old = root.child("w:documentProtection")) root.remove_child(old);
  pugi::xml_node at;
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && !ComesBeforeProtection(n)) {
      at = n;
      break;
    }
  pugi::xml_node dp = at ? root.insert_child_before("w:documentProtection", at)
                         : root.append_child("w:documentProtection");
  const std::vector<unsigned char>& salt = values.salt;
  const auto& hash = values.hash;
  dp.append_attribute("w:edit") = "forms";
  dp.append_attribute("w:enforcement") = "1";
  dp.append_attribute("w:cryptProviderType") = "rsaAES";
  dp.append_attribute("w:cryptAlgorithmClass") = "hash";
  dp.append_attribute("w:cryptAlgorithmType") = "typeAny";
  dp.append_attribute("w:cryptAlgorithmSid") = "14";
  dp.append_attribute("w:cryptSpinCount") = std::to_string(kProtectionSpinCount).c_str();
  dp.append_attribute("w:hash") = Base64(hash.data(), hash.size()).c_str();
  dp.append_attribute("w:salt") = Base64(salt.data(), salt.size()).c_str();
}

// A part never read in as XML comes back as its stored bytes; a parsed one is serialised as
// toBytes writes it.
std::string DocxDocument::partXml(const std::string& name) const {
  Impl::Entry* e = impl_->find(name);
  if (!e) throw DocxError("в документе нет части " + name);
  if (!e->xml) return e->bytes;
  docx_detail::XmlWriter w;
  e->xml->save(w, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(w.out);
}

// The reserve keeps serialised from reallocating while parts still refers to the strings already
// pushed into it.
std::string DocxDocument::toBytes() const {
  // Parsed parts are written out; the others go as they were read.
  std::vector<std::string> serialised;
  serialised.reserve(impl_->entries.size());
  std::vector<PartView> parts;
  for (const Impl::Entry& e : impl_->entries) {
    if (e.xml) {
      docx_detail::XmlWriter w;
      e.xml->save(w, "", pugi::format_raw, pugi::encoding_utf8);
      serialised.push_back(std::move(w.out));
      parts.push_back({e.name, serialised.back()});
    } else {
      parts.push_back({e.name, e.bytes});
    }
  }
  return WritePackage(parts);
}

// A serialisation exception becomes a failed result carrying its message; nothing is written to
// path in that case.
SaveResult DocxDocument::save(const std::string& path, const FileOps* ops) const {
  std::string bytes;
  try {
    bytes = toBytes();
  } catch (const std::exception& e) {
    return {false, e.what(), {}};
  }
  return WriteFileAtomically(path, bytes, ops);
}

}  // namespace librato
