// The certificate's document: the engine's named fields on a small fixture
// (split across runs as word processors split typed text, repeated with
// their table rows, removed with their paragraphs), the shipped template
// and what a template must hold, and a certificate long enough for two
// pages laid out by LibreOffice with "страница N из M" on each.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>

#include "protocol/certificate_builder.h"
#include "protocol/docx_document.h"
#include "protocol/lp_printing.h"
#include "protocol/process_runner.h"
#include "protocol_test_support.h"

namespace librato {
namespace {

namespace fs = std::filesystem;
using testing::ReadZip;
using testing::TempDir;
using testing::TextOf;
using testing::Xml;

const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml"/>
<Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>
<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>
</Types>)";

const char* kRels = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>
</Relationships>)";

const char* kDocRels = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>
</Relationships>)";

// Paragraph 1: two fields split across three runs, the first run bold.
// Paragraph 2: an optional field alone. Table 1: a heading row and a row of
// per-weight fields. Table 2: one row with an optional field.
const char* kDocument = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml">
  <w:body>
    <w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Кому: {{cus</w:t></w:r><w:proofErr w:type="spellStart"/><w:r><w:rPr><w:i/></w:rPr><w:t>tomer }} и {</w:t></w:r><w:r><w:t>{number}}.</w:t></w:r></w:p>
    <w:p><w:r><w:t>{{note}}</w:t></w:r></w:p>
    <w:p><w:r><w:t>{{address}}</w:t></w:r></w:p>
    <w:tbl>
      <w:tblPr/>
      <w:tblGrid><w:gridCol w:w="2000"/><w:gridCol w:w="2000"/></w:tblGrid>
      <w:tr><w:tc><w:p><w:r><w:t>№</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>m</w:t></w:r></w:p></w:tc></w:tr>
      <w:tr w14:paraId="0B0B0B0B"><w:tc><w:p w14:paraId="33333333"><w:r><w:t>{{weight.n}}</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>{{weight.mc}} г</w:t></w:r></w:p></w:tc></w:tr>
    </w:tbl>
    <w:p/>
    <w:tbl>
      <w:tblPr/>
      <w:tblGrid><w:gridCol w:w="2000"/></w:tblGrid>
      <w:tr><w:tc><w:p><w:r><w:t>{{optional}}</w:t></w:r></w:p></w:tc></w:tr>
    </w:tbl>
    <w:p><w:r><w:t>{{weight.mc}} outside a row; {{unclosed</w:t></w:r></w:p>
    <w:sectPr><w:headerReference w:type="default" r:id="rId3" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"/></w:sectPr>
  </w:body>
</w:document>)";

const char* kHeader = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:hdr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
  <w:p><w:r><w:t xml:space="preserve">№ {{number}}, страница </w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r><w:fldSimple w:instr=" NUMPAGES \* MERGEFORMAT "><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>
</w:hdr>)";

const char* kCore = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>x</dc:title></cp:coreProperties>)";

class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = dir_.file("fixture.dotx");
    testing::WriteZip(fixture_, {{"[Content_Types].xml", kContentTypes},
                                 {"_rels/.rels", kRels},
                                 {"word/_rels/document.xml.rels", kDocRels},
                                 {"word/document.xml", kDocument},
                                 {"word/header1.xml", kHeader},
                                 {"docProps/core.xml", kCore}});
  }
  std::map<std::string, std::string> saved(const DocxDocument& doc) {
    const std::string out = dir_.file("out.docx");
    EXPECT_TRUE(doc.save(out).ok);
    return ReadZip(out);
  }
  TempDir dir_;
  std::string fixture_;
};

TEST_F(FieldsTest, NamesAreFoundAcrossRunsInTheBodyAndTheHeader) {
  const DocxDocument doc = DocxDocument::Open(fixture_);
  EXPECT_EQ(doc.fieldNames(),
            (std::vector<std::string>{"customer", "number", "note", "address", "weight.n",
                                      "weight.mc", "optional", "{{"}));
  EXPECT_EQ(doc.pageFieldNames(), std::vector<std::string>{"number"});
  EXPECT_TRUE(doc.numbersPages());
}

