#include "platform/foundation/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace platform {
namespace {

FileResult systemFailure(int code) { return {code, QString::fromLocal8Bit(std::strerror(code))}; }

FileResult failure(const QString& reason) { return {0, reason}; }

int closeChecked(int fd) {
  // Linux closes the descriptor even when close() reports EINTR: never retry.
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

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
  QByteArray temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The pid says whose it is: at start only those of processes gone are cleared away.
    temp = folder + "/." + QFile::encodeName(info.fileName()).left(100) + "." + QByteArray::number(::getpid()) + "." +
           QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
    // 0666 under the umask, as for any new file; an existing file keeps its mode below.
    fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, access == FileAccess::Private ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return systemFailure(errno);
  }
  if (fd < 0) return systemFailure(EEXIST);

  int code = 0;
  if (access == FileAccess::Private) {
    if (::fchmod(fd, 0600) != 0) code = errno;
  } else if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
    code = errno;
  }
  if (!code) {
    const FileResult filled = fill(fd);
    if (!filled.ok()) {
      closeChecked(fd);
      ::unlink(temp.constData());
      return filled;
    }
  }
  // The disk may refuse the data only when it is flushed: that is a failure too. A replaced
  // file's previous copy must stay until the new one is on the disk, so that flush comes
  // before the name. A new file has no copy to keep: it takes its name at once, as complete
  // as any reader will see it, and is flushed behind the name; a flush that fails takes the
  // name away again, so the failure is reported with nothing left, as before. A gated file is
  // flushed first too: once its gate has named it, it stays.
  const bool flushFirst = mode == WriteMode::Replace || gate;
  const auto flushAndClose = [&] {
    int e = ::fsync(fd) != 0 ? errno : 0;
    const int closed = closeChecked(fd);
    return e ? e : closed;
  };
  if (flushFirst) {
    const int flushed = flushAndClose();
    if (!code) code = flushed;
  }
  const auto takeName = [&]() -> int {
    if (mode == WriteMode::Replace) return ::rename(temp.constData(), targetName.constData()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, targetName.constData(), RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    // File systems without the no-replace rename still refuse to link over a name.
    if (e != EINVAL && e != ENOSYS) return e;
    if (::link(temp.constData(), targetName.constData()) != 0) return errno;
    ::unlink(temp.constData());
    return 0;
  };
  bool named = false;
  if (!code) {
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
    named = !code;
  }
  if (!flushFirst) {
    const int flushed = flushAndClose();
    if (!code && flushed) {
      code = flushed;
      if (named) ::unlink(targetName.constData());
    }
  }
  if (code) {
    ::unlink(temp.constData());
    return systemFailure(code);
  }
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

namespace {

// The pid a write temporary's name carries; 0 for any other name.
qint64 temporaryWriter(const QString& fileName) {
  static const QRegularExpression ours(QStringLiteral("^\\..+\\.([1-9][0-9]{0,9})\\.[0-9a-z]{1,13}\\.tmp$"));
  const QRegularExpressionMatch m = ours.match(fileName);
  if (!m.hasMatch()) return 0;
  bool ok = false;
  const qint64 pid = m.captured(1).toLongLong(&ok);
  return ok && pid <= 0x7fffffff ? pid : 0;
}

}  // namespace

bool isWriteTemporary(const QString& fileName) { return temporaryWriter(fileName) != 0; }

bool isDeadProcessTemporary(const QString& fileName) {
  const qint64 pid = temporaryWriter(fileName);
  if (pid == 0 || pid == ::getpid()) return false;
  // EPERM: it runs, as another user's.
  return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

int removeDeadTemporaries(const QString& folder, int depth) {
  if (folder.isEmpty()) return 0;
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  if (!dir) return 0;
  const uid_t me = ::geteuid();
  int removed = 0;
  QStringList below;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray raw(entry->d_name);
    if (raw == "." || raw == "..") continue;
    const QString name = QFile::decodeName(raw);
    const QByteArray path = QFile::encodeName(folder) + "/" + raw;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || st.st_uid != me) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth > 0) below << folder + "/" + name;
    } else if (S_ISREG(st.st_mode) && isDeadProcessTemporary(name) && ::unlink(path.constData()) == 0) {
      ++removed;
    }
  }
  ::closedir(dir);
  for (const QString& sub : below) removed += removeDeadTemporaries(sub, depth - 1);
  return removed;
}

}  // namespace platform
