#include "platform/foundation/Temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

namespace platform::temporaries {
namespace {

constexpr char kMark[] = ".kavro-temp-";
constexpr int kMarkLength = sizeof kMark - 1;
constexpr int kTagLength = 16;
constexpr char kFileEnd[] = ".tmp";
constexpr int kFileEndLength = sizeof kFileEnd - 1;
// Keeps a temporary's name well under the 255 bytes a name may have.
constexpr int kMaxNamePart = 100;

// 16 of 32 letters and digits: 80 random bits, so no two names ever meet.
QByteArray randomTag() {
  static const char letters[] = "0123456789abcdefghijklmnopqrstuv";
  QByteArray tag(kTagLength, Qt::Uninitialized);
  quint64 bits = QRandomGenerator::global()->generate64();
  quint32 more = QRandomGenerator::global()->generate();
  for (int i = 0; i < kTagLength; ++i) {
    if (i == 12) bits = more;
    tag[i] = letters[bits & 31];
    bits >>= 5;
  }
  return tag;
}

bool isTag(const char* p) {
  for (int i = 0; i < kTagLength; ++i)
    if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'v'))) return false;
  return true;
}

// The first bytes of a name, cut before a character's continuation bytes rather than in one.
QByteArray cutName(const QByteArray& name) {
  if (name.size() <= kMaxNamePart) return name;
  int n = kMaxNamePart;
  while (n > 0 && (uchar(name[n]) & 0xc0) == 0x80) --n;
  return name.left(n);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name in the folder still stands for the file the descriptor holds.
bool namesFile(int dir, const char* name, int fd) {
  struct stat onDisk {}, held {};
  return ::fstatat(dir, name, &onDisk, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 && sameFile(onDisk, held);
}

// Removes the temporary file `name` of the folder when no process holds it: true when it went.
bool removeIfAbandoned(int dir, const char* name, const struct stat& seen) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool removed = false;
  // Held across the removal: a writer that takes the name now finds it gone and takes another.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && sameFile(st, seen) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      namesFile(dir, name, fd))
    removed = ::unlinkat(dir, name, 0) == 0;
  ::close(fd);
  return removed;
}

int sweep(int dir, int depth, uid_t me) {
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(d)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me) continue;
    if (S_ISDIR(st.st_mode) && depth > 0) {
      const int below = ::openat(::dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (below >= 0) removed += sweep(below, depth - 1, me);
    } else if (S_ISREG(st.st_mode) && isFileName(QByteArray::fromRawData(name, int(std::strlen(name)))) &&
               removeIfAbandoned(::dirfd(d), name, st)) {
      ++removed;
    }
  }
  ::closedir(d);
  return removed;
}

bool removeAt(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  // A folder that its contents cannot leave (no write permission) is opened up first.
  if ((st.st_mode & 0700) != 0700) ::fchmod(fd, (st.st_mode & 07777) | 0700);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  bool all = true;
  while (const dirent* entry = ::readdir(d)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!removeAt(::dirfd(d), entry->d_name)) all = false;
  }
  ::closedir(d);
  return (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && all;
}

}  // namespace

QByteArray fileName(const QByteArray& name) { return "." + cutName(name) + kMark + randomTag() + kFileEnd; }

bool isFileName(const QByteArray& name) {
  const int n = int(name.size());
  const int markAt = n - kFileEndLength - kTagLength - kMarkLength;
  // At least one byte of the written file's name after the leading dot.
  return markAt >= 2 && name.startsWith('.') && name.endsWith(kFileEnd) &&
         std::memcmp(name.constData() + markAt, kMark, kMarkLength) == 0 && isTag(name.constData() + markAt + kMarkLength);
}

QByteArray folderName(const QByteArray& purpose) { return kMark + purpose + "-" + randomTag(); }

QByteArray folderPurpose(const QByteArray& name) {
  const int n = int(name.size());
  const int purpose = n - kMarkLength - 1 - kTagLength;
  if (purpose < 1 || !name.startsWith(kMark) || name[n - kTagLength - 1] != '-' || !isTag(name.constData() + n - kTagLength))
    return {};
  return name.mid(kMarkLength, purpose);
}

QString makeFolder(const QString& parent, const QByteArray& purpose, QString* error) {
  const QByteArray folder = QFile::encodeName(parent);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QByteArray path = folder + "/" + folderName(purpose);
    if (::mkdir(path.constData(), 0700) == 0) return QFile::decodeName(path);
    if (errno != EEXIST) break;
  }
  if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
  return {};
}

int createLocked(const QByteArray& folder, const QByteArray& target, unsigned mode, QByteArray* path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QByteArray name = folder + "/" + fileName(target);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // Between the name and the lock a sweep may have taken the file: it removes the name
    // while it holds it, and this write takes another.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesFile(AT_FDCWD, name.constData(), fd)) {
      *path = name;
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

bool removeUnlessHeld(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  return !name.isEmpty() && ::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
         removeIfAbandoned(AT_FDCWD, name.constData(), st);
}

int removeAbandoned(const QString& folder, int depth) {
  if (folder.isEmpty()) return 0;
  // The folder itself may be a link (a save folder on another disk); nothing below it is followed.
  const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return dir < 0 ? 0 : sweep(dir, depth, ::geteuid());
}

bool removeTree(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray name = QFile::encodeName(path);
  const int slash = int(name.lastIndexOf('/'));
  const QByteArray parent = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
  const QByteArray last = slash < 0 ? name : name.mid(slash + 1);
  if (last.isEmpty() || last == "." || last == "..") return false;
  const int dir = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno == ENOENT;
  const bool removed = removeAt(dir, last.constData());
  ::close(dir);
  return removed;
}

}  // namespace platform::temporaries
