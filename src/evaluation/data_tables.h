#pragma once
// The two data files the laboratory can edit: the table of maximum
// permissible errors δm per nominal value and class (OIML R 111-1 Table 1),
// and the list of weight materials with their densities. Both are plain CSV
// with '#' comment lines at the top saying where the values come from; the
// readers are pure functions over the text, and the files are found in the
// program's data folders (link/data_folders.h: a start folder that counts
// first, then the laboratory's own folder, so a laboratory's edited copy
// wins over the one shipped with the program).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/evaluation_inputs.h"

namespace librato::evaluation {

inline constexpr const char* kMpeFileName = "oiml-r111-mpe-mg.csv";
inline constexpr const char* kMaterialsFileName = "weight-materials.csv";

struct MpeRow {
  int line = 0;             // line number in the file, from 1
  std::string nominalText;  // as the file writes it ("500 mg")
  double nominalGrams = 0;
  // δm in mg per class E1..M3; none where the class has no such weight.
  std::array<std::optional<double>, 7> mpeMg;
};

struct MpeTable {
  std::string path;  // the file it was read from ("" when read from text)
  std::vector<MpeRow> rows;
  // The row for a nominal value in grams (equal to 1e-9 relative); none
  // when the table has no such nominal.
  const MpeRow* rowFor(double nominalGrams) const;
};

// δm of a row for a class; none for WeightClass::None or an empty cell.
std::optional<double> MpeOf(const MpeRow& row, WeightClass c);

// Parsing result: the table, or why the text is not one (with its line).
template <class T>
struct Parsed {
  std::optional<T> value;
  std::string error;    // English
  std::string errorRu;  // the same for the window, where a loader set it
};

// "nominal,E1,E2,F1,F2,M1,M2,M3" header (columns in any order), rows of
// "<number> mg|g|kg" and numbers with a decimal point or empty cells.
Parsed<MpeTable> ParseMpeTable(std::string_view text);

struct Material {
  int line = 0;
  std::string name;
  double rho = 0;  // kg/m³
  double u = 0;    // kg/m³, standard uncertainty
  std::string source;
};
struct MaterialList {
  std::string path;
  std::vector<Material> materials;
  const Material* find(std::string_view name) const;
};

// "name,density_kg_m3,u_kg_m3,source" header; fields may be quoted ("...")
// to hold commas.
Parsed<MaterialList> ParseMaterials(std::string_view text);

// The first data folder (`startDir` first unless empty: a start folder that
// counts) that holds `fileName`; empty when none does.
std::string FindDataFile(const std::string& startDir, const char* fileName);
// Why it is not there: "<file> not found: looked for <path>, <path>, ..."
// (English) and its Russian form, every place named.
std::string NotFoundText(const std::string& startDir, const char* fileName);
std::string NotFoundTextRu(const std::string& startDir, const char* fileName);
// A whole file's bytes; none when it cannot be read.
std::optional<std::string> ReadTextFile(const std::string& path);

// Both read from the data folders; the error names the file, or every path
// looked for when there is none.
Parsed<MpeTable> LoadMpeTable(const std::string& startDir);
Parsed<MaterialList> LoadMaterials(const std::string& startDir);

}  // namespace librato::evaluation
