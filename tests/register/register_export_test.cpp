// Writing the import files: the record's XML as the format orders it, the
// split at 5 000 records and at 5 MB, every file valid, written durably, and
// nothing written when a file fails its check.
#include <string>
#include <vector>

#include "register/register_export.h"
#include "register/register_xml.h"
#include "register_test_support.h"

namespace librato::registry::test {
namespace {

// Builds a record that fills every field each record carries, varying only by i. The serial is "S"
// plus i. The weight pair is {100 + i/10, i%10 + 1}, so i = 25 gives {102, 6}, and every i from 0
// to 11999 gets a distinct pair. The means list one instrument with serial "B123" and no inventory
// number, so a document holds two manufactureNum texts per record.
Record Sample(int i) {
  Record r;
  r.typeNumber = "77474-20";
  r.serialNumber = "S" + std::to_string(i);
  r.manufactureYear = "2019";
  r.modification = "Нет";
  r.signCipher = "АБВ";
  r.owner = "ООО «Гиря»";
  r.vrfDate = {2024, 3, 15, 180};
  r.validDate = RegisterDate{2025, 3, 14, 180};
  r.applicable = true;
  r.markPassport = true;
  r.docTitle = "ГОСТ OIML R 111-1-2009";
  r.metrologist = "Петров П. П.";
  r.mietaNumbers = {"20189.07.РЭ.01351"};
  r.instruments = {{"60661-15", "B123", ""}};
  r.temperature = "20,5 °C";
  r.pressure = "745 мм рт.ст.";
  r.humidity = "45 %";
  r.weights = {{100 + i / 10, i % 10 + 1}};
  return r;
}

// An unfit record checks four things: its reasons are escaped (&, < and > become entities), an
// instrument with an empty serial drops manufactureNum, one with an empty inventory number drops
// inventoryNum, and a record of the default kind is written with type 2.
TEST(RegisterXml, ARecordInTheFormatsOrder) {
  Record r = Sample(1);
  r.applicable = false;
  r.reasons = "не соответствует классу F1 & <M1>";
  r.uveNumbers = {"3.1.ZZM.0021.2012"};
  r.instruments.push_back({"123-45", "", "ИН-1"});
  r.structure = "гиря 1 г № 1";
  r.briefProcedure = "только гири до 5 г";
  r.additionalInfo = "прочее";
  r.stickerNumber = "12345678901";  // an unfit weight gets no sticker
  // Written by hand from the format's element tree, with the prefix its
  // public files use; an unfit record has no validDate, though the record
  // was given one.
  const std::string expected =
      "<gost:result>"
      "<gost:miInfo><gost:singleMI><gost:mitypeNumber>77474-20</gost:mitypeNumber>"
      "<gost:manufactureNum>S1</gost:manufactureNum>"
      "<gost:manufactureYear>2019</gost:manufactureYear><gost:modification>Нет</gost:modification>"
      "</gost:singleMI></gost:miInfo>"
      "<gost:signCipher>АБВ</gost:signCipher><gost:miOwner>ООО «Гиря»</gost:miOwner>"
      "<gost:vrfDate>2024-03-15+03:00</gost:vrfDate>"
      "<gost:type>2</gost:type><gost:calibration>false</gost:calibration>"
      "<gost:inapplicable><gost:reasons>не соответствует классу F1 &amp; &lt;M1&gt;</gost:reasons>"
      "</gost:inapplicable>"
      "<gost:docTitle>ГОСТ OIML R 111-1-2009</gost:docTitle>"
      "<gost:metrologist>Петров П. П.</gost:metrologist>"
      "<gost:means><gost:uve><gost:number>3.1.ZZM.0021.2012</gost:number></gost:uve>"
      "<gost:mieta><gost:number>20189.07.РЭ.01351</gost:number></gost:mieta>"
      "<gost:mis><gost:mi><gost:typeNum>60661-15</gost:typeNum>"
      "<gost:manufactureNum>B123</gost:manufactureNum></gost:mi>"
      "<gost:mi><gost:typeNum>123-45</gost:typeNum><gost:inventoryNum>ИН-1</gost:inventoryNum>"
      "</gost:mi></gost:mis></gost:means>"
      "<gost:conditions><gost:temperature>20,5 °C</gost:temperature>"
      "<gost:pressure>745 мм рт.ст.</gost:pressure><gost:hymidity>45 %</gost:hymidity>"
      "</gost:conditions>"
      "<gost:structure>гиря 1 г № 1</gost:structure>"
      "<gost:brief_procedure><gost:characteristics>только гири до 5 г</gost:characteristics>"
      "</gost:brief_procedure>"
      "<gost:additional_info>прочее</gost:additional_info>"
      "</gost:result>";
  // RecordXml returns something testable for truth before it is dereferenced, so a record it
  // cannot write shows up as a failed ASSERT here rather than as a crash.
  auto xml = RecordXml(r);
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml, expected);

