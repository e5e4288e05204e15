/*
 * Reads the register's processing answer, an XML document, and checks it against what was
 * exported. ReadAnswer parses the bytes, requires a <protocol> root in kProtocolNamespace holding
 * at least one <appProcessed>, and collects each <record> either as a success with globalID and
 * certNum or as error text; any refusal leaves ok false with an English and a Russian reason.
 * PairAnswer matches records to exported entries purely by position, refusing when the counts
 * differ or nothing was exported, and PairingRefusal words that refusal. AnswerContradictions
 * compares each record's start time, certificate cipher, date and kind with the exported facts and
 * lists every disagreement.
 */
#include "register/register_answer.h"

#include <optional>

#include "register/register_texts.h"
#include "register/register_xml_doc.h"

namespace librato::registry {

namespace {

bool IsProtocolElement(const xmlNode* n, const char* name) {
  return IsElement(n, kProtocolNamespace, name);
}

// The texts below `n`, each trimmed, joined by spaces.
void LeafTexts(const xmlNode* n, std::string& out) {
  // Recurses through child elements in document order, so <a>x<b> y </b>z</a> gives "x y z"; texts
  // that trim to nothing add nothing.
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      const std::string t = Trimmed(reinterpret_cast<const char*>(c->content));
      if (!t.empty()) out += (out.empty() ? "" : " ") + t;
    } else if (c->type == XML_ELEMENT_NODE) {
      LeafTexts(c, out);
    }
  }
}

// The error branch of a record is not documented: whatever element stands in
// place of <success> is kept as its name and texts.
std::string ErrorOf(const xmlNode* record) {
  // Each element child becomes "name: texts", or just the name when it has no text, and these are
  // joined by "; "; a record with no element children yields a fixed English placeholder.
  std::string out;
  for (const xmlNode* c = record->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    std::string text;
    LeafTexts(c, text);
    out += (out.empty() ? "" : "; ") + std::string(reinterpret_cast<const char*>(c->name)) +
           (text.empty() ? "" : ": " + text);
  }
  return out.empty() ? "no result in the record" : out;
}

std::string CorrIdOf(const xmlNode* record) {
  // Qualified in the register's files (gost:corrID); taken plain as well.
  xmlChar* v = xmlGetNsProp(record, reinterpret_cast<const xmlChar*>("corrID"),
                            reinterpret_cast<const xmlChar*>(kProtocolNamespace));
  if (!v) v = xmlGetNoNsProp(record, reinterpret_cast<const xmlChar*>("corrID"));
  // The value is copied into a std::string before xmlFree releases the copy libxml2 returned; an
  // absent attribute gives an empty id.
  if (!v) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

}  // namespace

