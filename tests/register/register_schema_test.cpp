// Our import schema against documents written by hand from the format's
// element tree: what it must accept, what it must refuse, and a laboratory's
// own schema taking its place.
#include <string>
#include <vector>

#include "register/register_export.h"
#include "register/register_schema.h"
#include "register_test_support.h"

namespace librato::registry::test {
namespace {

// The schema's target namespace must match this URI; the case that swaps it for another URI of the
// same form expects refusal.
const std::string kNs = "urn://fgis-arshin.gost.ru/module-verifications/import/2020-06-19";

// The format's namespace both as the default one (the records below are
// written so) and under its "gost" prefix (for the protocol's qualified
// attributes).
std::string Doc(const std::string& results) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application xmlns=\"" + kNs +
         "\" xmlns:gost=\"" + kNs + "\">" + results + "</application>";
}

// Only what every record must have.
const std::string kMinimal =
    "<result>"
    "<miInfo><singleMI><mitypeNumber>77474-20</mitypeNumber>"
    "<manufactureNum>1234</manufactureNum><modification>Нет</modification></singleMI></miInfo>"
    "<signCipher>АБВ</signCipher>"
    "<vrfDate>2024-03-15+03:00</vrfDate>"
    "<type>2</type>"
    "<calibration>false</calibration>"
    "<applicable><signPass>true</signPass><signMi>false</signMi></applicable>"
    "<docTitle>ГОСТ OIML R 111-1-2009</docTitle>"
    "<means><mieta><number>20189.07.РЭ.01351</number></mieta></means>"
    "<conditions><temperature>20,5 °C</temperature><pressure>745 мм рт.ст.</pressure>"
    "<hymidity>45 %</hymidity></conditions>"
    "</result>";

// Every optional element present, over the three kinds of instrument.
const std::string kFull =
    "<result>"
    "<miInfo><singleMI><mitypeNumber>77474-20</mitypeNumber>"
    "<manufactureNum>1234</manufactureNum><manufactureYear>2019</manufactureYear>"
    "<modification>Нет</modification></singleMI></miInfo>"
    "<signCipher>Я</signCipher>"
    "<miOwner>ООО «Весы и гири»</miOwner>"
    "<vrfDate>2024-03-15</vrfDate>"
    "<validDate>2025-03-14+03:00</validDate>"
    "<type>1</type>"
    "<calibration>true</calibration>"
    "<applicable><stickerNum>12345678901</stickerNum><signPass>false</signPass>"
    "<signMi>true</signMi></applicable>"
    "<docTitle>МИ 1747-87</docTitle>"
    "<metrologist>Иванов Иван Иванович</metrologist>"
    "<means>"
    "<npe><number>гэт3-2008</number><number>гэт3-2020</number></npe>"
    "<uve><number>3.1.ZZM.0021.2012</number></uve>"
    "<ses><se><typeNum>ГСО 1234-78</typeNum><manufactureYear>2020</manufactureYear>"
    "<manufactureNum>П-1</manufactureNum><metroChars>массовая доля 0,1 %</metroChars></se></ses>"
    "<mieta><number>20189.07.РЭ.01351</number></mieta>"
    "<mis><mi><typeNum>60661-15</typeNum><manufactureNum>B123</manufactureNum>"
    "<inventoryNum>ИН-7</inventoryNum></mi></mis>"
    "<reagent><number>Р-1</number></reagent>"
    "<oMethod>3</oMethod>"
    "</means>"
    "<conditions><temperature>20,5 °C</temperature><pressure>1013 гПа</pressure>"
    "<hymidity>45 %</hymidity><other>вибрация отсутствует</other></conditions>"
    "<structure>гири 1 г, 2 г, 2* г, 5 г</structure>"
    "<brief_procedure><characteristics>только гири до 5 г</characteristics></brief_procedure>"
    "<additional_info>прочее</additional_info>"
    "<protocol gost:mimetype=\"application/pdf\" gost:filename=\"protocol.pdf\">"
    "<content>JVBERi0xLjQK</content></protocol>"
    "</result>"
    "<result>"
    "<miInfo><etaMI><primaryRec><mitypeNumber>77474-20</mitypeNumber>"
    "<modification>Нет</modification><manufactureNum>55</manufactureNum>"
    "<manufactureYear>2018</manufactureYear><isOwner>true</isOwner>"
    "<gps><title>Государственная поверочная схема для средств измерений массы</title>"
    "<npeNumber>гэт3-2008</npeNumber><rank>4Р</rank></gps></primaryRec></etaMI></miInfo>"
    "<signCipher>АБ</signCipher><miOwner>ООО</miOwner>"
    "<vrfDate>2024-03-15</vrfDate><validDate>2025-03-14</validDate><type>2</type>"
    "<calibration>false</calibration>"
    "<inapplicable><reasons>не соответствует классу F1</reasons></inapplicable>"
    "<docTitle>МИ 1747-87</docTitle><metrologist>Петров</metrologist>"
    "<means><mieta><number>1</number></mieta></means>"
    "<conditions><temperature>20 °C</temperature><pressure>745 мм рт.ст.</pressure>"
    "<hymidity>45 %</hymidity><other>нет</other></conditions>"
    "<structure>гиря</structure>"
    "<brief_procedure><characteristics>c</characteristics></brief_procedure>"
    "<additional_info>i</additional_info>"
    "<protocol gost:mimetype=\"image/vnd.djvu\" gost:filename=\"p.djvu\">"
    "<content>AAAA</content></protocol>"
    "</result>"
    "<result>"
    "<miInfo><etaMI><regNumber>3.2.ВЮМ.0023.2019</regNumber></etaMI></miInfo>"
    "<signCipher>АБВ</signCipher><miOwner>ООО</miOwner>"
    "<vrfDate>2024-03-15</vrfDate><validDate>2025-03-14</validDate><type>2</type>"
    "<calibration>false</calibration>"
    "<applicable><signPass>true</signPass><signMi>true</signMi></applicable>"
    "<docTitle>МИ 1747-87</docTitle>"
    "<means><oMethod>1</oMethod></means>"
    "<conditions><temperature>20 °C</temperature><pressure>745 мм рт.ст.</pressure>"
    "<hymidity>45 %</hymidity></conditions>"
    "</result>";

// Replaces only the first occurrence, so in a document of several records only the first matching
// one changes. A missing fragment fails the test with the fragment printed and returns the text
// unchanged.
std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Counts copies, not bytes. Repeating Ж (two bytes in UTF-8) 128 times gives 256 bytes and is
// accepted, so the docTitle cases show the limit is counted in characters.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Loads our schema before each test. OurSchema only records a failure and may return null, which
// is why the tests that use schema_ assert it first.
class RegisterSchema : public ::testing::Test {
 protected:
  void SetUp() override { schema_ = OurSchema(); }
  // Check returns one text per problem, and an empty list means the document is valid.
  std::vector<std::string> check(const std::string& doc) { return schema_->Check(doc); }
  std::shared_ptr<const ImportSchema> schema_;
};

TEST_F(RegisterSchema, AcceptsEveryOptionalElementAndOnlyTheRequiredOnes) {
  ASSERT_TRUE(schema_);
  // kFull covers all three shapes of miInfo: a single instrument, a standard with its primary
  // record, and a standard named by registration number.
  EXPECT_EQ(check(Doc(kFull)), std::vector<std::string>{});
  EXPECT_EQ(check(Doc(kMinimal)), std::vector<std::string>{});
  // Several records in one document, minimal and full mixed, are accepted as readily as one.
  EXPECT_EQ(check(Doc(kMinimal + kFull + kMinimal)), std::vector<std::string>{});
}

TEST_F(RegisterSchema, RefusesWhatTheFormatForbids) {
  ASSERT_TRUE(schema_);
  // valid is compared with whether Check found no problem, so a case states only accept or refuse,
  // not the message.
  struct Case {
    const char* what;
    std::string doc;
    bool valid;
  };
  // These fragments are copied from kMinimal byte for byte so that Replaced finds them.
  const std::string cipher = "<signCipher>АБВ</signCipher>";
  const std::string title = "<docTitle>ГОСТ OIML R 111-1-2009</docTitle>";
  const std::string vrf = "<vrfDate>2024-03-15+03:00</vrfDate>";
  const std::string conditions =
      "<conditions><temperature>20,5 °C</temperature><pressure>745 мм рт.ст.</pressure>"
      "<hymidity>45 %</hymidity></conditions>";
  const std::string applicable =
      "<applicable><signPass>true</signPass><signMi>false</signMi></applicable>";
  // The cipher is one to three capital Cyrillic letters, and validDate must be strictly after
  // vrfDate in every record, with or without an offset. The misspelt hymidity is the name
  // required. docTitle holds 1 to 128 characters and keeps its place. applicable and inapplicable
  // exclude each other, and inapplicable needs reasons. Type 3, a time in a date, no means, a
  // 33-character standard number, serial and inventory together, no record, a foreign namespace
  // and cut-off text are refused. The protocol needs namespaced attributes, a file name and an
  // accepted type.
  const std::vector<Case> cases = {
      {"Latin cipher", Doc(Replaced(kMinimal, cipher, "<signCipher>ABC</signCipher>")), false},
      {"Latin letter among Cyrillic",
       Doc(Replaced(kMinimal, cipher, "<signCipher>АBВ</signCipher>")), false},
      {"small Cyrillic cipher", Doc(Replaced(kMinimal, cipher, "<signCipher>абв</signCipher>")),
       false},
      {"four letters", Doc(Replaced(kMinimal, cipher, "<signCipher>АБВГ</signCipher>")), false},
      {"empty cipher", Doc(Replaced(kMinimal, cipher, "<signCipher></signCipher>")), false},
      {"one letter Я", Doc(Replaced(kMinimal, cipher, "<signCipher>Я</signCipher>")), true},
      {"validDate before vrfDate",
       Doc(Replaced(kMinimal, vrf, vrf + "<validDate>2024-03-14+03:00</validDate>")), false},
      {"validDate on vrfDate",
       Doc(Replaced(kMinimal, vrf, vrf + "<validDate>2024-03-15+03:00</validDate>")), false},
      {"validDate a year before, other record fine",
       Doc(kMinimal + Replaced(kMinimal, vrf, vrf + "<validDate>2023-03-16</validDate>")), false},
      {"validDate the next day",
       Doc(Replaced(kMinimal, vrf, vrf + "<validDate>2024-03-16+03:00</validDate>")), true},
      {"conditions missing", Doc(Replaced(kMinimal, conditions, "")), false},
      {"humidity spelled right",
       Doc(Replaced(kMinimal, "<hymidity>45 %</hymidity>", "<humidity>45 %</humidity>")), false},
      {"docTitle of 129 characters",
       Doc(Replaced(kMinimal, title, "<docTitle>" + Repeat("Ж", 129) + "</docTitle>")), false},
      {"docTitle of 128 characters",
       Doc(Replaced(kMinimal, title, "<docTitle>" + Repeat("Ж", 128) + "</docTitle>")), true},
      {"empty docTitle", Doc(Replaced(kMinimal, title, "<docTitle></docTitle>")), false},
      {"docTitle before the result",
       Doc(Replaced(Replaced(kMinimal, title, ""), applicable, title + applicable)), false},
      {"both results",
       Doc(Replaced(kMinimal, applicable,
                    applicable + "<inapplicable><reasons>r</reasons></inapplicable>")),
       false},
      {"inapplicable without reasons",
       Doc(Replaced(kMinimal, applicable, "<inapplicable></inapplicable>")), false},
      {"type 3", Doc(Replaced(kMinimal, "<type>2</type>", "<type>3</type>")), false},
      {"date with time", Doc(Replaced(kMinimal, vrf, "<vrfDate>2024-03-15T10:00:00</vrfDate>")),
       false},
      {"no means", Doc(Replaced(kMinimal, "<mieta><number>20189.07.РЭ.01351</number></mieta>", "")),
       false},
      {"standard number of 33 characters",
       Doc(Replaced(kMinimal, "20189.07.РЭ.01351", Repeat("1", 33))), false},
      {"serial and inventory number both",
       Doc(Replaced(kMinimal, "<manufactureNum>1234</manufactureNum>",
                    "<manufactureNum>1234</manufactureNum><inventoryNum>5</inventoryNum>")),
       false},
      {"no records", Doc(""), false},
      {"another namespace",
       Replaced(Doc(kMinimal), kNs,
                "urn://fgis-arshin.gost.ru/module-verifications/import/2020-04-14"),
       false},
      {"not XML", Doc(kMinimal).substr(0, 200), false},
      // The protocol's attributes belong to the format's namespace.
      {"protocol attributes without the namespace",
       Doc(Replaced(kFull, "gost:mimetype=\"application/pdf\" gost:filename=\"protocol.pdf\"",
                    "mimetype=\"application/pdf\" filename=\"protocol.pdf\"")),
       false},
      {"protocol of another file type",
       Doc(Replaced(kFull, "application/pdf", "application/vnd.oasis.opendocument.text")), false},
      {"protocol without a file name", Doc(Replaced(kFull, " gost:filename=\"protocol.pdf\"", "")),
       false},
  };
  // Every case runs even after a failure, and the message names the case and prints the problems
  // Check gave.
  for (const Case& c : cases) {
    const std::vector<std::string> problems = check(c.doc);
    EXPECT_EQ(problems.empty(), c.valid) << c.what << ": " << ::testing::PrintToString(problems);
  }
}

TEST_F(RegisterSchema, NamesTheDateOrderFaultWithItsLine) {
  ASSERT_TRUE(schema_);
  const std::vector<std::string> problems = check(
      Doc(Replaced(kMinimal, "<vrfDate>2024-03-15+03:00</vrfDate>",
                   "<vrfDate>2024-03-15+03:00</vrfDate>\n<validDate>2024-01-01</validDate>")));
  // The schema accepts this record, so the date-order problem is the only one reported.
  ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
  EXPECT_EQ(problems[0],
            "line 3: result 1: validDate 2024-01-01 is not after vrfDate 2024-03-15+03:00");
}

TEST_F(RegisterSchema, RefusesADocumentType) {
  ASSERT_TRUE(schema_);
  // The DOCTYPE declares an internal entity the document never uses, yet Check still returns a
  // problem, so its presence alone is enough.
  const std::string doc = Replaced(Doc(kMinimal), "<application",
                                   "<!DOCTYPE application [<!ENTITY e \"АБВ\">]>\n<application");
  EXPECT_FALSE(check(doc).empty());
}

// The copy the laboratory downloads: here one that wants the sticker number
// of eleven digits, as one revision of the format does.
std::string StricterSchema() {
  // The sticker declaration must match our XSD's text exactly, or Replaced fails the test. Its
  // replacement has no minOccurs, so the element becomes required, and it allows exactly eleven
  // digits.
  const std::string ours = ReadFile(LIBRATO_TEST_REGISTER_XSD);
  const std::string sticker = "<xs:element name=\"stickerNum\" type=\"text128\" minOccurs=\"0\"/>";
  const std::string strict =
      "<xs:element name=\"stickerNum\"><xs:simpleType><xs:restriction base=\"xs:string\">"
      "<xs:pattern value=\"[0-9]{11}\"/></xs:restriction></xs:simpleType></xs:element>";
  return Replaced(ours, sticker, strict);
}

TEST_F(RegisterSchema, TheLaboratorysSchemaIsUsedInsteadOfOurs) {
  ASSERT_TRUE(schema_);
  TempDir dir;
  const fs::path strictPath = dir.path() / "downloaded.xsd";
  WriteText(strictPath, StricterSchema());
  std::string error;
  // Load reports failure by returning null and filling error; path() gives back the file it was
  // loaded from.
  const auto strict = ImportSchema::Load(strictPath.string(), &error);
  ASSERT_TRUE(strict) << error;
  EXPECT_EQ(strict->path(), strictPath.string());

  const std::string without = Doc(kMinimal);
  // The sticker goes first in applicable, before signPass, where kFull has it.
  const std::string with =
      Doc(Replaced(kMinimal, "<applicable>", "<applicable><stickerNum>12345678901</stickerNum>"));
  // The stricter schema makes the sticker required, so the same minimal record passes ours and
  // fails the stricter one until a sticker is added.
  EXPECT_TRUE(schema_->Check(without).empty());
  EXPECT_FALSE(strict->Check(without).empty());
  EXPECT_TRUE(strict->Check(with).empty()) << ::testing::PrintToString(strict->Check(with));
  // The date order is checked whichever schema is used.
  EXPECT_FALSE(strict
                   ->Check(Replaced(with, "<vrfDate>2024-03-15+03:00</vrfDate>",
                                    "<vrfDate>2024-03-15+03:00</vrfDate>"
                                    "<validDate>2024-03-01</validDate>"))
                   .empty());

  // Through the export: the stricter schema refuses a record without a
  // sticker number and nothing is written; ours lets it through.
  Record r;
  r.typeNumber = "77474-20";
  r.serialNumber = "1";
  r.modification = "Нет";
  r.signCipher = "АБВ";
  r.vrfDate = {2024, 3, 15, 180};
  r.docTitle = "МИ 1747-87";
  r.mietaNumbers = {"1"};
  r.temperature = "20 °C";
  r.pressure = "745 мм рт.ст.";
  r.humidity = "45 %";
  int writes = 0;
  // Counts calls and hands the bytes to the durable writer, whose empty returned text means
  // success.
  const FileWrite write = [&](const std::string& path, std::string_view bytes) {
    ++writes;
    return DurableWrite()(path, bytes);
  };
  const std::string out = (dir.path() / "export.xml").string();
  // Validation comes before any write. The refused export reports Invalid for file 1, with
  // problems, calls the writer zero times and leaves no file behind.
  const ExportResult refused = WriteExport({r}, out, *strict, write);
  EXPECT_EQ(refused.failure, ExportFailure::Invalid);
  EXPECT_EQ(refused.fileIndex, 1);
  EXPECT_FALSE(refused.problems.empty());
  EXPECT_EQ(writes, 0);
  EXPECT_FALSE(fs::exists(out));
  // The same record and path pass our schema and are written in exactly one call.
  const ExportResult written = WriteExport({r}, out, *schema_, write);
  EXPECT_TRUE(written.ok()) << ExportResultText(written, false);
  EXPECT_EQ(writes, 1);
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(RegisterSchema, ASchemaThatDoesNotLoadSaysWhy) {
  TempDir dir;
  WriteText(dir.path() / "broken.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">");
  WriteText(dir.path() / "other.xsd", "<root/>");
  // Four ways to fail: a missing file, a schema element never closed, a root that is not a schema,
  // and a folder instead of a file.
  for (const fs::path& p : {dir.path() / "missing.xsd", dir.path() / "broken.xsd",
                            dir.path() / "other.xsd", dir.path()}) {
    std::string error;
    EXPECT_FALSE(ImportSchema::Load(p.string(), &error)) << p;
    // rfind at position 0 is a starts-with test: the error begins with the path and a colon, and
    // the next check requires text after them.
    EXPECT_EQ(error.rfind(p.string() + ": ", 0), 0u) << error;
    EXPECT_GT(error.size(), p.string().size() + 2) << error;
  }
}

TEST_F(RegisterSchema, OursIsFoundInTheDataFolders) {
  TempDir dir;
  const std::string ours = (fs::path(LIBRATO_TEST_DATA_DIR) / kSchemaFile).string();
  // Folders are searched in order and the first holding kSchemaFile wins. The empty temporary
  // folder is passed over, and when no folder holds the file the result is an empty path.
  EXPECT_EQ(BuiltInSchemaPath({dir.path().string(), LIBRATO_TEST_DATA_DIR}), ours);
  EXPECT_EQ(BuiltInSchemaPath({dir.path().string()}), "");
  std::string error;
  // An empty configured path means the built-in schema from the folders; when none is found, the
  // error says not found.
  auto chosen = ExportSchema("", {dir.path().string(), LIBRATO_TEST_DATA_DIR}, &error);
  ASSERT_TRUE(chosen) << error;
  EXPECT_EQ(chosen->path(), ours);
  EXPECT_FALSE(ExportSchema("", {dir.path().string()}, &error));
  EXPECT_NE(error.find("not found"), std::string::npos) << error;
}

TEST_F(RegisterSchema, AConfiguredSchemaWinsAndNeverFallsBackToOurs) {
  TempDir dir;
  const fs::path strict = dir.path() / "downloaded.xsd";
  WriteText(strict, StricterSchema());
  std::string error;
  // A configured schema is chosen even though the data folder holds ours.
  auto chosen = ExportSchema(strict.string(), {LIBRATO_TEST_DATA_DIR}, &error);
  ASSERT_TRUE(chosen) << error;
  EXPECT_EQ(chosen->path(), strict.string());
  const fs::path gone = dir.path() / "moved.xsd";
  // A configured path that does not exist fails outright instead of falling back, and the error
  // begins with that path.
  EXPECT_FALSE(ExportSchema(gone.string(), {LIBRATO_TEST_DATA_DIR}, &error));
  EXPECT_EQ(error.rfind(gone.string(), 0), 0u) << error;
}

}  // namespace
}  // namespace librato::registry::test