  // An applicable one: its validity, the sticker first among the marks, no
  // reasons; empty optional texts left out.
  Record a = Sample(2);
  // markWeight and markPassport become signMi and signPass, and they follow the sticker inside the
  // applicable element.
  a.markWeight = true;
  a.owner.clear();
  a.metrologist.clear();
  a.manufactureYear.clear();
  // Primary is written as type 1, where the default kind in the first record gave type 2.
  a.kind = VerificationKind::Primary;
  a.stickerNumber = "12345678901";
  auto ax = RecordXml(a);
  ASSERT_TRUE(ax);
  // Pieces are matched as substrings, so only their own contents and order are fixed, not where
  // they sit in the document.
  for (const char* part :
       {"<gost:vrfDate>2024-03-15+03:00</gost:vrfDate><gost:validDate>2025-03-14+03:00</"
        "gost:validDate>",
        "<gost:applicable><gost:stickerNum>12345678901</gost:stickerNum><gost:signPass>true</"
        "gost:signPass><gost:signMi>true</gost:signMi></gost:applicable>",
        "<gost:type>1</gost:type>"})
    EXPECT_NE(ax->find(part), std::string::npos) << part;
  // Cleared owner, metrologist and year are omitted, not written empty. Uve is absent because
  // Sample sets no uve numbers.
  for (const char* absent :
       {"miOwner", "metrologist", "manufactureYear", "inapplicable", "structure", "uve"})
    EXPECT_EQ(ax->find(absent), std::string::npos) << absent;
  // Without a sticker or a validity date, an applicable record leaves out both elements rather
  // than writing them empty.
  a.stickerNumber.clear();
  a.validDate.reset();
  ax = RecordXml(a);
  ASSERT_TRUE(ax);
  for (const char* absent : {"stickerNum", "validDate"})
    EXPECT_EQ(ax->find(absent), std::string::npos) << absent;
}

// The document: the prefix declared on its root, every element of the
// format's namespace, valid against our schema (read back by namespace, as
// the register reads it, not by its spelling).
TEST(RegisterXml, TheDocumentDeclaresThePrefix) {
  // DocumentXml only wraps record fragments that were already written, so every record passes
  // through RecordXml first.
  const std::string doc = DocumentXml({*RecordXml(Sample(1)), *RecordXml(Sample(2))});
  // rfind at position 0 is a prefix test: the declaration, the root with its namespace and the
  // first result must open the text exactly.
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gost:application "
                      "xmlns:gost=\"urn://fgis-arshin.gost.ru/module-verifications/import/"
                      "2020-06-19\">\n<gost:result>",
                      0),
            0u)
      << doc.substr(0, 200);
  // The closing tag plus its newline is 20 characters, so this checks that the text ends with
  // exactly that.
  EXPECT_EQ(doc.substr(doc.size() - 20), "</gost:application>\n");
  auto schema = OurSchema();
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->Check(doc).empty()) << ::testing::PrintToString(schema->Check(doc));
  // Texts alternate between the record's serial and the balance's serial in its means, in document
  // order.
  EXPECT_EQ(ElementTexts(doc, "manufactureNum"),
            (std::vector<std::string>{"S1", "B123", "S2", "B123"}));
}

