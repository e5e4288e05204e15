#pragma once
// The toolkit's own texts (the buttons of the standard message boxes, the
// file dialog's labels and buttons) in Russian, from the translations the
// toolkit ships, so that no standard dialog speaks English in a Russian
// program.

class QCoreApplication;

namespace librato::app {

// Loads the toolkit's Russian translations into `app`; false when they are
// not installed (the standard dialogs then keep the toolkit's English).
bool InstallRussianToolkitTexts(QCoreApplication& app);

}  // namespace librato::app
