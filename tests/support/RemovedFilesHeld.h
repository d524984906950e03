#pragma once
// Files this process still holds open after they were removed: their space stays taken until
// the descriptor closes.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace kavro::testing {

// The removed files under `folder` that a descriptor of this process still holds.
inline QStringList removedFilesHeld(const QString& folder) {
  const QString under = QFileInfo(folder).absoluteFilePath() + "/";
  QStringList held;
  const QDir fds("/proc/self/fd");
  for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    char link[4096];
    const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link - 1);
    if (n <= 0) continue;
    const QString target = QFile::decodeName(QByteArray(link, int(n)));
    if (target.startsWith(under) && target.endsWith(" (deleted)")) held << target;
  }
  return held;
}

}  // namespace kavro::testing