// Values go into the run a field starts in, escaped and fit for XML, with
// line breaks for line feeds; a value is never read again as a field; the
// fields not filled are named.
TEST_F(FieldsTest, ValuesGoInOnePassInTheFormattingOfTheirRun) {
  DocxDocument doc = DocxDocument::Open(fixture_);
  const std::vector<std::string> left = doc.fillFields(
      {{"customer", "ООО «А» & Б <1>"},
       {"number", "К-2024-0007"},
       {"note", "{{number}}"},
       {"address", "строка 1\nстрока 2"}},
      "weight.", {{{"n", "1"}, {"mc", "100,00132"}}, {{"n", "2"}, {"mc", "99,99912"}}});
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
            (std::set<std::string>{"{{", "weight.mc", "optional"}));
  const auto parts = saved(doc);
  Xml body(parts.at("word/document.xml"));
  const auto paragraphs = body.all("/w:document/w:body/w:p");
  EXPECT_EQ(TextOf(paragraphs[0].node()), "Кому: ООО «А» & Б <1> и К-2024-0007.");
  // The customer in the bold run the field began in, the number in the
  // italic one; the text between them stays in its run.
  EXPECT_STREQ(body.one("//w:p[1]/w:r[1]/w:t").text().get(), "Кому: ООО «А» & Б <1>");
  EXPECT_TRUE(body.one("//w:p[1]/w:r[1]/w:rPr/w:b"));
  EXPECT_STREQ(body.one("//w:p[1]/w:r[2]/w:t").text().get(), " и К-2024-0007");
  EXPECT_TRUE(body.one("//w:p[1]/w:r[2]/w:rPr/w:i"));
  EXPECT_STREQ(body.one("//w:p[1]/w:r[3]/w:t").text().get(), ".");
  EXPECT_EQ(TextOf(paragraphs[1].node()), "{{number}}");
  // Two lines: a line break between them, in one paragraph.
  pugi::xml_node address = paragraphs[2].node();
  EXPECT_EQ(address.select_nodes(".//w:br").size(), 1u);
  EXPECT_EQ(TextOf(address), "строка 1строка 2");
  // The row per weight, each copy with its values; the heading kept.
  const auto rows = body.all("/w:document/w:body/w:tbl[1]/w:tr");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(TextOf(rows[1].node().select_node("w:tc[2]").node()), "100,00132 г");
  EXPECT_EQ(TextOf(rows[2].node().select_node("w:tc[1]").node()), "2");
  EXPECT_EQ(TextOf(rows[2].node().select_node("w:tc[2]").node()), "99,99912 г");
  // Copies carry no editor's ids of the row they were made from.
  EXPECT_EQ(body.all("//*[@w14:paraId='0B0B0B0B' or @w14:paraId='33333333']").size(), 0u);
  // The header's field too.
  EXPECT_EQ(TextOf(Xml(parts.at("word/header1.xml")).one("//w:p")), "№ К-2024-0007, страница 1");
}

TEST_F(FieldsTest, NoItemsTakeTheRowAndAFieldRemovedTakesItsParagraphOrRow) {
  DocxDocument doc = DocxDocument::Open(fixture_);
  doc.removeField("note");
  doc.removeField("optional");  // the only row of table 2: the table goes
  doc.fillFields({}, "weight.", {});
  EXPECT_EQ(doc.tableCount(), 1);
  EXPECT_EQ(doc.rowCount(1), 1);
  const std::string text = doc.bodyText();
  EXPECT_EQ(text.find("{{note}}"), std::string::npos);
  EXPECT_EQ(text.find("{{optional}}"), std::string::npos);
  EXPECT_NE(text.find("{{address}}"), std::string::npos);
  doc.setCoreProperties("Сертификат калибровки № 5", "5");
  EXPECT_EQ(doc.coreIdentifier(), "5");
  const auto parts = saved(doc);
  EXPECT_EQ(DocxDocument::Open(dir_.file("out.docx")).coreIdentifier(), "5");
  EXPECT_NE(parts.at("docProps/core.xml").find("<dc:title>Сертификат калибровки № 5</dc:title>"),
            std::string::npos);
}

