// The lines after a protocol's tables, and the archive line read back from a
// protocol's text.
#include <gtest/gtest.h>

#include "protocol/closing_lines.h"

namespace librato {
namespace {

TEST(ClosingLines, TheArchiveLineReadsBackAndNothingElseDoes) {
  const ArchiveAnchor a{12, 57, "3f2a9c01d4e5b6a7"};
  const std::string line = ArchiveLine(a);
  EXPECT_EQ(line, "Архив поверок: поверка № 12, запись 57, хеш 3f2a9c01d4e5b6a7.");
  EXPECT_EQ(ArchiveAnchorOfLine(line), a);
  EXPECT_EQ(ArchiveAnchorOfLine("  " + line + " "), a);  // as a reader may copy it
  for (const std::string bad : {
           "Архив поверок: поверка № 12, запись 57, хеш 3f2a9c01d4e5b6a.",   // 15 digits
           "Архив поверок: поверка № 12, запись 57, хеш 3F2A9C01D4E5B6A7.",  // upper case
           "Архив поверок: поверка № 12, запись 57, хеш 3f2a9c01d4e5b6a7",   // no full stop
           "Архив поверок: поверка № , запись 57, хеш 3f2a9c01d4e5b6a7.",    // no run
           "Протокол № 12",
           "",
       })
    EXPECT_FALSE(ArchiveAnchorOfLine(bad)) << bad;
}

TEST(ClosingLines, AnUnfinishedRunSaysHowItEndedAndHowFarItGot) {
  EXPECT_EQ(UnfinishedLine(RunEnd::Finished, 9, 9), "");
  const struct {
    RunEnd end;
    const char* how;
  } cases[] = {
      {RunEnd::Stopped, "остановлена оператором"},
      {RunEnd::TimedOut, "остановлена: время ожидания действий оператора истекло"},
      {RunEnd::LinkLost, "остановлена: нет связи с весами"},
      {RunEnd::Interrupted, "прервана: программа закрылась во время поверки"},
      {RunEnd::Open, "окончание поверки не записано"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UnfinishedLine(c.end, 4, 13), std::string("Поверка не завершена (") + c.how +
                                                "). Снято показаний: 4 из 13 запланированных.");
}

}  // namespace
}  // namespace librato
