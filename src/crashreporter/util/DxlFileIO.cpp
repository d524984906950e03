#include "crashreporter/util/DxlFileIO.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/foundation/FileIO.h"

namespace dxlfile {

bool makePrivateFolder(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  // mkdir's mode only loses bits to the umask; chmod sets it exactly (also for a folder an
  // older run made open to others).
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & 07777) != 0700 && st.st_uid == ::geteuid()) ::chmod(name.constData(), 0700);
  return true;
}

bool write(const QString& path, const QByteArray& data, QString* reason) {
  const platform::FileResult written = platform::writeFileAtomically(path, data);
  if (!written) {
    if (reason) *reason = written.reason;
    return false;
  }
  // A new file is made under the umask and an existing one keeps its mode: set it here. The
  // reporter's folders are 0700, so the file was never open to others meanwhile.
  ::chmod(QFile::encodeName(path).constData(), 0600);
  return true;
}

std::optional<QByteArray> read(const QString& path, qint64 cap) {
  platform::ReadResult file = platform::readRegularFile(path, cap);
  if (!file) return std::nullopt;
  return std::move(file.data);
}

int capSetAside(const QString& folder, int maxCount, qint64 maxAgeSeconds) {
  // Newest first.
  const QFileInfoList files = QDir(folder).entryInfoList({QLatin1Char('*') + kSetAsideSuffix},
                                                         QDir::Files | QDir::Hidden | QDir::System, QDir::Time);
  const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-maxAgeSeconds);
  int kept = 0, removed = 0;
  for (const QFileInfo& f : files) {
    if (kept < maxCount && f.lastModified().toUTC() >= oldest) {
      ++kept;
      continue;
    }
    if (QFile::remove(f.filePath())) ++removed;
  }
  return removed;
}

std::unique_ptr<FileLock> FileLock::tryTake(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() { ::close(fd_); }

std::unique_ptr<HeldLock> HeldLock::tryTake(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  struct stat held {}, named {};
  // The holder before us removes the file as it lets go: ours must still be the one there.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(name.constData(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<HeldLock>(new HeldLock(fd, name));
}

HeldLock::~HeldLock() {
  ::unlink(path_.constData());
  ::close(fd_);
}

}  // namespace dxlfile
