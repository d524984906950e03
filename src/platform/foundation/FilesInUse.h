#pragma once
// Files a running program still needs (a recording being written, the movie its player shows)
// carry a mark: a shared advisory lock (flock) that this process holds on the file. A sweep of
// a folder, by this process or by another program of the user (one runs per X display, all
// sharing one data folder), removes only files that no running process marks; a mark goes
// with the process that held it, so whatever a killed run left is swept. Any thread.
#include <QString>
#include <functional>

namespace platform::inuse {

// Marks the file for this process. False when it cannot be opened, or when a sweep took it
// meanwhile (the path then names no file, or another one).
bool mark(const QString& path);
// Drops this process's mark; nothing when there is none.
void unmark(const QString& path);
// Removes the file and drops this process's mark of it at once: the mark's descriptor would
// keep the removed file's space taken until the next sweep or mark. True when the file went.
bool remove(const QString& path);
// Whether this process marks the file.
bool isMarked(const QString& path);

// Removes the entries directly in the folder whose names `ours` accepts (the names the caller
// gives its files: nothing else is proven ours) and that no process marks: files and links (a
// link goes, not what it points at). Folders stay, and so does the temporary of a whole-file
// write under way (ours, or another program's on its way to its name): its writer locks it.
// Returns how many went.
int removeUnmarkedFiles(const QString& folder, const std::function<bool(const QString& fileName)>& ours);

}  // namespace platform::inuse