// The shipped template holds what a certificate needs; each thing a
// laboratory's copy could lack is named.
TEST(CertificateTemplate, WhatATemplateLacksIsNamed) {
  const std::string shipped = LIBRATO_TEST_BUILD_CERTIFICATE;
  EXPECT_TRUE(CertificateTemplateProblems(DocxDocument::Open(shipped), true, true).empty());
  const auto parts = ReadZip(shipped);
  struct Case {
    const char* part;
    const char* from;
    const char* to;
    bool conformity, amendment;
    const char* problem;  // empty: none
  };
  const Case cases[] = {
      {"word/document.xml", "{{weight.u}}", "", false, false,
       "the template lacks the field {{weight.u}}"},
      {"word/document.xml", "{{laboratory}}", "{{laboratry}}", false, false,
       "the template holds the field {{laboratry}}, which is no field"},
      {"word/header1.xml", "{{number}}", "", false, false, "in no header or footer"},
      {"word/header1.xml", "> NUMPAGES <", "> DATE <", false, false,
       "the template numbers no pages"},
      {"word/document.xml", "{{conformity}}", "", false, false, ""},
      {"word/document.xml", "{{conformity}}", "", true, false,
       "the template lacks the field {{conformity}}"},
      {"word/document.xml", "{{amendment_reason}}", "", false, false, ""},
      {"word/document.xml", "{{amendment_reason}}", "", false, true,
       "the template lacks the field {{amendment_reason}}"},
      {"word/document.xml", "{{customer_address}}", "", false, false, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    auto changed = parts;
    std::string& xml = changed.at(c.part);
    const std::size_t at = xml.find(c.from);
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, std::strlen(c.from), c.to);
    const std::string path = dir.file("t.dotx");
    std::vector<std::pair<std::string, std::string>> list(changed.begin(), changed.end());
    testing::WriteZip(path, list);
    const std::vector<CertificateProblem> found =
        CertificateTemplateProblems(DocxDocument::Open(path), c.conformity, c.amendment);
    if (std::string(c.problem).empty()) {
      EXPECT_TRUE(found.empty()) << found.front().en;
      continue;
    }
    bool named = false;
    for (const CertificateProblem& p : found) {
      named = named || p.en.find(c.problem) != std::string::npos;
      EXPECT_FALSE(p.ru.empty());
    }
    EXPECT_TRUE(named) << ::testing::PrintToString(found.size()) << " " << found.front().en;
  }
}

// The committed package is its readable source zipped, as the protocol's.
TEST(CertificateTemplate, PackagesMatchTheReadableSource) {
  std::map<std::string, std::string> source;
  const fs::path root = LIBRATO_TEST_CERTIFICATE_SOURCE;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      source[fs::relative(e.path(), root).generic_string()] = testing::ReadFile(e.path().string());
  ASSERT_FALSE(source.empty());
  for (const char* package : {LIBRATO_TEST_COMMITTED_CERTIFICATE, LIBRATO_TEST_BUILD_CERTIFICATE}) {
    SCOPED_TRACE(package);
    EXPECT_EQ(ReadZip(package), source)
        << "repack: cmake -DSRC=data/templates/Certificate -DOUT=data/templates/Certificate.dotx "
           "-P data/templates/pack.cmake";
    EXPECT_EQ(testing::ZipNames(package).front(), "[Content_Types].xml");
  }
}

CertificateContent Content(int weights) {
  CertificateContent c;
  c.templatePath = LIBRATO_TEST_BUILD_CERTIFICATE;
  c.number = "К-2024-0042";
  c.issueDate = "06.05.2024";
  c.calibrationDate = "03.05.2024";
  c.laboratory = "Лаборатория массы";
  c.laboratoryAddress = "Новосибирск,\nул. Весовая, 1";
  c.accreditation = "RA.RU.311234";
  c.customer = "ООО «Весы и меры»";
  c.method = "МК 01-2024";
  for (int i = 1; i <= weights; ++i)
    c.items.push_back({std::to_string(i), "100 г", "Г-" + std::to_string(i), "ρ = 8000 кг/м³", "—",
                       "100,0001" + std::to_string(i % 10), "0,14", "2"});
  c.temperature = "20,0";
  c.pressure = "1013,25 гПа";
  c.humidity = "50";
  c.airDensity = "1,1992";
  c.buoyancy = "введена";
  c.reference = "гиря 100 г класса E2, № Э-1";
  c.referenceCertificate = "С-1";
  c.referenceCertificateDate = "12.03.2024";
  c.referenceLaboratory = "ВНИИМ";
  c.authoriser = "Иванова А. А.";
  c.authoriserFunction = "Начальник лаборатории";
  return c;
}

