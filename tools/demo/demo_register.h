#pragma once
// librato-demo --register FILE: what the export to the national register
// needs of the run, from a JSON file, stored with the run like the window
// stores it.

#include <optional>
#include <string>

#include "register/register_inputs.h"

namespace librato::demo {

struct RegisterJson {
  std::optional<registry::RegisterInputs> value;
  std::string error;  // English, when there is no value
};

// Keys: sign_cipher, doc_title, metrologist, reference_register_number,
// reference_group ("mieta" or "uve"; without it the number's form says),
// type_number, modification, owner, year, interval_months, primary,
// mark_passport, mark_weight, brief_procedure, additional_info. Missing keys
// keep the form's defaults; an unknown key, a value of the wrong kind, or a
// reference number in the other group's form (or in neither form without a
// group) is an error. The serial numbers are the weight numbers of the run
// (--numbers).
RegisterJson ParseRegisterJson(const std::string& text);

}  // namespace librato::demo
