#pragma once
// A word-processing document (OOXML, .docx) opened from a template and filled
// by position: paragraphs and table cells are addressed by number, never by
// searching placeholder text, because editors split visible text across runs
// at will.
//
// Addressing (all 1-based, as a word processor's object model counts):
// - paragraph p: the p-th paragraph of the body in document order, paragraphs
//   inside table cells included;
// - table t: the t-th table at the top level of the body;
// - cell (t, r, c): row r, cell c of table t. The project's template keeps the
//   filled tables regular (no merged cells), so this is also column c.
//
// Texts written into the document may hold any bytes: they go in as XML 1.0
// in UTF-8 (see document_text.h).
//
// Every operation that cannot be done throws DocxError with a text for the
// operator; save() reports instead of throwing. The zip package is
// ooxml_package.h, the text inside paragraphs and cells docx_content.h, the
// file writing durable_file.h.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/durable_file.h"
#include "protocol/ooxml_package.h"

namespace librato {

struct ProtectionValues;

// One body paragraph of the given paragraph style holding `text` (any bytes:
// made fit for XML and escaped), for insertBeforeTable.
std::string ParagraphXml(std::string_view style, std::string_view text);

class DocxDocument {
 public:
  // Opens a .docx or a .dotx; a template becomes a document (its main part's
  // content type is switched to the document type).
  static DocxDocument Open(const std::string& path);
  // The bytes of the file a document would be opened from; throws
  // DocxError as Open does when there is no such file or it does not read.
  static std::string ReadFile(const std::string& path);
  // The same from the bytes of a package; `name` only appears in errors.
  static DocxDocument FromBytes(std::string bytes, const std::string& name);

  DocxDocument(DocxDocument&&) noexcept;
  DocxDocument& operator=(DocxDocument&&) noexcept;
  ~DocxDocument();

  int paragraphCount() const;
  // Replaces the whole content of paragraph p, keeping its paragraph
  // properties and the run properties of its first run. A line feed at the end
  // is the paragraph's own end; every other line feed starts a new paragraph
  // with the same properties, as the word processor shows typed line feeds.
  void setParagraphText(int p, std::string_view text);
  std::string paragraphText(int p) const;

  int tableCount() const;
  int rowCount(int t) const;
  int cellCount(int t, int r) const;
  // Replaces the content of the cell by `text` in the formatting of the cell's
  // first paragraph and first run; further runs and paragraphs are dropped,
  // line feeds start new paragraphs inside the cell.
  void setCellText(int t, int r, int c, std::string_view text);
  // Visible text of a cell; its paragraphs joined by line feeds.
  std::string cellText(int t, int r, int c) const;
  // Adds an empty copy of the last row below it (cell and run formatting kept,
  // text removed, editor ids dropped, never a repeated heading row).
  void appendRow(int t);
  // Removes table t and the empty paragraph right before and right after it,
  // which only spaced it; where tables come before and after, one paragraph
  // stays between them (two tables that meet merge into one). The tables
  // after it move up by one.
  void removeTable(int t);
  // Inserts body content (paragraphs and tables written in WordprocessingML
  // with the w: prefix) right before table t, or at the end of the body
  // (before its section properties) when t is one past the last table; the
  // tables are counted anew. Throws DocxError for content that is not XML.
  void insertBeforeTable(int t, std::string_view bodyXml);

  // Paragraph p of the footer of every page (the default footer of the
  // document's section), counted as in the body, paragraphs in its tables
  // included; as setParagraphText.
  void setFooterParagraphText(int p, std::string_view text);
  std::string footerParagraphText(int p) const;

  // Named fields, for templates the laboratory edits in its own word
  // processor: "{{name}}" typed anywhere in the text of the body, a header
  // or a footer. The word processor splits typed text into runs at will, so
  // a field is found in the text of its paragraph, whatever runs it spans.
  // The names of every field (the text between the braces, blanks around it
  // dropped), each once, in the order they first appear; an opening "{{"
  // without its closing one counts as the field "{{".
  std::vector<std::string> fieldNames() const;
  // The same of the headers and footers only: the fields on every page.
  std::vector<std::string> pageFieldNames() const;
  // Fills every field in one pass, so that no value is read again as a
  // field: each table row holding a field whose name begins with
  // `rowPrefix` becomes one row per item of `rows`, in order (no items: the
  // row goes), its such fields filled from the item's pairs (names without
  // the prefix; a name the item lacks: empty); every other field from
  // `values`. A value goes in the formatting of the run its field starts in,
  // made fit for XML; a line feed becomes a line break. Returns the names of
  // the fields left as they were (not in `values`, or of the prefix outside
  // a table row).
  using FieldValues = std::vector<std::pair<std::string, std::string>>;
  std::vector<std::string> fillFields(const FieldValues& values, std::string_view rowPrefix,
                                      const std::vector<FieldValues>& rows);
  // Every paragraph holding the field removed: in a table its row (and the
  // table when that was its last row), elsewhere the paragraph.
  void removeField(std::string_view name);
  // A header or footer numbers the pages (a PAGE and a NUMPAGES field).
  bool numbersPages() const;
  // The visible text of the body, its paragraphs (those in tables included)
  // joined by line feeds.
  std::string bodyText() const;
  // The title and identifier in the document's properties, where a reader's
  // file dialog and a check of the file find them; nothing when the package
  // has no core properties part.
  void setCoreProperties(std::string_view title, std::string_view identifier);
  // The identifier there; empty when there is none.
  std::string coreIdentifier() const;

  // Forms-only protection with a password, as the word processor writes it.
  void protect(std::string_view password);
  // The same with salt and hash computed beforehand (they take a while).
  void protect(const ProtectionValues& values);

  // The package as bytes and as a file.
  std::string toBytes() const;
  SaveResult save(const std::string& path, const FileOps* ops = nullptr) const;

  // The XML of a part as it would be saved (tests and diagnostics).
  std::string partXml(const std::string& name) const;

 private:
  struct Impl;
  explicit DocxDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace librato