TEST(CertificateBuild, EveryFieldFilledAndTheTrainingMarkOnASimulatedRun) {
  CertificateContent c = Content(3);
  c.training = true;
  CertificateBuild built = BuildCertificate(c);
  ASSERT_TRUE(built.ok()) << built.problems.front().en;
  EXPECT_EQ(built.templateSha256.size(), 64u);
  TempDir dir;
  ASSERT_TRUE(built.document->save(dir.file("c.docx")).ok);
  const auto parts = ReadZip(dir.file("c.docx"));
  for (const auto& [name, xml] : parts) EXPECT_EQ(xml.find("{{"), std::string::npos) << name;
  const std::string body = DocxDocument::Open(dir.file("c.docx")).bodyText();
  EXPECT_NE(body.find(kTrainingCertificate), std::string::npos);
  EXPECT_NE(body.find(kResultsOnlyItems), std::string::npos);
  // Not asked: no conformity, no amendment, no customer's address row.
  EXPECT_EQ(body.find("Взамен"), std::string::npos);
  EXPECT_EQ(body.find("Адрес заказчика"), std::string::npos);
  Xml doc(parts.at("word/document.xml"));
  // The items and the results table: a heading and a row per weight.
  EXPECT_EQ(doc.all("//w:tbl[.//w:t[.='Заводской номер']]/w:tr").size(), 4u);
  EXPECT_EQ(doc.all("//w:tbl[.//w:t[.='Коэффициент охвата k']]/w:tr").size(), 4u);
}

bool Installed(const char* program) {
  return RunProcess({"sh", "-c", std::string("command -v ") + program}, 10000).succeeded();
}

// Forty weights lay out on more than one page; each page carries the title,
// the number and "страница N из M" as LibreOffice numbers them.
TEST(CertificateRoundTrip, EveryPageCarriesTheNumberAndItsPlace) {
  if (!Installed("soffice") || !Installed("pdftotext") || !Installed("pdfinfo"))
    GTEST_SKIP() << "LibreOffice (soffice), pdftotext or pdfinfo is not installed";
  CertificateBuild built = BuildCertificate(Content(40));
  ASSERT_TRUE(built.ok()) << built.problems.front().en;
  TempDir dir;
  const std::string docx = dir.file("К-2024-0042.docx");
  ASSERT_TRUE(built.document->save(docx).ok);
  LibreOfficePrinter::Options o;
  o.convertTimeoutMs = 300000;  // a cold start of the office suite on a busy machine
  const PdfConversion pdf = LibreOfficePrinter(o).convertToPdf(docx, dir.path.string());
  ASSERT_FALSE(pdf.pdf.empty()) << pdf.error;
  const ProcessResult info = RunProcess({"pdfinfo", pdf.pdf}, 60000);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info.out, m, std::regex("Pages:\\s+([0-9]+)"))) << info.out;
  const int pages = std::stoi(m[1]);
  ASSERT_GE(pages, 2);
  for (int p = 1; p <= pages; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    const ProcessResult text = RunProcess(
        {"pdftotext", "-layout", "-f", std::to_string(p), "-l", std::to_string(p), pdf.pdf, "-"},
        60000);
    ASSERT_TRUE(text.succeeded()) << text.err;
    EXPECT_NE(text.out.find("Сертификат калибровки № К-2024-0042"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("страница " + std::to_string(p) + " из " + std::to_string(pages)),
              std::string::npos)
        << text.out;
  }
  // The last weight's row made it onto a page.
  const ProcessResult all = RunProcess({"pdftotext", "-layout", pdf.pdf, "-"}, 60000);
  EXPECT_NE(all.out.find("Г-40"), std::string::npos);
}

}  // namespace
}  // namespace librato
