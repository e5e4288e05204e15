/*
 * Edits and keeps the data a run needs for the register. LoadRegisterLaboratory and
 * SaveRegisterLaboratory move the laboratory's part between the settings store and the entry,
 * under "Register/" keys, with the instruments kept as a numbered list. TRegisterDataForm is a
 * separate window: Show fills its controls from RegisterInputs, and the operator edits them.
 * "Записать в архив" checks the fields with problem() and, when nothing is wrong, passes inputs()
 * and the schema file to the store service, whose returned text appears in the status label.
 * Closing the window stores nothing.
 */
#include "app/register_data_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/settings_store.h"
#include "register/register_numbers.h"
#include "register/register_texts.h"

namespace librato::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Every text read from a control is trimmed, so a field holding only blanks counts as empty.
std::string S(const QString& s) { return s.trimmed().toStdString(); }

// "a; b; c" into its parts, blanks left out.
std::vector<std::string> Parts(const QString& text) {
  // For example, "A1; ;B2 " gives {"A1", "B2"}; empty parts are dropped rather than kept as empty
  // strings.
  std::vector<std::string> out;
  for (const QString& p : text.split(';')) {
    const std::string t = S(p);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

QString Joined(const std::vector<std::string>& parts) {
  QStringList l;
  for (const std::string& p : parts) l << Q(p);
  return l.join("; ");
}

// One instrument a line: "тип; заводской №; инвентарный №".
QString InstrumentLines(const std::vector<registry::UsedInstrument>& list) {
  QStringList lines;
  // An empty inventory number is left out together with its separator, so "T1; 42" reads back
  // through InstrumentsOf with an empty inventory number.
  for (const registry::UsedInstrument& i : list)
    lines << Q(i.typeNumber + "; " + i.serialNumber +
               (i.inventoryNumber.empty() ? "" : "; " + i.inventoryNumber));
  return lines.join('\n');
}

std::vector<registry::UsedInstrument> InstrumentsOf(const QString& text) {
  std::vector<registry::UsedInstrument> out;
  for (const QString& line : text.split('\n')) {
    // Fields beyond the third are ignored and missing ones read as empty; a line whose three
    // fields are all empty, such as a blank line, is dropped.
    const QStringList f = line.split(';');
    registry::UsedInstrument i;
    i.typeNumber = S(f.value(0));
    i.serialNumber = S(f.value(1));
    i.inventoryNumber = S(f.value(2));
    if (!i.typeNumber.empty() || !i.serialNumber.empty() || !i.inventoryNumber.empty())
      out.push_back(i);
  }
  return out;
}

constexpr const char* kSchemaName = "Register.SchemaFile";
constexpr int kMaxStoredInstruments = 50;

}  // namespace

void LoadRegisterLaboratory(const SettingsStore& store, RegisterLaboratory& lab) {
  registry::Pairs pairs;
  // The names and default values come from an empty LaboratoryEntry. Instrument keys are skipped
  // here because the instruments are read below as a numbered list.
  for (const auto& [name, value] : registry::PairsOf(registry::LaboratoryEntry{}))
    if (name.find(".Instrument.") == std::string::npos)
      pairs.emplace_back(name, store.readText(Q("Register/" + name), Q(value)).toStdString());
  for (int n = 1; n <= kMaxStoredInstruments; ++n) {
    const std::string base = "Register.Instrument." + std::to_string(n) + ".";
    // The marker default tells an absent key apart from a stored empty type. Reading the marker
    // ends the list, whether the key is absent or Save wrote the marker.
    const QString type = store.readText(Q("Register/" + base + "Type"), "\x01");
    if (type == "\x01") break;
    pairs.emplace_back(base + "Type", type.toStdString());
    // Each type read is followed by its serial and inventory numbers, which default to empty.
    for (const char* f : {"Serial", "Inventory"})
      pairs.emplace_back(base + f, store.readText(Q("Register/" + base + f), {}).toStdString());
  }
  lab.entry = registry::LaboratoryOf(pairs);
  lab.schemaFile = store.readText(Q(std::string("Register/") + kSchemaName), {}).toStdString();
}

void SaveRegisterLaboratory(SettingsStore& store, const RegisterLaboratory& lab) {
  registry::LaboratoryEntry entry = lab.entry;
  // Instruments beyond kMaxStoredInstruments are cut off, since Load would never read them back.
  if (entry.instruments.size() > kMaxStoredInstruments)
    entry.instruments.resize(kMaxStoredInstruments);
  for (const auto& [name, value] : registry::PairsOf(entry))
    store.writeText(Q("Register/" + name), Q(value));
  // A line fewer than before ends the list there.
  const std::string after =
      "Register.Instrument." + std::to_string(entry.instruments.size() + 1) + ".Type";
  // For example, saving three instruments where five were stored writes entries 1 to 3 and the
  // marker at 4. Load then stops at 4, though entry 5 is still in the store.
  store.writeText(Q("Register/" + after), "\x01");
  store.writeText(Q(std::string("Register/") + kSchemaName), Q(lab.schemaFile));
}

TRegisterDataForm::TRegisterDataForm(const Services& services, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(services) {
  setObjectName("RegisterDataForm");
  setWindowTitle("Данные для реестра");

  eRegCipher = new QLineEdit(this);
  eRegCipher->setPlaceholderText("1–3 заглавные русские буквы");
  eRegDocTitle = new QLineEdit(this);
  eRegDocTitle->setMaxLength(128);
  eRegMetrologist = new QLineEdit(this);
  eRegMetrologist->setPlaceholderText("пусто: поверитель прогона");
  mRegInstruments = new QPlainTextEdit(this);
  mRegInstruments->setPlaceholderText("по одному в строке: № типа; заводской №; инвентарный №");
  mRegInstruments->setFixedHeight(60);
  eRegSchema = new QLineEdit(this);
  eRegSchema->setPlaceholderText("пусто: схема, поставляемая с программой");

  eRegStandard = new QLineEdit(this);
  eRegStandard->setPlaceholderText("рег. № эталона в реестре; несколько через «;»");
  // The register keeps the two kinds apart (means/mieta, means/uve).
  cbRegStandardGroup = new QComboBox(this);
  cbRegStandardGroup->addItems({"СИ, применяемое в качестве эталона (16026.97.2Р.00190012)",
                                "эталон единицы величины (3.1.ZZM.0021.2012)"});
  eRegType = new QLineEdit(this);
  eRegModification = new QLineEdit(this);
  eRegYear = new QLineEdit(this);
  eRegYear->setMaxLength(4);
  eRegOwner = new QLineEdit(this);
  eRegOwner->setPlaceholderText("пусто: заказчик");
  cbRegKind = new QComboBox(this);
  cbRegKind->addItems({"периодическая", "первичная"});
  seRegInterval = new QSpinBox(this);
  seRegInterval->setRange(0, 1200);
  seRegInterval->setSuffix(" мес.");
  // Zero, the minimum of the range, shows this text instead of "0 мес.".
  seRegInterval->setSpecialValueText("только первичная");
  cbRegMarkPassport = new QCheckBox("Знак поверки в паспорте", this);
  cbRegMarkWeight = new QCheckBox("Знак поверки на гире", this);
  eRegBrief = new QLineEdit(this);
  eRegBrief->setPlaceholderText("пусто: поверка в полном объёме");
  eRegBrief->setMaxLength(1024);
  eRegAdditional = new QLineEdit(this);
  eRegAdditional->setPlaceholderText("пусто: нет");
  eRegAdditional->setMaxLength(1024);
  sgRegWeights = new QTableWidget(0, 5, this);
  sgRegWeights->setHorizontalHeaderLabels(
      {"№ гири", "Заводской №", "№ набора", "№ наклейки", "Причины непригодности"});
  sgRegWeights->horizontalHeader()->setStretchLastSection(true);
  sgRegWeights->verticalHeader()->hide();

  lblRegStored = new QLabel(this);
  lblRegStored->setWordWrap(true);
  btnRegStore = new QPushButton("Записать в архив", this);
  btnRegClose = new QPushButton("Закрыть", this);

  const std::pair<QWidget*, const char*> names[] = {{eRegCipher, "eRegCipher"},
                                                    {eRegDocTitle, "eRegDocTitle"},
                                                    {eRegMetrologist, "eRegMetrologist"},
                                                    {mRegInstruments, "mRegInstruments"},
                                                    {eRegSchema, "eRegSchema"},
                                                    {eRegStandard, "eRegStandard"},
                                                    {cbRegStandardGroup, "cbRegStandardGroup"},
                                                    {eRegBrief, "eRegBrief"},
                                                    {eRegAdditional, "eRegAdditional"},
                                                    {eRegType, "eRegType"},
                                                    {eRegModification, "eRegModification"},
                                                    {eRegYear, "eRegYear"},
                                                    {eRegOwner, "eRegOwner"},
                                                    {cbRegKind, "cbRegKind"},
                                                    {seRegInterval, "seRegInterval"},
                                                    {cbRegMarkPassport, "cbRegMarkPassport"},
                                                    {cbRegMarkWeight, "cbRegMarkWeight"},
                                                    {sgRegWeights, "sgRegWeights"},
                                                    {lblRegStored, "lblRegStored"},
                                                    {btnRegStore, "btnRegStore"},
                                                    {btnRegClose, "btnRegClose"}};
  // Each control's object name is set to the name of its member.
  for (const auto& [w, name] : names) w->setObjectName(name);

  auto* lab = new QGroupBox("Лаборатория (запоминается)", this);
  auto* labForm = new QFormLayout(lab);
  labForm->addRow("Шифр знака поверки:", eRegCipher);
  labForm->addRow("Документ о поверке:", eRegDocTitle);
  labForm->addRow("Поверитель:", eRegMetrologist);
  labForm->addRow("Средства измерений:", mRegInstruments);
  labForm->addRow("Схема реестра (XSD):", eRegSchema);

  auto* run = new QGroupBox("Поверка", this);
  auto* runForm = new QFormLayout(run);
  runForm->addRow("Эталон, рег. №:", eRegStandard);
  runForm->addRow("Эталон в реестре как:", cbRegStandardGroup);
  runForm->addRow("Тип гирь, № в Госреестре:", eRegType);
  runForm->addRow("Модификация:", eRegModification);
  runForm->addRow("Год выпуска:", eRegYear);
  runForm->addRow("Владелец:", eRegOwner);
  runForm->addRow("Поверка:", cbRegKind);
  runForm->addRow("Межповерочный интервал:", seRegInterval);
  auto* marks = new QHBoxLayout;
  marks->addWidget(cbRegMarkPassport);
  marks->addWidget(cbRegMarkWeight);
  runForm->addRow(marks);
  runForm->addRow("Сокращённый объём поверки:", eRegBrief);
  runForm->addRow("Прочие сведения:", eRegAdditional);
  runForm->addRow(sgRegWeights);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblRegStored, 1);
  buttons->addWidget(btnRegStore);
  buttons->addWidget(btnRegClose);
  auto* page = new QVBoxLayout(this);
  page->addWidget(lab);
  page->addWidget(run, 1);
  page->addLayout(buttons);
  resize(620, 680);

  connect(btnRegStore, &QPushButton::clicked, this, &TRegisterDataForm::btnStoreClick);
  // Closing discards the edits; only btnStoreClick passes them on.
  connect(btnRegClose, &QPushButton::clicked, this, &QWidget::close);
}

TRegisterDataForm::~TRegisterDataForm() = default;

void TRegisterDataForm::Show(const registry::RegisterInputs& in, const std::string& schemaFile,
                             const std::vector<std::string>& weightNumbers, const QString& title) {
  setWindowTitle("Данные для реестра — " + title);
  const registry::LaboratoryEntry& lab = in.laboratory;
  eRegCipher->setText(Q(lab.signCipher));
  eRegDocTitle->setText(Q(lab.docTitle));
  eRegMetrologist->setText(Q(lab.metrologist));
  mRegInstruments->setPlainText(InstrumentLines(lab.instruments));
  eRegSchema->setText(Q(schemaFile));
  const registry::RunEntry& r = in.run;
  eRegStandard->setText(Joined(r.standardNumbers));
  // Data kept before the group was: the group the numbers' form says.
  registry::StandardGroup group = registry::StandardGroup::Mieta;
  // An explicit group wins; otherwise the first standard number decides; with no numbers the group
  // stays Mieta.
  if (r.standardGroup)
    group = *r.standardGroup;
  else if (!r.standardNumbers.empty())
    group = registry::GroupOfStandard(r, r.standardNumbers.front());
  // Index 1 is the second combo entry, Uve; any other group shows index 0.
  cbRegStandardGroup->setCurrentIndex(group == registry::StandardGroup::Uve ? 1 : 0);
  eRegType->setText(Q(r.typeNumber));
  eRegModification->setText(Q(r.modification));
  eRegYear->setText(Q(r.manufactureYear));
  eRegOwner->setText(Q(r.owner));
  cbRegKind->setCurrentIndex(r.kind == registry::VerificationKind::Primary ? 1 : 0);
  seRegInterval->setValue(r.intervalMonths);
  cbRegMarkPassport->setChecked(r.markPassport);
  cbRegMarkWeight->setChecked(r.markWeight);
  eRegBrief->setText(Q(r.briefProcedure));
  eRegAdditional->setText(Q(r.additionalInfo));
  // There is one row for each weight, as many as the longer of the two lists. For example, 3
  // numbers and 5 kept entries give 5 rows, and rows 4 and 5 are labelled "4" and "5" with no
  // number in brackets. Missing entries show empty fields.
  const int rows = static_cast<int>(std::max(weightNumbers.size(), r.weights.size()));
  sgRegWeights->setRowCount(rows);
  for (int w = 0; w < rows; ++w) {
    const auto i = static_cast<std::size_t>(w);
    const registry::WeightEntry e = i < r.weights.size() ? r.weights[i] : registry::WeightEntry{};
    const std::string number = i < weightNumbers.size() ? weightNumbers[i] : std::string();
    auto* n = new QTableWidgetItem(
        Q(std::to_string(w + 1) + (number.empty() ? "" : " (" + number + ")")));
    // The label column is read-only, and inputs() never reads it back.
    n->setFlags(n->flags() & ~Qt::ItemIsEditable);
    sgRegWeights->setItem(w, 0, n);
    auto* serial = new QTableWidgetItem(Q(e.serialNumber));
    serial->setToolTip("пусто: № гири");
    sgRegWeights->setItem(w, 1, serial);
    sgRegWeights->setItem(w, 2, new QTableWidgetItem(Q(e.setSerial)));
    auto* sticker = new QTableWidgetItem(Q(e.stickerNumber));
    sticker->setToolTip("номер наклейки со знаком поверки, только цифры; пусто: нет");
    sgRegWeights->setItem(w, 3, sticker);
    auto* reasons = new QTableWidgetItem(Q(e.reasons));
    reasons->setToolTip("пусто: заключение оценки");
    sgRegWeights->setItem(w, 4, reasons);
  }
  // A status left from an earlier store is cleared; raise and activateWindow bring a window that
  // is already open to the front.
  lblRegStored->clear();
  show();
  raise();
  activateWindow();
}

registry::RegisterInputs TRegisterDataForm::inputs() const {
  registry::RegisterInputs in;
  in.laboratory.signCipher = S(eRegCipher->text());
  in.laboratory.docTitle = S(eRegDocTitle->text());
  in.laboratory.metrologist = S(eRegMetrologist->text());
  in.laboratory.instruments = InstrumentsOf(mRegInstruments->toPlainText());
  registry::RunEntry& r = in.run;
  r.standardNumbers = Parts(eRegStandard->text());
  // The group is always set here, and problem() relies on this when it dereferences it.
  r.standardGroup = cbRegStandardGroup->currentIndex() == 1 ? registry::StandardGroup::Uve
                                                            : registry::StandardGroup::Mieta;
  r.typeNumber = S(eRegType->text());
  r.modification = S(eRegModification->text());
  r.manufactureYear = S(eRegYear->text());
  r.owner = S(eRegOwner->text());
  r.kind = cbRegKind->currentIndex() == 1 ? registry::VerificationKind::Primary
                                          : registry::VerificationKind::Periodic;
  r.intervalMonths = seRegInterval->value();
  r.markPassport = cbRegMarkPassport->isChecked();
  r.markWeight = cbRegMarkWeight->isChecked();
  r.briefProcedure = S(eRegBrief->text());
  r.additionalInfo = S(eRegAdditional->text());
  for (int w = 0; w < sgRegWeights->rowCount(); ++w) {
    auto text = [&](int c) {
      const QTableWidgetItem* i = sgRegWeights->item(w, c);
      return i ? S(i->text()) : std::string();
    };
    // Column 0, the label, is not read; a missing cell reads as empty.
    r.weights.push_back({text(1), text(2), text(4), text(3)});
  }
  return in;
}

std::string TRegisterDataForm::schemaFile() const { return S(eRegSchema->text()); }

std::string TRegisterDataForm::problem() const {
  const registry::RegisterInputs in = inputs();
  std::vector<std::string> problems;
  for (const std::string& n : in.run.standardNumbers) {
    // Each standard number is checked against the group chosen in the combo.
    const std::string wrong = registry::StandardNumberProblem(n, *in.run.standardGroup);
    if (!wrong.empty()) problems.push_back("эталон: " + wrong);
  }
  for (std::size_t i = 0; i < in.run.weights.size(); ++i) {
    const std::string& sticker = in.run.weights[i].stickerNumber;
    // An empty sticker number means there is no sticker and passes; a non-empty one must pass
    // IsStickerNumber.
    if (!sticker.empty() && !registry::IsStickerNumber(sticker))
      problems.push_back("гиря " + std::to_string(i + 1) + ": номер наклейки «" + sticker +
                         "» — нужны только цифры");
  }
  std::string out;
  // Problems are joined with "; ", so two problems give "эталон: …; гиря 2: …".
  for (const std::string& p : problems) out += (out.empty() ? "" : "; ") + p;
  return out;
}

void TRegisterDataForm::btnStoreClick() {
  // With any problem nothing is stored, and the label lists the problems.
  if (const std::string wrong = problem(); !wrong.empty()) {
    lblRegStored->setText(Q("Не записано: " + wrong + "."));
    return;
  }
  // Without a store service nothing is stored and the label is emptied.
  const std::string said =
      services_.store ? services_.store(inputs(), schemaFile()) : std::string();
  lblRegStored->setText(Q(said));
}

}  // namespace librato::app
