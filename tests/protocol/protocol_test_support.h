#pragma once
// Reading packages back without the engine under test: libzip for the
// archive, pugixml with XPath for the parts.

#include <iconv.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace librato::testing {

// Maps each entry name to its uncompressed bytes; std::map orders the names alphabetically, so
// archive order is lost here and ZipNames is the call that keeps it.
inline std::map<std::string, std::string> ReadZip(const std::string& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) throw std::runtime_error("not a zip: " + path);
  std::map<std::string, std::string> out;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    // The buffer is sized from the stat's uncompressed size and then filled by one read of the
    // whole entry.
    std::string data(static_cast<std::size_t>(st.size), '\0');
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = std::move(data);
  }
  zip_close(za);
  return out;
}

// Names of a package's entries in archive order.
inline std::vector<std::string> ZipNames(const std::string& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) throw std::runtime_error("not a zip: " + path);
  std::vector<std::string> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
    out.push_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
  zip_close(za);
  return out;
}

// Adds the parts in the order given, so the caller decides the archive order.
inline void WriteZip(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& parts) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("cannot create " + path);
  for (const auto& [name, data] : parts) {
    // With freeflag 0 the source only points at the caller's string, so `parts` must stay alive
    // until zip_close, which happens within this call.
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  // libzip compresses and writes the entries at zip_close, so a failure to write surfaces here and
  // not at zip_file_add.
  if (zip_close(za) != 0) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Well-formed UTF-8 (the C library's decoder says so) whose characters XML
// 1.0 allows, with no character reference either: what every reader of a
// document part can take.
inline bool IsXml10Utf8(const std::string& text) {
  // Decoding to UTF-32LE makes each code point exactly four little-endian bytes, which the loop
  // below reads back.
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no UTF-8 decoder");
  // Each input byte yields at most one code point, so four output bytes per input byte plus four
  // spare cannot run out: "A" is 1 byte in and 4 bytes out.
  std::vector<char> out(text.size() * 4 + 4);
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* o = out.data();
  std::size_t out_left = out.size();
  const bool decoded = iconv(cd, &in, &in_left, &o, &out_left) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  // A failed conversion means an invalid sequence; input left over after a successful call means
  // the text ends inside a multi-byte sequence.
  if (!decoded || in_left != 0) return false;
  const std::size_t n = (out.size() - out_left) / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(out.data() + 4 * i);
    // Assembles the code point from little-endian bytes; b[3] is widened first so that shifting it
    // by 24 cannot overflow int. The bytes 41 00 00 00 give 0x41.
    const std::uint32_t cp = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    // The ranges leave out control characters below 0x20 other than tab, LF and CR, the surrogates
    // 0xD800–0xDFFF, and 0xFFFE and 0xFFFF.
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed) return false;
  }
  // Any "&#" rejects the text, even one in ordinary text, since a character reference could name a
  // character the check above would refuse.
  return text.find("&#") == std::string::npos;
}

// A parsed part that keeps whitespace-only text.
struct Xml {
  pugi::xml_document doc;
  explicit Xml(const std::string& text) {
    // parse_ws_pcdata_single keeps a text node made only of whitespace when it is an element's
    // only child, so <w:t> </w:t> keeps its space.
    if (!doc.load_string(text.c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single))
      throw std::runtime_error("bad xml");
  }
  pugi::xpath_node_set all(const std::string& xpath) const {
    return doc.select_nodes(xpath.c_str());
  }
  // Returns a null node when nothing matches, so callers test the result before relying on it.
  pugi::xml_node one(const std::string& xpath) const {
    return doc.select_node(xpath.c_str()).node();
  }
};

// Text of a paragraph or a cell (paragraphs joined by line feeds).
inline std::string TextOf(pugi::xml_node n) {
  // A paragraph gives all its w:t descendants joined with nothing in between; any other node gives
  // its direct w:p children joined by '\n', so a cell holding paragraphs "a" and "b" reads "a\nb".
  if (std::string(n.name()) == "w:p") {
    std::string s;
    for (auto t : n.select_nodes(".//w:t")) s += t.node().text().get();
    return s;
  }
  std::string s;
  bool first = true;
  for (auto p : n.select_nodes("w:p")) {
    if (!first) s += '\n';
    s += TextOf(p.node());
    first = false;
  }
  return s;
}

// The main part of a saved document, read back.
struct SavedDocument {
  std::map<std::string, std::string> parts;
  // Declared after parts, so parts is already filled when body is built from it, since members are
  // initialised in declaration order.
  Xml body;
  explicit SavedDocument(const std::string& path)
      : parts(ReadZip(path)), body(parts.at("word/document.xml")) {}
  int tables() const { return static_cast<int>(body.all("/w:document/w:body/w:tbl").size()); }
  // XPath positions count from 1 and only tables directly under w:body, so table(1) is the first
  // top-level table and tables nested in cells are skipped.
  pugi::xml_node table(int t) const {
    return body.one("/w:document/w:body/w:tbl[" + std::to_string(t) + "]");
  }
  int rows(int t) const { return static_cast<int>(table(t).select_nodes("w:tr").size()); }
  pugi::xml_node cellNode(int t, int r, int c) const {
    return table(t)
        .select_node(("w:tr[" + std::to_string(r) + "]/w:tc[" + std::to_string(c) + "]").c_str())
        .node();
  }
  std::string cell(int t, int r, int c) const { return TextOf(cellNode(t, r, c)); }
  // Paragraphs in document order, those in tables included.
  std::string paragraph(int p) const {
    // p counts from 1 over every paragraph under the body in document order, including those
    // inside table cells.
    auto set = body.all("/w:document/w:body//w:p");
    return TextOf(set[static_cast<std::size_t>(p - 1)].node());
  }
};

// A scratch folder removed at the end of a test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "librato-test-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place, which is why the pattern is passed as a writable buffer.
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(path))
      out.push_back(e.path().filename().string());
    return out;
  }
};

// A shell script under `dir` named `name`, executable.
inline std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its permissions change.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  // owner_all gives the owner read, write and execute and clears the rest, so the script can be
  // run by its path and the shebang hands it to /bin/sh.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace librato::testing
