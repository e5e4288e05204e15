/*
 * Turns an errno value into a short Russian phrase for operator messages, mapping related codes
 * (EACCES and EPERM, EBUSY and ETXTBSY, EMFILE and ENFILE) to one shared phrase.
 */
#include "protocol/system_error_text.h"

#include <cerrno>

namespace librato {

std::string SystemErrorText(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "нет прав доступа";
    case ENOENT:
      return "нет такого файла или папки";
    case ENOTDIR:
      return "часть пути не является папкой";
    case EISDIR:
      return "это папка, а не файл";
    case EEXIST:
      return "файл уже существует";
    case ENOSPC:
      return "на диске нет места";
    case EDQUOT:
      return "исчерпана дисковая квота";
    case EROFS:
      return "диск доступен только для чтения";
    case ENAMETOOLONG:
      return "слишком длинное имя файла";
    case EIO:
      return "ошибка ввода-вывода";
    case EBUSY:
    case ETXTBSY:
      return "файл занят";
    case EMFILE:
    case ENFILE:
      return "открыто слишком много файлов";
    case ENOMEM:
      return "недостаточно памяти";
    case EAGAIN:
      return "ресурс временно недоступен";
    case ELOOP:
      return "слишком много символических ссылок в пути";
    case EXDEV:
      return "файл на другом диске";
    case ENOEXEC:
      return "файл не является программой";
    // Every other code, 0 included, falls through to the bare number, so 71 gives "системная
    // ошибка 71".
    default:
      return "системная ошибка " + std::to_string(err);
  }
}

}  // namespace librato
