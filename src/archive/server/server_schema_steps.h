#pragma once
// The server's schema as SQL, one transaction per version: version i + 1 is
// ServerSchemaSteps()[i] (server_schema_steps.cpp).
#include <vector>

namespace librato::archive {

const std::vector<const char*>& ServerSchemaSteps();

// Version 2, the certificates' numbers (server_certificates.cpp).
const char* CertificateNumbersStep();

}  // namespace librato::archive
