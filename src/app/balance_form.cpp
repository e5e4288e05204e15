/*
 * Shows and edits the balance settings in the "Весы" dialog. ShowWith copies the program's
 * BalanceSettings into shown_ and onto the combos; OK reads the combos back through Settings and
 * hands the result to the accepted callback after hiding, while Cancel just closes. Each combo
 * maps to a value by its index into the kBauds, kParities and kHandshakes tables, so their order
 * must match the order of the combo items. The autodetected ports live only in shown_ until OK:
 * Forget clears them, and Settings drops those of a family whose line set-up was changed.
 */
#include "app/balance_form.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/fonts.h"

namespace librato::app {

namespace {

// A baud combo's item i is kBauds[i]; LineGroup builds the items from this table, and ShowSetup
// and SetupOf index it.
constexpr std::uint32_t kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400};
// The order matches the parity items "нет", "нечёт", "чёт" and the handshake items "нет",
// "XON/XOFF", "RTS/CTS".
constexpr Parity kParities[] = {Parity::None, Parity::Odd, Parity::Even};
constexpr Handshake kHandshakes[] = {Handshake::None, Handshake::XonXoff, Handshake::RtsCts};

QComboBox* Combo(QWidget* parent, const QString& name, const QStringList& items) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems(items);
  return c;
}

QString FamilyName(BalanceFamily f) {
  // The family's integer value indexes kProtocols, so BalanceFamily must keep the order of that
  // list.
  return QString::fromUtf8(TBalanceForm::kProtocols[static_cast<int>(f)]);
}

}  // namespace

TBalanceForm::TBalanceForm(Accepted accepted, QWidget* parent)
    : QWidget(parent, Qt::Dialog), accepted_(std::move(accepted)) {
  setObjectName("TBalanceForm");
  setWindowTitle("Весы");
  setFont(DialogFont());
  setWindowModality(Qt::ApplicationModal);

  QStringList protocols;
  for (const char* p : kProtocols) protocols << QString::fromUtf8(p);
  cbProtocol = Combo(this, "cbProtocol", protocols);
  auto* top = new QFormLayout;
  top->addRow("Протокол весов:", cbProtocol);

  // LineGroup gives its box a QFormLayout, which is what makes the static_cast of layout() valid
  // here and below.
  gbMtSics = LineGroup("MT-SICS", "cbMt", mt_);
  btnMtFactory = new QPushButton("Заводская настройка", gbMtSics);
  btnMtFactory->setObjectName("btnMtFactory");
  static_cast<QFormLayout*>(gbMtSics->layout())->addRow(btnMtFactory);

  gbSbi = LineGroup("SBI", "cbSbi", sbi_);
  cbSbiEnding = Combo(gbSbi, "cbSbiEnding", {"CR LF", "без CR LF"});
  btnSbiFactory = new QPushButton("Заводская настройка", gbSbi);
  btnSbiFactory->setObjectName("btnSbiFactory");
  auto* sbiForm = static_cast<QFormLayout*>(gbSbi->layout());
  sbiForm->addRow("Конец команды:", cbSbiEnding);
  sbiForm->addRow(btnSbiFactory);

  auto* groups = new QHBoxLayout;
  groups->addWidget(gbMtSics);
  groups->addWidget(gbSbi);

  lFixed = new QLabel(
      "Протокол 1: 19200 бод, 8 бит, без чётности, 1 стоповый бит.\n"
      "Протокол 2: 2400 бод, 8 бит, чётность, 1 стоповый бит.\n"
      "Автоопределение пробует протоколы 1 и 2, затем слушает весы, передающие\n"
      "сами, затем спрашивает MT-SICS и SBI с настройками линии, указанными выше.",
      this);
  lFixed->setObjectName("lFixed");
  lFound = new QLabel(this);
  lFound->setObjectName("lFound");
  btnForget = new QPushButton("Забыть найденное", this);
  btnForget->setObjectName("btnForget");
  auto* found = new QHBoxLayout;
  found->addWidget(lFound, 1);
  found->addWidget(btnForget);

  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnCancel = new QPushButton("Отмена", this);
  btnCancel->setObjectName("btnCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {btnOk, btnCancel}) {
    b->setMinimumSize(90, 26);
    buttons->addWidget(b);
  }
  auto* page = new QVBoxLayout(this);
  page->addLayout(top);
  page->addLayout(groups);
  page->addWidget(lFixed);
  page->addLayout(found);
  page->addLayout(buttons);
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &TBalanceForm::btnOkClick);
  // Cancel closes without calling accepted_, so nothing the operator changed leaves the dialog.
  connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
  connect(btnMtFactory, &QPushButton::clicked, this, &TBalanceForm::btnMtFactoryClick);
  connect(btnSbiFactory, &QPushButton::clicked, this, &TBalanceForm::btnSbiFactoryClick);
  connect(btnForget, &QPushButton::clicked, this, &TBalanceForm::btnForgetClick);
}

