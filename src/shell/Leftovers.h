#pragma once
// Temporary files of whole-file writes that a killed run left behind, in every folder the
// program writes whole files into. Only those whose process no longer runs go: a second
// instance on another display keeps its writes.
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
void clearDeadTemporaries();
// Clears them now; how many files went.
int clearDeadTemporariesNow(const QList<Folder>& where);

}  // namespace shell::leftovers
