// The named fields of a document: "{{name}}" found in the text of each
// paragraph (across the runs the word processor split it into), replaced in
// place, repeated with their table rows, or removed with their paragraph.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "document_text.h"
#include "docx_impl.h"

namespace librato {

using wordml::Named;

namespace {

constexpr const char* kHeaderRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
constexpr const char* kFooterRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer";
constexpr const char* kCoreRel =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

// The text nodes of one paragraph, in order, and their texts joined.
struct ParagraphText {
  pugi::xml_node p;
  std::vector<pugi::xml_node> texts;  // w:t elements
  std::string joined;
  std::vector<std::size_t> starts;  // where each text begins in `joined`
};

// The paragraph a node belongs to: its nearest w:p above it.
pugi::xml_node ParagraphOf(pugi::xml_node n) {
  for (n = n.parent(); n; n = n.parent())
    if (Named(n, "w:p")) return n;
  return {};
}

// Every paragraph below `root` that holds text, with its text nodes. Text
// in a paragraph nested inside another (a text box) belongs to the inner one.
std::vector<ParagraphText> ParagraphsBelow(pugi::xml_node root) {
  std::vector<ParagraphText> out;
  std::map<std::size_t, std::size_t> index;  // a paragraph's node -> its place in `out`
  struct Walker : pugi::xml_tree_walker {
    std::vector<pugi::xml_node> texts;
    bool for_each(pugi::xml_node& n) override {
      if (Named(n, "w:t")) texts.push_back(n);
      return true;
    }
  } walker;
  root.traverse(walker);
  for (pugi::xml_node t : walker.texts) {
    const pugi::xml_node p = ParagraphOf(t);
    if (!p) continue;
    auto [it, added] = index.emplace(p.hash_value(), out.size());
    if (added) out.push_back({p, {}, {}, {}});
    ParagraphText& pt = out[it->second];
    pt.starts.push_back(pt.joined.size());
    pt.texts.push_back(t);
    pt.joined += t.text().get();
  }
  return out;
}

struct FieldMatch {
  std::size_t begin = 0, end = 0;  // in the joined text, end past "}}"
  std::string name;
};

std::string Trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

std::vector<FieldMatch> FieldsIn(const std::string& text) {
  std::vector<FieldMatch> out;
  std::size_t at = 0;
  while ((at = text.find("{{", at)) != std::string::npos) {
    const std::size_t close = text.find("}}", at + 2);
    if (close == std::string::npos) {
      out.push_back({at, text.size(), "{{"});
      break;
    }
    out.push_back({at, close + 2, Trimmed(std::string_view(text).substr(at + 2, close - at - 2))});
    at = close + 2;
  }
  return out;
}

void SetText(pugi::xml_node t, const std::string& s) {
  t.remove_attribute("xml:space");
  if (!s.empty() && (s.front() == ' ' || s.back() == ' ' || s.find("  ") != std::string::npos))
    t.append_attribute("xml:space") = "preserve";
  t.text().set(s.c_str());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r')
      lines.emplace_back();
    else
      lines.back().push_back(text[i]);
  }
  return lines;
}

// Replaces one field of a paragraph by `value` (fit for XML), in the run
// the field starts in; what follows the field stays in its own run. The
// texts of the paragraph before the field keep their places in `pt`.
void Replace(ParagraphText& pt, const FieldMatch& m, const std::string& value) {
  std::size_t i = 0, j = 0;
  for (std::size_t k = 0; k < pt.texts.size(); ++k) {
    if (pt.starts[k] <= m.begin) i = k;
    if (pt.starts[k] < m.end) j = k;
  }
  auto text = [&](std::size_t k) { return std::string(pt.texts[k].text().get()); };
  const std::string first = text(i);
  const std::string before = first.substr(0, m.begin - pt.starts[i]);
  std::string after;
  if (j == i) {
    after = first.substr(std::min(first.size(), m.end - pt.starts[i]));
  } else {
    for (std::size_t k = i + 1; k < j; ++k) SetText(pt.texts[k], "");
    const std::string last = text(j);
    SetText(pt.texts[j], last.substr(std::min(last.size(), m.end - pt.starts[j])));
  }
  const std::vector<std::string> lines = Lines(value);
  SetText(pt.texts[i], before + lines[0] + (lines.size() == 1 ? after : std::string()));
  pugi::xml_node run = pt.texts[i].parent();
  pugi::xml_node at = pt.texts[i];
  for (std::size_t l = 1; l < lines.size(); ++l) {
    at = run.insert_child_after("w:br", at);
    at = run.insert_child_after("w:t", at);
    SetText(at, lines[l] + (l + 1 == lines.size() ? after : std::string()));
  }
}

pugi::xml_node Ancestor(pugi::xml_node n, const char* name) {
  for (n = n.parent(); n; n = n.parent())
    if (Named(n, name)) return n;
  return {};
}

// The words of a field instruction ("PAGE \* MERGEFORMAT" -> "PAGE").
std::string FirstWord(const std::string& instr) {
  const std::size_t b = instr.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const std::size_t e = instr.find_first_of(" \t\\", b);
  return instr.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

}  // namespace

// The roots whose text carries fields: the body, then every header and
// footer the main part refers to.
std::vector<pugi::xml_node> DocxDocument::Impl::textRoots() {
  std::vector<pugi::xml_node> roots{body};
  const std::string rels = RelsNameOf(main_part);
  if (!find(rels)) return roots;
  for (pugi::xml_node rel : xml(rels).document_element().children("Relationship")) {
    const char* type = rel.attribute("Type").value();
    if (std::strcmp(type, kHeaderRel) != 0 && std::strcmp(type, kFooterRel) != 0) continue;
    const std::string part = ResolveTarget(PartFolder(main_part), rel.attribute("Target").value());
    if (find(part)) roots.push_back(xml(part).document_element());
  }
  return roots;
}

namespace {

std::vector<std::string> NamesBelow(const std::vector<pugi::xml_node>& roots, std::size_t from) {
  std::vector<std::string> names;
  for (std::size_t i = from; i < roots.size(); ++i)
    for (const ParagraphText& pt : ParagraphsBelow(roots[i]))
      for (const FieldMatch& m : FieldsIn(pt.joined))
        if (std::find(names.begin(), names.end(), m.name) == names.end()) names.push_back(m.name);
  return names;
}

}  // namespace

std::vector<std::string> DocxDocument::fieldNames() const {
  return NamesBelow(impl_->textRoots(), 0);
}

std::vector<std::string> DocxDocument::pageFieldNames() const {
  return NamesBelow(impl_->textRoots(), 1);
}

std::vector<std::string> DocxDocument::fillFields(const FieldValues& values,
                                                  std::string_view rowPrefix,
                                                  const std::vector<FieldValues>& rows) {
  auto ofPrefix = [&](const std::string& n) {
    return n.size() > rowPrefix.size() && n.compare(0, rowPrefix.size(), rowPrefix) == 0;
  };
  std::vector<std::string> left;
  for (pugi::xml_node root : impl_->textRoots()) {
    // The rows first, copied while they still hold only the template's
    // fields; each copy remembers its item.
    std::vector<pugi::xml_node> originals;
    for (const ParagraphText& pt : ParagraphsBelow(root)) {
      bool holds = false;
      for (const FieldMatch& m : FieldsIn(pt.joined)) holds = holds || ofPrefix(m.name);
      const pugi::xml_node tr = holds ? Ancestor(pt.p, "w:tr") : pugi::xml_node();
      if (tr && std::find(originals.begin(), originals.end(), tr) == originals.end())
        originals.push_back(tr);
    }
    std::map<std::size_t, std::size_t> itemOfRow;  // a copy's node -> its item
    for (pugi::xml_node tr : originals) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        pugi::xml_node copy = tr.parent().insert_copy_before(tr, tr);
        wordml::RemoveEditorIds(copy);
        for (pugi::xpath_node p : copy.select_nodes(".//w:p")) wordml::RemoveEditorIds(p.node());
        itemOfRow[copy.hash_value()] = i;
      }
      tr.parent().remove_child(tr);
    }
    for (ParagraphText& pt : ParagraphsBelow(root)) {
      const FieldValues* item = nullptr;
      if (const pugi::xml_node tr = Ancestor(pt.p, "w:tr")) {
        const auto it = itemOfRow.find(tr.hash_value());
        if (it != itemOfRow.end()) item = &rows[it->second];
      }
      const std::vector<FieldMatch> found = FieldsIn(pt.joined);
      // From the last to the first: the earlier ones keep their offsets.
      for (auto m = found.rbegin(); m != found.rend(); ++m) {
        std::optional<std::string> value;
        if (ofPrefix(m->name) && item) {
          value = std::string();
          const std::string key = m->name.substr(rowPrefix.size());
          for (const auto& [k, v] : *item)
            if (k == key) value = v;
        } else if (!ofPrefix(m->name)) {
          for (const auto& [k, v] : values)
            if (k == m->name) value = v;
        }
        if (value)
          Replace(pt, *m, XmlFitText(*value));
        else if (std::find(left.begin(), left.end(), m->name) == left.end())
          left.push_back(m->name);
      }
    }
  }
  impl_->indexTables();
  return left;
}