// The files are named after the output path, and the bare name itself is never written when the
// export splits.
TEST(RegisterExport, TwelveThousandRecordsMakeThreeValidFiles) {
  TempDir dir;
  auto schema = OurSchema();
  ASSERT_TRUE(schema);
  std::vector<Record> records;
  // Records with only what every record holds (and the balance among the
  // means): 5 000 of them fit in 5 MB, so the count splits.
  for (int i = 0; i < 12000; ++i) {
    // Clearing the optional texts and the validity keeps each record small, so the size limit
    // cannot be what splits these files.
    Record r = Sample(i);
    r.owner.clear();
    r.metrologist.clear();
    r.manufactureYear.clear();
    r.validDate.reset();
    records.push_back(r);
  }
  // One extra byte per record and 200 bytes for the document frame still leave 5 000 records under
  // 5 000 000 bytes. Checking this first means a later failure points at the export, not at the
  // test data.
  ASSERT_LT((RecordXml(records.back())->size() + 1) * 5000 + 200, 5'000'000u);
  const std::string out = (dir.path() / "export.xml").string();
  // DurableWrite is the program's own writer; the later tests pass their own FileWrite to count or
  // fail calls.
  const ExportResult r = WriteExport(records, out, *schema, DurableWrite());
  ASSERT_TRUE(r.ok()) << ExportResultText(r, false);
  ASSERT_EQ(r.files.size(), 3u);
  const std::vector<std::string> names = {(dir.path() / "export-1.xml").string(),
                                          (dir.path() / "export-2.xml").string(),
                                          (dir.path() / "export-3.xml").string()};
  std::vector<std::string> serials;
  for (std::size_t f = 0; f < 3; ++f) {
    EXPECT_EQ(r.files[f].path, names[f]);
    const std::string text = ReadFile(names[f]);
    EXPECT_LE(text.size(), 5'000'000u);
    EXPECT_EQ(r.files[f].bytes, text.size());
    // A SHA-256 digest in hex is 64 characters long.
    EXPECT_EQ(r.files[f].sha256.size(), 64u);
    EXPECT_TRUE(schema->Check(text).empty()) << names[f];
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    const std::vector<std::string> s = ElementTexts(text, "manufactureNum");
    // One serial per record, and the balance's serial in each record's means.
    EXPECT_EQ(s.size(), 2 * r.files[f].records.size());
    // Even positions are the records' own serials; odd ones are the balance's.
    for (std::size_t i = 0; i < s.size(); i += 2) serials.push_back(s[i]);
  }
  EXPECT_EQ(r.files[0].records.size(), 5000u);
  EXPECT_EQ(r.files[1].records.size(), 5000u);
  // 12 000 records in files of at most 5 000 split as 5 000, 5 000 and 2 000.
  EXPECT_EQ(r.files[2].records.size(), 2000u);
  EXPECT_FALSE(fs::exists(out));
  // All records, in their order, each file's list matching what it holds.
  ASSERT_EQ(serials.size(), 12000u);
  for (int i = 0; i < 12000; ++i) ASSERT_EQ(serials[i], "S" + std::to_string(i));
  // Each file's records list holds the weight lists of its records, so the distinct pairs from
  // Sample identify which records landed where.
  EXPECT_EQ(r.files[1].records.front(), records[5000].weights);
  EXPECT_EQ(r.files[2].records.back(), records[11999].weights);
  // Nothing else left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// At least 1 700 extra bytes per record make 3 000 records exceed 5 000 000 bytes in total. That
// forces a split by size long before the count of 5 000 is reached.
TEST(RegisterExport, LargeRecordsSplitAtFiveMegabytes) {
  std::vector<Record> records;
  for (int i = 0; i < 3000; ++i) {
    Record r = Sample(i);
    r.additionalInfo = std::string(1000, 'x');
    r.structure = std::string(700, 'y') + std::to_string(i);
    records.push_back(r);
  }
  std::vector<PlannedFile> files;
  // PlanFiles builds the file texts without writing anything. Empty limits mean the defaults.
  ASSERT_EQ(PlanFiles(records, {}, files), ExportFailure::None);
  ASSERT_GE(files.size(), 2u);
  std::size_t total = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    EXPECT_LE(files[f].text.size(), 5'000'000u) << f;
    // Fewer than 5 000 records per file shows size, not count, cut every file here.
    EXPECT_LT(files[f].recordIndices.size(), 5000u);
    total += files[f].recordIndices.size();
    if (f + 1 < files.size()) {
      // Full: the next file's first record would not have fitted.
      const std::size_t next = RecordXml(records[files[f + 1].recordIndices.front()])->size();
      // Files are filled in order until the next record would overflow, so no file is cut early.
      EXPECT_GT(files[f].text.size() + next, 5'000'000u) << f;
    }
  }
  EXPECT_EQ(total, records.size());
  auto schema = OurSchema();
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->Check(files.front().text).empty());
  // The limits are parameters: a tiny size limit that one record exceeds.
  EXPECT_EQ(PlanFiles(records, {5000, 500}, files), ExportFailure::TooLarge);
  // An empty record list is a failure of its own, not zero files.
  EXPECT_EQ(PlanFiles({}, {}, files), ExportFailure::NoRecords);
  // A count limit of one: a file per record, none empty.
  ASSERT_EQ(PlanFiles({records[0], records[1]}, {1, 5'000'000}, files), ExportFailure::None);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].recordIndices, std::vector<std::size_t>{1});
}

