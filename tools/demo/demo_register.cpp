#include "demo_register.h"

#include <nlohmann/json.hpp>

namespace librato::demo {

RegisterJson ParseRegisterJson(const std::string& json) {
  RegisterJson out;
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(json);
  } catch (const nlohmann::json::parse_error& e) {
    out.error = std::string("not JSON: ") + e.what();
    return out;
  }
  if (!j.is_object()) {
    out.error = "not a JSON object";
    return out;
  }
  registry::RegisterInputs in;
  for (const auto& [key, v] : j.items()) {
    auto text = [&](std::string& field) {
      if (!v.is_string()) return false;
      field = v.get<std::string>();
      return true;
    };
    auto flag = [&](bool& field) {
      if (!v.is_boolean()) return false;
      field = v.get<bool>();
      return true;
    };
    bool ok = true;
    if (key == "sign_cipher") {
      ok = text(in.laboratory.signCipher);
    } else if (key == "doc_title") {
      ok = text(in.laboratory.docTitle);
    } else if (key == "metrologist") {
      ok = text(in.laboratory.metrologist);
    } else if (key == "reference_register_number") {
      std::string n;
      ok = text(n);
      in.run.standardNumbers = {n};
    } else if (key == "type_number") {
      ok = text(in.run.typeNumber);
    } else if (key == "modification") {
      ok = text(in.run.modification);
    } else if (key == "owner") {
      ok = text(in.run.owner);
    } else if (key == "year") {
      if (v.is_number_integer())
        in.run.manufactureYear = std::to_string(v.get<long long>());
      else
        ok = text(in.run.manufactureYear);
    } else if (key == "interval_months") {
      ok = v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= 1200;
      if (ok) in.run.intervalMonths = static_cast<int>(v.get<long long>());
    } else if (key == "primary") {
      bool primary = false;
      ok = flag(primary);
      in.run.kind =
          primary ? registry::VerificationKind::Primary : registry::VerificationKind::Periodic;
    } else if (key == "mark_passport") {
      ok = flag(in.run.markPassport);
    } else if (key == "mark_weight") {
      ok = flag(in.run.markWeight);
    } else {
      out.error = "unknown key \"" + key + "\"";
      return out;
    }
    if (!ok) {
      out.error = "\"" + key + "\" has a value of the wrong kind";
      return out;
    }
  }
  out.value = in;
  return out;
}

}  // namespace librato::demo
