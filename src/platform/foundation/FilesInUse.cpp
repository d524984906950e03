#include "platform/foundation/FilesInUse.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <mutex>

#include "platform/foundation/Temporaries.h"

namespace platform::inuse {
namespace {

std::mutex g_mutex;
// Path -> the descriptor that holds the lock.
QHash<QString, int>& marks() {
  static QHash<QString, int> m;
  return m;
}

QString key(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// The path still names the very file the descriptor holds.
bool sameFile(const QByteArray& name, int fd) {
  struct stat onDisk {}, held {};
  return ::lstat(name.constData(), &onDisk) == 0 && ::fstat(fd, &held) == 0 && onDisk.st_dev == held.st_dev &&
         onDisk.st_ino == held.st_ino;
}

// Marks of files that were removed (a movie the player deleted) let go of their descriptors.
void pruneLocked() {
  for (auto it = marks().begin(); it != marks().end();) {
    if (sameFile(QFile::encodeName(it.key()), it.value())) {
      ++it;
      continue;
    }
    ::close(it.value());
    it = marks().erase(it);
  }
}

}  // namespace

bool mark(const QString& path) {
  if (path.isEmpty()) return false;
  const QString k = key(path);
  const QByteArray name = QFile::encodeName(k);
  std::lock_guard lock(g_mutex);
  pruneLocked();
  if (marks().contains(k)) return true;
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // A sweep that holds the file now is about to remove it: the name is lost.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 || !sameFile(name, fd)) {
    ::close(fd);
    return false;
  }
  marks().insert(k, fd);
  return true;
}

void unmark(const QString& path) {
  std::lock_guard lock(g_mutex);
  const auto it = marks().find(key(path));
  if (it == marks().end()) return;
  ::close(it.value());
  marks().erase(it);
}

bool remove(const QString& path) {
  if (path.isEmpty()) return false;
  const bool removed = ::unlink(QFile::encodeName(key(path)).constData()) == 0;
  unmark(path);
  return removed;
}

bool isMarked(const QString& path) {
  std::lock_guard lock(g_mutex);
  pruneLocked();
  return marks().contains(key(path));
}

int removeUnmarkedFiles(const QString& folder, const std::function<bool(const QString& fileName)>& ours) {
  if (folder.isEmpty() || !ours) return 0;
  {
    std::lock_guard lock(g_mutex);
    pruneLocked();
  }
  int removed = 0;
  for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (!ours(entry.fileName())) continue;
    if (entry.isSymLink()) {
      if (::unlink(QFile::encodeName(entry.absoluteFilePath()).constData()) == 0) ++removed;
      continue;
    }
    // A program that marks the file now finds it gone and takes another; a write's temporary
    // is locked by its writer until it has its name, so it stays too.
    if (temporaries::removeUnlessHeld(entry.absoluteFilePath())) ++removed;
  }
  return removed;
}

}  // namespace platform::inuse
