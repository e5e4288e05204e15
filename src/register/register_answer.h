#pragma once
// The register's answer to an uploaded file (its processing protocol): one
// record per record of the file, in the same order, each either a success
// with the register's global id and the certificate number it assigned, or
// an error. Paired with the exported records by position; a file whose
// count differs is refused whole.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "register/register_numbers.h"
#include "register/register_record.h"

namespace librato::registry {

struct AnswerRecord {
  std::string corrId;
  bool success = false;
  std::string globalId;
  std::string certNum;
  std::string error;  // for a record that is not a success: what the register says
};

struct ProcessingAnswer {
  std::string startProcessing;  // as written (xs:dateTime)
  std::string finishProcessing;
  std::vector<AnswerRecord> records;
};

struct AnswerReading {
  bool ok = false;
  // For a file that is not a processing protocol: why, in English and in
  // Russian.
  std::string error, errorRu;
  ProcessingAnswer answer;
};

// Reads the processing protocol (namespace kProtocolNamespace, root
// <protocol>, records under <appProcessed>).
AnswerReading ReadAnswer(std::string_view bytes);

struct PairedRecord {
  std::vector<WeightRef> weights;  // what the exported record covered
  AnswerRecord answer;
};

struct AnswerPairing {
  bool ok = false;
  std::size_t exported = 0;
  std::size_t answered = 0;
  std::vector<PairedRecord> pairs;  // empty unless ok
};

// The answer's records with the exported file's, by position; refused (and
// nothing paired) when the counts differ.
AnswerPairing PairAnswer(const std::vector<std::vector<WeightRef>>& exported,
                         const ProcessingAnswer& answer);

// Why a pairing was refused, for the operator (Russian) or a script (English).
std::string PairingRefusal(const AnswerPairing& pairing, bool russian);

// Where the answer contradicts the exported records it is paired with (the
// facts kept with the export, in the file's order): a certificate number
// with another cipher or date, a certificate for an unfit record or a
// notice for a fit one, a number in no form the register gives, processing
// that started before a record's verification day. Each in English and
// Russian; empty: it agrees.
struct AnswerContradiction {
  std::size_t record = 0;  // from 1; 0 for the answer as a whole
  std::string en, ru;
};
std::vector<AnswerContradiction> AnswerContradictions(const std::vector<RecordFacts>& exported,
                                                      const ProcessingAnswer& answer);

}  // namespace librato::registry
