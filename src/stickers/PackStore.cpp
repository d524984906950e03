#include "stickers/PackStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <cerrno>

#include "Base/Util/DiscardLog.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Temporaries.h"
#include "stickers/SPManager.h"
#include "stickers/StoreFiles.h"

namespace stickers::store {
namespace {

const QByteArray kStaging = "staging-";
const QByteArray kSetAside = "old-";

// Moves the contents of the folder holding the pack file up to the pack folder's top, so an
// archive made of a folder (or a folder in a folder) unpacks like a flat one.
void flatten(const QString& packFolder, const QString& productId) {
  const QString packFile = productId + ".json";
  if (QFileInfo(QDir(packFolder).filePath(packFile)).isFile()) return;
  QDirIterator it(packFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  QString parent;
  while (it.hasNext()) {
    it.next();
    if (it.fileName() == packFile) {
      parent = QFileInfo(it.filePath()).path();
      break;
    }
  }
  if (parent.isEmpty()) return;
  DiscardLog("规范解压后路径 appendPath:", QDir(packFolder).relativeFilePath(parent));
  QDir from(parent);
  for (const QString& name : from.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    QDir().rename(from.filePath(name), QDir(packFolder).filePath(name));
  platform::temporaries::removeTree(parent);
}

// A temporary folder of the store, removed with its contents unless kept.
class TemporaryFolder {
 public:
  TemporaryFolder(const QString& store, const QByteArray& purpose)
      : path_(platform::temporaries::makeFolder(store, purpose, &error_)) {}
  ~TemporaryFolder() {
    if (!path_.isEmpty()) platform::temporaries::removeTree(path_);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const QString& path() const { return path_; }
  const QString& error() const { return error_; }
  void keep() { path_.clear(); }

 private:
  QString error_;
  QString path_;
};

bool isPackFile(const QString& path) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(files::readCapped(path, kMaxPackFileBytes), &err);
  return err.error == QJsonParseError::NoError && doc.isObject();
}

}  // namespace

InstallLock::InstallLock(const QString& store, bool wait) {
  // A file beside the packs, made once and never removed: a removed lock file would let two
  // programs each lock a file of their own.
  const QString path = store + QStringLiteral("/.install-lock");
  if (!QFileInfo(path).isFile())
    platform::writeFileAtomically(path, {}, platform::WriteMode::CreateNew, platform::FileAccess::Private);
  fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  int locked;
  do locked = ::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);
}

QString unpackIntoStore(const QString& store, const QString& productId, const QString& archivePath,
                        const ArchiveLimits& limits) {
  TemporaryFolder staging(store, kStaging + productId.toUtf8());
  if (staging.path().isEmpty()) return QStringLiteral("cannot create a staging folder: %1").arg(staging.error());
  if (QString error = extractArchive(archivePath, staging.path(), limits); !error.isEmpty()) return error;
  flatten(staging.path(), productId);
  if (!isPackFile(QDir(staging.path()).filePath(productId + ".json")))
    return QStringLiteral("the archive holds no readable pack file %1.json").arg(productId);

  // Swap in: the previous copy stays until the new one is in place.
  const QString target = QDir(store).filePath(productId);
  QString backup, holder;
  if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) {
    holder = platform::temporaries::makeFolder(store, kSetAside + productId.toUtf8());
    if (holder.isEmpty()) return QStringLiteral("cannot set the previous copy aside");
    backup = holder + "/" + productId;
    if (!QDir().rename(target, backup)) {
      platform::temporaries::removeTree(holder);
      return QStringLiteral("cannot set the previous copy aside");
    }
  }
  if (!QDir().rename(staging.path(), target)) {
    if (!backup.isEmpty() && QDir().rename(backup, target)) platform::temporaries::removeTree(holder);
    return QStringLiteral("cannot move the pack into the store");
  }
  staging.keep();
  DiscardLog("创建文件成功", target);
  if (!holder.isEmpty()) platform::temporaries::removeTree(holder);
  return QString();
}

int removeLeftovers(const QString& store) {
  if (!QFileInfo(store).isDir()) return 0;
  const InstallLock lock(store, false);
  if (!lock.isHeld()) {
    DiscardLog("an install is under way; its folders stay");
    return 0;
  }
  static const QRegularExpression archive(QStringLiteral("^[A-Za-z0-9_-]{1,128}\\.zip$"));
  const uint me = ::geteuid();
  int removed = 0;
  for (const QFileInfo& entry : QDir(store).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    if (entry.isSymLink() || entry.ownerId() != me) continue;
    const QString name = entry.fileName();
    const QByteArray purpose = platform::temporaries::folderPurpose(QFile::encodeName(name));
    bool gone = false;
    if (entry.isDir() && purpose.startsWith(kSetAside)) {
      // Cut short between setting a pack aside and moving its new copy in: the old copy is
      // the only one, so it goes back.
      const QString id = QString::fromUtf8(purpose.mid(kSetAside.size()));
      const QString setAside = QDir(entry.filePath()).filePath(id);
      const QString home = QDir(store).filePath(id);
      if (SPManager::isSafeName(id) && !QFileInfo::exists(home) && !QFileInfo(home).isSymLink() &&
          QFileInfo(setAside).isDir())
        QDir().rename(setAside, home);
      gone = platform::temporaries::removeTree(entry.filePath());
    } else if (entry.isDir() && purpose.startsWith(kStaging)) {
      gone = platform::temporaries::removeTree(entry.filePath());
    } else if (entry.isFile() && archive.match(name).hasMatch()) {
      gone = QFile::remove(entry.filePath());
    }
    if (!gone) continue;
    ++removed;
    DiscardLog("removed a leftover", name);
  }
  // Half-written files of writes that were killed (the archive's, the pack file's).
  return removed + platform::temporaries::removeAbandoned(store);
}

}  // namespace stickers::store
