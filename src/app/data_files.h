#pragma once
// Where the program finds its data files (sounds, templates, the help
// document): below the start folder when it counts (the laboratory named it,
// or the program was not started in the home folder), then in the data
// folders of link/data_folders.h.

#include <QString>
#include <string>

namespace librato::app {

// The working directory at start-up, or the folder the laboratory named
// instead, without a trailing separator (except for the root). Taken once
// by the main window; before that, the current one.
QString StartDir();
// `named`: the laboratory named the folder (it then always counts).
void SetStartDir(const QString& dir, bool named = false);
// The start folder when it counts as a data folder, else empty: a program
// started from the desktop's menu starts in the home folder, whose files do
// not replace the packaged data.
QString DataStartDir();

// The protocol template as the program finds it now (ProtocolTemplatePath
// from the start folder).
std::string ProtocolTemplateFile();

// Path of an existing data file named relative to a data folder
// ("Sounds/notify.wav", "Templates/ABA.dotx"; "\" counts as "/", and
// names match without regard to case); empty when there is none.
QString FindDataFile(const QString& relative);

}  // namespace librato::app
