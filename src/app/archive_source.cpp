// The archive window's choice between this computer's archive and the
// laboratory's on its server, the server's connection string, and the line
// on what waits to be sent there.
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>

#include "app/archive_form.h"
#include "app/archive_runs_model.h"
#include "app/archive_texts.h"
#include "app/server_form.h"
#include "app/window_fit.h"
#include "archive/server/server_store.h"
#include "session/operator_dialogs.h"

namespace librato::app {

namespace {

// The moment the notes keep (UTC) as the operator's clock reads it.
std::string LocalTimeOf(const std::string& iso) {
  // Qt::ISODateWithMs parses the stored text; text it cannot parse is returned as it stands, so
  // the status line never loses the moment, only its local rendering.
  const QDateTime t = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODateWithMs);
  if (!t.isValid()) return iso;
  return t.toLocalTime().toString("dd.MM.yyyy HH:mm:ss").toStdString();
}

// How the connection travels, when the operator should know: "" when it is
// encrypted and the server verified, or on this computer.
std::string TransportText(archive::Transport t, const std::string& sslMode) {
  // Only the two weak transports produce a warning, each quoting the sslmode as passed; every
  // other value falls to the default and yields "", which callers test to leave the "; …" suffix
  // off.
  switch (t) {
    case archive::Transport::Unencrypted:
      return "соединение с сервером не зашифровано (sslmode=" + sslMode + ")";
    case archive::Transport::Unverified:
      return "подлинность сервера не проверяется (sslmode=" + sslMode + ")";
    default:
      return "";
  }
}

// A reason in one line.
std::string OneLine(std::string s) {
  // Everything from the first newline on is cut; a string without one is returned whole, so a
  // multi-line server detail fits the one-line source label.
  const std::size_t nl = s.find('\n');
  if (nl != std::string::npos) s.erase(nl);
  return s;
}

}  // namespace

// Creates the source row's controls, gives each an object name, wires the clicks and timers, and
// lays them out in a row; lServer is created here but placed elsewhere.
QHBoxLayout* TArchiveForm::BuildSourceRow() {
  rbLocal = new QRadioButton("Этот компьютер", this);
  rbLab = new QRadioButton("Лаборатория", this);
  rbLocal->setChecked(true);
  lSource = new StatusLabel(this);
  btnServer = new QPushButton("Сервер…", this);
  btnServer->setMinimumSize(100, 26);
  btnHelp = new QPushButton("Справка", this);
  btnHelp->setMinimumSize(100, 26);
  lServer = new StatusLabel(this);
  const std::pair<QObject*, const char*> names[] = {{rbLocal, "rbLocal"}, {rbLab, "rbLab"},
                                                    {lSource, "lSource"}, {btnServer, "btnServer"},
                                                    {btnHelp, "btnHelp"}, {lServer, "lServer"}};
  for (const auto& [object, name] : names) object->setObjectName(name);
  // tOpening polls the worker's future every 50 ms; only OpenLaboratory starts it, and
  // TakeLaboratory stops it once the future is gone or ready.
  tOpening = new QTimer(this);
  tOpening->setInterval(50);
  tServer = new QTimer(this);
  tServer->setInterval(1000);
  connect(tOpening, &QTimer::timeout, this, [this] { Guarded([this] { TakeLaboratory(); }); });
  connect(tServer, &QTimer::timeout, this, [this] { UpdateServerStatus(); });
  connect(rbLocal, &QRadioButton::clicked, this, [this] { Guarded([this] { rbLocalClick(); }); });
  connect(rbLab, &QRadioButton::clicked, this, [this] { Guarded([this] { rbLabClick(); }); });
  connect(btnServer, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnServerClick(); }); });
  // The status is painted once now so the label is filled before the first one-second tick.
  tServer->start();
  UpdateServerStatus();

  auto* row = new QHBoxLayout;
  row->addWidget(rbLocal);
  row->addWidget(rbLab);
  row->addSpacing(12);
  row->addWidget(lSource, 1);
  row->addWidget(btnServer);
  row->addWidget(btnHelp);
  OfferHelp(this, btnHelp, "archive", services_.showHelp);
  return row;
}

// A click on the source already shown does nothing, so the list is not reread.
void TArchiveForm::rbLabClick() {
  if (!laboratory_) OpenLaboratory();
}

void TArchiveForm::rbLocalClick() {
  if (laboratory_) ShowLocal("");
}

// Without a connection string, the window falls back to this computer's archive with a hint to the
// "Сервер…" button and never sets laboratory_.
void TArchiveForm::OpenLaboratory() {
  const std::string conninfo = services_.serverConninfo ? services_.serverConninfo() : "";
  if (conninfo.empty()) {
    ShowLocal("Сервер лаборатории не задан (кнопка «Сервер…»); показан архив этого компьютера.");
    return;
  }
  // laboratory_ is set before the connecting() check, so a result already in flight is taken by
  // TakeLaboratory rather than dropped by its !laboratory_ test.
  laboratory_ = true;
  rbLab->setChecked(true);
  if (connecting()) return;
  lSource->setText("Подключение к серверу лаборатории…");
  // Made in a worker: a server that does not answer holds up no window.
  try {
    // conninfo is captured by value, so the worker never reads the form; std::async with
    // launch::async throws std::system_error when no thread can be started, which the catch turns
    // into the local fallback.
    labOpening_ = std::async(std::launch::async, [conninfo] {
      archive::ServerStore::Options o;
      o.connectTimeoutMs = 5000;
      o.statementTimeoutMs = 10000;
      return archive::ServerStore::Open(conninfo, o);
    });
  } catch (const std::exception& e) {
    ShowLocal(std::string("Сервер лаборатории недоступен (") + e.what() +
              "); показан архив этого компьютера.");
    return;
  }
  tOpening->start();
}

