/*
 * Keeps a certificate's laboratory fields and the references' certificates in the settings store,
 * and runs the window where the operator edits a certificate request. LoadCertificateLaboratory
 * and SaveCertificateLaboratory move a CertificateLaboratory between memory and the store's
 * "Certificate/" keys. RequestFor builds the window's starting request from that data, and
 * Remember folds a kept request back into it. TCertificateForm::Show fills the fields from a
 * request and request() reads them back. Either button hands that request to services_.start, and
 * the caller then reports progress through setBusy.
 */
#include "app/certificate_form.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings_store.h"

namespace librato::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Leading and trailing blanks are dropped, so a field that holds only spaces reads as empty.
std::string S(const QLineEdit* e) { return e->text().trimmed().toStdString(); }

// The laboratory's fields of a request, by their pair names.
const char* const kLaboratoryNames[] = {"laboratory",   "address",    "accreditation",
                                        "method",       "authoriser", "authoriser_function",
                                        "number_prefix"};
// Caps the reference slots read and written. Because std::map orders the numbers as strings, a
// larger map keeps only its first 50 numbers in that order.
constexpr int kMaxReferences = 50;
// Save writes this marker into the slot after the last one. Load passes it as readText's default,
// so an absent Number key and a marked one both end the list.
constexpr const char* kEnd = "\x01";  // after the last reference kept

// A linear search over the seven names. It filters request pairs so that only the laboratory's
// fields are stored or remembered, and customer and run fields are left out.
bool IsLaboratoryName(const std::string& name) {
  for (const char* n : kLaboratoryNames)
    if (name == n) return true;
  return false;
}

}  // namespace

// Each laboratory name is read from "Certificate/<name>" with an empty default and turned into a
// request through RequestOfPairs. References are then read slot by slot, and the first slot with
// no Number ends the list.
void LoadCertificateLaboratory(const SettingsStore& store, CertificateLaboratory& lab) {
  archive::CertificatePairs pairs;
  for (const char* name : kLaboratoryNames)
    pairs.emplace_back(name,
                       store.readText(Q(std::string("Certificate/") + name), {}).toStdString());
  lab.laboratory = archive::RequestOfPairs(pairs);
  // Cleared first so that a reload replaces the references instead of merging them with earlier
  // ones.
  lab.references.clear();
  for (int n = 1; n <= kMaxReferences; ++n) {
    const std::string base = "Certificate/Reference." + std::to_string(n) + ".";
    const QString number = store.readText(Q(base + "Number"), kEnd);
    // For example, if slots 1 and 2 hold numbers and slot 3's Number is the marker or absent, the
    // loop stops at n = 3 with two references.
    if (number == kEnd) break;
    CertificateLaboratory::Reference r;
    r.certificate = store.readText(Q(base + "Certificate"), {}).toStdString();
    r.date = store.readText(Q(base + "Date"), {}).toStdString();
    r.laboratory = store.readText(Q(base + "Laboratory"), {}).toStdString();
    // Keyed by number, so if two slots carry the same number, the later slot's certificate wins.
    lab.references[number.toStdString()] = r;
  }
}

void SaveCertificateLaboratory(SettingsStore& store, const CertificateLaboratory& lab) {
  // Only laboratory-named pairs are written, so a request carrying customer fields cannot leak
  // them into the settings.
  for (const auto& [name, value] : archive::PairsOf(lab.laboratory))
    if (IsLaboratoryName(name)) store.writeText(Q("Certificate/" + name), Q(value));
  int n = 0;
  for (const auto& [number, r] : lab.references) {
    // n counts the slots written. With more than 50 references it ends at 51, and with exactly 50
    // it ends at 50, so no marker follows; Load reads no further than slot 50 in either case. For
    // example, 3 references saved over 5 earlier ones fill slots 1–3 and mark slot 4, and slot 5
    // is left but never read.
    if (++n > kMaxReferences) break;
    const std::string base = "Certificate/Reference." + std::to_string(n) + ".";
    store.writeText(Q(base + "Number"), Q(number));
    store.writeText(Q(base + "Certificate"), Q(r.certificate));
    store.writeText(Q(base + "Date"), Q(r.date));
    store.writeText(Q(base + "Laboratory"), Q(r.laboratory));
  }
  // A reference fewer than before ends the list there.
  if (n < kMaxReferences)
    store.writeText(Q("Certificate/Reference." + std::to_string(n + 1) + ".Number"), kEnd);
}

// Starts from the stored laboratory part. A reference number that has been seen before brings its
// certificate, date and issuing laboratory. Otherwise only the certificate comes from
// runCertificate, and the date and laboratory keep lab.laboratory's values.
archive::CertificateRequest RequestFor(const CertificateLaboratory& lab,
                                       const std::string& referenceNumber,
                                       const std::string& runCertificate) {
  archive::CertificateRequest r = lab.laboratory;
  const auto it = lab.references.find(referenceNumber);
  if (it != lab.references.end()) {
    r.referenceCertificate = it->second.certificate;
    r.referenceCertificateDate = it->second.date;
    r.referenceLaboratory = it->second.laboratory;
  } else {
    r.referenceCertificate = runCertificate;
  }
  return r;
}

