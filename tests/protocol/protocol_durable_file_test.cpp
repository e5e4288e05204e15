// Durable file writing on its own: what a reader finds under the name after
// a write that failed at each step.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "protocol/durable_file.h"
#include "protocol_test_support.h"

namespace librato {
namespace {

using testing::ReadFile;
using testing::TempDir;

class DurableFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// After the rename the new file is in place: a folder that cannot be synced
// must not be reported as a file that was not written.
TEST_F(DurableFileTest, FolderSyncFailureAfterTheRenameSaysTheFileWasWritten) {
  const std::string target = dir_.file("protocol.docx");
  ASSERT_TRUE(WriteFileAtomically(target, "old protocol").ok);
  FileOps ops;
  ops.fsyncFolder = [](int) {
    errno = EIO;
    return -1;
  };
  const SaveResult r = WriteFileAtomically(target, "new protocol", &ops);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.error, "");
  EXPECT_NE(r.warning.find("«" + target + "» записан"), std::string::npos) << r.warning;
  EXPECT_EQ(r.warning.find("не записан"), std::string::npos) << r.warning;
  // Why, in the operator's language.
  EXPECT_NE(r.warning.find("запись папки на диск не подтверждена: ошибка ввода-вывода"),
            std::string::npos)
      << r.warning;
  EXPECT_EQ(ReadFile(target), "new protocol");
  EXPECT_EQ(dir_.names().size(), 1u) << "the new file, no temporary file";
}

// A file another library wrote under a temporary name is put in place the
// same way; a failed sync leaves the old file and no temporary file.
TEST_F(DurableFileTest, PublishedTemporaryFileReplacesTheOldOneOrGoes) {
  const std::string target = dir_.file("archive.sqlite3");
  ASSERT_TRUE(WriteFileAtomically(target, "old copy").ok);
  const std::string tmp = dir_.file("archive.sqlite3.part");

  std::ofstream(tmp) << "failed copy";
  FileOps failing;
  failing.fsync = [](int) {
    errno = ENOSPC;
    return -1;
  };
  const SaveResult failed = PublishTemporaryFile(tmp, target, &failing);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "файл «" + target + "» не записан: на диске нет места");
  EXPECT_EQ(ReadFile(target), "old copy");
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"archive.sqlite3"});

  std::ofstream(tmp) << "new copy";
  const SaveResult published = PublishTemporaryFile(tmp, target);
  EXPECT_TRUE(published.ok) << published.error;
  EXPECT_EQ(published.warning, "");
  EXPECT_EQ(ReadFile(target), "new copy");
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"archive.sqlite3"});
}

}  // namespace
}  // namespace librato
