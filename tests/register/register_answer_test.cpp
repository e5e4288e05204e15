// The register's answer: its records paired with the exported ones by
// position; a count that differs refuses the whole answer; a file that is not
// an answer is refused as such.
#include <string>
#include <vector>

#include "register/register_answer.h"
#include "register_test_support.h"

namespace librato::registry::test {
namespace {

const std::string kNs = "urn://fgis-arshin.gost.ru/module-verifications/protocol/2020-06-19";

std::string Record(const std::string& corr, const std::string& inner) {
  return "\t\t<gost:record gost:corrID=\"" + corr + "\">\n" + inner + "\t\t</gost:record>\n";
}
std::string Success(const std::string& id, const std::string& cert) {
  return "\t\t\t<gost:success>\n\t\t\t\t<gost:globalID>" + id +
         "</gost:globalID>\n\t\t\t\t<gost:certNum>" + cert +
         "</gost:certNum>\n\t\t\t</gost:success>\n";
}
std::string Answer(const std::string& records) {
  return "<gost:protocol xmlns:gost=\"" + kNs +
         "\">\n\t<gost:startProcessing>2023-07-27T08:01:51+03:00</gost:startProcessing>\n"
         "\t<gost:finishProcessing>2023-07-27T08:02:06+03:00</gost:finishProcessing>\n"
         "\t<gost:appProcessed>\n" +
         records + "\t</gost:appProcessed>\n</gost:protocol>\n";
}

const std::vector<std::vector<WeightRef>> kExported = {{{12, 1}}, {{12, 2}}, {{13, 1}, {14, 1}}};

TEST(RegisterAnswer, PairsByPosition) {
  const std::string text =
      Answer(Record("1", Success("987654321", "A-BCD/12-34-2023/123456789")) +
             Record("2",
                    "\t\t\t<gost:error><gost:code>42</gost:code>"
                    "<gost:message>неверный номер типа</gost:message></gost:error>\n") +
             Record("3", Success("987654323", "A-BCD/12-34-2023/123456791")));
  const AnswerReading read = ReadAnswer(text);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.answer.startProcessing, "2023-07-27T08:01:51+03:00");
  EXPECT_EQ(read.answer.finishProcessing, "2023-07-27T08:02:06+03:00");
  const AnswerPairing p = PairAnswer(kExported, read.answer);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.pairs.size(), 3u);
  EXPECT_EQ(p.pairs[0].weights, kExported[0]);
  EXPECT_TRUE(p.pairs[0].answer.success);
  EXPECT_EQ(p.pairs[0].answer.corrId, "1");
  EXPECT_EQ(p.pairs[0].answer.globalId, "987654321");
  EXPECT_EQ(p.pairs[0].answer.certNum, "A-BCD/12-34-2023/123456789");
  EXPECT_FALSE(p.pairs[1].answer.success);
  EXPECT_EQ(p.pairs[1].answer.error, "error: 42 неверный номер типа");
  EXPECT_TRUE(p.pairs[1].answer.certNum.empty());
  EXPECT_EQ(p.pairs[2].weights, kExported[2]);
  EXPECT_EQ(p.pairs[2].answer.certNum, "A-BCD/12-34-2023/123456791");
  EXPECT_EQ(PairingRefusal(p, true), "");
}

TEST(RegisterAnswer, ACountThatDiffersIsRefusedAndNothingPaired) {
  std::string two = Record("1", Success("1", "C1")) + Record("2", Success("2", "C2"));
  const AnswerReading read = ReadAnswer(Answer(two));
  ASSERT_TRUE(read.ok) << read.error;
  for (std::size_t exported : {3u, 1u, 0u}) {
    const std::vector<std::vector<WeightRef>> e(kExported.begin(), kExported.begin() + exported);
    const AnswerPairing p = PairAnswer(e, read.answer);
    EXPECT_FALSE(p.ok) << exported;
    EXPECT_TRUE(p.pairs.empty()) << exported;
    EXPECT_EQ(p.exported, exported);
    EXPECT_EQ(p.answered, 2u);
  }
  const AnswerPairing p = PairAnswer(kExported, read.answer);
  EXPECT_EQ(PairingRefusal(p, true),
            "число записей в ответе (2) не совпадает с числом выгруженных (3): ответ относится "
            "к другому файлу, ничего не сохранено");
  EXPECT_EQ(PairingRefusal(p, false),
            "the answer has 2 records but the exported file had 3: it answers another file; "
            "nothing stored");
}

TEST(RegisterAnswer, WhatIsNotAnAnswerIsRefused) {
  const std::string one = Record("1", Success("1", "C1"));
  struct Case {
    const char* what;
    std::string text;
  };
  std::string otherNs = Answer(one);
  otherNs.replace(otherNs.find(kNs), kNs.size(),
                  "urn://fgis-arshin.gost.ru/module-verifications/import/2020-06-19");
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not XML", "certNum;globalID\n"},
      {"cut short", Answer(one).substr(0, 120)},
      {"another namespace", otherNs},
      {"no namespace", "<protocol><appProcessed/></protocol>"},
      {"no appProcessed",
       "<gost:protocol xmlns:gost=\"" + kNs + "\"><gost:startProcessing/></gost:protocol>"},
      {"document type",
       "<!DOCTYPE p [<!ENTITY x \"y\">]>\n" + Answer(Record("&x;", Success("1", "C1")))},
  };
  for (const Case& c : cases) {
    const AnswerReading r = ReadAnswer(c.text);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_FALSE(r.error.empty()) << c.what;
    EXPECT_TRUE(r.answer.records.empty()) << c.what;
  }
  // An answer with no records reads, and pairs with nothing.
  const AnswerReading none = ReadAnswer(Answer(""));
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_FALSE(PairAnswer(kExported, none.answer).ok);
}

TEST(RegisterAnswer, AnUnprefixedAnswerReadsTheSame) {
  const std::string text = "<protocol xmlns=\"" + kNs +
                           "\"><appProcessed><record corrID=\"5\"><success>"
                           "<globalID>77</globalID><certNum>C-77</certNum></success></record>"
                           "</appProcessed></protocol>";
  const AnswerReading r = ReadAnswer(text);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.answer.records.size(), 1u);
  EXPECT_EQ(r.answer.records[0].corrId, "5");
  EXPECT_EQ(r.answer.records[0].certNum, "C-77");
}

}  // namespace
}  // namespace librato::registry::test