void Remember(CertificateLaboratory& lab, const archive::CertificateRequest& request,
              const std::string& referenceNumber) {
  // The request is passed through pairs and filtered by IsLaboratoryName, so the stored laboratory
  // part never holds customer, class or amendment fields.
  archive::CertificatePairs pairs;
  for (const auto& [name, value] : archive::PairsOf(request))
    if (IsLaboratoryName(name)) pairs.emplace_back(name, value);
  lab.laboratory = archive::RequestOfPairs(pairs);
  // An empty number stores nothing, so no reference is ever kept under an empty key. A known
  // number is overwritten with the request's latest values.
  if (!referenceNumber.empty())
    lab.references[referenceNumber] = {request.referenceCertificate,
                                       request.referenceCertificateDate,
                                       request.referenceLaboratory};
}

// Every control gets an object name so that control<T>(name) can find it. The layout stacks three
// groups, the chain label, and a row holding the status line and the buttons.
TCertificateForm::TCertificateForm(const Services& services, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(services) {
  setObjectName("CertificateForm");
  setWindowTitle("Сертификат калибровки");
  // Each line edit is parented to the window, so Qt deletes it together with the window.
  auto line = [this](const char* name, const char* hint = nullptr) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    if (hint) e->setPlaceholderText(hint);
    return e;
  };
  eCertLaboratory = line("eCertLaboratory");
  eCertAddress = line("eCertAddress");
  eCertAccreditation = line("eCertAccreditation", "аттестат аккредитации, номер");
  eCertMethod = line("eCertMethod", "наименование и обозначение методики");
  eCertAuthoriser = line("eCertAuthoriser", "фамилия и инициалы");
  eCertAuthoriserFunction = line("eCertAuthoriserFunction");
  eCertPrefix = line("eCertPrefix", "номер: префикс-год-порядковый № (К-2025-0001)");
  // Caps the prefix at 20 characters.
  eCertPrefix->setMaxLength(20);
  eCertRefCertificate = line("eCertRefCertificate");
  eCertRefDate = line("eCertRefDate", "дд.мм.гггг");
  eCertRefLaboratory = line("eCertRefLaboratory");
  eCertCustomerAddress = line("eCertCustomerAddress", "пусто: адрес не печатается");
  eCertClass = line("eCertClass", "пусто: заказчик класс не заявил");
  cbCertConformity = new QCheckBox("Заказчик просит заключение о соответствии классу", this);
  cbCertConformity->setObjectName("cbCertConformity");
  lblCertAmends = new QLabel(this);
  lblCertAmends->setObjectName("lblCertAmends");
  lblCertAmends->setWordWrap(true);
  eCertReason = line("eCertReason", "почему сертификат заменяется");
  lblCertChain = new QLabel(this);
  lblCertChain->setObjectName("lblCertChain");
  lblCertChain->setWordWrap(true);
  lblCertStatus = new QLabel(this);
  lblCertStatus->setObjectName("lblCertStatus");
  lblCertStatus->setWordWrap(true);
  btnCertPreview = new QPushButton("Просмотр PDF", this);
  btnCertPreview->setObjectName("btnCertPreview");
  btnCertIssue = new QPushButton("Выдать", this);
  btnCertIssue->setObjectName("btnCertIssue");
  btnCertClose = new QPushButton("Закрыть", this);
  btnCertClose->setObjectName("btnCertClose");

  auto* lab = new QGroupBox("Лаборатория (запоминается)", this);
  auto* labForm = new QFormLayout(lab);
  labForm->addRow("Наименование:", eCertLaboratory);
  labForm->addRow("Адрес:", eCertAddress);
  labForm->addRow("Аккредитация:", eCertAccreditation);
  labForm->addRow("Методика калибровки:", eCertMethod);
  labForm->addRow("Утверждает:", eCertAuthoriser);
  labForm->addRow("Должность:", eCertAuthoriserFunction);
  labForm->addRow("Префикс номера:", eCertPrefix);
  auto* ref = new QGroupBox("Сертификат эталона (запоминается по № эталона)", this);
  auto* refForm = new QFormLayout(ref);
  refForm->addRow("Номер:", eCertRefCertificate);
  refForm->addRow("Дата:", eCertRefDate);
  refForm->addRow("Кем выдан:", eCertRefLaboratory);
  auto* order = new QGroupBox("Заказ", this);
  auto* orderForm = new QFormLayout(order);
  orderForm->addRow("Адрес заказчика:", eCertCustomerAddress);
  orderForm->addRow("Класс точности:", eCertClass);
  orderForm->addRow(cbCertConformity);
  orderForm->addRow(lblCertAmends);
  orderForm->addRow("Причина замены:", eCertReason);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblCertStatus, 1);
  for (QPushButton* b : {btnCertPreview, btnCertIssue, btnCertClose}) {
    // Each button is at least 100 pixels wide, or wider if its text needs it, and 28 pixels high.
    b->setMinimumSize(std::max(100, b->sizeHint().width()), 28);
    buttons->addWidget(b);
  }
  auto* page = new QVBoxLayout(this);
  page->addWidget(lab);
  page->addWidget(ref);
  page->addWidget(order);
  page->addWidget(lblCertChain);
  page->addStretch(1);
  page->addLayout(buttons);
  resize(640, 620);

  connect(btnCertPreview, &QPushButton::clicked, this, &TCertificateForm::btnPreviewClick);
  connect(btnCertIssue, &QPushButton::clicked, this, &TCertificateForm::btnIssueClick);
  // Closing only hides the window; nothing typed is saved or remembered here.
  connect(btnCertClose, &QPushButton::clicked, this, &QWidget::close);
}

