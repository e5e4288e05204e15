#pragma once
// The protocol inputs of the sample run (support/sample_run.h). The file
// fixtures/sample-run-protocol.docx is what the program saved for exactly
// these inputs before the evaluation existed (built by BuildProtocol from
// the build's template); a protocol with the evaluation off must still
// equal it part for part. When the protocol changes on purpose, rebuild the
// fixture from these inputs and say so in the commit.

#include "protocol/protocol_builder.h"
#include "support/sample_run.h"

namespace librato::testing {

inline ProtocolInputs SampleProtocolInputs(const ResultsTable& table) {
  ProtocolInputs in;
  in.params = SampleParams();
  in.results = &table;
  in.bCount = 4;
  in.balanceModel = "CP224S";
  in.balanceSerial = 20517;
  in.decimals = 4;
  in.reportPlaceMax = 0.00012;
  in.reportPlaceMin = 0.00009;
  in.reportRemoveMax = 0.00011;
  in.reportRemoveMin = 0.00010;
  in.today = 46367.5;
  in.templatePath = LIBRATO_TEST_BUILD_TEMPLATE;
  return in;
}

}  // namespace librato::testing
