/*
 * Turns a JSON object of register-export settings into registry::RegisterInputs, or into an
 * English error that names the first bad key. Each key is matched by name, and its value's JSON
 * kind is checked before it is stored; missing keys keep the defaults of RegisterInputs. After all
 * keys are read, the reference number is checked against the group: a group that is stated must
 * agree with the number's form, and without a stated group the form decides. The first failure
 * returns at once with no value.
 */
#include "demo_register.h"

#include <nlohmann/json.hpp>

namespace librato::demo {

// value is set only on the last step, so an empty value always comes with an error.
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
    // text and flag leave the field untouched and return false when the value is of another JSON
    // kind; the caller turns false into the wrong-kind error.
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
      // The list is replaced by this one number, so a reference number given twice keeps only the
      // last.
      in.run.standardNumbers = {n};
    } else if (key == "reference_group") {
      std::string g;
      ok = text(g);
      // StandardGroupOfWord gives an empty optional for any word but the group words, so such a
      // word is refused with its own message rather than the wrong-kind one.
      if (ok && !registry::StandardGroupOfWord(g)) {
        out.error = "\"reference_group\" is \"" + g + "\"; it takes \"mieta\" or \"uve\"";
        return out;
      }
      in.run.standardGroup = registry::StandardGroupOfWord(g);
    } else if (key == "brief_procedure") {
      ok = text(in.run.briefProcedure);
    } else if (key == "additional_info") {
      ok = text(in.run.additionalInfo);
    } else if (key == "type_number") {
      ok = text(in.run.typeNumber);
    } else if (key == "modification") {
      ok = text(in.run.modification);
    } else if (key == "owner") {
      ok = text(in.run.owner);
    } else if (key == "year") {
      // An integer such as 2012 is stored as the text "2012"; a string is kept as given.
      if (v.is_number_integer())
        in.run.manufactureYear = std::to_string(v.get<long long>());
      else
        ok = text(in.run.manufactureYear);
    } else if (key == "interval_months") {
      // Only integers from 0 to 1200 inclusive pass; -1, 1201 or 12.5 give the wrong-kind error.
      ok = v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= 1200;
      if (ok) in.run.intervalMonths = static_cast<int>(v.get<long long>());
    } else if (key == "primary") {
      bool primary = false;
      // true gives Primary and false gives Periodic; without the key the default kind stays.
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
  // The group stated, else the one the number's form says; a number in the
  // other group's form is a mistake either way.
  for (const std::string& n : in.run.standardNumbers) {
    // The group whose number form n has, or empty when n has the form of neither.
    const std::optional<registry::StandardGroup> form = registry::StandardGroupOfNumber(n);
    // A missing group is filled in from the first number's form, so any later number is checked
    // against that group.
    if (!in.run.standardGroup && form) in.run.standardGroup = form;
    if (!in.run.standardGroup) {
      out.error = "\"reference_register_number\" \"" + n +
                  "\" has the form of neither group (16026.97.2Р.00190012 for an instrument "
                  "used as a standard, 3.1.ZZM.0021.2012 for a standard of a unit): give "
                  "\"reference_group\"";
      return out;
    }
    // A number whose form names one group while the group stated is the other is refused, and the
    // message names both groups.
    if (form && *form != *in.run.standardGroup) {
      out.error = "\"reference_register_number\" \"" + n + "\" has the form of a " +
                  registry::StandardGroupWord(*form) + " number, not of " +
                  registry::StandardGroupWord(*in.run.standardGroup);
      return out;
    }
  }
  out.value = in;
  return out;
}

}  // namespace librato::demo
