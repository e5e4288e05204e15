#pragma once
// Runs recorded and evaluated as the program records them, for the
// certificate's tests; a certificate's document read back with libzip and
// pugixml (not through the engine that wrote it); the laboratory's part.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive_test_support.h"
#include "archive/archive_walker.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/run_recorder.h"
#include "evaluation/evaluation_test_support.h"
#include "support/sample_run.h"

namespace librato::archive::testing {

constexpr DateTime kRunDay = 45415.375;  // 2024-05-03 9:00

// The readings of the sample run (tests/support/sample_run.h), whose
// evaluation docs/EVALUATION.md works by hand.
inline const std::vector<double>& SampleReadings() {
  static const std::vector<double> r = {100.0000, 100.0012, 100.0001, 100.0014, 100.0002,
                                        99.9990,  100.0001, 99.9992,  100.0000};
  return r;
}

inline MpeSource ShippedMpe() {
  MpeSource m;
  m.path = std::string(LIBRATO_TEST_DATA_DIR) + "/" + evaluation::kMpeFileName;
  m.text = ReadBytes(m.path);
  return m;
}

// The sample run recorded, ended, and (unless told otherwise) evaluated as
// the archive window stores an evaluation; its id.
struct RunSpec {
  DateTime start = kRunDay;
  std::vector<std::string> numbers = {"17", "18"};
  Outcome outcome = Outcome::Finished;
  bool end = true;
  bool evaluate = true;
  evaluation::EvaluationInputs inputs = librato::testing::WorkedExampleInputs();
  bool simulated = false;
};
inline RunId RecordRun(const std::string& path, const RunSpec& plan = {}) {
  auto store = OpenProgram(path);
  RunRecorder rec(store.get());
  Walker w(rec, librato::testing::SampleParams(), 4, plan.start);
  w.weightNumbers = plan.numbers;
  w.simulated = plan.simulated;
  EXPECT_TRUE(w.begin().ok());
  if (!plan.end) {
    for (std::size_t i = 0; i < 3; ++i) w.place(SampleReadings()[i]);
    return *rec.current();
  }
  w.run(SampleReadings());
  EXPECT_TRUE(w.end(plan.outcome).ok());
  const RunId id = *rec.current();
  if (!plan.evaluate) return id;
  StoredRun run;
  EXPECT_TRUE(store->loadRun(id, run).ok());
  const StoredTable t = TableOf(run);
  const EvaluationRecord r =
      MakeEvaluationRecord(StoredRunOfEvaluation(run, t), plan.inputs, ShippedMpe());
  EXPECT_TRUE(AppendToEndedRun(*store, id, {EvaluationEntry(r, MomentAt(w.now() + 0.001))}).ok());
  return id;
}

// A part of a zip package; empty when it has none.
inline std::string ZipPart(const std::string& path, const std::string& name) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) return {};
  std::string data;
  zip_stat_t st;
  if (zip_stat(za, name.c_str(), 0, &st) == 0) {
    zip_file_t* f = zip_fopen(za, name.c_str(), 0);
    data.resize(static_cast<std::size_t>(st.size));
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
  }
  zip_close(za);
  return data;
}

// The text of a part's paragraphs, a line each (line breaks inside a
// paragraph as line feeds too).
inline std::string PartText(const std::string& xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata))
    return {};
  std::string out;
  for (pugi::xpath_node p : doc.select_nodes("//w:p")) {
    for (pugi::xpath_node n : p.node().select_nodes(".//w:t | .//w:br")) {
      if (std::string(n.node().name()) == "w:br")
        out += '\n';
      else
        out += n.node().text().get();
    }
    out += '\n';
  }
  return out;
}

struct DocumentText {
  std::string body, header, footer, identifier;
  bool pageFields = false;  // PAGE and NUMPAGES in the header
};
inline DocumentText ReadDocument(const std::string& docx) {
  DocumentText d;
  d.body = PartText(ZipPart(docx, "word/document.xml"));
  const std::string header = ZipPart(docx, "word/header1.xml");
  d.header = PartText(header);
  d.footer = PartText(ZipPart(docx, "word/footer1.xml"));
  d.pageFields =
      header.find(" PAGE ") != std::string::npos && header.find(" NUMPAGES ") != std::string::npos;
  pugi::xml_document core;
  const std::string c = ZipPart(docx, "docProps/core.xml");
  if (core.load_buffer(c.data(), c.size()))
    d.identifier = core.document_element().child("dc:identifier").text().get();
  return d;
}

// sha256sum's answer for a file: another implementation than the archive's.
inline std::string Sha256Sum(const std::string& path) {
  std::FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  if (!p) return {};
  char buf[65] = {};
  const std::size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

// The laboratory's part as the demo's and the tool's file give it.
inline std::string FieldsJson(const std::string& extra = "") {
  return R"({
  "laboratory": "Лаборатория массы ООО «Метролог»",
  "address": "630000, Новосибирск, ул. Весовая, 1",
  "accreditation": "Аттестат аккредитации RA.RU.311234",
  "method": "МК 01-2024 «Гири. Методика калибровки»",
  "authoriser": "Иванова А. А.",
  "authoriser_function": "Начальник лаборатории",
  "number_prefix": "К",
  "reference_certificate": "С-ВНИИМ/12-03-2024/777",
  "reference_certificate_date": "12.03.2024",
  "reference_laboratory": "ФГУП «ВНИИМ им. Д. И. Менделеева»",
  "customer_address": "г. Бердск, ул. Заводская, 5")" +
         extra + "\n}\n";
}

}  // namespace librato::archive::testing