TEST(RegisterExport, AnInvalidRecordStopsTheWholeExportBeforeAnyWrite) {
  TempDir dir;
  auto schema = OurSchema();
  ASSERT_TRUE(schema);
  std::vector<Record> records;
  // With three records per file, these seven split as 0–2, 3–5 and 6, so the bad record 5 falls in
  // the second file.
  for (int i = 0; i < 7; ++i) records.push_back(Sample(i));
  // The swapped text stays well-formed XML, so only the schema check can catch it.
  records[5].signCipher = "ABC";  // Latin: only the schema stops it here
  int writes = 0;
  const FileWrite counting = [&](const std::string& p, std::string_view b) {
    ++writes;
    return DurableWrite()(p, b);
  };
  const ExportResult r = WriteExport(records, (dir.path() / "e.xml").string(), *schema, counting,
                                     Overwrite::Never, {3, 5'000'000});
  // fileIndex counts files from 1.
  EXPECT_EQ(r.failure, ExportFailure::Invalid);
  EXPECT_EQ(r.fileIndex, 2);
  // No write at all means every planned file is checked before the first one is written.
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // The user-facing text names the failing file by its number.
  EXPECT_NE(ExportResultText(r, true).find("файл 2"), std::string::npos);
}

TEST(RegisterExport, AFailedWriteIsReportedWithTheFilesAlreadyWritten) {
  TempDir dir;
  auto schema = OurSchema();
  ASSERT_TRUE(schema);
  std::vector<Record> records;
  // Five records at two per file give three files, and the writer fails on its second call.
  for (int i = 0; i < 5; ++i) records.push_back(Sample(i));
  int calls = 0;
  const FileWrite failSecond = [&](const std::string& p, std::string_view b) {
    return ++calls == 2 ? std::string("disk full") : DurableWrite()(p, b);
  };
  const ExportResult r = WriteExport(records, (dir.path() / "e.xml").string(), *schema, failSecond,
                                     Overwrite::Never, {2, 5'000'000});
  EXPECT_EQ(r.failure, ExportFailure::WriteFailed);
  EXPECT_EQ(r.fileIndex, 2);
  // The writer's returned text becomes the reported problem. An empty return, from DurableWrite,
  // counts as success here.
  EXPECT_EQ(r.problems, std::vector<std::string>{"disk full"});
  // Only the files written before the failure are listed, and the first file stays on disk.
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].path, (dir.path() / "e-1.xml").string());
  EXPECT_TRUE(fs::exists(dir.path() / "e-1.xml"));
  EXPECT_FALSE(fs::exists(dir.path() / "e-2.xml"));
  // The program's writer into a folder that is not there.
  const ExportResult missing =
      WriteExport(records, (dir.path() / "no" / "e.xml").string(), *schema, DurableWrite());
  EXPECT_EQ(missing.failure, ExportFailure::WriteFailed);
  EXPECT_FALSE(missing.problems.front().empty());
}

