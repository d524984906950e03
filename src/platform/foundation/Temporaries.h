#pragma once
// Temporary files and folders of ours, and the sweep of those a killed run left behind.
//
// Every temporary the program names carries the mark ".kavro-temp-" and 16 random letters and
// digits. A temporary file is held by an exclusive advisory lock (flock) from the moment its
// name exists until it is renamed or removed; a temporary folder by a lock of the one who
// makes it (the pack store's install lock). A lock goes with the process that held it, so a
// sweep removes a marked temporary exactly when it can take the lock itself, and holds the
// lock across the removal. A name without the mark is never touched, whatever it looks like,
// and no process number is ever read from a name: numbers are reused for other processes.
// Any thread.
#include <QByteArray>
#include <QString>

namespace platform::temporaries {

// ".<name>.kavro-temp-<16 random>.tmp": the name a whole-file write of `name` gives its
// temporary file (a long name is cut, whole characters only).
QByteArray fileName(const QByteArray& name);
// Whether the name is one fileName() gives.
bool isFileName(const QByteArray& name);

// ".kavro-temp-<purpose>-<16 random>": a temporary folder's name.
QByteArray folderName(const QByteArray& purpose);
// The purpose a temporary folder's name carries; empty for any other name.
QByteArray folderPurpose(const QByteArray& name);

// Makes a temporary folder of that purpose (0700) in `parent`; its path, or empty with the
// reason in *error.
QString makeFolder(const QString& parent, const QByteArray& purpose, QString* error = nullptr);

// Creates a temporary file for `target`'s name in the folder (O_EXCL, `mode` under the umask)
// and locks it: the descriptor, or -1 with errno set. *path gets its name.
int createLocked(const QByteArray& folder, const QByteArray& target, unsigned mode, QByteArray* path);

// Removes from the folder, and `depth` levels of folders below it, the temporary files that no
// running process holds: regular files of this user's only; links are never followed below
// the folder itself. Returns how many went.
int removeAbandoned(const QString& folder, int depth = 0);

// Removes the regular file (a link is not followed) when no process holds a lock on it, taking
// the lock itself and holding it across the removal. True when it went.
bool removeUnlessHeld(const QString& path);

// Removes a folder of ours with everything in it, following no link (a link inside goes, not
// what it points to). What another sweep removes meanwhile counts as removed. True when
// nothing of it is left.
bool removeTree(const QString& path);

}  // namespace platform::temporaries
