// The copy of the archive on the laboratory's server. The local file stays
// the first write; a thread of its own sends the server what it lacks, woken
// after each commit, so that no step waits for the network. A run the server
// refuses is told to the operator once, naming the run and why.
#include <QMetaObject>

#include "app/archive_texts.h"
#include "app/main_form.h"
#include "archive/run_recorder.h"
#include "archive/server/replicator.h"
#include "session/operator_dialogs.h"

namespace librato::app {

namespace {

const char* const kServerCaption = "Сервер лаборатории";

// Why the server refused a run, as the operator can act on it.
std::string RefusalText(const std::string& reason) {
  if (reason.find("was sent by") != std::string::npos)
    return "эту поверку уже передал на сервер другой компьютер";
  if (reason.find("lacks entry") != std::string::npos)
    return "в файле архива этого компьютера недостаёт её записей";
  return "её записи в файле архива этого компьютера изменены после передачи на сервер "
         "и не совпадают с полученными сервером";
}

}  // namespace

void TMainForm::StartReplication() {
  if (replicator_ || serverConninfo_.empty() || !archive_ || services_.archivePath.empty() ||
      archive_->location() != services_.archivePath)
    return;  // no server named, or no archive file to copy (one in memory)
  archive::Replicator::Options o;
  o.archivePath = services_.archivePath;
  o.conninfo = serverConninfo_;
  replicator_ = std::make_unique<archive::Replicator>(o, [this](const archive::ReplicaRefusal& r) {
    // From the replicator's thread to the window's.
    QMetaObject::invokeMethod(
        this, [this, r] { TellServerRefusal(r); }, Qt::QueuedConnection);
  });
}

void TMainForm::StopReplication() {
  if (replicator_) replicator_->stop();
  replicator_.reset();
}

void TMainForm::setServerConninfo(const std::string& conninfo) {
  if (conninfo == serverConninfo_) return;
  StopReplication();
  serverConninfo_ = conninfo;
  StartReplication();
}

void TMainForm::TellServerRefusal(const archive::ReplicaRefusal& r) {
  const std::string number =
      r.protocolNumber.empty() ? "протокол без номера" : "протокол № " + r.protocolNumber;
  services_.dialogs->message(
      "Сервер лаборатории не принял поверку (" + number + ", начата " + ListDateText(r.started) +
          "): " + RefusalText(r.reason) +
          ".\nЭта поверка на сервер больше не передаётся; остальные поверки передаются как "
          "обычно. Её записи на компьютере сохранены.\nОтвет сервера: " +
          r.reason,
      kServerCaption, kMsgOkWarning);
}

}  // namespace librato::app
