// The lines after a protocol's tables, and the archive line read back from a
// protocol's text.
#include <gtest/gtest.h>

#include "protocol/closing_lines.h"

namespace librato {
namespace {

TEST(ClosingLines, TheArchiveLineReadsBackAndNothingElseDoes) {
  const ArchiveAnchor a{12, 57, "3f2a9c01d4e5b6a7", ""};
  const std::string line = ArchiveLine(a);
  EXPECT_EQ(line, "Архив поверок: поверка № 12, запись 57, хеш 3f2a9c01d4e5b6a7.");
  EXPECT_EQ(ArchiveAnchorOfLine(line), a);
  EXPECT_EQ(ArchiveAnchorOfLine("  " + line + " "), a);  // as a reader may copy it
  // A protocol from the laboratory's server names the run by its identity
  // beside the server's number.
  const ArchiveAnchor lab{12, 57, "3f2a9c01d4e5b6a7", "0f8fad5b-d9cb-469f-a165-70867728950e"};
  const std::string labLine = ArchiveLine(lab);
  EXPECT_EQ(labLine,
            "Архив лаборатории: поверка 0f8fad5b-d9cb-469f-a165-70867728950e (№ 12 на сервере), "
            "запись 57, хеш 3f2a9c01d4e5b6a7.");
  EXPECT_EQ(ArchiveAnchorOfLine(labLine), lab);
  EXPECT_EQ(ArchiveAnchorOfLine(" " + labLine + "  "), lab);
  for (const std::string bad : {
           "Архив лаборатории: поверка 0f8fad5b-d9cb-469f-a165-70867728950 (№ 12 на сервере), "
           "запись 57, хеш 3f2a9c01d4e5b6a7.",  // an identity a digit short
           "Архив лаборатории: поверка 0F8FAD5B-D9CB-469F-A165-70867728950E (№ 12 на сервере), "
           "запись 57, хеш 3f2a9c01d4e5b6a7.",  // upper case
           "Архив лаборатории: поверка 0f8fad5b-d9cb-469f-a165-70867728950e, запись 57, хеш "
           "3f2a9c01d4e5b6a7.",  // no number
           "Архив поверок: поверка 0f8fad5b-d9cb-469f-a165-70867728950e (№ 12 на сервере), "
           "запись 57, хеш 3f2a9c01d4e5b6a7.",  // the workstation's words
       })
    EXPECT_FALSE(ArchiveAnchorOfLine(bad)) << bad;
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
