/*
 * Parses the command line, then builds the application, the platform services and the main window,
 * and runs the event loop. ParseProgramOptions takes the program's own options out of argv and
 * leaves the rest, program name first, for QApplication. RunProgram answers --help and bad options
 * before any window exists, then fills TMainForm::Services with the objects it creates. It catches
 * whatever escapes start-up or the loop and shows it in a critical box.
 */
#include "app/program.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <filesystem>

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

const char* const kProgramUsage =
    "usage: librato [--start-folder DIR]\n"
    "  --start-folder DIR  look for the protocol template (Templates/ABA.dotx), the\n"
    "                      sounds (Sounds/) and HELP.doc in DIR first, wherever the\n"
    "                      program is started from\n"
    "  --help              show this text\n";

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
  ProgramOptions o;
  const std::string key = "--start-folder";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The first argument is the program's name and always goes to the toolkit, even when it looks
    // like an option.
    if (i == 0) {
      o.rest.push_back(a);
    } else if (a == "--help") {
      o.help = true;
    } else if (a == key || a.rfind(key + "=", 0) == 0) {
      std::string dir;
      if (a == key) {
        if (i + 1 >= args.size()) {
          o.error = key + " needs a folder";
          return o;
        }
        dir = args[++i];
      } else {
        dir = a.substr(key.size() + 1);
      }
      std::error_code ec;
      if (dir.empty() || !std::filesystem::is_directory(dir, ec)) {
        o.error = key + ": '" + dir + "' is not a folder";
        return o;
      }
      // The folder is kept absolute and normalised, so that later lookups do not depend on the
      // working folder. For example, "Data/../Data" given in /home/u becomes /home/u/Data.
      o.startFolder = std::filesystem::absolute(dir, ec).lexically_normal().string();
    } else {
      o.rest.push_back(a);  // the toolkit's own (-platform, -style, ...)
    }
  }
  return o;
}

int RunProgram(int argc, char** argv, const std::function<void(TMainForm&)>& created) {
  ProgramOptions options = ParseProgramOptions(std::vector<std::string>(argv, argv + argc));
  if (options.help) {
    std::fputs(kProgramUsage, stdout);
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "librato: %s\n%s", options.error.c_str(), kProgramUsage);
    // An unusable command line exits with 2. Help and any run that reaches the window return 0,
    // even when an exception ended the run.
    return 2;
  }
  // QApplication keeps references to argc and argv, so qargc and these pointers into options.rest
  // must outlive `app`; both are declared before it in this scope.
  std::vector<char*> qargv;
  for (std::string& a : options.rest) qargv.push_back(a.data());
  // argv is null-terminated after its argc entries, as the C convention requires.
  qargv.push_back(nullptr);
  int qargc = static_cast<int>(options.rest.size());
  QApplication app(qargc, qargv.data());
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
    services.windowDialogs = MessageBoxesOver();
    services.helpOpener = &helpOpener;
    services.protocolOpener = &protocolOpener;
    services.printer = &printer;
    services.sound = &sound;
    services.clock = &clock;
    services.archivePath = archive::DefaultArchivePath();
    services.startFolder = QString::fromStdString(options.startFolder);
    TMainForm form(services);
    // The form now exists, so the shared dialogs can stand over it; until here they are modal to
    // the whole program.
    dialogs.setWindow(&form);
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
