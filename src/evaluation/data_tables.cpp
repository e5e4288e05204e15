/*
 * Reads the laboratory's two editable CSV files into tables. The text is cut into numbered data
 * lines, each line is split into fields, and numbers are read only as plain decimals; the first
 * bad line ends the parse with an error naming that line's number in the file. Loading walks the
 * data folders in order and takes the first regular file of that name. The loader then reads its
 * bytes and hands them to a parser, which takes only text. On success the loader stamps the table
 * with the file's path; on failure it puts the path before the English error and builds the
 * Russian one.
 */
#include "evaluation/data_tables.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "link/data_folders.h"

namespace librato::evaluation {

namespace {

// Strips spaces and tabs from both ends, and a carriage return from the end, so a line saved with
// CRLF endings reads the same as with LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// One CSV line into fields: commas separate, a field in double quotes may
// hold commas and "" for a quote. False for an unclosed quote.
bool SplitCsv(std::string_view line, std::vector<std::string>& out) {
  // Fields are built up in `field`; `quoted` is true between an opening quote and its closing one.
  out.clear();
  std::string field;
  bool quoted = false, inField = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes a doubled quote is one literal quote and skips its twin. A single quote ends
      // the quoting, but any text after it still joins the same field until the next comma.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && Trim(field).empty() && !inField) {
      // A quote opens quoting only at the start of a field, after nothing but blanks, which are
      // dropped here. A quote later in an unquoted field is an ordinary character.
      field.clear();
      quoted = true;
      // `inField` stays set after the closing quote, so a field already quoted, even an empty ""
      // one, is not opened a second time by a later quote.
      inField = true;
    } else if (c == ',') {
      // Every field is trimmed, including the inside of a quoted one: `" a "` gives "a".
      out.emplace_back(Trim(field));
      field.clear();
      inField = false;
    } else {
      field += c;
    }
  }
  // An unclosed quote fails the whole line. Otherwise the last field is always added, so a line
  // with k commas gives k+1 fields and an empty line gives one empty field.
  if (quoted) return false;
  out.emplace_back(Trim(field));
  return true;
}

// The data lines of a text: (line number, text), comments and blank lines
// left out.
std::vector<std::pair<int, std::string_view>> DataLines(std::string_view text) {
  std::vector<std::pair<int, std::string_view>> out;
  // A file saved by a spreadsheet may start with a byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // `n` counts every physical line from 1, comment and blank lines included, so errors point at
  // the line as an editor shows it.
  int n = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without '\n' is still read; a text ending in '\n' gives no extra empty line,
    // because the loop stops once the text is empty.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++n;
    const std::string_view t = Trim(line);
    // Only a line whose first non-blank character is '#' is a comment; a '#' later in a line is
    // data.
    if (t.empty() || t.front() == '#') continue;
    // The line is kept untrimmed; SplitCsv trims each field.
    out.emplace_back(n, line);
  }
  return out;
}

// A plain decimal number with a point: [sign] digits [. digits].
bool ReadPlainNumber(std::string_view t, double& v) {
  // Only a sign, digits and at most one point are accepted, so "1,5", "1e3" or "12 mg" fail as a
  // whole rather than being read in part.
  t = Trim(t);
  if (t.empty()) return false;
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  bool digits = false, point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      digits = true;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // A lone sign or point has no digit and is refused.
  if (!digits) return false;
  // A leading '+' is dropped, so ReadExact gets text that begins with '-', a digit or the point.
  std::string s(t.front() == '+' ? t.substr(1) : t);
  return ReadExact(s, v);
}

