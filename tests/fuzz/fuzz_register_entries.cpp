// The register's answer on arbitrary bytes, as a file the operator picks:
// read without a crash, paired and checked against an export of as many
// records; and the texts kept with an export (record order, record facts,
// dates, certificate numbers) read back only as what they would be written
// as.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_entries.h"
#include "register/register_answer.h"
#include "register/register_export.h"
#include "register/register_numbers.h"

namespace librato::fuzz {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

void RegisterAnswer(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace registry;

  const AnswerReading read = ReadAnswer(bytes);
  Check(read.ok == read.error.empty());
  Check(read.ok == read.errorRu.empty());
  if (read.ok) {
    const std::size_t n = read.answer.records.size();
    std::vector<std::vector<WeightRef>> order(n, std::vector<WeightRef>{{1, 1}});
    std::vector<RecordFacts> facts(n, RecordFacts{"ГМ", {2024, 5, 3, 180}, true});
    const AnswerPairing p = PairAnswer(order, read.answer);
    Check(p.ok == (n > 0));
    Check(p.pairs.size() == (p.ok ? n : 0));
    for (const AnswerContradiction& c : AnswerContradictions(facts, read.answer))
      Check(c.record <= n && !c.en.empty() && !c.ru.empty());
    for (const AnswerRecord& r : read.answer.records)
      if (std::optional<CertificateNumber> c = ReadCertificateNumber(r.certNum))
        Check(DateOfText(DateText(c->date)) == c->date && !c->cipher.empty());
  }

  // The kept texts: whatever reads writes back as itself.
  if (auto order = RecordOrderOf(bytes)) Check(RecordOrderOf(RecordOrderText(*order)) == order);
  if (auto facts = RecordFactsOf(bytes)) Check(RecordFactsOf(RecordFactsText(*facts)) == facts);
  if (auto date = DateOfText(bytes)) Check(DateOfText(DateText(*date)) == date);
  if (auto c = ReadCertificateNumber(bytes)) Check(c->cipher.size() >= 2 && !c->serial.empty());
  StandardGroupOfNumber(bytes);
}

}  // namespace librato::fuzz
