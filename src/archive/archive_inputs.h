#pragma once
// The run's inputs as name and text pairs: every field of SessionParameters
// under its own name, numbers written so that they read back exactly.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/session.h"

namespace librato::archive {

using Inputs = std::vector<std::pair<std::string, std::string>>;

Inputs InputsOf(const SessionParameters& params);
// The parameters back; names that are no field of SessionParameters go to
// `extra`. A field whose text does not read keeps its default.
SessionParameters ParamsOf(const Inputs& inputs, Inputs* extra = nullptr);

// Shortest text that reads back as exactly the same double.
std::string ExactText(double v);
bool ReadExact(std::string_view text, double& v);

// Lower case for the list's text filter: ASCII and the Russian alphabet.
std::string FoldCase(std::string_view text);

}  // namespace librato::archive
