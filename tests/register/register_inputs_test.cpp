// The entered data as name and text pairs: complete, in a documented order
// of stable names, read back exactly; foreign and damaged pairs handled.
#include <gtest/gtest.h>

#include <string>

#include "register/register_inputs.h"

namespace librato::registry {
namespace {

// Every field is set away from its default and with text a pair format could mangle: separators,
// an equals sign, a newline, spaces at both ends, empty strings inside entries, a wholly empty
// last weight, interval 0 and both marks flipped. The round trip below must keep all of it, the
// empty trailing entry included.
RegisterInputs Filled() {
  RegisterInputs in;
  in.laboratory.signCipher = "АБВ";
  in.laboratory.docTitle = "ГОСТ OIML R 111-1-2009; «методика» = 1";
  in.laboratory.metrologist = "";
  in.laboratory.instruments = {{"60661-15", "B123", ""}, {"", "", "ИН-7"}};
  in.run.standardNumbers = {"20189.07.РЭ.01351", "a;b,c:d"};
  in.run.typeNumber = "77474-20";
  in.run.modification = "М-1\nвторая строка";
  in.run.manufactureYear = "2019";
  in.run.owner = " ООО «Гиря» ";
  in.run.kind = VerificationKind::Primary;
  in.run.intervalMonths = 0;
  in.run.markPassport = false;
  in.run.markWeight = true;
  in.run.briefProcedure = "только до 5 г";
  in.run.additionalInfo = "=";
  in.run.standardGroup = StandardGroup::Uve;
  in.run.weights = {{"S1", "", "", "12345678901"}, {"", "НГ-42", "сколы", ""}, {"", "", "", ""}};
  return in;
}

TEST(RegisterInputs, PairsReadBackExactly) {
  const RegisterInputs in = Filled();
  Pairs extra;
  // Every pair PairsOf writes has a name RegisterInputsOf knows, so none of them lands in extra.
  EXPECT_EQ(RegisterInputsOf(PairsOf(in), &extra), in);
  EXPECT_TRUE(extra.empty());
  const RegisterInputs defaults;
  // The extra argument may be left out, and the defaults must survive the round trip as well.
  EXPECT_EQ(RegisterInputsOf(PairsOf(defaults)), defaults);
  EXPECT_EQ(LaboratoryOf(PairsOf(in.laboratory)), in.laboratory);
  // The laboratory's part read from the whole form.
  EXPECT_EQ(LaboratoryOf(PairsOf(in), &extra), in.laboratory);
  EXPECT_FALSE(extra.empty());  // the run's pairs are not the laboratory's
}

TEST(RegisterInputs, TheNamesAndTheirOrder) {
  RegisterInputs in;
  in.laboratory.instruments = {{"T", "S", "I"}};
  in.run.standardNumbers = {"N"};
  in.run.weights = {{"a", "b", "c", "d"}};
  // Indices count from 1 and booleans are written as 1 and 0. An unset group is an empty value,
  // and defaults are written out in full (Нет, periodic, 12, passport marked, weight not), so this
  // list shows the names a form produces.
  const Pairs expected = {
      {"Register.SignCipher", ""},
      {"Register.DocTitle", ""},
      {"Register.Metrologist", ""},
      {"Register.Instrument.1.Type", "T"},
      {"Register.Instrument.1.Serial", "S"},
      {"Register.Instrument.1.Inventory", "I"},
      {"Register.StandardNumber.1", "N"},
      {"Register.StandardGroup", ""},
      {"Register.TypeNumber", ""},
      {"Register.Modification", "Нет"},
      {"Register.ManufactureYear", ""},
      {"Register.Owner", ""},
      {"Register.VerificationKind", "periodic"},
      {"Register.IntervalMonths", "12"},
      {"Register.MarkPassport", "1"},
      {"Register.MarkWeight", "0"},
      {"Register.BriefProcedure", ""},
      {"Register.AdditionalInfo", ""},
      {"Register.Weight.1.Serial", "a"},
      {"Register.Weight.1.SetSerial", "b"},
      {"Register.Weight.1.Reasons", "c"},
      {"Register.Weight.1.Sticker", "d"},
  };
  EXPECT_EQ(PairsOf(in), expected);
  // Data kept before the group and the sticker were: read as without them.
  Pairs older = expected;
  std::erase_if(older, [](const auto& p) {
    return p.first == "Register.StandardGroup" || p.first == "Register.Weight.1.Sticker";
  });
  // A pair missing from the list leaves its field at the default, so the rest reads back equal to
  // the input once the sticker is cleared.
  RegisterInputs read = RegisterInputsOf(older);
  EXPECT_FALSE(read.run.standardGroup);
  EXPECT_EQ(read.run.weights[0].stickerNumber, "");
  in.run.weights[0].stickerNumber.clear();
  EXPECT_EQ(read, in);
}

TEST(RegisterInputs, ForeignAndDamagedPairs) {
  // These names do not parse and are kept as foreign: not under Register, an unknown field, index
  // 0, a leading zero, an index too large, and a sub-key after a list item. Known names whose
  // values do not read are not kept.
  const Pairs pairs = {
      {"Customer", "not ours"},
      {"Register.Unknown", "x"},
      {"Register.Weight.0.Serial", "zero"},
      {"Register.Weight.01.Serial", "leading zero"},
      {"Register.Weight.10001.Serial", "too far"},
      {"Register.Weight.2.Colour", "no such field"},
      {"Register.Weight.3.Serial", "third"},
      {"Register.StandardNumber.1.Sub", "no sub"},
      {"Register.IntervalMonths", "twelve"},
      {"Register.MarkWeight", "yes"},
      {"Register.VerificationKind", "first"},
      {"Register.StandardGroup", "npe"},
  };
  Pairs extra;
  const RegisterInputs in = RegisterInputsOf(pairs, &extra);
  // Unreadable values keep their defaults.
  EXPECT_EQ(in.run.intervalMonths, 12);
  EXPECT_FALSE(in.run.markWeight);
  EXPECT_EQ(in.run.kind, VerificationKind::Periodic);
  EXPECT_FALSE(in.run.standardGroup);
  // A later index makes the earlier entries, with their defaults.
  ASSERT_EQ(in.run.weights.size(), 3u);
  EXPECT_EQ(in.run.weights[2].serialNumber, "third");
  EXPECT_EQ(in.run.weights[0], WeightEntry{});
  // pairs[6] is a recognised weight, and pairs 8 to 11 have known names, so only their values were
  // ignored.
  const Pairs foreign = {pairs[0], pairs[1], pairs[2], pairs[3], pairs[4], pairs[5], pairs[7]};
  EXPECT_EQ(extra, foreign);
}

}  // namespace
}  // namespace librato::registry
