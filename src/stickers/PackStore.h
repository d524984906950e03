#pragma once
// The disk side of the local pack store: moving an unpacked pack in, and clearing away what an
// install cut short left. Every program of the user (one runs per X display) shares the store,
// so both hold the store's install lock: an install from writing its archive until the pack is
// in place, the clearing while it removes. The clearing therefore never takes the staging
// folder, archive or set-aside copy of an install under way in another program, and removes
// only names this program gives: the pack's archive "<productId>.zip", and temporary folders
// and files carrying our mark (platform/foundation/Temporaries.h).
#include <QString>
#include <QtGlobal>

#include "stickers/PackArchive.h"

namespace stickers::store {

// A pack file larger than this is no pack file.
constexpr qint64 kMaxPackFileBytes = 1LL << 20;

// The store's install lock, held for the life of the object.
class InstallLock {
 public:
  // Waits for the lock (`wait`), or takes it only when no one holds it.
  InstallLock(const QString& store, bool wait);
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  bool isHeld() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Unpacks the archive into a staging folder of the store, brings the pack file to the top, and
// swaps the folder in as the pack's (the previous copy stays until the new one is in place).
// Empty on success, else why not ("cannot ..." when the store itself failed). The caller
// holds the install lock.
QString unpackIntoStore(const QString& store, const QString& productId, const QString& archivePath,
                        const ArchiveLimits& limits);

// Removes what a cut-short install left: staging folders, archives and half-written files; a
// set-aside previous copy that is its pack's only one goes back in place first. Nothing while
// another program installs. Returns how many entries went.
int removeLeftovers(const QString& store);

}  // namespace stickers::store
