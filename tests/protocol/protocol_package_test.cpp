// The zip package of a document, read and written, checked with libzip
// directly.

#include <gtest/gtest.h>
#include <zip.h>

#include "protocol/durable_file.h"
#include "protocol/ooxml_package.h"
#include "protocol_test_support.h"

namespace librato {
namespace {

using testing::TempDir;

// The parts are passed with [Content_Types].xml last, while the archive must list it first and
// keep the other parts in the order given.
TEST(Package, WrittenPartsComeBackWithTheContentTypesFirst) {
  // The length 6 is given explicitly because the bytes start with a zero byte, which would
  // otherwise end the string at once; the zero, 0x01 and 0xff bytes check that binary data goes
  // through unchanged.
  const std::string binary("\x00\x01\xff PK", 6);
  TempDir dir;
  const std::string file = dir.file("p.docx");
  const std::string bytes = WritePackage({{"word/document.xml", "<w:document/>"},
                                          {"media/blob.bin", binary},
                                          {"[Content_Types].xml", "<Types/>"}});
  ASSERT_TRUE(WriteFileAtomically(file, bytes).ok);
  EXPECT_EQ(
      testing::ZipNames(file),
      (std::vector<std::string>{"[Content_Types].xml", "word/document.xml", "media/blob.bin"}));
  EXPECT_EQ(testing::ReadZip(file).at("media/blob.bin"), binary);

  // ReadPackage works on the bytes in memory, and parts[2] being blob.bin shows that reading keeps
  // the archive order.
  const std::vector<PackagePart> parts = ReadPackage(bytes, "p.docx");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "[Content_Types].xml");
  EXPECT_EQ(parts[2].bytes, binary);
}

// The archive is built with libzip directly, so it holds a directory entry "word" next to the one
// file, and ReadPackage must return only the file.
TEST(Package, FolderEntriesAreNoPartsAndDamageNamesTheFile) {
  TempDir dir;
  const std::string file = dir.file("folders.docx");
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_TRUE(za);
  zip_dir_add(za, "word", ZIP_FL_ENC_UTF_8);
  const char text[] = "<w:document/>";
  // sizeof text - 1 leaves the array's terminating NUL out of the part, so the stored bytes equal
  // the literal "<w:document/>".
  zip_file_add(za, "word/document.xml", zip_source_buffer(za, text, sizeof text - 1, 0),
               ZIP_FL_ENC_UTF_8);
  ASSERT_EQ(zip_close(za), 0);
  const std::vector<PackagePart> parts = ReadPackage(testing::ReadFile(file), "folders.docx");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "word/document.xml");
  EXPECT_EQ(parts[0].bytes, "<w:document/>");

  try {
    // A zip local header signature followed by junk; the error it raises must name the file name
    // passed as the second argument.
    ReadPackage("PK\x03\x04 cut short", "cut.docx");
    FAIL() << "a damaged package must not read";
  } catch (const DocxError& e) {
    EXPECT_NE(std::string(e.what()).find("cut.docx"), std::string::npos) << e.what();
  }
}

// Targets are resolved against the folder of the part that owns them: a plain name is appended,
// ".." climbs one folder, a leading "/" starts from the package root, and parts at the root have
// the empty folder "".
TEST(Package, RelationshipTargetsResolveToPartNames) {
  EXPECT_EQ(PartFolder("word/document.xml"), "word/");
  EXPECT_EQ(PartFolder("[Content_Types].xml"), "");
  EXPECT_EQ(RelsNameOf("word/document.xml"), "word/_rels/document.xml.rels");
  EXPECT_EQ(RelsNameOf("[Content_Types].xml"), "_rels/[Content_Types].xml.rels");
  EXPECT_EQ(ResolveTarget("word/", "footer1.xml"), "word/footer1.xml");
  EXPECT_EQ(ResolveTarget("word/", "../customXml/item1.xml"), "customXml/item1.xml");
  EXPECT_EQ(ResolveTarget("word/", "/word/styles.xml"), "word/styles.xml");
  EXPECT_EQ(ResolveTarget("", "word/document.xml"), "word/document.xml");
}

}  // namespace
}  // namespace librato