void DocxDocument::removeField(std::string_view name) {
  for (pugi::xml_node root : impl_->textRoots()) {
    std::vector<pugi::xml_node> doomed;
    for (const ParagraphText& pt : ParagraphsBelow(root))
      for (const FieldMatch& m : FieldsIn(pt.joined))
        if (m.name == name) {
          const pugi::xml_node tr = Ancestor(pt.p, "w:tr");
          const pugi::xml_node n = tr ? tr : pt.p;
          if (std::find(doomed.begin(), doomed.end(), n) == doomed.end()) doomed.push_back(n);
        }
    for (pugi::xml_node n : doomed) {
      pugi::xml_node parent = n.parent();
      parent.remove_child(n);
      // A table without rows is no table; a cell, a header or a footer
      // must end with a paragraph.
      if (Named(parent, "w:tbl") && !parent.child("w:tr")) {
        pugi::xml_node holder = parent.parent();
        holder.remove_child(parent);
        parent = holder;
      }
      if (Named(parent, "w:tc") || Named(parent, "w:hdr") || Named(parent, "w:ftr")) {
        pugi::xml_node last = parent.last_child();
        while (last && last.type() != pugi::node_element) last = last.previous_sibling();
        if (!Named(last, "w:p")) parent.append_child("w:p");
      }
    }
  }
  impl_->indexTables();
}

