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
  r.standardNumbers = {"20189.07.РЭ.01351"};
  r.instruments = {{"60661-15", "B123", ""}};
  r.temperature = "20,5 °C";
  r.pressure = "745 мм рт.ст.";
  r.humidity = "45 %";
  r.weights = {{100 + i / 10, i % 10 + 1}};
  return r;
}

TEST(RegisterXml, ARecordInTheFormatsOrder) {
  Record r = Sample(1);
  r.applicable = false;
  r.reasons = "не соответствует классу F1 & <M1>";
  r.instruments.push_back({"123-45", "", "ИН-1"});
  r.structure = "гиря 1 г № 1";
  r.briefProcedure = "только гири до 5 г";
  r.additionalInfo = "прочее";
  // Written by hand from the format's element tree.
  const std::string expected =
      "<result>"
      "<miInfo><singleMI><mitypeNumber>77474-20</mitypeNumber><manufactureNum>S1</manufactureNum>"
      "<manufactureYear>2019</manufactureYear><modification>Нет</modification></singleMI>"
      "</miInfo>"
      "<signCipher>АБВ</signCipher><miOwner>ООО «Гиря»</miOwner>"
      "<vrfDate>2024-03-15+03:00</vrfDate><validDate>2025-03-14+03:00</validDate>"
      "<type>2</type><calibration>false</calibration>"
      "<inapplicable><reasons>не соответствует классу F1 &amp; &lt;M1&gt;</reasons>"
      "</inapplicable>"
      "<docTitle>ГОСТ OIML R 111-1-2009</docTitle><metrologist>Петров П. П.</metrologist>"
      "<means><mieta><number>20189.07.РЭ.01351</number></mieta>"
      "<mis><mi><typeNum>60661-15</typeNum><manufactureNum>B123</manufactureNum></mi>"
      "<mi><typeNum>123-45</typeNum><inventoryNum>ИН-1</inventoryNum></mi></mis></means>"
      "<conditions><temperature>20,5 °C</temperature><pressure>745 мм рт.ст.</pressure>"
      "<hymidity>45 %</hymidity></conditions>"
      "<structure>гиря 1 г № 1</structure>"
      "<brief_procedure><characteristics>только гири до 5 г</characteristics></brief_procedure>"
      "<additional_info>прочее</additional_info>"
      "</result>";
  auto xml = RecordXml(r);
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml, expected);

  // An applicable one: the marks, no reasons; empty optional texts left out.
  Record a = Sample(2);
  a.markWeight = true;
  a.owner.clear();
  a.metrologist.clear();
  a.manufactureYear.clear();
  a.validDate.reset();
  a.kind = VerificationKind::Primary;
  auto ax = RecordXml(a);
  ASSERT_TRUE(ax);
  for (const char* part :
       {"<applicable>", "<signPass>true</signPass>", "<signMi>true</signMi>", "<type>1</type>"})
    EXPECT_NE(ax->find(part), std::string::npos) << part;
  for (const char* absent : {"miOwner", "metrologist", "manufactureYear", "validDate",
                             "inapplicable", "structure", "stickerNum"})
    EXPECT_EQ(ax->find(absent), std::string::npos) << absent;
}

