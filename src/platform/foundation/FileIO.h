#pragma once
// Whole-file writes and bounded reads, for every file the program touches.
//
// A write lands completely or not at all: the bytes go to a temporary file in the target's
// folder, every step (write, flush to the disk) is checked, and only a complete file takes the
// target's name. A file replaced is flushed to the disk before its new contents take the name,
// so on any failure, a crash included, the previous file is left as it was; a new file
// (CreateNew: nothing to keep) takes its name once written, never over another file, and is
// flushed right after, before the call returns; a failure there removes the name again.
// Either way the temporary file is removed on failure and success is reported only once the
// file is on the disk.
//
// The temporary has no name while it is written (O_TMPFILE) where the file system allows it:
// a write killed midway then leaves nothing at all, so nothing has to be swept and nothing can
// be mistaken for it. A new file is linked straight to its name (which fails when the name is
// taken); a replacement first gets a marked name (a link cannot replace a name), then is
// renamed over the target, an atomic swap. On file systems without unnamed files (FAT, NFS,
// some FUSE ones) the temporary is named with our mark from the start (platform/foundation/
// Temporaries.h). Either way it is locked from creation until it has its final name, so the
// sweep at the next start removes exactly the marked temporaries of writes that were killed.
//
// A read takes only a regular file (never a pipe, device or folder, which could block or never
// end) and checks its size against a cap before reading a byte. Failures carry the system's
// own reason ("No space left on device"). Any thread.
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

// Writes take named temporaries only (false) or unnamed ones where they can (true, the
// default): the road of file systems without unnamed files, on any file system.
void setUnnamedTemporariesForTesting(bool allowed);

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
