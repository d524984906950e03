#include "flow/ZRFileManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/FilesInUse.h"
#include "platform/foundation/Folders.h"

ZRFileManager* ZRFileManager::sharedInstance() {
  static ZRFileManager* instance = new ZRFileManager;
  return instance;
}

QString ZRFileManager::pathStored() const { return platform::folders::recordings(); }

QString ZRFileManager::timeStamp(const QDateTime& time) {
  const QDate date = time.date();
  int weekYear = 0;
  date.weekNumber(&weekYear);
  return QString("%1%2%3%4")
      .arg(weekYear, 4, 10, QChar('0'))
      .arg(date.month(), 2, 10, QChar('0'))
      .arg(date.dayOfYear(), 3, 10, QChar('0'))
      .arg(time.time().toString("HHmmss"));
}

QString ZRFileManager::formattedExtension(const QString& extension) {
  const QString lower = extension.toLower();
  for (const char* known : {"mp4", "mov", "gif"})
    if (lower.contains(known)) return known;
  return lower;
}

QString ZRFileManager::uniquePathStringWithExtension(const QString& extension) {
  const QString folder = pathStored();
  // Screen recordings are the user's alone, also when an older run made the folder open.
  if (folder.isEmpty() || !platform::folders::ensurePrivate(folder)) return QString();
  const QString ext = formattedExtension(extension);
  std::lock_guard lock(mutex_);
  const QString stamp = timeStamp(clock_ ? clock_() : QDateTime::currentDateTime());
  if (stamp != issuedStamp_) {
    issuedStamp_ = stamp;
    issuedNames_.clear();
  }
  for (int n = 0;; ++n) {
    const QString name = (n ? QString("%1-%2").arg(stamp).arg(n) : stamp) + "." + ext;
    const QString path = folder + "/" + name;
    if (issuedNames_.contains(name) || QFileInfo::exists(path)) continue;
    // The name is taken on disk now, by an empty private file: what is written into it later
    // (a movie, an export on its way) keeps its mode, and no other writer can take the name.
    const platform::FileResult made = platform::writeFileAtomically(path, QByteArray(), platform::WriteMode::CreateNew,
                                                                    platform::FileAccess::Private);
    if (made.code == EEXIST) continue;
    if (!made) {
      qWarning().noquote() << "ZRRecordSDK:" << platform::describeFailure("write", path, made);
      return QString();
    }
    // Marked in use until the process ends or the file goes, so that no program's sweep (ours
    // on another display included) takes it; one that took it already leaves the name free.
    if (!platform::inuse::mark(path)) {
      if (!QFileInfo::exists(path)) continue;
      qWarning().noquote() << "ZRRecordSDK: cannot mark" << path << "as in use";
    }
    issuedNames_.insert(name);
    return path;
  }
}

QUrl ZRFileManager::uniqueURLWithExtension(const QString& extension) {
  const QString path = uniquePathStringWithExtension(extension);
  return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

bool ZRFileManager::clearFiles() {
  const QString folder = pathStored();
  if (folder.isEmpty()) return true;
  // Only the files named as this library names them: anything else there was put by someone else.
  QDir dir(folder);
  for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    if (platform::folders::isRecordingName(entry.fileName())) platform::inuse::remove(entry.absoluteFilePath());
  return true;
}

int ZRFileManager::clearUnusedFiles() {
  return platform::inuse::removeUnmarkedFiles(pathStored(), platform::folders::isRecordingName);
}

void ZRFileManager::setClockForTesting(std::function<QDateTime()> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
  issuedStamp_.clear();
  issuedNames_.clear();
}
