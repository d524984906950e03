#pragma once
// Every file the reporter writes or reads goes through these two calls.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace dxlfile {

// Creates the folder when missing (not its parents), and makes it private (0700) whatever
// the umask; false when it cannot be made or is not a folder.
bool makePrivateFolder(const QString& path);

// The most any file of the reporter may hold; larger files are not read.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

// Writes the whole file or nothing: the previous copy stays when the write fails, and
// reason (when given) tells why. The file is private (0600): it holds crash logs and ids.
bool write(const QString& path, const QByteArray& data, QString* reason = nullptr);
// The file's bytes; none when it is missing, not a regular file, unreadable or larger
// than cap.
std::optional<QByteArray> read(const QString& path, qint64 cap = kMaxFileSize);

// What the reporter could not use (a dump it could not read, a crash the server refused) is
// kept under this suffix for a person to look at, never read or sent again.
inline const QString kSetAsideSuffix = QStringLiteral(".setaside");
// How many such files the folder keeps, and for how long: older ones go first.
constexpr int kMaxSetAside = 8;
constexpr qint64 kSetAsideSeconds = 30 * 86400;
// Removes the set-aside files of folder older than maxAgeSeconds, then the oldest beyond
// maxCount; the number removed.
int capSetAside(const QString& folder, int maxCount = kMaxSetAside, qint64 maxAgeSeconds = kSetAsideSeconds);

// A lock on a file itself, held while this process reads it: it follows the file through its
// renames, so another program neither takes the file nor mistakes it for a dead reader's. Null
// when another process (a writer or a reader) holds it, or it cannot be opened.
class FileLock {
 public:
  static std::unique_ptr<FileLock> tryTake(const QString& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// A lock file held by this process alone for the object's life, across the programs that
// share a home; it goes when let go (a holder that dies lets go all the same, its file stays
// unlocked and is taken over).
class HeldLock {
 public:
  // At once or not at all: null when another process holds it or it cannot be made.
  static std::unique_ptr<HeldLock> tryTake(const QString& path);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  HeldLock(int fd, QByteArray path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  QByteArray path_;
};

}  // namespace dxlfile