// An earlier export under the name may already have gone to the register:
// what may be replaced is asked for, and a refusal writes nothing.
TEST(RegisterExport, AnExistingFileIsReplacedOnlyWhenAllowed) {
  TempDir dir;
  auto schema = OurSchema();
  ASSERT_TRUE(schema);
  const std::vector<Record> one = {Sample(1)};
  const std::vector<Record> two = {Sample(1), Sample(2)};
  // With two records, one per file gives the numbered names e-1 and e-2, so an existing e-2 is a
  // sibling in the way. A single record keeps the bare name.
  const ExportLimits onePerFile{1, 5'000'000};
  const std::string out = (dir.path() / "e.xml").string();
  const std::string sibling = (dir.path() / "e-2.xml").string();
  struct Case {
    const char* what;
    // Each case lists its files as they exist before the export, each holding "old".
    std::vector<std::string> existing;  // before the export, each holding "old"
    const std::vector<Record>* records;
    Overwrite overwrite;
    std::vector<std::string> refused;  // the files named; empty: written
  };
  // NameAsked allows replacing only the bare name. A numbered sibling is still refused, even when
  // the bare name also exists.
  const std::vector<Case> cases = {
      {"the name, never", {out}, &one, Overwrite::Never, {out}},
      {"the name, asked", {out}, &one, Overwrite::NameAsked, {}},
      {"the name, always", {out}, &one, Overwrite::Always, {}},
      {"a numbered sibling, never", {sibling}, &two, Overwrite::Never, {sibling}},
      {"a numbered sibling, asked", {out, sibling}, &two, Overwrite::NameAsked, {sibling}},
      {"a numbered sibling, always", {sibling}, &two, Overwrite::Always, {}},
      {"nothing there, never", {}, &two, Overwrite::Never, {}},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder, so files written by the previous case cannot count as
    // existing.
    for (const auto& f : fs::directory_iterator(dir.path())) fs::remove(f.path());
    for (const std::string& f : c.existing) WriteText(f, "old");
    int writes = 0;
    const FileWrite counting = [&](const std::string& p, std::string_view b) {
      ++writes;
      return DurableWrite()(p, b);
    };
    const ExportResult r = WriteExport(*c.records, out, *schema, counting, c.overwrite,
                                       c.records->size() > 1 ? onePerFile : ExportLimits{});
    if (c.refused.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << ExportResultText(r, false);
      // Every allowed case writes one file per record, since multi-record cases use one record per
      // file.
      EXPECT_EQ(writes, static_cast<int>(c.records->size())) << c.what;
      continue;
    }
    EXPECT_EQ(r.failure, ExportFailure::Exists) << c.what;
    EXPECT_EQ(r.problems, c.refused) << c.what;
    // A refusal is decided before any write, so none of the existing files changes.
    EXPECT_EQ(writes, 0) << c.what;
    for (const std::string& f : c.existing) EXPECT_EQ(ReadFile(f), "old") << c.what;
    EXPECT_FALSE(fs::exists(dir.path() / "e-1.xml")) << c.what;
    EXPECT_NE(ExportResultText(r, true).find("файл уже есть, ничего не записано: " + c.refused[0]),
              std::string::npos)
        << ExportResultText(r, true);
  }
  // A link at the name counts as a file there, even one that leads nowhere.
  for (const auto& f : fs::directory_iterator(dir.path())) fs::remove(f.path());
  // The link's target does not exist, yet the name still counts as taken.
  fs::create_symlink(dir.path() / "nowhere", out);
  EXPECT_EQ(WriteExport(one, out, *schema, DurableWrite()).failure, ExportFailure::Exists);
}

