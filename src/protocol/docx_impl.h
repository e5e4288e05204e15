/*
 * Holds the parts of a document package as entries that stay raw bytes until `xml` first asks for
 * them; the part is then parsed once and its bytes are dropped. `indexTables` records the body's
 * top-level tables, and the parallel `rows` cache is filled per table by `rowsOf` on first use.
 * `table`, `cell` and `paragraph` count from 1 and throw DocxError when out of range. The cached
 * nodes must be rebuilt by calling `indexTables` again after the body's tables change.
 */
#pragma once
// The inside of DocxDocument, shared by the files that implement it
// (docx_document.cpp: paragraphs, cells, tables, protection;
// docx_fields.cpp: the named fields).

#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "docx_content.h"
#include "docx_document.h"
#include "ooxml_package.h"

namespace librato {

namespace docx_detail {

// Whitespace-only text must survive (a blank run is content), indentation
// between elements of a readable source need not.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single;

// Appends each chunk pugixml hands over during saving, so `out` ends up holding the whole
// serialized part in order.
struct XmlWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

}  // namespace docx_detail

struct DocxDocument::Impl {
  // Only one of `bytes` and `xml` carries the content at a time: once a parse succeeds the bytes
  // are cleared, so a parsed entry must be read through `xml`.
  struct Entry {
    std::string name;
    std::string bytes;                        // as read, when not parsed
    std::unique_ptr<pugi::xml_document> xml;  // parsed and possibly changed
  };
  std::string source;  // for error texts
  std::vector<Entry> entries;
  std::string main_part = "word/document.xml";
  pugi::xml_node body;
  // Only direct w:tbl children of the body are listed, so tables nested inside cells get no
  // number; `table(1)` is `tables[0]`.
  std::vector<pugi::xml_node> tables;
  // Rows of each table, filled on first use and kept in step by appendRow.
  std::vector<std::vector<pugi::xml_node>> rows;

  Entry* find(const std::string& name) {
    for (auto& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }

  // When the parse fails the bytes are kept and nothing is stored, so every later call parses
  // again and throws again.
  pugi::xml_document& xml(const std::string& name) {
    Entry* e = find(name);
    if (!e) throw DocxError("в документе «" + source + "» нет части " + name);
    if (!e->xml) {
      auto doc = std::make_unique<pugi::xml_document>();
      const pugi::xml_parse_result r = doc->load_buffer(
          e->bytes.data(), e->bytes.size(), docx_detail::kParseOptions, pugi::encoding_utf8);
      if (!r)
        throw DocxError("часть " + name + " документа «" + source +
                        "» повреждена: " + r.description());
      e->xml = std::move(doc);
      e->bytes.clear();
      e->bytes.shrink_to_fit();
    }
    return *e->xml;
  }

  // Returns the first relationship of `type` that is not marked External, resolved against
  // `folder`. It returns an empty string when the rels part is absent or nothing matches, which is
  // why callers test `empty()`.
  std::string relTarget(const std::string& rels_name, const std::string& folder, const char* type) {
    if (!find(rels_name)) return {};
    for (pugi::xml_node rel : xml(rels_name).document_element().children("Relationship"))
      if (std::strcmp(rel.attribute("Type").value(), type) == 0 &&
          std::strcmp(rel.attribute("TargetMode").value(), "External") != 0)
        return ResolveTarget(folder, rel.attribute("Target").value());
    return {};
  }

  // Each table gets an empty row list, which `rowsOf` reads as "not filled yet". A table without
  // any w:tr is therefore rescanned on every call.
  void indexTables() {
    tables.clear();
    rows.clear();
    for (pugi::xml_node n : body.children("w:tbl")) tables.push_back(n);
    rows.resize(tables.size());
  }

  pugi::xml_node table(int t) {
    if (t < 1 || t > static_cast<int>(tables.size()))
      throw DocxError("в документе нет таблицы " + std::to_string(t));
    return tables[static_cast<std::size_t>(t - 1)];
  }

  // The returned reference points into `rows` and stays valid only until the next `indexTables`.
  std::vector<pugi::xml_node>& rowsOf(int t) {
    pugi::xml_node tbl = table(t);
    auto& r = rows[static_cast<std::size_t>(t - 1)];
    if (r.empty())
      for (pugi::xml_node tr : tbl.children("w:tr")) r.push_back(tr);
    return r;
  }

  pugi::xml_node cell(int t, int r, int c) {
    auto& rs = rowsOf(t);
    if (r >= 1 && r <= static_cast<int>(rs.size())) {
      int k = 0;
      // Only w:tc children are counted, so `c` below 1 or past the last cell falls through to the
      // throw. For example, c = 2 returns the second w:tc of the row.
      for (pugi::xml_node tc : rs[static_cast<std::size_t>(r - 1)].children("w:tc"))
        if (++k == c) return tc;
    }
    throw DocxError("в таблице " + std::to_string(t) + " нет ячейки (строка " + std::to_string(r) +
                    ", столбец " + std::to_string(c) + ")");
  }

  // The body, then every header and footer the main part refers to
  // (docx_fields.cpp).
  std::vector<pugi::xml_node> textRoots();

  pugi::xml_node paragraph(int p) { return paragraphIn(body, p, "в документе"); }

  // The root of the default footer, found through the section's reference.
  pugi::xml_node footer() {
    // Only the footer reference of type "default" is followed. A missing sectPr, reference, rels
    // part or target part all end in the same DocxError.
    pugi::xml_node sect = body.child("w:sectPr");
    pugi::xml_node ref = sect.find_child_by_attribute("w:footerReference", "w:type", "default");
    std::string part;
    if (ref) {
      const std::string rels = RelsNameOf(main_part);
      if (find(rels))
        for (pugi::xml_node rel : xml(rels).document_element().children("Relationship"))
          if (std::strcmp(rel.attribute("Id").value(), ref.attribute("r:id").value()) == 0)
            part = ResolveTarget(PartFolder(main_part), rel.attribute("Target").value());
    }
    if (part.empty() || !find(part)) throw DocxError("в документе нет нижнего колонтитула");
    return xml(part).document_element();
  }

  // Counts w:p elements depth-first in document order, including paragraphs inside table cells and
  // text boxes, and stops at the `p`-th. When `p` is below 1 the walk is skipped and the call
  // throws.
  pugi::xml_node paragraphIn(pugi::xml_node root, int p, const char* where) {
    int k = 0;
    pugi::xml_node found;
    struct Walker : pugi::xml_tree_walker {
      int want = 0;
      int* k = nullptr;
      pugi::xml_node* found = nullptr;
      bool for_each(pugi::xml_node& n) override {
        if (wordml::Named(n, "w:p") && ++*k == want) {
          *found = n;
          // Returning false ends pugixml's traversal early, so the rest of the tree is not
          // visited.
          return false;
        }
        return true;
      }
    } walker;
    walker.want = p;
    walker.k = &k;
    walker.found = &found;
    if (p >= 1) root.traverse(walker);
    if (!found) throw DocxError(std::string(where) + " нет абзаца " + std::to_string(p));
    return found;
  }
};

}  // namespace librato
