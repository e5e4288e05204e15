#pragma once
// Text in WordprocessingML elements: writing a paragraph's or a cell's text
// in the formatting it already has, and reading it back. Used by the
// document model; the pugixml nodes are its parts' elements.

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace librato::wordml {

// An element of that qualified name ("w:p").
bool Named(const pugi::xml_node& n, const char* name);

// A paragraph without content: properties and runs that hold only their
// own properties.
bool IsEmptyParagraph(const pugi::xml_node& p);

// Replaces the content of paragraph p by `text`, made fit for XML first,
// keeping its paragraph properties and the run properties of its first run.
// A line feed at the end is the paragraph's own end; every other line feed
// starts a new paragraph after it with the same properties; tabs become tab
// elements.
void SetParagraphText(pugi::xml_node p, std::string_view text);

// Replaces the content of a cell (w:tc) by `text` in the formatting of its
// first paragraph and first run; further runs and paragraphs go.
void SetCellText(pugi::xml_node tc, std::string_view text);

// The visible text of an element: its text, tabs and breaks in order.
std::string NodeText(pugi::xml_node n);

// Drops the editor's ids of an element (a copied row must not repeat them).
void RemoveEditorIds(pugi::xml_node n);

}  // namespace librato::wordml