QGroupBox* TBalanceForm::LineGroup(const QString& title, const QString& prefix, LineControls& c) {
  auto* box = new QGroupBox(title, this);
  // "cbMt" names the box "gbMtSics"; any other prefix names it "gbSbi".
  box->setObjectName(prefix == "cbMt" ? "gbMtSics" : "gbSbi");
  QStringList bauds;
  for (std::uint32_t b : kBauds) bauds << QString::number(b);
  c.baud = Combo(box, prefix + "Baud", bauds);
  // Item order fixes the mapping: data bits item 0 is 7, stop bits item 1 is 2.
  c.dataBits = Combo(box, prefix + "DataBits", {"7", "8"});
  c.parity = Combo(box, prefix + "Parity", {"нет", "нечёт", "чёт"});
  c.stopBits = Combo(box, prefix + "StopBits", {"1", "2"});
  c.handshake = Combo(box, prefix + "Handshake", {"нет", "XON/XOFF", "RTS/CTS"});
  auto* form = new QFormLayout(box);
  form->addRow("Скорость, бод:", c.baud);
  form->addRow("Биты данных:", c.dataBits);
  form->addRow("Чётность:", c.parity);
  form->addRow("Стоповые биты:", c.stopBits);
  form->addRow("Управление потоком:", c.handshake);
  return box;
}

void TBalanceForm::ShowSetup(const LineControls& c, const LineSettings& line) {
  for (int i = 0; i < static_cast<int>(std::size(kBauds)); ++i)
    if (kBauds[i] == line.baud) c.baud->setCurrentIndex(i);
  // Any data bits other than 7 show as 8, any stop bits other than 2 as 1.
  c.dataBits->setCurrentIndex(line.dataBits == 7 ? 0 : 1);
  // The bound of 3 relies on both tables having three entries.
  for (int i = 0; i < 3; ++i) {
    if (kParities[i] == line.parity) c.parity->setCurrentIndex(i);
    if (kHandshakes[i] == line.handshake) c.handshake->setCurrentIndex(i);
  }
  c.stopBits->setCurrentIndex(line.stopBits == 2 ? 1 : 0);
}

LineSettings TBalanceForm::SetupOf(const LineControls& c) {
  LineSettings l;
  // currentIndex is -1 when a combo has no current item; std::max makes that index 0 rather than
  // reading before the table.
  l.baud = kBauds[std::max(0, c.baud->currentIndex())];
  l.dataBits = c.dataBits->currentIndex() == 0 ? 7 : 8;
  l.parity = kParities[std::max(0, c.parity->currentIndex())];
  l.stopBits = c.stopBits->currentIndex() == 1 ? 2 : 1;
  l.handshake = kHandshakes[std::max(0, c.handshake->currentIndex())];
  return l;
}

void TBalanceForm::ShowFound() {
  QStringList lines;
  // The list comes from shown_, so after Forget it is empty even though the stored settings still
  // hold the ports until OK.
  for (const auto& [port, f] : shown_.found)
    lines << "COM" + QString::number(port) + " — " + FamilyName(f.family);
  lFound->setText(lines.isEmpty() ? QString("Автоопределение ещё ничего не нашло.")
                                  : "Найдено автоопределением: " + lines.join("; "));
  btnForget->setEnabled(!lines.isEmpty());
}

void TBalanceForm::ShowWith(const BalanceSettings& settings) {
  shown_ = settings;
  // The inverse of the cast in Settings: family value and combo index are the same number.
  cbProtocol->setCurrentIndex(static_cast<int>(settings.choice.family));
  ShowSetup(mt_, settings.choice.mtSics.line);
  ShowSetup(sbi_, settings.choice.sbi.line);
  cbSbiEnding->setCurrentIndex(settings.choice.sbi.commandCrLf ? 0 : 1);
  ShowFound();
  show();
  raise();
  activateWindow();
  cbProtocol->setFocus();
}

BalanceSettings TBalanceForm::Settings() const {
  // Starting from shown_ carries over the found ports and any fields the dialog has no control
  // for.
  BalanceSettings s = shown_;
  s.choice.family = static_cast<BalanceFamily>(std::max(0, cbProtocol->currentIndex()));
  s.choice.mtSics.line = SetupOf(mt_);
  s.choice.sbi.line = SetupOf(sbi_);
  s.choice.sbi.commandCrLf = cbSbiEnding->currentIndex() == 0;
  // Compared with shown_.choice, the set-up the dialog opened with, so a change undone before OK
  // forgets nothing.
  ForgetChangedSetups(s, shown_.choice);
  return s;
}

// The factory buttons only change the combos; nothing is kept until OK.
void TBalanceForm::btnMtFactoryClick() { ShowSetup(mt_, MtSicsFactorySetup().line); }

void TBalanceForm::btnSbiFactoryClick() {
  ShowSetup(sbi_, SbiFactorySetup().line);
  cbSbiEnding->setCurrentIndex(SbiFactorySetup().commandCrLf ? 0 : 1);
}

void TBalanceForm::btnForgetClick() {
  // Only the dialog's copy is cleared; the program's settings change when OK hands Settings on.
  shown_.found.clear();
  ShowFound();
}

void TBalanceForm::btnOkClick() {
  const BalanceSettings s = Settings();
  // Hiding before the callback lets the callback show the dialog again if it needs to.
  hide();
  if (accepted_) accepted_(s);
}

}  // namespace librato::app
