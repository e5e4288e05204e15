// The operator's last entries on the main window, stored at exit and put
// back at start-up.
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include "app/combo_selection.h"
#include "app/conversions.h"
#include "app/main_form.h"
#include "app/settings_store.h"
#include "app/up_down.h"
#include "archive/server/pg_connection.h"
#include "link/mass_text.h"

namespace librato::app {

namespace {

// The laboratory server's libpq connection string or service name; never a
// password (those live in ~/.pgpass or the service file).
constexpr const char* kServerKey = "Server/Conninfo";

}  // namespace

void TMainForm::LoadSettings() {
  SettingsStore store;
  if (store.openOrCreate()) {
    store.close();
    return;  // first start: the controls keep their created state
  }
  SelectIndex(ComCB, store.readInt("COM", 0));
  SelectIndex(cbAccClass, store.readInt("LoadClass", 0));
  ud->setPosition(store.readInt("TotLoad", 1));
  SelectIndex(cbInterval, store.readInt("GetInterval", 0));
  eCustomer->setText(store.readText("Customer", {}));
  eCompany->setText(store.readText("Company", {}));
  eTester->setText(store.readText("Tester", {}));
  eSampleNumber->setText(store.readText("LoadNum", {}));
  eW->setText(store.readText("Nominal", "2000"));
  eReal->setText(store.readText("Real", "2000"));
  eCer->setText(store.readText("CertifNum", {}));
  const bool depend = store.readBool("Depend", true);
  rbDepend->setChecked(depend);
  rbIndepend->setChecked(!depend);
  SelectIndex(cbMethod, store.readInt("ABA", 0));
  seCyclesToWeight->setValue(store.readInt("CyclesToWeight", 2));
  seLoadInCycle->setValue(store.readInt("LoadInCycle", 2));
  const bool first = store.readBool("rbFirst", true);
  rbFirst->setChecked(first);
  rbSecond->setChecked(!first);
  LoadEvaluationChoice(store, evaluation_);
  LoadRegisterLaboratory(store, registerLab_);
  LoadCertificateLaboratory(store, certificateLab_);
  balance_.settings = LoadBalanceSettings(store);
  // The laboratory's server, in a group of its own: none unless named. A
  // string the window would not have taken (a password in it, one that does
  // not read) is not used, and the operator is told once.
  const std::string stored =
      store.readText(kServerKey, QString::fromStdString(serverConninfo_)).toStdString();
  serverConninfoRefused_ = stored.empty() ? "" : archive::ConninfoProblem(stored);
  serverConninfo_ = serverConninfoRefused_.empty() ? stored : "";
}

void TMainForm::SaveSettings() {
  WriteSettings(WeightCountAs::ArrowsPosition);
  settingsSaved_ = true;
}

void TMainForm::WriteSettings(WeightCountAs count) {
  SettingsStore store;
  // Neither way writes into the field: its change rule would empty the
  // numbers of the weights beyond a count the arrows cannot reach.
  int totLoad = ud->followedPosition();
  if (count == WeightCountAs::Typed) {
    try {
      totLoad = StrToInt(eTotLoad->text());
    } catch (const ConversionError&) {
    }
  }
  store.writeInt("GetInterval", cbInterval->currentIndex());
  store.writeText("RealLoad", eReal->text());
  store.writeText("Customer", eCustomer->text());
  store.writeText("Company", eCompany->text());
  store.writeText("Tester", eTester->text());
  store.writeText("CertifNum", eCer->text());
  store.writeText("LoadNum", eSampleNumber->text());
  store.writeText("Nominal", eW->text());
  store.writeText("Real", eReal->text());
  store.writeInt("TotLoad", totLoad);
  store.writeInt("COM", ComCB->currentIndex());
  store.writeInt("LoadClass", SelectedIndex(cbAccClass));
  store.writeText("SampleNum", eSampleNumber->text());
  store.writeInt("ABA", cbMethod->currentIndex());
  store.writeBool("Depend", rbDepend->isChecked());
  store.writeInt("CyclesToWeight", seCyclesToWeight->value());
  store.writeInt("LoadInCycle", seLoadInCycle->value());
  store.writeBool("rbFirst", rbFirst->isChecked());
  // The evaluation's choices in a group of their own.
  SaveEvaluationChoice(store, evaluation_);
  SaveRegisterLaboratory(store, registerLab_);
  SaveCertificateLaboratory(store, certificateLab_);
  SaveBalanceSettings(store, balance_.settings);
  // A laboratory without a server finds nothing of it in its settings.
  if (serverConninfo_.empty())
    store.remove(kServerKey);
  else
    store.writeText(kServerKey, QString::fromStdString(serverConninfo_));
  store.close();
}

}  // namespace librato::app
