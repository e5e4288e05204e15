#include "app/program.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "app/document_opener.h"
#include "app/main_form.h"
#include "app/message_dialogs.h"
#include "app/toolkit_texts.h"
#include "archive/sqlite_store.h"
#include "link/clock.h"
#include "procedure/sound_output.h"
#include "protocol/desktop_opener.h"
#include "protocol/lp_printing.h"
#include "protocol/protocol_commands.h"

namespace librato::app {

int RunProgram(int argc, char** argv, const std::function<void(TMainForm&)>& created) {
  QApplication app(argc, argv);
  InstallRussianToolkitTexts(app);
  try {
    MessageBoxDialogs dialogs;
    DesktopDocumentOpener helpOpener;
    DesktopOpener protocolOpener;
    LibreOfficePrinter printer;
    Clock& clock = RealClock();
    SdlSoundOutput sound(clock);
    TMainForm::Services services;
    services.dialogs = &dialogs;
    services.helpOpener = &helpOpener;
    services.protocolOpener = &protocolOpener;
    services.printer = &printer;
    services.sound = &sound;
    services.clock = &clock;
    services.archivePath = archive::DefaultArchivePath();
    TMainForm form(services);
    dialogs.setParent(&form);
    if (created) created(form);
    form.FormCreate();
    form.show();
    app.exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "Librato", QString::fromStdString(e.what()));
  } catch (...) {
    QMessageBox::critical(nullptr, "Librato", QString());
  }
  return 0;
}

}  // namespace librato::app
