#include "register/register_answer.h"

#include "register/register_texts.h"
#include "register/register_xml_doc.h"

namespace librato::registry {

namespace {

bool IsProtocolElement(const xmlNode* n, const char* name) {
  return IsElement(n, kProtocolNamespace, name);
}

// The texts below `n`, each trimmed, joined by spaces.
void LeafTexts(const xmlNode* n, std::string& out) {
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
  if (!v) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

}  // namespace

AnswerReading ReadAnswer(std::string_view bytes) {
  AnswerReading out;
  std::string error;
  XmlDoc doc = ParseXml(bytes, &error);
  if (!doc) {
    out.error = error;
    return out;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!IsProtocolElement(root, "protocol")) {
    out.error = "not a processing protocol: the root is not <protocol> in namespace " +
                std::string(kProtocolNamespace);
    return out;
  }
  bool sawApp = false;
  for (const xmlNode* c = root->children; c; c = c->next) {
    if (IsProtocolElement(c, "startProcessing")) out.answer.startProcessing = TextOf(c);
    if (IsProtocolElement(c, "finishProcessing")) out.answer.finishProcessing = TextOf(c);
    if (!IsProtocolElement(c, "appProcessed")) continue;
    sawApp = true;
    for (const xmlNode* r = c->children; r; r = r->next) {
      if (!IsProtocolElement(r, "record")) continue;
      AnswerRecord rec;
      rec.corrId = CorrIdOf(r);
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
  if (!sawApp) {
    out.error = "not a processing protocol: it has no <appProcessed>";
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
  if (p.exported != p.answered || p.exported == 0) return p;
  for (std::size_t i = 0; i < exported.size(); ++i)
    p.pairs.push_back({exported[i], answer.records[i]});
  p.ok = true;
  return p;
}

std::string PairingRefusal(const AnswerPairing& p, bool ru) {
  if (p.ok) return {};
  if (p.exported == 0)
    return ru ? "в выгруженном файле нет записей: ответ не с чем сопоставить"
              : "the exported file has no records to pair the answer with";
  const std::string e = std::to_string(p.exported), a = std::to_string(p.answered);
  return ru ? "число записей в ответе (" + a + ") не совпадает с числом выгруженных (" + e +
                  "): ответ относится к другому файлу, ничего не сохранено"
            : "the answer has " + a + " records but the exported file had " + e +
                  ": it answers another file; nothing stored";
}

}  // namespace librato::registry
