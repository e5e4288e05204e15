// The copy of the archive on the laboratory's server. The local file stays
// the first write; a thread of its own sends the server what it lacks, woken
// after each commit, so that no step waits for the network. A run the server
// refuses is told to the operator once, naming the run and why.
#include <QMetaObject>

#include "app/archive_texts.h"
#include "app/main_form.h"
#include "archive/run_recorder.h"
#include "archive/server/pg_connection.h"
#include "archive/server/replicator.h"
#include "session/operator_dialogs.h"

namespace librato::app {

namespace {

const char* const kServerCaption = "Сервер лаборатории";

// Why the server refused a run, as the operator can act on it.
std::string RefusalText(const archive::ReplicaRefusal& r) {
  using Kind = archive::ReplicaRefusal::Kind;
  switch (r.kind) {
    case Kind::Foreign:
      return "на сервере эта поверка числится за другой учётной записью, а не за этим "
             "рабочим местом; файл архива этого компьютера при этом не изменён";
    case Kind::Altered:
      return "копия поверки на сервере изменена после того, как сервер её принял, и не "
             "совпадает с записями этого компьютера";
    case Kind::LocalChanged:
      return "её записи в файле архива этого компьютера изменены после передачи на сервер "
             "и не совпадают с подтверждёнными сервером";
    default:
      break;
  }
  if (r.reason.find("was sent by") != std::string::npos)
    return "эту поверку уже передал на сервер другой компьютер";
  if (r.reason.find("lacks entry") != std::string::npos)
    return "в файле архива этого компьютера недостаёт её записей";
  return "её записи в файле архива этого компьютера изменены после передачи на сервер "
         "и не совпадают с полученными сервером";
}

}  // namespace

void TMainForm::StartReplication() {
  if (!serverConninfoRefused_.empty()) {
    const std::string why = serverConninfoRefused_ == archive::kHoldsAPassword
                                ? "в ней указан пароль, а пароль хранится в файле ~/.pgpass"
                                : "она не читается (" + serverConninfoRefused_ + ")";
    serverConninfoRefused_.clear();
    services_.dialogs->message(
        "Строка подключения к серверу лаборатории из настроек программы не используется: " + why +
            ". Поверки на сервер не передаются; задайте строку подключения без пароля "
            "(«Архив» → «Сервер…»).",
        kServerCaption, kMsgOkWarning);
  }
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
  using Kind = archive::ReplicaRefusal::Kind;
  if (r.kind == Kind::OtherServer) {
    services_.dialogs->message(
        "Сервер лаборатории, указанный в настройках, хранит другой архив поверок, а не тот, "
        "в который передаёт поверки этот компьютер. Поверки на него не передаются; на "
        "компьютере они сохраняются как обычно.\nОтвет: " +
            r.reason,
        kServerCaption, kMsgOkWarning);
    return;
  }
  const std::string number =
      r.protocolNumber.empty() ? "протокол без номера" : "протокол № " + r.protocolNumber;
  const std::string run = "(" + number + ", начата " + ListDateText(r.started) + ")";
  if (r.kind == Kind::Lost) {
    services_.dialogs->message(
        "Сервер лаборатории потерял поверку " + run +
            ", которую он уже принимал: она передаётся на сервер снова с этого компьютера.\n"
            "Ответ сервера: " +
            r.reason,
        kServerCaption, kMsgOkWarning);
    return;
  }
  services_.dialogs->message(
      "Сервер лаборатории не принял поверку " + run + ": " + RefusalText(r) +
          ".\nЭта поверка на сервер больше не передаётся; остальные поверки передаются как "
          "обычно. Её записи на компьютере сохранены.\nОтвет сервера: " +
          r.reason,
      kServerCaption, kMsgOkWarning);
}

}  // namespace librato::app