void TArchiveForm::TakeLaboratory() {
  // No pending future (never started, or already taken by get) means nothing to wait for, so
  // polling stops.
  if (!labOpening_.valid()) {
    tOpening->stop();
    return;
  }
  // wait_for with zero never blocks the GUI thread; while not ready the timer simply comes back 50
  // ms later.
  if (labOpening_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  tOpening->stop();
  // get() consumes the future, so valid() is false from here on and a later tick stops the timer
  // at the check above.
  archive::ServerOpenResult opened = labOpening_.get();
  // Returning here lets `opened` go out of scope, discarding the connection the worker made.
  if (!laboratory_) return;  // this computer's archive was chosen meanwhile
  if (!opened.store) {
    ShowLocal("Сервер лаборатории недоступен (" + OneLine(opened.status.detail) +
              "); показан архив этого компьютера.");
    return;
  }
  // The transport is read while opened.store still holds the store; after the move below it is
  // empty.
  const std::string transport =
      TransportText(opened.store->connection().transport(), opened.store->connection().sslMode());
  store_ = std::move(opened.store);
  lSource->setText(QString::fromStdString("Поверки всех рабочих мест лаборатории" +
                                          (transport.empty() ? "" : "; " + transport)));
  // Columns first, then the selected run cleared, then ApplyFilter reads the list from the store_
  // just taken.
  ShowSourceColumns();
  ClearRun();
  ApplyFilter();
}

void TArchiveForm::ShowLocal(const std::string& line) {
  laboratory_ = false;
  rbLocal->setChecked(true);
  lSource->setText(QString::fromStdString(line));
  ShowSourceColumns();
  ClearRun();
  // A connection still being made is taken and dropped when it is done.
  Refresh();
}

void TArchiveForm::ShowSourceColumns() {
  QHeaderView* header = gRuns->horizontalHeader();
  // The workstation column is hidden by its logical index whenever this computer's archive is
  // shown.
  gRuns->setColumnHidden(ArchiveRunsModel::kWorkstation, !laboratory_);
  // The workstation beside the date, where the eye starts.
  if (laboratory_) header->moveSection(header->visualIndex(ArchiveRunsModel::kWorkstation), 1);
}

void TArchiveForm::btnServerClick() {
  // The server form is built on the first click only and kept in serverForm_; each click reopens
  // it with the connection string read at that moment.
  if (!serverForm_)
    serverForm_ = std::make_unique<TServerForm>(
        *services_.dialogs,
        [this](const std::string& conninfo) {
          if (services_.setServerConninfo) services_.setServerConninfo(conninfo);
          UpdateServerStatus();
          // The laboratory's list is read from the server now named.
          if (laboratory_) {
            // The old server's store is dropped before reopening; if the new string is empty,
            // OpenLaboratory shows this computer's archive instead.
            store_.reset();
            OpenLaboratory();
          }
        },
        this, services_.windowDialogs);
  serverForm_->setShowHelp(services_.showHelp);
  serverForm_->ShowWith(services_.serverConninfo ? services_.serverConninfo() : "");
}

void TArchiveForm::UpdateServerStatus() {
  const std::string conninfo = services_.serverConninfo ? services_.serverConninfo() : "";
  const std::optional<archive::Replicator::State> s =
      services_.replication ? services_.replication() : std::nullopt;
  std::string text;
  // The checks run in order: no server named, no replication state, not yet counted, then the
  // backlog line with its optional parts.
  if (conninfo.empty()) {
    text = "Сервер лаборатории не задан: архив ведётся только на этом компьютере";
  } else if (!s) {
    text = "Поверки на сервер лаборатории не передаются";
  } else if (!s->counted) {
    text = "Сервер лаборатории: подключение…";
  } else {
    text = "Ждут отправки на сервер записей: " + std::to_string(s->backlog.items);
    if (!s->backlog.lastReached.empty())
      text += "; последняя принята " + LocalTimeOf(s->backlog.lastReached);
    if (s->backlog.refusedRuns > 0)
      text += "; не принято сервером поверок: " + std::to_string(s->backlog.refusedRuns);
    if (!s->connected) text += "; сервер недоступен";
    // The transport warning is added only while connected; when disconnected the line already says
    // the server is unavailable.
    if (const std::string t = TransportText(s->transport, s->sslMode); !t.empty() && s->connected)
      text += "; " + t;
  }
  lServer->setText(QString::fromStdString(text));
  // The tooltip carries the replicator's problem text and is cleared when there is no replication
  // state.
  lServer->setToolTip(s ? QString::fromStdString(s->problem) : QString());
}

}  // namespace librato::app
