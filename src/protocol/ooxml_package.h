#pragma once
// The package of an Office Open XML document: a zip archive of named parts,
// and the rules for part names and relationship targets.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace librato {

// A document or package that cannot be read, addressed or written; the text
// is for the operator.
class DocxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PackagePart {
  std::string name;  // "word/document.xml"
  std::string bytes;
};

// Every part of the package in `bytes`, in archive order (folder entries
// left out); `name` only appears in errors. Throws DocxError.
std::vector<PackagePart> ReadPackage(std::string_view bytes, const std::string& name);

struct PartView {
  std::string_view name, bytes;
};
// The package of `parts`, "[Content_Types].xml" first as readers that
// stream the package expect, the others in the given order. Throws DocxError.
std::string WritePackage(const std::vector<PartView>& parts);

// Folder of a part name ("word/document.xml" -> "word/").
std::string PartFolder(const std::string& part);
// A relationship's target, relative to the source part's folder, as a part
// name.
std::string ResolveTarget(const std::string& folder, std::string target);
// The relationships part of a part ("word/_rels/document.xml.rels").
std::string RelsNameOf(const std::string& part);

}  // namespace librato
