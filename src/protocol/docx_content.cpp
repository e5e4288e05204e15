#include "docx_content.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "document_text.h"

namespace librato::wordml {

bool Named(const pugi::xml_node& n, const char* name) {
  return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0;
}

// A paragraph without content: properties and runs that hold only their
// own properties.
bool IsEmptyParagraph(const pugi::xml_node& p) {
  if (!Named(p, "w:p")) return false;
  for (pugi::xml_node n : p.children()) {
    if (Named(n, "w:pPr")) continue;
    if (!Named(n, "w:r")) return false;
    for (pugi::xml_node x : n.children())
      if (!Named(x, "w:rPr")) return false;
  }
  return true;
}

namespace {

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  return lines;
}

bool NeedsPreserve(const std::string& s) {
  if (s.empty()) return false;
  if (s.front() == ' ' || s.back() == ' ') return true;
  return s.find("  ") != std::string::npos;
}

pugi::xml_node FirstRun(pugi::xml_node p) {
  for (pugi::xml_node n = p.first_child(); n; n = n.next_sibling()) {
    if (Named(n, "w:r")) return n;
    if (Named(n, "w:pPr")) continue;
    // Runs inside hyperlinks, fields, smart tags and the like.
    if (pugi::xml_node r = n.find_node([](pugi::xml_node x) { return Named(x, "w:r"); })) return r;
  }
  return {};
}

// Empties a paragraph down to its properties and one run in the formatting
// of its first run; returns that run.
pugi::xml_node ResetParagraph(pugi::xml_node p) {
  pugi::xml_node r = FirstRun(p);
  if (r && r.parent() != p) {
    pugi::xml_node own = p.append_child("w:r");
    if (pugi::xml_node x = r.child("w:rPr")) own.append_copy(x);
    r = own;
  }
  if (!r) r = p.append_child("w:r");
  for (pugi::xml_node n = p.first_child(); n;) {
    pugi::xml_node next = n.next_sibling();
    if (n != r && !Named(n, "w:pPr")) p.remove_child(n);
    n = next;
  }
  for (pugi::xml_node n = r.first_child(); n;) {
    pugi::xml_node next = n.next_sibling();
    if (!Named(n, "w:rPr")) r.remove_child(n);
    n = next;
  }
  return r;
}

void AppendText(pugi::xml_node r, const std::string& piece) {
  pugi::xml_node t = r.append_child("w:t");
  if (NeedsPreserve(piece)) t.append_attribute("xml:space") = "preserve";
  t.append_child(pugi::node_pcdata).set_value(piece.c_str());
}

// Writes one line into the empty run r: its text, and after each tab a tab
// run and a run for the text that follows, all in r's formatting.
void WriteLine(pugi::xml_node r, const std::string& line) {
  const pugi::xml_node rpr = r.child("w:rPr");
  pugi::xml_node p = r.parent();
  pugi::xml_node cur = r;
  auto next_run = [&] {
    cur = p.insert_child_after("w:r", cur);
    if (rpr) cur.append_copy(rpr);
    return cur;
  };
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t tab = line.find('\t', start);
    const std::string piece =
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    if (!piece.empty()) AppendText(first ? r : next_run(), piece);
    if (tab == std::string::npos) break;
    next_run().append_child("w:tab");
    start = tab + 1;
  }
}

// Replaces the content of paragraph p by the lines of `text` (fit for XML);
// the second and further lines become paragraphs after it with the same
// properties.
void FillParagraph(pugi::xml_node p, std::string_view text) {
  pugi::xml_node r = ResetParagraph(p);
  const bool simple =
      std::none_of(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; });
  if (simple) {
    WriteLine(r, std::string(text));
    return;
  }
  const std::vector<std::string> lines = SplitLines(text);
  WriteLine(r, lines[0]);
  const pugi::xml_node ppr = p.child("w:pPr");
  const pugi::xml_node rpr = r.child("w:rPr");
  pugi::xml_node after = p;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    pugi::xml_node np = after.parent().insert_child_after("w:p", after);
    if (ppr) np.append_copy(ppr);
    pugi::xml_node nr = np.append_child("w:r");
    if (rpr) nr.append_copy(rpr);
    WriteLine(nr, lines[i]);
    after = np;
  }
}

// Replaces the content of a cell (w:tc) by text in the formatting of its first
// paragraph and first run.
void FillCell(pugi::xml_node tc, std::string_view text) {
  pugi::xml_node p0 = tc.child("w:p");
  // The first paragraph element stays (with its ids); everything else but
  // the cell's own properties goes.
  for (pugi::xml_node n = tc.first_child(); n;) {
    pugi::xml_node next = n.next_sibling();
    if (!Named(n, "w:tcPr") && n != p0) tc.remove_child(n);
    n = next;
  }
  if (!p0) p0 = tc.append_child("w:p");
  FillParagraph(p0, text);
}

}  // namespace

void RemoveEditorIds(pugi::xml_node n) {
  n.remove_attribute("w14:paraId");
  n.remove_attribute("w14:textId");
}

std::string NodeText(pugi::xml_node p) {
  std::string out;
  // Document order walk over text, tabs and breaks.
  struct Walker : pugi::xml_tree_walker {
    std::string* out;
    bool for_each(pugi::xml_node& n) override {
      if (Named(n, "w:t"))
        *out += n.text().get();
      else if (Named(n, "w:tab"))
        *out += '\t';
      else if (Named(n, "w:br") || Named(n, "w:cr"))
        *out += '\n';
      return true;
    }
  } walker;
  walker.out = &out;
  p.traverse(walker);
  return out;
}

void SetParagraphText(pugi::xml_node p, std::string_view text) {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  FillParagraph(p, XmlFitText(text));
}

void SetCellText(pugi::xml_node tc, std::string_view text) { FillCell(tc, XmlFitText(text)); }

}  // namespace librato::wordml
