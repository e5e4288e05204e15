#pragma once
// The server's schema as SQL, one transaction per version: version i + 1 is
// ServerSchemaSteps()[i] (server_schema_steps.cpp).
#include <string>
#include <vector>

namespace librato::archive {

const std::vector<std::string>& ServerSchemaSteps();

namespace detail {
// Version 2's SQL (server_schema_step2*.cpp).
extern const char* const kStep2Guards;
extern const char* const kStep2Calls;
}  // namespace detail

// Every guard the schema sets on its tables, as SQL rows (table, trigger),
// for `server check`.
extern const char* const kServerTriggers;

// Version 3, the certificates' numbers (server_certificates.cpp).
const char* CertificateNumbersStep();

}  // namespace librato::archive
