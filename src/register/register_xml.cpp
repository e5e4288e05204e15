/*
 * Builds the register's import XML. RecordXml drives a Writer, a wrapper over libxml2's in-memory
 * text writer, to emit one result element per record under the gost prefix. DocumentXml places
 * such elements between a head that declares the prefix's namespace and a closing tail. Writer
 * keeps one success flag that only ever turns false, so after the first failed call every later
 * call is skipped and the record comes back as none.
 */
#include "register/register_xml.h"

#include <libxml/xmlwriter.h>

#include <memory>

namespace librato::registry {

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const xmlChar* X(const std::string& s) { return X(s.c_str()); }

// The text writer with every call's result kept: one failed call fails the
// element.
constexpr const char* kPrefix = "gost";

class Writer {
 public:
  // If the buffer cannot be made, the writer stays null and ok_ stays false, so every call is
  // skipped and text() returns none.
  Writer() : buf_(xmlBufferCreate(), xmlBufferFree) {
    if (buf_) w_ = xmlNewTextWriterMemory(buf_.get(), 0);
    // No indentation: one record a line keeps 5 000 ordinary records within
    // the 5 MB of one upload.
    ok_ = w_ != nullptr;
  }
  ~Writer() {
    if (w_) xmlFreeTextWriter(w_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Every element in the format's namespace under the prefix every public
  // file of the format uses; the document's root declares it.
  void open(const char* name) {
    if (ok_) check(xmlTextWriterStartElementNS(w_, X(kPrefix), X(name), nullptr));
  }
  void close() {
    if (ok_) check(xmlTextWriterEndElement(w_));
  }
  void element(const char* name, const std::string& text) {
    if (ok_) check(xmlTextWriterWriteElementNS(w_, X(kPrefix), X(name), nullptr, X(text)));
  }
  void optional(const char* name, const std::string& text) {
    if (!text.empty()) element(name, text);
  }
  // The copy is taken by the buffer's length once the writer is gone, so text() must be the
  // Writer's last call.
  std::optional<std::string> text() {
    if (!ok_) return std::nullopt;
    xmlFreeTextWriter(w_);  // flushes into the buffer
    w_ = nullptr;
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf_.get())),
                       static_cast<std::size_t>(xmlBufferLength(buf_.get())));
  }

 private:
  void check(int rc) {
    if (rc < 0) ok_ = false;
  }
  std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> buf_;
  xmlTextWriterPtr w_ = nullptr;
  bool ok_ = false;
};

const char* Bool(bool b) { return b ? "true" : "false"; }

// A group without numbers is left out entirely rather than written empty.
void Numbers(Writer& w, const char* group, const std::vector<std::string>& numbers) {
  if (numbers.empty()) return;
  w.open(group);
  for (const std::string& n : numbers) w.element("number", n);
  w.close();
}

}  // namespace

std::optional<std::string> RecordXml(const Record& r) {
  Writer w;
  // Opens and closes pair up by hand: result, then miInfo holding singleMI. Each close() ends the
  // innermost open element, so the order of calls fixes both the nesting and the format's element
  // order.
  w.open("result");
  w.open("miInfo");
  w.open("singleMI");
  w.element("mitypeNumber", r.typeNumber);
  w.element("manufactureNum", r.serialNumber);
  w.optional("manufactureYear", r.manufactureYear);
  w.element("modification", r.modification);
  w.close();
  w.close();
  w.element("signCipher", r.signCipher);
  w.optional("miOwner", r.owner);
  w.element("vrfDate", DateText(r.vrfDate));
  // An unfit instrument's record has no date it stays valid until.
  if (r.validDate && r.applicable) w.element("validDate", DateText(*r.validDate));
  // Primary verification writes "1" and any other kind writes "2"; calibration is always "false".
  w.element("type", r.kind == VerificationKind::Primary ? "1" : "2");
  w.element("calibration", "false");
  if (r.applicable) {
    w.open("applicable");
    w.optional("stickerNum", r.stickerNumber);
    w.element("signPass", Bool(r.markPassport));
    w.element("signMi", Bool(r.markWeight));
    w.close();
  } else {
    w.open("inapplicable");
    w.element("reasons", r.reasons);
    w.close();
  }
  w.element("docTitle", r.docTitle);
  w.optional("metrologist", r.metrologist);
  // means and conditions are always written; means has no child when both number lists and the
  // instrument list are empty.
  w.open("means");
  Numbers(w, "uve", r.uveNumbers);
  Numbers(w, "mieta", r.mietaNumbers);
  if (!r.instruments.empty()) {
    w.open("mis");
    for (const UsedInstrument& m : r.instruments) {
      w.open("mi");
      w.element("typeNum", m.typeNumber);
      w.optional("manufactureNum", m.serialNumber);
      w.optional("inventoryNum", m.inventoryNumber);
      w.close();
    }
    w.close();
  }
  w.close();
  w.open("conditions");
  w.element("temperature", r.temperature);
  w.element("pressure", r.pressure);
  w.element("hymidity", r.humidity);
  w.close();
  w.optional("structure", r.structure);
  if (!r.briefProcedure.empty()) {
    w.open("brief_procedure");
    w.element("characteristics", r.briefProcedure);
    w.close();
  }
  w.optional("additional_info", r.additionalInfo);
  w.close();
  // Returns none when any call failed along the way, even though the later calls were skipped.
  return w.text();
}

std::string_view DocumentHead() {
  // The head is built once, on first use. The root's gost prefix matches kPrefix, which the result
  // elements use without declaring it.
  static const std::string head = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                                  "<gost:application xmlns:gost=\"" + kImportNamespace + "\">\n";
  return head;
}

std::string_view DocumentTail() { return "</gost:application>\n"; }

std::string DocumentXml(const std::vector<std::string>& resultElements) {
  std::string doc(DocumentHead());
  for (const std::string& r : resultElements) doc += r;
  doc += DocumentTail();
  return doc;
}

}  // namespace librato::registry
