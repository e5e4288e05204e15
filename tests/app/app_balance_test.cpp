// The balance settings ("Весы"): the family chosen and the text families'
// line set-ups kept in a group of their own (the 18 values untouched),
// their window, what autodetection found per port remembered, used by the
// next run on that port without detection, and forgotten after a lost link.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <thread>

#include "app/balance_form.h"
#include "app/balance_settings.h"
#include "app/main_form.h"
#include "app_test_support.h"
#include "link/text_balance.h"

namespace librato::app::testing {
namespace {

using librato::testing::FakeLine;

// ------------------------------------------------ the texts in the store

TEST(BalanceSettingsText, FoundFamiliesPerPortReadBackAndBadEntriesAreLeftOut) {
  std::map<int, FoundFamily> found;
  found[3] = {BalanceFamily::MtSics, MtSicsFactorySetup()};
  found[5] = {BalanceFamily::Second, {}};
  FamilySetup seven = SbiFactorySetup();
  seven.line.dataBits = 7;
  seven.commandCrLf = false;
  found[12] = {BalanceFamily::Sbi, seven};
  const std::string text = FoundText(found);
  EXPECT_EQ(text, "3=mt-sics 9600 8N1 xon-xoff;5=2;12=sbi 9600 7O1 none bare");
  EXPECT_EQ(FoundOfText(text), found);
  struct Bad {
    const char* text;
    std::size_t kept;
  };
  const Bad bad[] = {
      {"", 0},
      {"3=", 0},
      {"=mt-sics 9600 8N1 none", 0},
      {"x=2", 0},
      {"0=2", 0},
      {"3=mt-sics", 0},                // a text family needs its set-up
      {"3=mt-sics 9601 8N1 none", 0},  // no such baud rate
      {"3=mt-sics 9600 8M1 none", 0},  // mark parity is not offered
      {"3=2 9600 8N1 none", 0},        // the original families have none
      {"3=auto", 0},
      {"3=2;;4=1;junk", 2},
  };
  for (const Bad& b : bad) EXPECT_EQ(FoundOfText(b.text).size(), b.kept) << b.text;
}

TEST(BalanceSettingsText, ARunUsesTheChoiceElseWhatWasFoundOnItsPort) {
  BalanceSettings s;
  FamilySetup seven = SbiFactorySetup();
  seven.line.dataBits = 7;
  s.found[4] = {BalanceFamily::Sbi, seven};
  bool remembered = true;
  EXPECT_EQ(ChoiceForPort(s, 3, &remembered).family, BalanceFamily::Unknown);
  EXPECT_FALSE(remembered);
  const LinkChoice four = ChoiceForPort(s, 4, &remembered);
  EXPECT_TRUE(remembered);
  EXPECT_EQ(four.family, BalanceFamily::Sbi);
  EXPECT_EQ(four.sbi, seven);
  // A family chosen by name wins over what was found.
  s.choice.family = BalanceFamily::MtSics;
  EXPECT_EQ(ChoiceForPort(s, 4, &remembered).family, BalanceFamily::MtSics);
  EXPECT_FALSE(remembered);
  // A family's set-up changed: what was found with the old one is forgotten.
  s.found[6] = {BalanceFamily::MtSics, MtSicsFactorySetup()};
  const LinkChoice before = s.choice;
  s.choice.sbi.line.baud = 19200;
  ForgetChangedSetups(s, before);
  EXPECT_EQ(s.found.count(4), 0u);
  EXPECT_EQ(s.found.count(6), 1u);
}

// ------------------------------------------------ the window

using BalanceWindowTest = AppTest;

TEST_F(BalanceWindowTest, ChoiceAndSetUpsSurviveARestartBesideTheEighteenValues) {
  {
    TMainForm& f = start();
    EXPECT_EQ(f.balanceSettings().choice.family, BalanceFamily::Unknown);
    QLabel* link = f.control<QLabel>("lBalance");
    EXPECT_EQ(link->text(), "Весы");
    f.lBalanceClick();
    TBalanceForm* form = f.balanceForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->control<QComboBox>("cbProtocol")->currentText(), "Автоопределение");
    // Factory set-ups as the window shows them.
    EXPECT_EQ(form->control<QComboBox>("cbMtBaud")->currentText(), "9600");
    EXPECT_EQ(form->control<QComboBox>("cbMtParity")->currentText(), "нет");
    EXPECT_EQ(form->control<QComboBox>("cbMtHandshake")->currentText(), "XON/XOFF");
    EXPECT_EQ(form->control<QComboBox>("cbSbiParity")->currentText(), "нечёт");
    EXPECT_EQ(form->control<QComboBox>("cbSbiEnding")->currentText(), "CR LF");
    form->control<QComboBox>("cbProtocol")->setCurrentText("SBI");
    form->control<QComboBox>("cbSbiBaud")->setCurrentText("1200");
    form->control<QComboBox>("cbSbiDataBits")->setCurrentText("7");
    form->control<QComboBox>("cbSbiHandshake")->setCurrentText("RTS/CTS");
    form->control<QComboBox>("cbSbiEnding")->setCurrentText("без CR LF");
    form->control<QComboBox>("cbMtStopBits")->setCurrentText("2");
    form->control<QPushButton>("btnOk")->click();
    EXPECT_EQ(f.balanceSettings().choice.family, BalanceFamily::Sbi);
    // Kept at once, in the group of its own.
    QSettings s = storedSettings();
    s.beginGroup("Version 1.0.43C/Balance");
    EXPECT_EQ(s.value("Protocol").toString(), "sbi");
    EXPECT_EQ(s.value("Sbi").toString(), "1200 7O1 rts-cts bare");
    EXPECT_EQ(s.value("MtSics").toString(), "9600 8N2 xon-xoff");
    exitYes();
  }
  QSettings s = storedSettings();
  s.beginGroup("Version 1.0.43C");
  EXPECT_EQ(s.childKeys().size(), 18);
  s.endGroup();
  TMainForm& f = start();
  const BalanceSettings& b = f.balanceSettings();
  EXPECT_EQ(b.choice.family, BalanceFamily::Sbi);
  EXPECT_EQ(b.choice.sbi, *SetupOfText("1200 7O1 rts-cts bare"));
  EXPECT_EQ(b.choice.mtSics, *SetupOfText("9600 8N2 xon-xoff"));
  // The factory button puts the factory set-up back in the window.
  f.lBalanceClick();
  TBalanceForm* form = f.balanceForm();
  EXPECT_EQ(form->control<QComboBox>("cbSbiBaud")->currentText(), "1200");
  form->control<QPushButton>("btnSbiFactory")->click();
  form->control<QPushButton>("btnMtFactory")->click();
  EXPECT_EQ(form->Settings().choice.sbi, SbiFactorySetup());
  EXPECT_EQ(form->Settings().choice.mtSics, MtSicsFactorySetup());
}

TEST_F(BalanceWindowTest, UnreadableStoredTextsTakeTheDefaults) {
  storeValues({{"Balance/Protocol", "mettler"},
               {"Balance/MtSics", "9600 8N1"},
               {"Balance/Sbi", "fast"},
               {"Balance/Found", "1=sbi"}});
  TMainForm& f = start();
  const BalanceSettings& b = f.balanceSettings();
  EXPECT_EQ(b.choice.family, BalanceFamily::Unknown);
  EXPECT_EQ(b.choice.mtSics, MtSicsFactorySetup());
  EXPECT_EQ(b.choice.sbi, SbiFactorySetup());
  EXPECT_TRUE(b.found.empty());
}

TEST_F(BalanceWindowTest, TheWindowShowsWhatWasFoundAndForgetsItOnRequest) {
  storeValues({{"Balance/Found", "2=mt-sics 9600 8N1 xon-xoff;7=sbi 9600 7O1 none crlf"}});
  TMainForm& f = start();
  f.lBalanceClick();
  TBalanceForm* form = f.balanceForm();
  EXPECT_EQ(form->control<QLabel>("lFound")->text(),
            "Найдено автоопределением: COM2 — MT-SICS; COM7 — SBI");
  form->control<QPushButton>("btnForget")->click();
  EXPECT_EQ(form->control<QLabel>("lFound")->text(), "Автоопределение ещё ничего не нашло.");
  EXPECT_FALSE(form->control<QPushButton>("btnForget")->isEnabled());
  form->control<QPushButton>("btnOk")->click();
  EXPECT_TRUE(f.balanceSettings().found.empty());
  QSettings s = storedSettings();
  EXPECT_FALSE(s.contains("Version 1.0.43C/Balance/Found"));
}

// ------------------------------------------------ a run remembers, a lost link forgets

// An MT-SICS balance that answers every command at once, on the window's
// fake line.
class InstantMtSics {
 public:
  explicit InstantMtSics(FakeLine& line) {
    line.setWriteHandler([this](FakeLine& l, std::uint8_t b) {
      if (silent) return;
      if (b == '\r') return;
      if (b != '\n') {
        pending_ += static_cast<char>(b);
        return;
      }
      std::string command = pending_;
      pending_.clear();
      if (command.size() >= 1 && command.back() == '@') command = "@";
      if (command == "@" || command == "I4")
        l.sendText("I4 A \"B207696838\"\r\n", 20);
      else if (command == "I2")
        l.sendText("I2 A \"XS204 Excellence 220.0090 g\"\r\n", 20);
      else if (command == "SI")
        l.sendText("S S    100.0000 g\r\n", 20);
      else
        l.sendText("ES\r\n", 20);
    });
  }
  std::atomic<bool> silent{false};

