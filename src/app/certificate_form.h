#pragma once
// The window "Сертификат калибровки": what a run's calibration certificate
// needs beside the run. The laboratory's part (its name, address,
// accreditation, procedure, who authorises, the number's prefix) is entered
// once and remembered in the settings; the reference's certificate (number,
// date, who calibrated it) is remembered by the reference's number; the
// customer's address, the class the customer states and whether the
// customer asked for a statement of conformity are the run's. For a run
// that has a certificate, the new one replaces its latest and says why.
// "Просмотр PDF" shows a draft without a number; "Выдать" issues it.

#include <QWidget>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "archive/certificate/stored_certificate.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace librato::app {

class SettingsStore;

// The laboratory's part and the references' certificates, in the settings'
// version group under "Certificate/".
struct CertificateLaboratory {
  archive::CertificateRequest laboratory;  // the laboratory's fields only
  struct Reference {
    std::string certificate, date, laboratory;
    bool operator==(const Reference&) const = default;
  };
  std::map<std::string, Reference> references;  // by the reference's number
};
void LoadCertificateLaboratory(const SettingsStore& store, CertificateLaboratory& lab);
void SaveCertificateLaboratory(SettingsStore& store, const CertificateLaboratory& lab);
// What the window starts from for a run: the laboratory's part, the
// reference's certificate kept for its number (else the run's own text in
// `runCertificate`).
archive::CertificateRequest RequestFor(const CertificateLaboratory& lab,
                                       const std::string& referenceNumber,
                                       const std::string& runCertificate);
// The laboratory's part and the reference's certificate of a request kept.
void Remember(CertificateLaboratory& lab, const archive::CertificateRequest& request,
              const std::string& referenceNumber);

class TCertificateForm final : public QWidget {
  Q_OBJECT
 public:
  struct Services {
    // Starts a draft (preview) or the issue of the certificate with these
    // fields; the window waits until done() is called.
    std::function<void(const archive::CertificateRequest&, bool draft)> start;
  };
  explicit TCertificateForm(const Services& services, QWidget* parent = nullptr);
  ~TCertificateForm() override;

  template <class T>
  T* control(const QString& name) const {
    T* c = findChild<T*>(name);
    if (!c) throw std::logic_error("no control " + name.toStdString() + " of that kind");
    return c;
  }

  // The fields filled from `request`; `amends`: the number of the run's
  // latest certificate, which a new one replaces (empty: none yet);
  // `chain`: the run's certificates for the line above the buttons.
  void Show(const archive::CertificateRequest& request, const std::string& amends,
            const QString& title, const QString& chain);
  // What the fields say.
  archive::CertificateRequest request() const;
  // A job under way: the buttons wait; its outcome for the status line.
  void setBusy(bool busy, const QString& status);

 public slots:
  void btnPreviewClick();
  void btnIssueClick();

 private:
  Services services_;
  std::string amends_;
  QLineEdit* eCertLaboratory = nullptr;
  QLineEdit* eCertAddress = nullptr;
  QLineEdit* eCertAccreditation = nullptr;
  QLineEdit* eCertMethod = nullptr;
  QLineEdit* eCertAuthoriser = nullptr;
  QLineEdit* eCertAuthoriserFunction = nullptr;
  QLineEdit* eCertPrefix = nullptr;
  QLineEdit* eCertRefCertificate = nullptr;
  QLineEdit* eCertRefDate = nullptr;
  QLineEdit* eCertRefLaboratory = nullptr;
  QLineEdit* eCertCustomerAddress = nullptr;
  QLineEdit* eCertClass = nullptr;
  QCheckBox* cbCertConformity = nullptr;
  QLabel* lblCertAmends = nullptr;
  QLineEdit* eCertReason = nullptr;
  QLabel* lblCertChain = nullptr;
  QLabel* lblCertStatus = nullptr;
  QPushButton* btnCertPreview = nullptr;
  QPushButton* btnCertIssue = nullptr;
  QPushButton* btnCertClose = nullptr;
};

}  // namespace librato::app
