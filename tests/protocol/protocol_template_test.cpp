// The project's template: the committed package is its readable source
// zipped, and it offers every address the protocol writes to.

#include <gtest/gtest.h>

#include <filesystem>

#include "protocol/docx_document.h"
#include "protocol_test_support.h"

namespace librato {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> SourceParts() {
  std::map<std::string, std::string> out;
  const fs::path root = LIBRATO_TEST_TEMPLATE_SOURCE;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out[fs::relative(e.path(), root).generic_string()] = testing::ReadFile(e.path().string());
  return out;
}

TEST(Template, PackagesMatchTheReadableSource) {
  const auto source = SourceParts();
  ASSERT_FALSE(source.empty());
  for (const char* package : {LIBRATO_TEST_COMMITTED_TEMPLATE, LIBRATO_TEST_BUILD_TEMPLATE}) {
    SCOPED_TRACE(package);
    EXPECT_EQ(testing::ReadZip(package), source)
        << "repack: cmake -DSRC=data/templates/ABA -DOUT=data/templates/ABA.dotx -P "
           "data/templates/pack.cmake";
    EXPECT_EQ(testing::ZipNames(package).front(), "[Content_Types].xml");
  }
}

TEST(Template, OffersEveryAddressTheProtocolFills) {
  DocxDocument doc = DocxDocument::Open(LIBRATO_TEST_COMMITTED_TEMPLATE);
  ASSERT_GE(doc.paragraphCount(), 3);
  ASSERT_EQ(doc.tableCount(), 8);
  struct Cell {
    int t, r, c;
  };
  const Cell cells[] = {{1, 1, 2}, {1, 2, 2}, {2, 2, 1}, {2, 2, 5}, {3, 1, 2}, {3, 1, 5},
                        {3, 2, 2}, {3, 2, 3}, {3, 2, 5}, {4, 1, 3}, {4, 2, 3}, {4, 3, 3},
                        {5, 1, 3}, {5, 2, 9}, {6, 1, 2}, {6, 2, 2}, {7, 1, 1}, {7, 1, 3},
                        {8, 1, 3}, {8, 2, 1}, {8, 3, 2}};
  for (const Cell& c : cells)
    EXPECT_NO_THROW(doc.setCellText(c.t, c.r, c.c, "x")) << c.t << "," << c.r << "," << c.c;
  // The results table: the headings of the results grid and one empty row.
  EXPECT_EQ(doc.rowCount(5), 2);
  const char* headings[] = {"№",          "Время",     "A/B",      "№ гири",       "Показания, г",
                            "Xi (Xj), г", "Ср.зн., г", "Масса, г", "Отклонение, г"};
  DocxDocument fresh = DocxDocument::Open(LIBRATO_TEST_COMMITTED_TEMPLATE);
  for (int c = 1; c <= 9; ++c) {
    EXPECT_EQ(fresh.cellText(5, 1, c), headings[c - 1]);
    EXPECT_EQ(fresh.cellText(5, 2, c), "");
  }
}

TEST(Template, RegularTablesOnA4) {
  testing::Xml body(testing::ReadZip(LIBRATO_TEST_COMMITTED_TEMPLATE).at("word/document.xml"));
  // Cell c of row r is column c only without merged cells.
  EXPECT_EQ(body.all("//w:gridSpan | //w:vMerge | //w:hMerge").size(), 0u);
  for (auto tbl : body.all("//w:body/w:tbl")) {
    const std::size_t columns = tbl.node().select_nodes("w:tblGrid/w:gridCol").size();
    for (auto tr : tbl.node().select_nodes("w:tr"))
      EXPECT_EQ(tr.node().select_nodes("w:tc").size(), columns);
  }
  pugi::xml_node size = body.one("//w:sectPr/w:pgSz");
  EXPECT_STREQ(size.attribute("w:w").value(), "11906");
  EXPECT_STREQ(size.attribute("w:h").value(), "16838");
}

// Row numbers run to four digits (a run has up to 8005 rows). A digit is at
// most 0.556 em wide in the fonts a protocol is shown with (Times New Roman
// and its metric twins 0.5 em, Arial and its twins 0.556 em); the column must
// hold four of them at the results text size inside the cell margins.
TEST(Template, NumberColumnHoldsFourDigits) {
  const auto parts = testing::ReadZip(LIBRATO_TEST_COMMITTED_TEMPLATE);
  testing::Xml body(parts.at("word/document.xml"));
  testing::Xml styles(parts.at("word/styles.xml"));
  const pugi::xml_node results = body.one("//w:body/w:tbl[5]");
  const int column = results.select_node("w:tblGrid/w:gridCol[1]").node().attribute("w:w").as_int();
  const int cell =
      results.select_node("w:tr[2]/w:tc[1]/w:tcPr/w:tcW").node().attribute("w:w").as_int();
  EXPECT_EQ(cell, column);
  const pugi::xml_node margins = styles.one("//w:style[@w:styleId='TableNormal']//w:tblCellMar");
  const int inside = column - margins.child("w:left").attribute("w:w").as_int() -
                     margins.child("w:right").attribute("w:w").as_int();
  // w:sz is in half points; a point is 20 twips.
  const int half_points =
      styles.one("//w:style[@w:styleId='ResultsText']/w:rPr/w:sz").attribute("w:val").as_int();
  const double four_digits = 4 * 0.556 * half_points * 10;
  EXPECT_GE(inside, four_digits) << "column " << column << " twips";
  int total = 0;
  for (auto c : results.select_nodes("w:tblGrid/w:gridCol"))
    total += c.node().attribute("w:w").as_int();
  EXPECT_EQ(total, 9355) << "the table keeps the width between the margins";
}

// Every page: the protocol number and "Лист N из M", N and M the word
// processor's own PAGE and NUMPAGES fields.
TEST(Template, FooterOnEveryPageWithPageFields) {
  const auto parts = testing::ReadZip(LIBRATO_TEST_COMMITTED_TEMPLATE);
  testing::Xml body(parts.at("word/document.xml"));
  const pugi::xml_node sect = body.one("/w:document/w:body/w:sectPr");
  EXPECT_FALSE(sect.child("w:titlePg")) << "no different first page";
  const pugi::xml_node ref = sect.find_child_by_attribute("w:footerReference", "w:type", "default");
  ASSERT_TRUE(ref);
  testing::Xml rels(parts.at("word/_rels/document.xml.rels"));
  const pugi::xml_node rel = rels.doc.document_element().find_child_by_attribute(
      "Relationship", "Id", ref.attribute("r:id").value());
  ASSERT_TRUE(rel);
  EXPECT_STREQ(rel.attribute("Type").value(),
               "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer");
  const std::string part = std::string("word/") + rel.attribute("Target").value();
  ASSERT_EQ(parts.count(part), 1u) << part;
  EXPECT_NE(parts.at("[Content_Types].xml")
                .find("PartName=\"/" + part +
                      "\" "
                      "ContentType=\"application/"
                      "vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\""),
            std::string::npos);

  // The footer's text in order, fields as {INSTRUCTION}.
  testing::Xml footer(parts.at(part));
  std::string text;
  bool in_instruction = false;
  pugi::xpath_node_set pieces = footer.all("//w:t | //w:instrText | //w:fldChar");
  pieces.sort();
  for (auto n : pieces) {
    const pugi::xml_node x = n.node();
    const std::string name = x.name();
    if (name == "w:fldChar") {
      const std::string type = x.attribute("w:fldCharType").value();
      if (type == "begin") text += "{", in_instruction = true;
      if (type == "separate") text += "}", in_instruction = false;
      if (type == "end") in_instruction = false;
    } else if (name == "w:instrText") {
      std::string instr = x.text().get();
      instr.erase(0, instr.find_first_not_of(' '));
      instr.erase(instr.find_last_not_of(' ') + 1);
      text += instr;
    } else if (!in_instruction) {
      text += x.text().get();
    }
  }
  // Field results ("1") stay in the text until the word processor updates them.
  EXPECT_NE(text.find("Протокол № "), std::string::npos) << text;
  EXPECT_NE(text.find("Лист {PAGE}1 из {NUMPAGES}1"), std::string::npos) << text;
  // Paragraph 1 of the footer is where the number goes.
  DocxDocument doc = DocxDocument::Open(LIBRATO_TEST_COMMITTED_TEMPLATE);
  EXPECT_EQ(doc.footerParagraphText(1), "Протокол № ");
}

}  // namespace
}  // namespace librato
