#pragma once
// Temporary files of whole-file writes that a killed run left behind, in every folder the
// program writes whole files into. Only temporaries with our mark that no running process
// holds go: a second instance on another display keeps its writes, and a file without the mark
// stays whatever its name looks like (these folders are shared with the user and other programs).
#include <QStringList>

namespace shell::leftovers {

struct Folder {
  QString path;
  int depth;  // levels of folders below it that are searched too
};

// The configuration, data and cache folders (with the folders below them), the save folder,
// the recordings' save folder, the raw recordings and the login item's folder.
QList<Folder> folders();
// Clears them on a worker; the folders are asked on the calling thread.
void clearAbandonedTemporaries();
// Clears them now; how many files went.
int clearAbandonedTemporariesNow(const QList<Folder>& where);

}  // namespace shell::leftovers