TEST(RegisterExport, WhatEachRecordSaidIsKeptInItsFileOrder) {
  TempDir dir;
  auto schema = OurSchema();
  ASSERT_TRUE(schema);
  std::vector<Record> records = {Sample(1), Sample(2), Sample(3)};
  records[1].applicable = false;
  records[1].reasons = "не соответствует классу F1";
  // The second file holds only this record, so its facts show its own cipher and date.
  records[2].signCipher = "Я";
  // The last field of the date is carried through the facts unchanged. The first record's 180 is
  // printed as +03:00.
  records[2].vrfDate = {2024, 3, 18, -300};
  const ExportResult r = WriteExport(records, (dir.path() / "e.xml").string(), *schema,
                                     DurableWrite(), Overwrite::Never, {2, 5'000'000});
  ASSERT_TRUE(r.ok()) << ExportResultText(r, false);
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0].facts, (std::vector<RecordFacts>{{"АБВ", {2024, 3, 15, 180}, true},
                                                        {"АБВ", {2024, 3, 15, 180}, false}}));
  EXPECT_EQ(r.files[1].facts, (std::vector<RecordFacts>{{"Я", {2024, 3, 18, -300}, true}}));
  const std::string text = RecordFactsText(r.files[0].facts);
  // Records are joined by ';' and fields by ','. The flag is 1 for applicable and 0 for not.
  EXPECT_EQ(text, "АБВ,2024-03-15+03:00,1;АБВ,2024-03-15+03:00,0");
  EXPECT_EQ(RecordFactsOf(text), r.files[0].facts);
  EXPECT_EQ(RecordFactsOf(RecordFactsText(r.files[1].facts)), r.files[1].facts);
  // An empty text reads back as an empty list, while malformed text reads back as a failure that
  // tests false.
  EXPECT_EQ(RecordFactsOf(""), std::vector<RecordFacts>{});
  // Rejected inputs: a missing field, a flag other than 0 or 1, an impossible month, a trailing
  // ';', and a date in another layout.
  for (const char* bad :
       {"АБВ", "АБВ,2024-03-15,2", "АБВ,2024-13-15,1", "АБВ,2024-03-15,1;", "АБВ,15.03.2024,1"})
    EXPECT_FALSE(RecordFactsOf(bad)) << bad;
}

TEST(RegisterExport, FileNames) {
  // A single file keeps the name as given.
  EXPECT_EQ(ExportFileNames("/a/out.xml", 1), std::vector<std::string>{"/a/out.xml"});
  EXPECT_EQ(ExportFileNames("/a/out.xml", 2),
            (std::vector<std::string>{"/a/out-1.xml", "/a/out-2.xml"}));
  // With no extension, the number is simply appended.
  EXPECT_EQ(ExportFileNames("out", 2), (std::vector<std::string>{"out-1", "out-2"}));
  const std::vector<std::string> twelve = ExportFileNames("/a/b.c/out.xml", 12);
  // Numbers are zero-padded to the width of the count, so sorting keeps files 1 to 12 in order.
  // The dot in the folder name is not taken as an extension.
  EXPECT_EQ(twelve.front(), "/a/b.c/out-01.xml");
  EXPECT_EQ(twelve.back(), "/a/b.c/out-12.xml");
}

TEST(RegisterExport, RecordOrderReadsBack) {
  const std::vector<std::vector<WeightRef>> order = {{{12, 1}}, {{12, 2}, {13, 4}}, {{-1, 9}}};
  // Within a record, pairs are written as a:b and joined by ','. Records are joined by ';'.
  EXPECT_EQ(RecordOrderText(order), "12:1;12:2,13:4;-1:9");
  EXPECT_EQ(RecordOrderOf(RecordOrderText(order)), order);
  EXPECT_EQ(RecordOrderOf(""), (std::vector<std::vector<WeightRef>>{}));
  // A negative first number is accepted, as -1 above shows, but a second number of 0 is rejected.
  // Empty parts, a missing colon, letters and trailing characters all fail.
  for (const char* bad : {"12", "12:", ":1", "12:0", "12:1;", "12:1,,12:2", "a:1", "12:1x"})
    EXPECT_FALSE(RecordOrderOf(bad)) << bad;
}

}  // namespace
}  // namespace librato::registry::test