AnswerReading ReadAnswer(std::string_view bytes) {
  AnswerReading out;
  std::string error;
  int line = 0;
  XmlDoc doc = ParseXml(bytes, &error, &line);
  if (!doc) {
    // A message mentioning a document type gets its own Russian text; otherwise the line number is
    // added only when ParseXml reported a positive one.
    out.error = error;
    // The XML library's own words are English: the operator gets the line.
    out.errorRu =
        error.find("document type") != std::string::npos
            ? "в файле объявлен тип документа, а в файлах реестра его нет"
            : "файл не читается как XML" +
                  (line > 0 ? " (ошибка в строке " + std::to_string(line) + ")" : std::string());
    return out;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  // Anything other than <protocol> in the register's namespace is refused before any record is
  // read.
  if (!IsProtocolElement(root, "protocol")) {
    out.error = "not a processing protocol: the root is not <protocol> in namespace " +
                std::string(kProtocolNamespace);
    out.errorRu = "корневой элемент — не <protocol> пространства имён " +
                  std::string(kProtocolNamespace) +
                  " (протокол обработки, который реестр возвращает на загруженный файл)";
    return out;
  }
  bool sawApp = false;
  // startProcessing and finishProcessing are taken from any position among the root's children, a
  // later one replacing an earlier one; records of every <appProcessed> are appended in order, and
  // that order is what PairAnswer relies on.
  for (const xmlNode* c = root->children; c; c = c->next) {
    if (IsProtocolElement(c, "startProcessing")) out.answer.startProcessing = TextOf(c);
    if (IsProtocolElement(c, "finishProcessing")) out.answer.finishProcessing = TextOf(c);
    if (!IsProtocolElement(c, "appProcessed")) continue;
    sawApp = true;
    for (const xmlNode* r = c->children; r; r = r->next) {
      if (!IsProtocolElement(r, "record")) continue;
      AnswerRecord rec;
      rec.corrId = CorrIdOf(r);
      // A <success> child alone marks the record as successful; without one, the element content
      // of the whole record is kept as the error.
      if (const xmlNode* ok = ChildElement(r, kProtocolNamespace, "success")) {
        rec.success = true;
        rec.globalId = TextOf(ChildElement(ok, kProtocolNamespace, "globalID"));
        rec.certNum = TextOf(ChildElement(ok, kProtocolNamespace, "certNum"));
      } else {
        rec.error = ErrorOf(r);
      }
      out.answer.records.push_back(std::move(rec));
    }
  }
  // A root without <appProcessed> is refused, but an empty <appProcessed> passes with zero
  // records, and PairAnswer then refuses those in every case.
  if (!sawApp) {
    out.error = "not a processing protocol: it has no <appProcessed>";
    out.errorRu = "в файле нет раздела <appProcessed> с записями обработки";
    return out;
  }
  out.ok = true;
  return out;
}

AnswerPairing PairAnswer(const std::vector<std::vector<WeightRef>>& exported,
                         const ProcessingAnswer& answer) {
  AnswerPairing p;
  p.exported = exported.size();
  p.answered = answer.records.size();
  // Pairing is positional: the i-th exported weight list goes with the i-th answer record.
  // Example: 3 exported and 3 answered give 3 pairs; 3 and 2, or 0 and 0, give none and ok stays
  // false.
  if (p.exported != p.answered || p.exported == 0) return p;
  for (std::size_t i = 0; i < exported.size(); ++i)
    p.pairs.push_back({exported[i], answer.records[i]});
  p.ok = true;
  return p;
}

std::string PairingRefusal(const AnswerPairing& p, bool ru) {
  if (p.ok) return {};
  // The zero-export case is checked first, so 0 exported with 2 answered is reported as nothing to
  // pair with rather than as a count mismatch.
  if (p.exported == 0)
    return ru ? "в выгруженном файле нет записей: ответ не с чем сопоставить"
              : "the exported file has no records to pair the answer with";
  const std::string e = std::to_string(p.exported), a = std::to_string(p.answered);
  return ru ? "число записей в ответе (" + a + ") не совпадает с числом выгруженных (" + e +
                  "): ответ относится к другому файлу, ничего не сохранено"
            : "the answer has " + a + " records but the exported file had " + e +
                  ": it answers another file; nothing stored";
}

namespace {

// An xs:dateTime as minutes since 1970-01-01 of its own clock, and its
// offset when it has one.
struct ClockMinute {
  long long localMinute = 0;
  std::optional<int> offsetMinutes;
};
std::optional<ClockMinute> MomentOf(std::string_view t) {
  const std::size_t tee = t.find('T');
  // Only text with the 'T' at index 10, at least 16 characters and ':' at index 13 is read; hours
  // may reach 24, and the digits after the minutes are skipped without being checked.
  if (tee != 10 || t.size() < 16 || t[13] != ':') return std::nullopt;
  const std::optional<RegisterDate> day = DateOfText(t.substr(0, 10));
  auto two = [&](std::size_t at) {
    if (t[at] < '0' || t[at] > '9' || t[at + 1] < '0' || t[at + 1] > '9') return -1;
    return (t[at] - '0') * 10 + (t[at + 1] - '0');
  };
  const int h = two(11), m = two(14);
  if (!day || h < 0 || h > 24 || m < 0 || m > 59) return std::nullopt;
  ClockMinute out;
  // The minute is counted on the text's own clock with no offset applied; for example 03:04 adds
  // 184 minutes to the day's start. Callers apply offsets themselves.
  out.localMinute = DayNumber(*day) * 1440 + h * 60 + m;
  // Seconds and their fraction, then the zone.
  std::size_t i = 16;
  while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == ':' || t[i] == '.')) ++i;
  const std::string_view zone = t.substr(i);
  if (zone.empty()) return out;
  // The zone is parsed by attaching it to a fixed date and passing that to DateOfText, which
  // reuses its offset parsing; a zone DateOfText rejects makes the whole moment invalid.
  const std::optional<RegisterDate> z = DateOfText("1970-01-01" + std::string(zone));
  if (!z) return std::nullopt;
  out.offsetMinutes = z->offsetMinutes;
  return out;
}