 private:
  std::string pending_;
};

struct RememberTest : AppTest {
  void prepare(TMainForm& w) {
    w.show();
    w.control<QComboBox>("ComCB")->setCurrentIndex(0);
    w.control<QComboBox>("cbInterval")->setCurrentIndex(0);
    w.control<QLineEdit>("eTotLoad")->setText("1");
    w.control<QLineEdit>("eW")->setText("100");
    w.control<QLineEdit>("eReal")->setText("100");
  }
  template <class F>
  bool waitFor(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }
  void tick() {
    QMetaObject::invokeMethod(form_->control<QTimer>("timerWeight"), "timeout",
                              Qt::DirectConnection);
  }
};

TEST_F(RememberTest, AutodetectionsFindIsKeptForThePort) {
  InstantMtSics balance{line_};
  TMainForm& w = start();
  prepare(w);
  w.control<QPushButton>("btnStart")->click();
  ASSERT_EQ(w.machine().outcome(), RunOutcome::Running);
  // The window's ticks ask for readings until the first one is taken.
  ASSERT_TRUE(waitFor([&] {
    tick();
    return w.machine().readingsTaken() > 0;
  }));
  const auto found = w.balanceSettings().found;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.at(1), (FoundFamily{BalanceFamily::MtSics, MtSicsFactorySetup()}));
  EXPECT_EQ(storedSettings().value("Version 1.0.43C/Balance/Found").toString(),
            "1=mt-sics 9600 8N1 xon-xoff");
  EXPECT_EQ(w.machine().reading().balanceIdentity.model, "XS204 Excellence");
  EXPECT_EQ(w.machine().reading().balanceProtocol, 3);
  w.control<QPushButton>("btnStop")->click();
}