TEST(RegisterExport, TwelveThousandRecordsMakeThreeValidFiles) {
  TempDir dir;
  auto schema = OurSchema();
  ASSERT_TRUE(schema);
  std::vector<Record> records;
  for (int i = 0; i < 12000; ++i) records.push_back(Sample(i));
  // Ordinary records: 5 000 of them fit in 5 MB, so the count splits.
  ASSERT_LT(RecordXml(records.back())->size() * 5000 + 200, 5'000'000u);
  const std::string out = (dir.path() / "export.xml").string();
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
    EXPECT_EQ(r.files[f].sha256.size(), 64u);
    EXPECT_TRUE(schema->Check(text).empty()) << names[f];
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    const std::vector<std::string> s = ElementTexts(text, "manufactureNum");
    // One serial per record, and the balance's serial in each record's means.
    EXPECT_EQ(s.size(), 2 * r.files[f].records.size());
    for (std::size_t i = 0; i < s.size(); i += 2) serials.push_back(s[i]);
  }
  EXPECT_EQ(r.files[0].records.size(), 5000u);
  EXPECT_EQ(r.files[1].records.size(), 5000u);
  EXPECT_EQ(r.files[2].records.size(), 2000u);
  EXPECT_FALSE(fs::exists(out));
  // All records, in their order, each file's list matching what it holds.
  ASSERT_EQ(serials.size(), 12000u);
  for (int i = 0; i < 12000; ++i) ASSERT_EQ(serials[i], "S" + std::to_string(i));
  EXPECT_EQ(r.files[1].records.front(), records[5000].weights);
  EXPECT_EQ(r.files[2].records.back(), records[11999].weights);
  // Nothing else left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(RegisterExport, LargeRecordsSplitAtFiveMegabytes) {
  std::vector<Record> records;
  for (int i = 0; i < 3000; ++i) {
    Record r = Sample(i);
    r.additionalInfo = std::string(1000, 'x');
    r.structure = std::string(700, 'y') + std::to_string(i);
    records.push_back(r);
  }
  std::vector<PlannedFile> files;
  ASSERT_EQ(PlanFiles(records, {}, files), ExportFailure::None);
  ASSERT_GE(files.size(), 2u);
  std::size_t total = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    EXPECT_LE(files[f].text.size(), 5'000'000u) << f;
    EXPECT_LT(files[f].recordIndices.size(), 5000u);
    total += files[f].recordIndices.size();
    if (f + 1 < files.size()) {
      // Full: the next file's first record would not have fitted.
      const std::size_t next = RecordXml(records[files[f + 1].recordIndices.front()])->size();
      EXPECT_GT(files[f].text.size() + next, 5'000'000u) << f;
    }
  }
  EXPECT_EQ(total, records.size());
  auto schema = OurSchema();
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->Check(files.front().text).empty());
  // The limits are parameters: a tiny size limit that one record exceeds.
  EXPECT_EQ(PlanFiles(records, {5000, 500}, files), ExportFailure::TooLarge);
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
  for (int i = 0; i < 7; ++i) records.push_back(Sample(i));
  records[5].signCipher = "ABC";  // Latin: only the schema stops it here
  int writes = 0;
  const FileWrite counting = [&](const std::string& p, std::string_view b) {
    ++writes;
    return DurableWrite()(p, b);
  };
  const ExportResult r =
      WriteExport(records, (dir.path() / "e.xml").string(), *schema, counting, {3, 5'000'000});
  EXPECT_EQ(r.failure, ExportFailure::Invalid);
  EXPECT_EQ(r.fileIndex, 2);
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_NE(ExportResultText(r, true).find("файл 2"), std::string::npos);
}

TEST(RegisterExport, AFailedWriteIsReportedWithTheFilesAlreadyWritten) {
  TempDir dir;
  auto schema = OurSchema();
  ASSERT_TRUE(schema);
  std::vector<Record> records;
  for (int i = 0; i < 5; ++i) records.push_back(Sample(i));
  int calls = 0;
  const FileWrite failSecond = [&](const std::string& p, std::string_view b) {
    return ++calls == 2 ? std::string("disk full") : DurableWrite()(p, b);
  };
  const ExportResult r =
      WriteExport(records, (dir.path() / "e.xml").string(), *schema, failSecond, {2, 5'000'000});
  EXPECT_EQ(r.failure, ExportFailure::WriteFailed);
  EXPECT_EQ(r.fileIndex, 2);
  EXPECT_EQ(r.problems, std::vector<std::string>{"disk full"});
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

TEST(RegisterExport, FileNames) {
  EXPECT_EQ(ExportFileNames("/a/out.xml", 1), std::vector<std::string>{"/a/out.xml"});
  EXPECT_EQ(ExportFileNames("/a/out.xml", 2),
            (std::vector<std::string>{"/a/out-1.xml", "/a/out-2.xml"}));
  EXPECT_EQ(ExportFileNames("out", 2), (std::vector<std::string>{"out-1", "out-2"}));
  const std::vector<std::string> twelve = ExportFileNames("/a/b.c/out.xml", 12);
  EXPECT_EQ(twelve.front(), "/a/b.c/out-01.xml");
  EXPECT_EQ(twelve.back(), "/a/b.c/out-12.xml");
}

TEST(RegisterExport, RecordOrderReadsBack) {
  const std::vector<std::vector<WeightRef>> order = {{{12, 1}}, {{12, 2}, {13, 4}}, {{-1, 9}}};
  EXPECT_EQ(RecordOrderText(order), "12:1;12:2,13:4;-1:9");
  EXPECT_EQ(RecordOrderOf(RecordOrderText(order)), order);
  EXPECT_EQ(RecordOrderOf(""), (std::vector<std::vector<WeightRef>>{}));
  for (const char* bad : {"12", "12:", ":1", "12:0", "12:1;", "12:1,,12:2", "a:1", "12:1x"})
    EXPECT_FALSE(RecordOrderOf(bad)) << bad;
}

}  // namespace
}  // namespace librato::registry::test
