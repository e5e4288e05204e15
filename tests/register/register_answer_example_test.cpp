// The register's answer as the operator's help and the manual page show it
// (what "Ответ реестра…" expects) is an answer the program reads: one
// record with the register's global id and certificate number.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "register/register_answer.h"

namespace librato::registry {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

TEST(RegisterAnswerExample, TheHelpAndTheManualPagesShowAnAnswerTheProgramReads) {
  const std::string help = ReadText(LIBRATO_TEST_DATA_DIR "/help/librato-help.html");
  const std::string page = ReadText(LIBRATO_TEST_MAN_PAGE);
  std::vector<std::string> examples;
  // The help: the block after "Пример ответа", its markup written as entities.
  const std::size_t at = help.find("Пример ответа");
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = help.find("<pre>", at), to = help.find("</pre>", at);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  std::string pre = help.substr(from + 5, to - from - 5);
  ReplaceAll(pre, "&lt;", "<");
  ReplaceAll(pre, "&gt;", ">");
  ReplaceAll(pre, "&amp;", "&");
  examples.push_back(pre);
  // The manual page, English and Russian: the example's lines up to .RE,
  // with troff's escaped hyphens.
  for (std::size_t pos = page.find("\n<protocol"); pos != std::string::npos;
       pos = page.find("\n<protocol", pos + 1)) {
    const std::size_t end = page.find("\n.RE", pos);
    ASSERT_NE(end, std::string::npos);
    std::string text = page.substr(pos + 1, end - pos - 1);
    ReplaceAll(text, "\\-", "-");
    examples.push_back(text);
  }
  ASSERT_EQ(examples.size(), 3u);
  for (const std::string& x : examples) {
    SCOPED_TRACE(x);
    const AnswerReading r = ReadAnswer(x);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.answer.records.size(), 1u);
    EXPECT_TRUE(r.answer.records[0].success);
    EXPECT_EQ(r.answer.records[0].globalId, "987654321");
    EXPECT_EQ(r.answer.records[0].certNum, "С-ГМ/15-03-2024/987654321");
    EXPECT_EQ(r.answer.startProcessing, "2024-03-18T08:01:51+03:00");
  }
}

}  // namespace
}  // namespace librato::registry
