// The register's answer: its records paired with the exported ones by
// position; a count that differs refuses the whole answer; a file that is not
// an answer is refused as such.
#include <string>
#include <vector>

#include "register/register_answer.h"
#include "register_test_support.h"

namespace librato::registry::test {
namespace {

// Namespace of a processing answer; the cases below show that the same document under the import
// namespace, or under no namespace, is refused.
const std::string kNs = "urn://fgis-arshin.gost.ru/module-verifications/protocol/2020-06-19";

// Builds one gost:record with its corrID; the tabs and newlines only mimic a formatted answer.
std::string Record(const std::string& corr, const std::string& inner) {
  return "\t\t<gost:record gost:corrID=\"" + corr + "\">\n" + inner + "\t\t</gost:record>\n";
}
std::string Success(const std::string& id, const std::string& cert) {
  return "\t\t\t<gost:success>\n\t\t\t\t<gost:globalID>" + id +
         "</gost:globalID>\n\t\t\t\t<gost:certNum>" + cert +
         "</gost:certNum>\n\t\t\t</gost:success>\n";
}
// Wraps records in a gost:protocol with fixed start and finish times; an empty `records` gives an
// appProcessed with no records in it.
std::string Answer(const std::string& records) {
  return "<gost:protocol xmlns:gost=\"" + kNs +
         "\">\n\t<gost:startProcessing>2023-07-27T08:01:51+03:00</gost:startProcessing>\n"
         "\t<gost:finishProcessing>2023-07-27T08:02:06+03:00</gost:finishProcessing>\n"
         "\t<gost:appProcessed>\n" +
         records + "\t</gost:appProcessed>\n</gost:protocol>\n";
}

// Three exported records, each with the WeightRefs it carried; the third carries two, and the
// pairing passes each list on whole.
const std::vector<std::vector<WeightRef>> kExported = {{{12, 1}}, {{12, 2}}, {{13, 1}, {14, 1}}};

// The middle record is an error, and the pairing still follows position: answer record k goes with
// exported record k.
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
  // An error record's text is built as "error: ", the code, a space and the message.
  EXPECT_EQ(p.pairs[1].answer.error, "error: 42 неверный номер типа");
  EXPECT_TRUE(p.pairs[1].answer.certNum.empty());
  EXPECT_EQ(p.pairs[2].weights, kExported[2]);
  EXPECT_EQ(p.pairs[2].answer.certNum, "A-BCD/12-34-2023/123456791");
  // An empty refusal means the pairing stands; the second argument picks the Russian sentence.
  EXPECT_EQ(PairingRefusal(p, true), "");
}

// Two answered records against 3, 1 and 0 exported: a count that is larger, smaller or zero
// refuses the whole answer with no pairs, while both counts are still reported for the message.
TEST(RegisterAnswer, ACountThatDiffersIsRefusedAndNothingPaired) {
  std::string two = Record("1", Success("1", "C1")) + Record("2", Success("2", "C2"));
  const AnswerReading read = ReadAnswer(Answer(two));
  ASSERT_TRUE(read.ok) << read.error;
  for (std::size_t exported : {3u, 1u, 0u}) {
    // Takes the first `exported` lists of kExported.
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
  // With false the same refusal comes in English, with the same two counts.
  EXPECT_EQ(PairingRefusal(p, false),
            "the answer has 2 records but the exported file had 3: it answers another file; "
            "nothing stored");
}

// Every case must fail with an English error, a Russian errorRu and no records; errorRu must
// neither contain error nor any of a few common English words.
TEST(RegisterAnswer, WhatIsNotAnAnswerIsRefused) {
  const std::string one = Record("1", Success("1", "C1"));
  struct Case {
    const char* what;
    std::string text;
  };
  std::string otherNs = Answer(one);
  // Only the namespace changes, to the import one, so the refusal can come from the namespace
  // alone.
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
    // The operator's sentence is Russian: none of the XML library's English.
    EXPECT_FALSE(r.errorRu.empty()) << c.what;
    EXPECT_EQ(r.errorRu.find(r.error), std::string::npos) << c.what << ": " << r.errorRu;
    for (const char* english : {"line", "not ", "the ", "error", "document", "expected"})
      EXPECT_EQ(r.errorRu.find(english), std::string::npos) << c.what << ": " << r.errorRu;
  }
  EXPECT_EQ(ReadAnswer("certNum;globalID\n").errorRu,
            "файл не читается как XML (ошибка в строке 1)");
  EXPECT_EQ(ReadAnswer("<gost:protocol xmlns:gost=\"" + kNs +
                       "\"><gost:startProcessing/></gost:protocol>")
                .errorRu,
            "в файле нет раздела <appProcessed> с записями обработки");
  // An answer with no records reads, and pairs with nothing.
  const AnswerReading none = ReadAnswer(Answer(""));
  // An answer with no records reads, but pairing it with three exported records fails on the
  // count.
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_FALSE(PairAnswer(kExported, none.answer).ok);
}

// The elements use a default namespace instead of the gost prefix and read the same, so the reader
// matches the namespace URI, not the prefix.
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

// The numbers the register gives, in the form its public examples show:
// С (certificate) or И (notice of unfitness), the mark cipher, the
// verification date, the record's number.
TEST(RegisterAnswer, CertificateNumbersReadInTheRegistersForm) {
  struct Case {
    const char* text;
    bool reads;
    bool notice;
    const char* cipher;
    RegisterDate date;
  };
  // Cases: surrounding spaces are trimmed; a Latin C stands for the Russian С; 31 April and 29
  // February 2023 are refused while 29 February 2024, a leap year, reads; a Latin cipher, a
  // four-letter cipher, an unknown first letter, an unpadded day or month, and an empty or
  // non-digit record number are refused.
  const std::vector<Case> cases = {
      {"С-ГМ/03-05-2024/263455143", true, false, "ГМ", {2024, 5, 3, 0}},
      {"И-АБВ/29-02-2024/1", true, true, "АБВ", {2024, 2, 29, 0}},
      {"C-Я/31-12-2023/77", true, false, "Я", {2023, 12, 31, 0}},  // Latin C for the Russian
      {" С-ГМ/03-05-2024/1 ", true, false, "ГМ", {2024, 5, 3, 0}},
      {"A-BCD/12-34-2023/123456789", false, false, "", {}},  // the placeholder of a public example
      {"С/1", false, false, "", {}},
      {"С-ГМ/31-04-2024/1", false, false, "", {}},  // no 31 April
      {"С-ГМ/29-02-2023/1", false, false, "", {}},
      {"С-ABC/03-05-2024/1", false, false, "", {}},  // Latin cipher
      {"С-ГМЯЯ/03-05-2024/1", false, false, "", {}},
      {"Д-ГМ/03-05-2024/1", false, false, "", {}},
      {"С-ГМ/3-5-2024/1", false, false, "", {}},
      {"С-ГМ/03-05-2024/", false, false, "", {}},
      {"С-ГМ/03-05-2024/12a", false, false, "", {}},
      {"", false, false, "", {}},
  };
  for (const Case& c : cases) {
    const std::optional<CertificateNumber> n = ReadCertificateNumber(c.text);
    // ASSERT stops at the first number whose reading is wrong; the other fields are compared only
    // for numbers that read.
    ASSERT_EQ(n.has_value(), c.reads) << c.text;
    if (!n) continue;
    EXPECT_EQ(n->notice, c.notice) << c.text;
    EXPECT_EQ(n->cipher, c.cipher) << c.text;
    EXPECT_EQ(n->date, c.date) << c.text;
  }
}

// An answer is checked against what the export's records said: one record
// fit and one unfit, both verified on 3 May 2024 (+03:00) with cipher ГМ.
TEST(RegisterAnswer, AnAnswerThatContradictsTheExportIsNamed) {
  // The last date field, 180, is the +03:00 offset in minutes: the cases accept 21:00:00Z on 2 May
  // as the first minute of 3 May and refuse 20:59:59.5Z.
  const std::vector<RecordFacts> facts = {{"ГМ", {2024, 5, 3, 180}, true},
                                          {"ГМ", {2024, 5, 3, 180}, false}};
  struct Case {
    const char* what;
    std::string start;
    std::string first, second;         // certificate numbers; empty: an error record
    std::vector<std::size_t> records;  // the records named (0: the answer as a whole)
    const char* ru;                    // part of the first sentence, when named
  };
  // Each case changes one thing from the "agrees" case; a start before the verification day names
  // both records, while a start that is not a date and time names the answer as a whole (0).
  const std::vector<Case> cases = {
      {"agrees", "2024-05-06T08:01:51+03:00", "С-ГМ/03-05-2024/1", "И-ГМ/03-05-2024/2", {}, ""},
      {"an error record has no number",
       "2024-05-06T08:01:51+03:00",
       "С-ГМ/03-05-2024/1",
       "",
       {},
       ""},
      {"another cipher",
       "2024-05-06T08:01:51+03:00",
       "С-АБ/03-05-2024/1",
       "И-ГМ/03-05-2024/2",
       {1},
       "запись 1: в номере С-АБ/03-05-2024/1 шифр АБ, а выгружен шифр ГМ"},
      {"a date years before",
       "2024-05-06T08:01:51+03:00",
       "С-ГМ/03-05-2021/1",
       "И-ГМ/03-05-2024/2",
       {1},
       "запись 1: номер С-ГМ/03-05-2021/1 от 03.05.2021, а поверка "
       "выгружена от 03.05.2024"},
      {"a certificate for the unfit record",
       "2024-05-06T08:01:51+03:00",
       "С-ГМ/03-05-2024/1",
       "С-ГМ/03-05-2024/2",
       {2},
       "запись 2: С-ГМ/03-05-2024/2 — свидетельство, а выгружена "
       "непригодной"},
      {"a notice for the fit record",
       "2024-05-06T08:01:51+03:00",
       "И-ГМ/03-05-2024/1",
       "И-ГМ/03-05-2024/2",
       {1},
       "извещение о непригодности, а выгружена пригодной"},
      {"no number of the register's form",
       "2024-05-06T08:01:51+03:00",
       "С/1",
       "И-ГМ/03-05-2024/2",
       {1},
       "запись 1: «С/1» — не номер в форме реестра"},
      // 2024-05-02T23:59+03:00 is a minute before the verification day.
      {"processing a minute before the day",
       "2024-05-02T23:59:00+03:00",
       "С-ГМ/03-05-2024/1",
       "И-ГМ/03-05-2024/2",
       {1, 2},
       "запись 1: обработка начата 2024-05-02T23:59:00+03:00, "
       "раньше поверки 03.05.2024"},
      // 21:00 UTC on the 2nd is midnight of the 3rd at +03:00; a minute earlier is not.
      {"processing at the day's first minute",
       "2024-05-02T21:00:00Z",
       "С-ГМ/03-05-2024/1",
       "И-ГМ/03-05-2024/2",
       {},
       ""},
      {"processing before it, in UTC",
       "2024-05-02T20:59:59.5Z",
       "С-ГМ/03-05-2024/1",
       "И-ГМ/03-05-2024/2",
       {1, 2},
       "раньше поверки 03.05.2024"},
      {"no start",
       "",
       "С-ГМ/03-05-2024/1",
       "И-ГМ/03-05-2024/2",
       {0},
       "начало обработки «» — не дата и время"},
  };
  for (const Case& c : cases) {
    ProcessingAnswer a;
    a.startProcessing = c.start;
    // An empty certificate number becomes an error record with success false; the cases show such
    // a record is never named, since it carries no number to check.
    for (const std::string& cert : {c.first, c.second}) {
      AnswerRecord r;
      r.success = !cert.empty();
      r.certNum = cert;
      r.error = cert.empty() ? "error: 42" : "";
      a.records.push_back(r);
    }
    // Records are named from 1 in answer order, and 0 stands for the answer as a whole.
    const std::vector<AnswerContradiction> found = AnswerContradictions(facts, a);
    std::vector<std::size_t> records;
    for (const AnswerContradiction& f : found) {
      records.push_back(f.record);
      EXPECT_FALSE(f.en.empty()) << c.what;
    }
    // Compared as a vector, so both the records named and their order must match: an early start
    // names [1, 2].
    EXPECT_EQ(records, c.records) << c.what;
    if (!found.empty()) {
      // Only the first contradiction's Russian sentence is checked, and an empty c.ru is found in
      // any sentence.
      EXPECT_NE(found[0].ru.find(c.ru), std::string::npos) << found[0].ru;
    }
  }
}

}  // namespace
}  // namespace librato::registry::test