std::string Position(std::size_t i) { return std::to_string(i); }

}  // namespace

// Only positions present in both lists are compared, and a count mismatch is left to PairAnswer.
// An unreadable start is reported once at position 0 and turns off only the
// start-versus-verification check.
std::vector<AnswerContradiction> AnswerContradictions(const std::vector<RecordFacts>& exported,
                                                      const ProcessingAnswer& answer) {
  std::vector<AnswerContradiction> out;
  // The register processes a file after the verifications in it: an answer
  // that started before one of them answers some other file.
  const std::optional<ClockMinute> start = MomentOf(Trimmed(answer.startProcessing));
  if (!start) {
    out.push_back(
        {0, "its start of processing \"" + answer.startProcessing + "\" is not a date and time",
         "начало обработки «" + answer.startProcessing + "» — не дата и время"});
  }
  for (std::size_t i = 0; i < exported.size() && i < answer.records.size(); ++i) {
    const RecordFacts& f = exported[i];
    const AnswerRecord& a = answer.records[i];
    const std::string n = Position(i + 1);
    if (start) {
      // Midnight of the verification day on the start's clock.
      const long long dayStart =
          DayNumber(f.vrfDate) * 1440 -
          (start->offsetMinutes ? f.vrfDate.offsetMinutes - *start->offsetMinutes : 0);
      if (start->localMinute < dayStart)
        out.push_back({i + 1,
                       "record " + n + ": processing started at " + answer.startProcessing +
                           ", before its verification on " + DateText(f.vrfDate).substr(0, 10),
                       "запись " + n + ": обработка начата " + answer.startProcessing +
                           ", раньше поверки " + RussianDateText(f.vrfDate)});
    }
    // Failed records get no certificate checks, and an unreadable number skips the remaining
    // checks for that record.
    if (!a.success) continue;
    const std::optional<CertificateNumber> c = ReadCertificateNumber(a.certNum);
    if (!c) {
      out.push_back({i + 1,
                     "record " + n + ": \"" + a.certNum +
                         "\" is not a number of the register's form (С-cipher/DD-MM-YYYY/number)",
                     "запись " + n + ": «" + a.certNum +
                         "» — не номер в форме реестра (С-шифр/ДД-ММ-ГГГГ/номер)"});
      continue;
    }
    // Cipher, date and kind are checked independently, so one record can yield up to three
    // contradictions.
    if (c->cipher != f.cipher)
      out.push_back({i + 1,
                     "record " + n + ": " + a.certNum + " has the cipher " + c->cipher +
                         ", the record was exported with " + f.cipher,
                     "запись " + n + ": в номере " + a.certNum + " шифр " + c->cipher +
                         ", а выгружен шифр " + f.cipher});
    if (DayNumber(c->date) != DayNumber(f.vrfDate))
      out.push_back({i + 1,
                     "record " + n + ": " + a.certNum + " is dated " +
                         DateText(c->date).substr(0, 10) + ", the verification " +
                         DateText(f.vrfDate).substr(0, 10),
                     "запись " + n + ": номер " + a.certNum + " от " + RussianDateText(c->date) +
                         ", а поверка выгружена от " + RussianDateText(f.vrfDate)});
    // A notice is expected exactly when the record was exported as not applicable, so equal flags
    // mean the kind disagrees with the export.
    if (c->notice == f.applicable)
      out.push_back({i + 1,
                     "record " + n + ": " + a.certNum +
                         (f.applicable ? " is a notice of unfitness for a record exported as fit"
                                       : " is a certificate for a record exported as unfit"),
                     "запись " + n + ": " + a.certNum +
                         (f.applicable ? " — извещение о непригодности, а выгружена пригодной"
                                       : " — свидетельство, а выгружена непригодной")});
  }
  return out;
}

}  // namespace librato::registry