std::string LineError(int line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

// Linear search. The tolerance is relative to the row's nominal: for a 500 g row, anything within
// 5e-7 g matches.
const MpeRow* MpeTable::rowFor(double nominalGrams) const {
  for (const MpeRow& r : rows)
    if (std::abs(r.nominalGrams - nominalGrams) <= 1e-9 * std::abs(r.nominalGrams)) return &r;
  return nullptr;
}

// A class's index in kClasses is its index in mpeMg. A class not in kClasses gives none, and so
// does an empty cell.
std::optional<double> MpeOf(const MpeRow& row, WeightClass c) {
  for (std::size_t i = 0; i < std::size(kClasses); ++i)
    if (kClasses[i] == c) return row.mpeMg[i];
  return std::nullopt;
}

Parsed<MpeTable> ParseMpeTable(std::string_view text) {
  Parsed<MpeTable> out;
  MpeTable table;
  const auto lines = DataLines(text);
  if (lines.empty()) {
    out.error = "no header line";
    return out;
  }
  std::vector<std::string> f;
  if (!SplitCsv(lines[0].second, f) || f.empty() || f[0] != "nominal") {
    out.error = LineError(lines[0].first, "the header must begin with \"nominal\"");
    return out;
  }
  // Column of each class in the header.
  std::array<int, 7> column{};
  // column[i] is the field index of class kClasses[i]; -1 marks a class the header lacks, whose δm
  // then stays empty in every row.
  column.fill(-1);
  for (std::size_t c = 1; c < f.size(); ++c) {
    const std::optional<WeightClass> cls = ClassOfName(f[c]);
    // A name ClassOfName does not know, or the None class, ends the parse.
    if (!cls || *cls == WeightClass::None) {
      out.error = LineError(lines[0].first, "unknown class \"" + f[c] + "\" in the header");
      return out;
    }
    for (std::size_t i = 0; i < std::size(kClasses); ++i)
      if (kClasses[i] == *cls) {
        // A class listed twice would leave one of its columns unread, so it is refused.
        if (column[i] >= 0) {
          out.error = LineError(lines[0].first, "class " + f[c] + " twice in the header");
          return out;
        }
        column[i] = static_cast<int>(c);
      }
  }
  for (std::size_t l = 1; l < lines.size(); ++l) {
    const int n = lines[l].first;
    if (!SplitCsv(lines[l].second, f)) {
      out.error = LineError(n, "unclosed quote");
      return out;
    }
    MpeRow row;
    row.line = n;
    // f[0] always exists, because SplitCsv gives at least one field.
    row.nominalText = f[0];
    // "<number> <unit>"
    const std::string_view nom = f[0];
    // Number and unit are split at the first space: "500 mg" gives 500 and "mg", while "500mg" has
    // no space and is refused.
    const std::size_t space = nom.find(' ');
    double value = 0;
    if (space == std::string_view::npos || !ReadPlainNumber(nom.substr(0, space), value) ||
        value <= 0) {
      out.error = LineError(n, "nominal value \"" + f[0] + "\" is not \"<number> mg|g|kg\"");
      return out;
    }
    const std::string_view unit = Trim(nom.substr(space + 1));
    if (unit == "mg") {
      // Every nominal is held in grams: "500 mg" becomes 0.5 and "2 kg" becomes 2000.
      row.nominalGrams = value / 1000;
    } else if (unit == "g") {
      row.nominalGrams = value;
    } else if (unit == "kg") {
      row.nominalGrams = value * 1000;
    } else {
      out.error = LineError(n, "unknown unit in \"" + f[0] + "\"");
      return out;
    }
    // The duplicate check uses rowFor's tolerance after unit conversion, so "1000 g" and "1 kg"
    // count as the same nominal.
    if (table.rowFor(row.nominalGrams)) {
      out.error = LineError(n, "nominal value " + f[0] + " appears twice");
      return out;
    }
    for (std::size_t i = 0; i < std::size(kClasses); ++i) {
      const int c = column[i];
      // A cell past the end of a short row, or an empty one, leaves that class without a δm rather
      // than failing.
      if (c < 0 || static_cast<std::size_t>(c) >= f.size() ||
          f[static_cast<std::size_t>(c)].empty())
        continue;
      double mpe = 0;
      // δm must be a positive number; zero and negative values are refused.
      if (!ReadPlainNumber(f[static_cast<std::size_t>(c)], mpe) || mpe <= 0) {
        out.error = LineError(
            n, "\"" + f[static_cast<std::size_t>(c)] + "\" is not a positive number of mg");
        return out;
      }
      row.mpeMg[i] = mpe;
    }
    table.rows.push_back(std::move(row));
  }
  // The value is set only after every line has parsed; on any error the partial table is dropped.
  out.value = std::move(table);
  return out;
}

const Material* MaterialList::find(std::string_view name) const {
  for (const Material& m : materials)
    if (m.name == name) return &m;
  return nullptr;
}

Parsed<MaterialList> ParseMaterials(std::string_view text) {
  Parsed<MaterialList> out;
  MaterialList list;
  const auto lines = DataLines(text);
  std::vector<std::string> f;
  // The header needs "name" first and at least three fields; the names of the other columns are
  // not checked.
  if (lines.empty() || !SplitCsv(lines[0].second, f) || f.size() < 3 || f[0] != "name") {
    out.error = lines.empty() ? "no header line"
                              : LineError(lines[0].first,
                                          "the header must be name,density_kg_m3,u_kg_m3,source");
    return out;
  }
  for (std::size_t l = 1; l < lines.size(); ++l) {
    const int n = lines[l].first;
    // A row needs name, density and uncertainty. A fourth field is the source, and any further
    // fields are ignored.
    if (!SplitCsv(lines[l].second, f) || f.size() < 3) {
      out.error = LineError(n, "expected name,density,uncertainty[,source]");
      return out;
    }
    Material m;
    m.line = n;
    m.name = f[0];
    // Names must be non-empty and unique by exact, case-sensitive match.
    if (m.name.empty() || list.find(m.name)) {
      out.error = LineError(n, m.name.empty() ? "empty name" : "\"" + m.name + "\" twice");
      return out;
    }
    if (!ReadPlainNumber(f[1], m.rho) || !ReadPlainNumber(f[2], m.u)) {
      out.error = LineError(n, "density and uncertainty must be numbers (kg/m3)");
      return out;
    }
    // The density must be positive; an uncertainty of zero is allowed.
    if (m.rho <= 0 || m.u < 0) {
      // When both are bad the density is reported. "zero" is said only of a zero density; every
      // other case is reported as negative.
      const bool rho = m.rho <= 0;
      out.error = LineError(n, std::string(rho ? "the density " : "the uncertainty ") + "\"" +
                                   f[rho ? 1 : 2] + "\" of \"" + m.name + "\" is " +
                                   (rho && m.rho == 0 ? "zero" : "negative"));
      return out;
    }
    if (f.size() > 3) m.source = f[3];
    list.materials.push_back(std::move(m));
  }
  out.value = std::move(list);
  return out;
}

std::string FindDataFile(const std::string& startDir, const char* fileName) {
  namespace fs = std::filesystem;
  // With the error_code overload, is_regular_file does not throw; a path that cannot be checked
  // counts as not holding the file.
  std::error_code ec;
  for (const std::string& folder : DataFolders(startDir)) {
    const fs::path p = fs::path(folder) / fileName;
    // The first folder in DataFolders' order that holds the file wins.
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return {};
}

namespace {

// Every path looked for, in the same order, joined with ", "; empty when there is no data folder.
std::string Candidates(const std::string& startDir, const char* fileName) {
  namespace fs = std::filesystem;
  std::string out;
  for (const std::string& folder : DataFolders(startDir))
    out += (out.empty() ? "" : ", ") + (fs::path(folder) / fileName).string();
  return out;
}

}  // namespace

std::string NotFoundText(const std::string& startDir, const char* fileName) {
  const std::string where = Candidates(startDir, fileName);
  return std::string(fileName) + " not found" +
         (where.empty() ? std::string(": no data folder") : ": looked for " + where);
}

std::string NotFoundTextRu(const std::string& startDir, const char* fileName) {
  const std::string where = Candidates(startDir, fileName);
  return std::string("файл ") + fileName + " не найден" +
         (where.empty() ? std::string(": папок данных нет") : ": искали " + where);
}

// Binary mode gives the bytes unchanged, carriage returns included, which Trim later removes.
std::optional<std::string> ReadTextFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string bytes;
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  // A read error discards even what was read; reaching the end of the file is not a failure.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return bytes;
}

namespace {

// The order is find, read, then parse; each failure returns with both an English and a Russian
// error.
template <class T, class Parse>
Parsed<T> Load(const std::string& startDir, const char* fileName, Parse parse) {
  Parsed<T> out;
  const std::string path = FindDataFile(startDir, fileName);
  if (path.empty()) {
    out.error = NotFoundText(startDir, fileName);
    out.errorRu = NotFoundTextRu(startDir, fileName);
    return out;
  }
  const std::optional<std::string> text = ReadTextFile(path);
  if (!text) {
    out.error = path + ": cannot be read";
    out.errorRu = "файл " + path + " не читается";
    return out;
  }
  // The parser's result replaces `out` and carries only the English error, so the Russian text is
  // built below.
  out = parse(*text);
  if (out.value) {
    // The path is recorded only on success.
    out.value->path = path;
  } else {
    // errorRu is built before `error` gets the path in front, so the Russian text holds the
    // parser's bare message after its own path.
    out.errorRu = "файл " + path + " не прочитан: " + out.error;
    out.error = path + ": " + out.error;
  }
  return out;
}

}  // namespace

Parsed<MpeTable> LoadMpeTable(const std::string& startDir) {
  return Load<MpeTable>(startDir, kMpeFileName, ParseMpeTable);
}

Parsed<MaterialList> LoadMaterials(const std::string& startDir) {
  return Load<MaterialList>(startDir, kMaterialsFileName, ParseMaterials);
}

}  // namespace librato::evaluation