TCertificateForm::~TCertificateForm() = default;

void TCertificateForm::Show(const archive::CertificateRequest& r, const std::string& amends,
                            const QString& title, const QString& chain) {
  // Kept for request(), which copies it into every request the buttons send.
  amends_ = amends;
  setWindowTitle("Сертификат калибровки — " + title);
  const std::pair<QLineEdit*, const std::string*> fields[] = {
      {eCertLaboratory, &r.laboratory},
      {eCertAddress, &r.laboratoryAddress},
      {eCertAccreditation, &r.accreditation},
      {eCertMethod, &r.method},
      {eCertAuthoriser, &r.authoriser},
      {eCertAuthoriserFunction, &r.authoriserFunction},
      {eCertPrefix, &r.numberPrefix},
      {eCertRefCertificate, &r.referenceCertificate},
      {eCertRefDate, &r.referenceCertificateDate},
      {eCertRefLaboratory, &r.referenceLaboratory},
      {eCertCustomerAddress, &r.customerAddress},
      {eCertClass, &r.accuracyClass},
      {eCertReason, &r.amendmentReason},
  };
  for (const auto& [edit, text] : fields) edit->setText(Q(*text));
  cbCertConformity->setChecked(r.conformity);
  const bool amending = !amends.empty();
  lblCertAmends->setText(amending ? Q("Выдаётся взамен сертификата № " + amends +
                                      " (тот остаётся в архиве); укажите причину замены.")
                                  : QString());
  lblCertAmends->setVisible(amending);
  // The reason can be typed only when a certificate is being replaced. request() also ignores the
  // field otherwise.
  eCertReason->setEnabled(amending);
  if (!amending) eCertReason->clear();
  lblCertChain->setText(chain);
  lblCertStatus->clear();
  // Enables both buttons. Because the window is not busy, the status line is set to empty.
  setBusy(false, {});
  show();
  // Brings a window that is already open to the front, not just a newly shown one.
  raise();
  activateWindow();
}

// Every text is trimmed. amendmentReason stays at its default unless a certificate is being
// replaced.
archive::CertificateRequest TCertificateForm::request() const {
  archive::CertificateRequest r;
  r.laboratory = S(eCertLaboratory);
  r.laboratoryAddress = S(eCertAddress);
  r.accreditation = S(eCertAccreditation);
  r.method = S(eCertMethod);
  r.authoriser = S(eCertAuthoriser);
  r.authoriserFunction = S(eCertAuthoriserFunction);
  r.numberPrefix = S(eCertPrefix);
  r.referenceCertificate = S(eCertRefCertificate);
  r.referenceCertificateDate = S(eCertRefDate);
  r.referenceLaboratory = S(eCertRefLaboratory);
  r.customerAddress = S(eCertCustomerAddress);
  r.accuracyClass = S(eCertClass);
  r.conformity = cbCertConformity->isChecked();
  r.amends = amends_;
  if (!amends_.empty()) r.amendmentReason = S(eCertReason);
  return r;
}

// While busy, an empty status keeps the previous text. When not busy, the status is always
// written, even if empty. For example, setBusy(true, {}) keeps "готово", and setBusy(false, {})
// clears it.
void TCertificateForm::setBusy(bool busy, const QString& status) {
  btnCertPreview->setEnabled(!busy);
  btnCertIssue->setEnabled(!busy);
  if (!status.isEmpty() || !busy) lblCertStatus->setText(status);
}

void TCertificateForm::btnPreviewClick() {
  // With no start service the click does nothing. true asks for a draft, false for an issue.
  if (services_.start) services_.start(request(), true);
}

void TCertificateForm::btnIssueClick() {
  if (services_.start) services_.start(request(), false);
}

}  // namespace librato::app
