#pragma once
// What a failed system call means, in Russian, for the operator's messages:
// the C library's own texts are English whatever the locale the program
// runs in.

#include <string>

namespace librato {

// The errno `err` in a few Russian words ("нет прав доступа"), the number
// alone for one without a text of its own ("системная ошибка 71").
std::string SystemErrorText(int err);

}  // namespace librato
