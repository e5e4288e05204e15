// The stored entries: the three start-up situations, the round trip, and
// values the program must survive whatever the file holds.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "app/load_names_form.h"
#include "app_test_support.h"

namespace librato::app::testing {
namespace {

// Checks how the main form keeps its entries between runs through QSettings. It covers the
// defaults on a first start and on a store holding only another version's group, the round trip of
// the entries through exitYes() and a new start(), and the fallbacks when stored values are out of
// range, of the wrong type, or in a damaged file. start() reads the store, exitYes() answers the
// exit question and writes it, storeValues() seeds entries the next start() reads, and
// storedSettings() reads them back. kStoredNames is the exact key set the version group must hold
// after an exit.
const QStringList kStoredNames{
    "GetInterval", "RealLoad", "Customer", "Company",        "Tester",      "CertifNum",
    "LoadNum",     "Nominal",  "Real",     "TotLoad",        "COM",         "LoadClass",
    "SampleNum",   "ABA",      "Depend",   "CyclesToWeight", "LoadInCycle", "rbFirst"};

// With no Marker in the store, nothing is read: each control keeps what its layout gives it. For
// example, cbAccClass shows the text F1 with no item selected, and eTotLoad shows 5. Start-up
// writes only Marker = 30; the version group appears only after a confirmed exit.
TEST_F(AppTest, FirstStartKeepsTheLayoutStateAndWritesTheMarker) {
  TMainForm& f = start();
  EXPECT_TRUE(f.control<QLineEdit>("eW")->text().isEmpty());
  EXPECT_TRUE(f.control<QLineEdit>("eReal")->text().isEmpty());
  EXPECT_EQ(f.control<QLineEdit>("eTotLoad")->text(), "5");
  EXPECT_EQ(f.control<QSpinBox>("seCyclesToWeight")->value(), 1);
  EXPECT_EQ(f.control<QSpinBox>("seLoadInCycle")->value(), 1);
  EXPECT_EQ(f.control<QComboBox>("ComCB")->currentIndex(), -1);
  EXPECT_EQ(f.control<QComboBox>("cbAccClass")->currentText(), "F1");
  EXPECT_EQ(f.control<QComboBox>("cbAccClass")->currentIndex(), -1);
  EXPECT_EQ(f.control<QComboBox>("cbInterval")->currentText(), "3");
  EXPECT_EQ(f.control<QComboBox>("cbMethod")->currentText(), "ABA");
  EXPECT_TRUE(f.control<QRadioButton>("rbDepend")->isChecked());
  EXPECT_TRUE(f.control<QRadioButton>("rbFirst")->isChecked());
  EXPECT_EQ(storedSettings().value("Marker").toInt(), 30);
  EXPECT_FALSE(storedSettings().childGroups().contains("Version 1.0.43C"));

  // Comparing sorted copies makes the check independent of the order childKeys() returns. Equality
  // means the exit writes every name in kStoredNames and nothing else into the version group.
  exitYes();
  QSettings s = storedSettings();
  s.beginGroup("Version 1.0.43C");
  QStringList keys = s.childKeys();
  keys.sort();
  QStringList expected = kStoredNames;
  expected.sort();
  EXPECT_EQ(keys, expected);
  s.endGroup();
  // The Marker is kept at top level, outside the version group.
  EXPECT_EQ(s.value("Marker").toInt(), 30);
}

// With the Marker present but only an older version's group, the form applies its coded defaults
// instead of the layout state. The older group's Customer is not carried over, so eCustomer stays
// empty, and eTotLoad reads 1 rather than the layout's 5.
TEST_F(AppTest, StoreWithoutThisVersionGivesTheDefaults) {
  {
    // The inner scope destroys this QSettings object, which writes its changes out before start()
    // opens the store.
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Norvane", "Librato");
    s.setValue("Marker", 30);
    s.setValue("Version 1.0.42/Customer", "older version");
  }
  TMainForm& f = start();
  EXPECT_EQ(f.control<QComboBox>("ComCB")->currentText(), "COM1");
  EXPECT_EQ(f.control<QComboBox>("cbAccClass")->currentIndex(), 0);
  EXPECT_EQ(f.control<QComboBox>("cbAccClass")->currentText(), "E1");
  EXPECT_EQ(f.control<QLineEdit>("eTotLoad")->text(), "1");
  EXPECT_EQ(f.control<QComboBox>("cbInterval")->currentText(), "3");
  EXPECT_TRUE(f.control<QLineEdit>("eCustomer")->text().isEmpty());
  EXPECT_EQ(f.control<QLineEdit>("eW")->text(), "2000");
  EXPECT_EQ(f.control<QLineEdit>("eReal")->text(), "2000");
  EXPECT_EQ(f.control<QComboBox>("cbMethod")->currentIndex(), 0);
  EXPECT_TRUE(f.control<QRadioButton>("rbDepend")->isChecked());
  EXPECT_EQ(f.control<QSpinBox>("seCyclesToWeight")->value(), 2);
  EXPECT_EQ(f.control<QSpinBox>("seLoadInCycle")->value(), 2);
  EXPECT_TRUE(f.control<QRadioButton>("rbFirst")->isChecked());
}

TEST_F(AppTest, EntriesSurviveARestartAndTheUnstoredOnesStartAfresh) {
  // One long run of a non-Latin letter checks that long Unicode text comes back intact.
  const QString customer(60, QChar(0x0416));  // 60 Cyrillic characters
  {
    TMainForm& f = start();
    // Item i of ComCB is COM(i+1), so index 6 comes back as COM7.
    f.control<QComboBox>("ComCB")->setCurrentIndex(6);
    f.control<QComboBox>("cbAccClass")->setCurrentIndex(3);
    f.control<QLineEdit>("eTotLoad")->setText("12");
    f.control<QComboBox>("cbInterval")->setCurrentIndex(5);
    f.control<QLineEdit>("eCustomer")->setText(customer);
    // The quotes, semicolon, comma and percent sign must come back unchanged through the settings
    // file.
    f.control<QLineEdit>("eCompany")->setText("ФБУ «Тест», отдел 5; \"масса\" = 100%");
    f.control<QLineEdit>("eTester")->setText("Петров П. П.");
    f.control<QLineEdit>("eSampleNumber")->setText("Э-17");
    f.control<QLineEdit>("eW")->setText("500");
    // The decimal comma is kept because the value is stored as text, not parsed as a number.
    f.control<QLineEdit>("eReal")->setText("500,0012");
    f.control<QLineEdit>("eCer")->setText("№ 12/34");
    f.control<QRadioButton>("rbIndepend")->setChecked(true);
    f.control<QComboBox>("cbMethod")->setCurrentIndex(1);
    f.control<QSpinBox>("seCyclesToWeight")->setValue(7);
    f.control<QSpinBox>("seLoadInCycle")->setValue(4);
    f.control<QRadioButton>("rbSecond")->setChecked(true);
    // Not stored:
    f.control<QLineEdit>("eTemp")->setText("20,1");
    f.control<QLineEdit>("eWet")->setText("50");
    f.control<QLineEdit>("ePressure")->setText("760");
    f.control<QComboBox>("cbUoM")->setCurrentIndex(1);
    f.control<QLineEdit>("edtProtoNum")->setText("77");
    f.control<QCheckBox>("cbSKO")->setChecked(true);
    exitYes();
  }
  // The raw stored values are the field texts exactly as typed.
  EXPECT_EQ(storedSettings().value("Version 1.0.43C/RealLoad").toString(), "500,0012");
  EXPECT_EQ(storedSettings().value("Version 1.0.43C/SampleNum").toString(), "Э-17");
  TMainForm& f = start();
  // Index 5 of cbInterval reads back as 20, and index 3 of cbAccClass as F2.
  EXPECT_EQ(f.control<QComboBox>("ComCB")->currentText(), "COM7");
  EXPECT_EQ(f.control<QComboBox>("cbAccClass")->currentText(), "F2");
  EXPECT_EQ(f.control<QLineEdit>("eTotLoad")->text(), "12");
  EXPECT_EQ(f.control<QComboBox>("cbInterval")->currentText(), "20");
  EXPECT_EQ(f.control<QLineEdit>("eCustomer")->text(), customer);
  EXPECT_EQ(f.control<QLineEdit>("eCompany")->text(), "ФБУ «Тест», отдел 5; \"масса\" = 100%");
  EXPECT_EQ(f.control<QLineEdit>("eTester")->text(), "Петров П. П.");
  EXPECT_EQ(f.control<QLineEdit>("eSampleNumber")->text(), "Э-17");
  EXPECT_EQ(f.control<QLineEdit>("eW")->text(), "500");
  EXPECT_EQ(f.control<QLineEdit>("eReal")->text(), "500,0012");
  EXPECT_EQ(f.control<QLineEdit>("eCer")->text(), "№ 12/34");
  EXPECT_TRUE(f.control<QRadioButton>("rbIndepend")->isChecked());
  EXPECT_FALSE(f.control<QRadioButton>("rbDepend")->isChecked());
  EXPECT_EQ(f.control<QComboBox>("cbMethod")->currentText(), "ABBA");
  EXPECT_EQ(f.control<QSpinBox>("seCyclesToWeight")->value(), 7);
  EXPECT_EQ(f.control<QSpinBox>("seLoadInCycle")->value(), 4);
  EXPECT_TRUE(f.control<QRadioButton>("rbSecond")->isChecked());
  EXPECT_FALSE(f.control<QRadioButton>("rbFirst")->isChecked());
  // Fields outside kStoredNames start empty or at index 0 again. This includes cbAddNames, which
  // the first run never touched.
  EXPECT_TRUE(f.control<QLineEdit>("eTemp")->text().isEmpty());
  EXPECT_TRUE(f.control<QLineEdit>("eWet")->text().isEmpty());
  EXPECT_TRUE(f.control<QLineEdit>("ePressure")->text().isEmpty());
  EXPECT_EQ(f.control<QComboBox>("cbUoM")->currentIndex(), 0);
  EXPECT_TRUE(f.control<QLineEdit>("edtProtoNum")->text().isEmpty());
  EXPECT_FALSE(f.control<QCheckBox>("cbSKO")->isChecked());
  EXPECT_FALSE(f.control<QCheckBox>("cbAddNames")->isChecked());
}

// TotLoad is stored from the associated arrows control, not from the typed text. Typing 500 leaves
// that position at 100, so 100 is stored and shown on the next start.
TEST_F(AppTest, TypedWeightCountIsStoredAsTheArrowsPosition) {
  {
    TMainForm& f = start();
    f.control<QLineEdit>("eTotLoad")->setText("500");
    exitYes();
  }
  EXPECT_EQ(storedSettings().value("Version 1.0.43C/TotLoad").toInt(), 100);
  EXPECT_EQ(start().control<QLineEdit>("eTotLoad")->text(), "100");
}

// One stored value for one combo box and the selection expected after start; name becomes the test
// case's name.
struct IndexCase {
  const char* name;
  const char* value;
  const char* combo;
  int index;         // expected selected index
  const char* text;  // expected field text
};

class StoredIndexTest : public AppTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(StoredIndexTest, SelectsTheStoredItemOrNone) {
  const IndexCase& c = GetParam();
  // Maps the combo under test to its stored key. Any name other than the first three falls through
  // to GetInterval, which drives cbInterval.
  const QString key = QString(c.combo) == "ComCB"        ? "COM"
                      : QString(c.combo) == "cbAccClass" ? "LoadClass"
                      : QString(c.combo) == "cbMethod"   ? "ABA"
                                                         : "GetInterval";
  storeValues({{key, QString(c.value)}});
  TMainForm& f = start();
  auto* combo = f.findChild<QComboBox*>(c.combo);
  // ASSERT ends the case before the pointer is used if no combo box has that name.
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentIndex(), c.index);
  // The expected text is a const char*, so both sides are compared as std::string.
  EXPECT_EQ(combo->currentText().toStdString(), c.text);
}

// Stored 2 selects COM3. Both -1 and 255, one past the last of the 255 items, select nothing. Text
// such as COM3, and a number too big for int, read as 0 and select COM1. For cbAccClass, 8 selects
// the last item, 4, while 9 selects nothing yet leaves the layout text F1. cbInterval accepts 0 to
// 5 and cbMethod 0 to 1.
INSTANTIATE_TEST_SUITE_P(Cases, StoredIndexTest,
                         ::testing::Values(IndexCase{"ComTwo", "2", "ComCB", 2, "COM3"},
                                           IndexCase{"ComNone", "-1", "ComCB", -1, ""},
                                           IndexCase{"ComBeyond", "255", "ComCB", -1, ""},
                                           IndexCase{"ComGarbage", "COM3", "ComCB", 0, "COM1"},
                                           IndexCase{"ComHuge", "99999999999", "ComCB", 0, "COM1"},
                                           IndexCase{"ClassNone", "-1", "cbAccClass", -1, ""},
                                           IndexCase{"ClassBeyond", "9", "cbAccClass", -1, "F1"},
                                           IndexCase{"ClassLast", "8", "cbAccClass", 8, "4"},
                                           IndexCase{"IntervalBeyond", "6", "cbInterval", -1, ""},
                                           IndexCase{"IntervalNegative", "-7", "cbInterval", -1,
                                                     ""},
                                           IndexCase{"MethodABBA", "1", "cbMethod", 1, "ABBA"},
                                           IndexCase{"MethodBeyond", "2", "cbMethod", -1, ""}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(AppTest, StoredPortNoneStopsStartAtThePortMessage) {
  // A stored port of -1 starts with no port selected, so Start must be refused.
  storeValues({{"COM", -1}});
  TMainForm& f = start();
  // The expected message is registered before the click that raises it.
  dialogs_.expect("Укажите COM порт", "Некорректное значение", kMsgOk);
  f.control<QPushButton>("btnStart")->click();
}

// Edit text matching no cbAccClass item is stored as index -1. On the next start the combo shows
// empty text, unlike a stored 9, which leaves F1.
TEST_F(AppTest, TypedClassMatchingNoItemIsStoredAsNone) {
  {
    TMainForm& f = start();
    f.control<QComboBox>("cbAccClass")->setEditText("K5");
    exitYes();
  }
  EXPECT_EQ(storedSettings().value("Version 1.0.43C/LoadClass").toInt(), -1);
  EXPECT_TRUE(start().control<QComboBox>("cbAccClass")->currentText().isEmpty());
}

// Stored values are QVariant so that text can be stored where numbers are expected; the two ints
// are the spin values expected after start.
struct SpinCase {
  const char* name;
  QVariant cycles, load;
  int cyclesShown, loadShown;
};

class StoredSpinTest : public AppTest, public ::testing::WithParamInterface<SpinCase> {};

TEST_P(StoredSpinTest, ValuesOutsideTheRangeComeToTheNearestBound) {
  const SpinCase& c = GetParam();
  storeValues({{"CyclesToWeight", c.cycles}, {"LoadInCycle", c.load}});
  TMainForm& f = start();
  EXPECT_EQ(f.control<QSpinBox>("seCyclesToWeight")->value(), c.cyclesShown);
  EXPECT_EQ(f.control<QSpinBox>("seLoadInCycle")->value(), c.loadShown);
}

// seCyclesToWeight is clamped to 1..10 and seLoadInCycle to 1..5: 20 shows 10, 9 shows 5, and 0 or
// negatives show 1. Text that is not an integer, including 1.5, gives the default 2.
INSTANTIATE_TEST_SUITE_P(Cases, StoredSpinTest,
                         ::testing::Values(SpinCase{"Above", 20, 9, 10, 5},
                                           SpinCase{"Zero", 0, 0, 1, 1},
                                           SpinCase{"Negative", -3, -1, 1, 1},
                                           SpinCase{"Inside", 4, 3, 4, 3},
                                           SpinCase{"Garbage", "many", "1.5", 2, 2}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Each value fails to read as its type, so each control takes its coded default. TotLoad five
// gives 1, Depend perhaps keeps rbDepend checked, and an empty GetInterval gives 3. The one
// readable case is rbFirst 0, which reads as false.
TEST_F(AppTest, UnreadableValuesTakeTheirDefaults) {
  storeValues({{"TotLoad", "five"},
               {"Depend", "perhaps"},
               {"rbFirst", "0"},
               {"GetInterval", ""},
               {"Nominal", QStringList{"1", "5"}}});
  TMainForm& f = start();
  EXPECT_EQ(f.control<QLineEdit>("eTotLoad")->text(), "1");
  EXPECT_TRUE(f.control<QRadioButton>("rbDepend")->isChecked());
  EXPECT_TRUE(f.control<QRadioButton>("rbSecond")->isChecked());  // "0" reads as false
  EXPECT_EQ(f.control<QComboBox>("cbInterval")->currentText(), "3");
  // A stored two-item list is shown as its items joined by a comma and a space.
  EXPECT_EQ(f.control<QLineEdit>("eW")->text(), "1, 5");
}

TEST_F(AppTest, DamagedSettingsFileNeitherCrashesNorBlocksTheNextSave) {
  // Creates the settings file's folder, since QFile::open does not create missing folders.
  QDir().mkpath(config_.path() + "/Norvane");
  QFile file(settingsFile());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Malformed lines come first. They are followed by a well-formed version group whose COM,
  // TotLoad, Customer, LoadClass and rbFirst entries hold an integer, an unclosed quote, a byte
  // array, an integer below the int range and an invalid variant.
  file.write(
      "\x01\x02\xff\xfe[[[\n=\n[Version 1.0.43C\nCOM=@Variant(\\0\\0\\0\\x7f\\0)\n"
      "[Version 1.0.43C]\nCOM=12\nTotLoad=\"unterminated\nCustomer=@ByteArray(\\xff\\xfe)\n"
      "LoadClass=-2147483649\nrbFirst=@Invalid()\n");
  file.close();
  {
    TMainForm& f = start();
    // COM=12 is read as index 12, shown as COM13. The other damaged entries fall back to their
    // defaults: 1, E1 and rbFirst checked.
    EXPECT_EQ(f.control<QComboBox>("ComCB")->currentText(), "COM13");
    EXPECT_EQ(f.control<QLineEdit>("eTotLoad")->text(), "1");
    EXPECT_EQ(f.control<QComboBox>("cbAccClass")->currentText(), "E1");
    EXPECT_TRUE(f.control<QRadioButton>("rbFirst")->isChecked());
    f.control<QLineEdit>("eTester")->setText("Сидоров");
    // The save over the damaged file must still succeed, so the next start reads back the new
    // tester and keeps COM13.
    exitYes();
  }
  TMainForm& f = start();
  EXPECT_EQ(f.control<QLineEdit>("eTester")->text(), "Сидоров");
  EXPECT_EQ(f.control<QComboBox>("ComCB")->currentText(), "COM13");
}

TEST_F(AppTest, BinaryGarbageFileStartsLikeAFirstStart) {
  QDir().mkpath(config_.path() + "/Norvane");
  QFile file(settingsFile());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  QByteArray junk;
  // 4096 generated bytes that form no settings entries.
  for (int i = 0; i < 4096; ++i) junk.append(static_cast<char>((i * 37 + 11) % 256));
  file.write(junk);
  file.close();
  start();
  exitYes();
  // Even from such a file, the form starts and the exit writes a complete version group.
  EXPECT_TRUE(storedSettings().childGroups().contains("Version 1.0.43C"));
}

// The laboratory server's connection string: kept in a group of its own
// only while one is named, so the 18 values stay as they are and a
// laboratory without a server finds nothing of it in its settings.
TEST_F(AppTest, TheLaboratoryServerIsKeptApartAndOnlyWhileNamed) {
  // A fresh start has no connection string and no replicator, so the exit writes no Server key.
  TMainForm& f = start();
  EXPECT_EQ(f.serverConninfo(), "");
  EXPECT_EQ(f.replicator(), nullptr);
  exitYes();
  EXPECT_FALSE(storedSettings().contains("Version 1.0.43C/Server/Conninfo"));

  start().setServerConninfo("service=librato");
  // No archive is kept here: nothing to replicate.
  EXPECT_EQ(form_->replicator(), nullptr);
  exitYes();
  // Server is a child group, not a key, so the version group's keys still equal kStoredNames
  // exactly.
  QSettings s = storedSettings();
  EXPECT_EQ(s.value("Version 1.0.43C/Server/Conninfo").toString(), "service=librato");
  s.beginGroup("Version 1.0.43C");
  QStringList keys = s.childKeys();
  keys.sort();
  QStringList expected = kStoredNames;
  expected.sort();
  EXPECT_EQ(keys, expected);
  s.endGroup();

  // form_ refers to the form of the latest start(). Setting an empty string makes the next exit
  // remove the key rather than store an empty value.
  EXPECT_EQ(start().serverConninfo(), "service=librato");
  form_->setServerConninfo("");
  exitYes();
  EXPECT_FALSE(storedSettings().contains("Version 1.0.43C/Server/Conninfo"));
}

}  // namespace
}  // namespace librato::app::testing
