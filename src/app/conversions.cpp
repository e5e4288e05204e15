/*
 * Passes the control's text to the library's integer reader as a std::string.
 */
#include "app/conversions.h"

#include "link/mass_text.h"

namespace librato::app {

int StrToInt(const QString& text) { return librato::StrToInt(text.toStdString()); }

}  // namespace librato::app