bool DocxDocument::numbersPages() const {
  bool page = false, pages = false;
  const std::vector<pugi::xml_node> roots = impl_->textRoots();
  for (std::size_t i = 1; i < roots.size(); ++i) {
    auto note = [&](const std::string& instr) {
      const std::string w = FirstWord(instr);
      page = page || w == "PAGE";
      pages = pages || w == "NUMPAGES";
    };
    for (pugi::xpath_node x : roots[i].select_nodes(".//w:instrText")) note(x.node().text().get());
    for (pugi::xpath_node x : roots[i].select_nodes(".//w:fldSimple"))
      note(x.node().attribute("w:instr").value());
  }
  return page && pages;
}

std::string DocxDocument::bodyText() const {
  std::string out;
  bool first = true;
  for (pugi::xpath_node x : impl_->body.select_nodes(".//w:p")) {
    if (!first) out += '\n';
    out += wordml::NodeText(x.node());
    first = false;
  }
  return out;
}

void DocxDocument::setCoreProperties(std::string_view title, std::string_view identifier) {
  const std::string core = impl_->relTarget("_rels/.rels", "", kCoreRel);
  if (core.empty() || !impl_->find(core)) return;
  pugi::xml_node root = impl_->xml(core).document_element();
  auto set = [&](const char* name, std::string_view text) {
    pugi::xml_node n = root.child(name);
    if (!n) n = root.append_child(name);
    n.text().set(XmlFitText(text).c_str());
  };
  // The Dublin Core prefix the part declares (the packaging convention's "dc").
  if (!root.attribute("xmlns:dc"))
    root.append_attribute("xmlns:dc") = "http://purl.org/dc/elements/1.1/";
  set("dc:title", title);
  set("dc:identifier", identifier);
}

std::string DocxDocument::coreIdentifier() const {
  const std::string core = impl_->relTarget("_rels/.rels", "", kCoreRel);
  if (core.empty() || !impl_->find(core)) return {};
  return impl_->xml(core).document_element().child("dc:identifier").text().get();
}

}  // namespace librato