TEST_F(RememberTest, AKnownFamilyStartsWithoutDetectionAndALostLinkForgetsIt) {
  InstantMtSics balance{line_};
  storeValues({{"Balance/Found", "1=mt-sics 9600 8N1 xon-xoff"}});
  TMainForm& w = start();
  prepare(w);
  w.control<QPushButton>("btnStart")->click();
  ASSERT_TRUE(waitFor([&] {
    tick();
    return w.machine().readingsTaken() > 0;
  }));
  // Read without detection: the port was only ever opened at MT-SICS's
  // set-up, and "@" was the first byte written.
  for (const LineSettings& l : line_.openedLines()) EXPECT_EQ(l, MtSicsFactorySetup().line);
  ASSERT_FALSE(line_.written().empty());
  EXPECT_EQ(line_.written().front(), '@');
  // Switched off: the lost link, and the port's family is forgotten.
  balance.silent = true;
  ASSERT_TRUE(waitFor([&] { return w.acquisition().linkLost.load(); }));
  dialogs_.expect("Проверьте выбранный порт и подключение весов", "Нет связи с весами",
                  kMsgOkWarning);
  // A reading handed over before the silence is taken by a tick first.
  ASSERT_TRUE(waitFor([&] {
    tick();
    return w.machine().outcome() != RunOutcome::Running;
  }));
  EXPECT_EQ(w.machine().outcome(), RunOutcome::LinkLost);
  EXPECT_TRUE(w.balanceSettings().found.empty());
  EXPECT_FALSE(storedSettings().contains("Version 1.0.43C/Balance/Found"));
}

}  // namespace
}  // namespace librato::app::testing
