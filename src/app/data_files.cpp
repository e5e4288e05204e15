/*
 * The start folder lives in a function-local static that SetStartDir replaces. DataStartDir asks
 * CountedStartFolder whether that folder counts, and DataFolders lists the folders searched.
 * FindDataFile normalises the name, rejects "..", and tries each folder in turn through Lookup.
 */
#include "app/data_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "link/data_folders.h"
#include "protocol/protocol_builder.h"

namespace librato::app {
namespace {

struct StartFolder {
  QString dir;
  bool named = false;
};

StartFolder& StartDirStore() {
  static StartFolder start;
  return start;
}

QStringList DataDirs() {
  QStringList dirs;
  for (const std::string& dir : DataFolders(DataStartDir().toStdString()))
    dirs << QString::fromStdString(dir);
  return dirs;
}

// `rel` below `dir`, each name matched without regard to case when there is
// no exact match: the names come from a system whose paths ignore case
// ("Sounds/notify.wav" is data/sounds/notify.wav here).
QString Lookup(const QString& dir, const QString& rel) {
  const QFileInfo exact(QDir(dir), rel);
  if (exact.isFile()) return exact.absoluteFilePath();
  QDir at(dir);
  const QStringList parts = rel.split('/', Qt::SkipEmptyParts);
  for (int i = 0; i < parts.size(); ++i) {
    const bool last = i == parts.size() - 1;
    const QStringList names =
        at.entryList(last ? QDir::Files : (QDir::Dirs | QDir::NoDotAndDotDot), QDir::Name);
    QString found;
    for (const QString& name : names) {
      if (name.compare(parts[i], Qt::CaseInsensitive) == 0) {
        found = name;
        break;
      }
    }
    if (found.isEmpty()) return {};
    // For example, "Sounds/notify.wav" fails the exact test, then matches the directory "sounds"
    // and inside it the file "notify.wav".
    if (last) return QFileInfo(at, found).absoluteFilePath();
    if (!at.cd(found)) return {};
  }
  return {};
}

}  // namespace

QString StartDir() {
  const QString& dir = StartDirStore().dir;
  return dir.isEmpty() ? QDir::currentPath() : dir;
}

void SetStartDir(const QString& dir, bool named) {
  // cleanPath drops a trailing separator and resolves "." and "..", which gives the form StartDir
  // promises.
  StartDirStore() = {QDir::cleanPath(QDir(dir).absolutePath()), named};
}

QString DataStartDir() {
  return QString::fromStdString(
      CountedStartFolder(StartDir().toStdString(), StartDirStore().named));
}

std::string ProtocolTemplateFile() { return ProtocolTemplatePath(DataStartDir().toStdString()); }

QString FindDataFile(const QString& relative) {
  QString rel = relative;
  rel.replace('\\', '/');
  while (rel.startsWith('/')) rel.remove(0, 1);
  if (rel.isEmpty()) return {};
  // Only a whole component equal to ".." is refused; a name such as "a..b" passes.
  if (rel.split('/').contains("..")) return {};  // stays below the data folders
  for (const QString& dir : DataDirs()) {
    const QString path = Lookup(dir, rel);
    if (!path.isEmpty()) return path;
  }
  return {};
}

}  // namespace librato::app
