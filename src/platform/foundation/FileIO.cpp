#include "platform/foundation/FileIO.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/foundation/Temporaries.h"

namespace platform {
namespace {

FileResult systemFailure(int code) { return {code, QString::fromLocal8Bit(std::strerror(code))}; }

FileResult failure(const QString& reason) { return {0, reason}; }

int writeAll(int fd, const char* data, qint64 size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size_t(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    data += n;
    size -= n;
  }
  return 0;
}

// The file a path stands for: a symbolic link is replaced through, not turned into a file.
QString resolvedTarget(const QString& path) {
  QFileInfo info(path);
  if (!info.isSymLink()) return info.absoluteFilePath();
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

std::atomic<bool> g_unnamedAllowed{true};

// Whether a file with no name can be given one through /proc (a system without /proc mounted
// gets named temporaries only).
bool canLinkUnnamed() {
  static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
  return procMounted && g_unnamedAllowed.load();
}

// Gives the unnamed file of the descriptor the name `to`; fails with EEXIST when it is taken.
int linkUnnamed(int fd, const QByteArray& to) {
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
  return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// A temporary for the folder's `target`: unnamed where the file system allows it (*temp stays
// empty), else named with our mark. Either way it is locked from the start, so no sweep takes it
// while this process lives; a killed write leaves nothing (unnamed) or a marked file no process
// holds, which the next start removes.
int openTemporary(const QByteArray& folder, const QByteArray& target, mode_t mode, QByteArray* temp) {
  temp->clear();
  if (canLinkUnnamed()) {
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX);
      return fd;
    }
    // Only a file system (or a kernel) without unnamed files tries the named road.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  return temporaries::createLocked(folder, target, mode, temp);
}

// The one road of every write: `fill` writes the contents into the temporary file (an errno or
// a failure of its own), then the file takes the target's name.
FileResult writeAtomically(const QString& path, const std::function<FileResult(int fd)>& fill, WriteMode mode,
                           FileAccess access, const NamingGate& gate = {}) {
  if (path.isEmpty()) return failure(QStringLiteral("no file name"));
  const QString target = resolvedTarget(path);
  const QByteArray targetName = QFile::encodeName(target);

  struct stat existing {};
  const bool exists = ::stat(targetName.constData(), &existing) == 0;
  if (exists && mode == WriteMode::CreateNew) return systemFailure(EEXIST);
  if (exists && S_ISDIR(existing.st_mode)) return systemFailure(EISDIR);
  if (exists && !S_ISREG(existing.st_mode)) return failure(QStringLiteral("not a regular file"));

  const QFileInfo info(target);
  const QByteArray folder = QFile::encodeName(info.absolutePath());
  QByteArray temp;  // the temporary's name; empty while it has none
  // 0666 under the umask, as for any new file; an existing file keeps its mode below.
  const int fd = openTemporary(folder, QFile::encodeName(info.fileName()), access == FileAccess::Private ? 0600 : 0666,
                               &temp);
  if (fd < 0) return systemFailure(errno);
  // Whatever fails, the temporary goes (its name while the lock is still held) with the
  // descriptor; the target's name is touched only by the steps that give it.
  const auto discard = [&] {
    if (!temp.isEmpty()) ::unlink(temp.constData());
    ::close(fd);
  };
  const auto fail = [&](int code) {
    discard();
    return systemFailure(code);
  };

  int code = 0;
  if (access == FileAccess::Private) {
    if (::fchmod(fd, 0600) != 0) code = errno;
  } else if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
    code = errno;
  }
  if (code) return fail(code);
  if (const FileResult filled = fill(fd); !filled.ok()) {
    discard();
    return filled;
  }

  // The disk may refuse the data only when it is flushed: that is a failure too. Once the flush
  // has succeeded, closing has nothing left to report. The previous copy of a replaced file
  // stays until the new one is on the disk, so that flush comes before the name; a gated file
  // is flushed before its gate too: once named, it stays.
  const bool flushFirst = mode == WriteMode::Replace || gate;
  if (flushFirst && ::fsync(fd) != 0) return fail(errno);
  if (mode == WriteMode::Replace) {
    // An unnamed file gets a marked name first (a link cannot replace a name), while it is
    // still locked.
    for (int attempt = 0; temp.isEmpty(); ++attempt) {
      const QByteArray name = folder + "/" + temporaries::fileName(QFile::encodeName(info.fileName()));
      code = linkUnnamed(fd, name);
      if (code == 0) temp = name;
      else if (code != EEXIST || attempt == 100) return fail(code);
    }
  }
  const auto takeName = [&]() -> int {
    if (mode == WriteMode::Replace) {
      if (::rename(temp.constData(), targetName.constData()) != 0) return errno;
      temp.clear();
      return 0;
    }
    if (temp.isEmpty()) return linkUnnamed(fd, targetName);
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, targetName.constData(), RENAME_NOREPLACE) == 0) {
      temp.clear();
      return 0;
    }
    const int e = errno;
    // File systems without the no-replace rename still refuse to link over a name.
    if (e != EINVAL && e != ENOSYS) return e;
    return ::link(temp.constData(), targetName.constData()) == 0 ? 0 : errno;
  };
  if (!gate) {
    code = takeName();
  } else {
    bool ran = false;
    code = ECANCELED;
    gate([&] {
      if (!ran) code = takeName();
      ran = true;
      return code;
    });
  }
  if (code) return fail(code);
  if (!flushFirst && ::fsync(fd) != 0) {
    // A new file took its name before its flush: a flush that fails takes the name away again
    // (while it is still this file's), so the failure leaves nothing.
    code = errno;
    struct stat onDisk {}, written {};
    if (::lstat(targetName.constData(), &onDisk) == 0 && ::fstat(fd, &written) == 0 &&
        onDisk.st_dev == written.st_dev && onDisk.st_ino == written.st_ino)
      ::unlink(targetName.constData());
    return fail(code);
  }
  discard();  // a named temporary that was linked stays only under the target's name
  // The new name itself must survive a crash.
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

FileResult writeFileAtomically(const QString& path, const QByteArray& bytes, WriteMode mode, FileAccess access) {
  return writeAtomically(
      path,
      [&](int fd) {
        const int e = writeAll(fd, bytes.constData(), bytes.size());
        return e ? systemFailure(e) : FileResult{};
      },
      mode, access);
}

FileResult copyFileAtomically(const QString& source, const QString& path, qint64 maxBytes, WriteMode mode,
                              FileAccess access, const NamingGate& gate) {
  const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return systemFailure(errno);
  struct stat st {};
  FileResult refused;
  if (::fstat(in, &st) != 0)
    refused = systemFailure(errno);
  else if (!S_ISREG(st.st_mode))
    refused = S_ISDIR(st.st_mode) ? systemFailure(EISDIR) : failure(QStringLiteral("not a regular file"));
  else if (st.st_size > maxBytes)
    refused = {EFBIG, QStringLiteral("the file is too large (%1 bytes; the limit is %2)").arg(st.st_size).arg(maxBytes)};
  if (!refused.ok()) {
    ::close(in);
    return refused;
  }
  // A chunk at a time: a movie of gigabytes costs a megabyte of memory, not its size.
  const FileResult result = writeAtomically(
      path,
      [&](int fd) -> FileResult {
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        qint64 total = 0;
        for (;;) {
          const ssize_t n = ::read(in, chunk.data(), size_t(chunk.size()));
          if (n < 0) {
            if (errno == EINTR) continue;
            return systemFailure(errno);
          }
          if (n == 0) return {};
          if ((total += n) > maxBytes)
            return {EFBIG, QStringLiteral("the file grew past the limit of %1 bytes").arg(maxBytes)};
          if (const int e = writeAll(fd, chunk.constData(), n)) return systemFailure(e);
        }
      },
      mode, access, gate);
  ::close(in);
  return result;
}

namespace {

// A whole file within maxBytes, or (head) its first maxBytes bytes whatever its size.
ReadResult readRegular(const QString& path, qint64 maxBytes, bool head) {
  ReadResult out;
  auto fail = [&out](int code, const QString& reason) {
    out.code = code;
    out.reason = reason;
    return out;
  };
  if (path.isEmpty()) return fail(0, QStringLiteral("no file name"));
  // Not blocking: opening a pipe without a writer would otherwise wait for good.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const FileResult f = systemFailure(errno);
    return fail(f.code, f.reason);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const FileResult f = systemFailure(errno);
    ::close(fd);
    return fail(f.code, f.reason);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR, QString::fromLocal8Bit(std::strerror(EISDIR)));
    out.notRegularFile = true;
    return fail(0, QStringLiteral("not a regular file"));
  }
  auto tooLarge = [&](qint64 size) {
    return fail(EFBIG, QStringLiteral("the file is too large (%1 bytes; the limit is %2)").arg(size).arg(maxBytes));
  };
  if (st.st_size > maxBytes && !head) {
    ::close(fd);
    return tooLarge(st.st_size);
  }
  out.data.resize(qsizetype(std::min<qint64>(st.st_size, maxBytes)));
  qint64 got = 0;
  for (;;) {
    // One byte more than expected tells a file that grew since fstat() from one that did not.
    if (got == out.data.size()) {
      if (got >= maxBytes + (head ? 0 : 1)) break;
      out.data.resize(qsizetype(std::min<qint64>(maxBytes + 1, std::max<qint64>(got * 2, got + 4096))));
    }
    const ssize_t n = ::read(fd, out.data.data() + got, size_t(out.data.size() - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      const FileResult f = systemFailure(errno);
      ::close(fd);
      out.data.clear();
      return fail(f.code, f.reason);
    }
    if (n == 0) break;
    got += n;
  }
  ::close(fd);
  if (got > maxBytes) {
    out.data.clear();
    return tooLarge(got);
  }
  out.data.resize(qsizetype(got));
  return out;
}

}  // namespace

ReadResult readRegularFile(const QString& path, qint64 maxBytes) { return readRegular(path, maxBytes, false); }

ReadResult readRegularFileHead(const QString& path, qint64 bytes) { return readRegular(path, bytes, true); }

QString elidedPath(const QString& path, int maxChars) {
  if (path.size() <= maxChars || maxChars < 8) return path;
  const int tail = maxChars / 2, head = maxChars - tail - 1;
  return path.left(head) + QChar(0x2026) + path.right(tail);
}

QString describeFailure(const char* verb, const QString& path, const FileResult& result) {
  return QStringLiteral("cannot %1 %2: %3").arg(QLatin1String(verb), elidedPath(path), result.reason);
}

void setUnnamedTemporariesForTesting(bool allowed) { g_unnamedAllowed = allowed; }

}  // namespace platform
