#pragma once
// Whole-file writes and bounded reads, for every file the program touches.
//
// A write lands completely or not at all: the bytes go to a temporary file in the target's
// folder, every step (write, flush to the disk, close) is checked, and only a complete file
// takes the target's name. A file replaced is flushed to the disk before its new contents take
// the name, so on any failure, a crash included, the previous file is left as it was; a new
// file (CreateNew: nothing to keep) takes its name once written and is flushed right after,
// before the call returns, and a failure there removes the name again. Either way the
// temporary file is removed on failure and success is reported only once the file is on the
// disk. A read takes only a regular file (never a pipe, device or folder, which could
// block or never end) and checks its size against a cap before reading a byte.
// Failures carry the system's own reason ("No space left on device"). Any thread.
#include <QByteArray>
#include <QString>
#include <functional>

namespace platform {

struct FileResult {
  int code = 0;    // errno of the failed step, 0 when the failure is not the system's
  QString reason;  // empty on success
  bool ok() const { return reason.isEmpty(); }
  explicit operator bool() const { return ok(); }
};

enum class WriteMode {
  Replace,    // over the target if it exists
  CreateNew,  // fails with EEXIST when the name is taken; the name appears only when complete
};

enum class FileAccess {
  Shared,   // a new file takes 0666 under the umask; an existing one keeps its mode
  Private,  // the user's alone (settings, ids): 0600 whatever the umask or an older file had
};

FileResult writeFileAtomically(const QString& path, const QByteArray& bytes, WriteMode mode = WriteMode::Replace,
                               FileAccess access = FileAccess::Shared);

// Decides whether a complete file still takes its name: called on the writing thread once the
// contents are on the disk, with the step that names the file (it returns an errno, 0 when
// named). The gate runs that step at most once, on any thread, before it returns; when it
// does not, nothing is left and the write fails with ECANCELED. A caller whose user may still
// call the write off decides at that moment, where nothing can come between the two.
using NamingGate = std::function<void(const std::function<int()>& takeName)>;

// The same for the contents of the regular file `source` (at most maxBytes), streamed: the
// copy takes a little memory whatever the file's size. `source` is left as it is.
FileResult copyFileAtomically(const QString& source, const QString& path, qint64 maxBytes,
                              WriteMode mode = WriteMode::Replace, FileAccess access = FileAccess::Shared,
                              const NamingGate& gate = {});

// Whether the name is one a whole-file write gives its temporary file (".<name>.<pid>.<random>.tmp").
bool isWriteTemporary(const QString& fileName);
// Whether it is such a name and the process it names no longer runs. Our own, and any of a
// process still running (a second instance on another display), are not.
bool isDeadProcessTemporary(const QString& fileName);
// Removes from the folder, and `depth` levels of folders below it (links are not followed),
// the temporary files of our writes that processes no longer running left: regular files of
// this user's only. Returns how many went.
int removeDeadTemporaries(const QString& folder, int depth = 0);

struct ReadResult : FileResult {
  QByteArray data;
  bool notRegularFile = false;  // refused as a pipe, device or socket
};

// Fails without reading when the file is larger than maxBytes.
ReadResult readRegularFile(const QString& path, qint64 maxBytes);
// The first bytes of a regular file (all of it when shorter): enough to tell what it is.
ReadResult readRegularFileHead(const QString& path, qint64 bytes);

// "cannot write /a/b.png: No space left on device", with a long path shortened in the middle.
QString describeFailure(const char* verb, const QString& path, const FileResult& result);

// A long path cut in the middle for messages: the start and the file name stay readable.
QString elidedPath(const QString& path, int maxChars = 120);

}  // namespace platform
