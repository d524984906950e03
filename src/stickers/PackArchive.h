#pragma once
// Unpacking a downloaded pack archive without trusting it: entries are written only below a
// fresh staging folder, never through "..", an absolute name or a link; the number of entries
// and the bytes actually inflated are capped, whatever the archive's headers claim.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace stickers {

struct ArchiveLimits {
  int maxEntries = 4096;
  qint64 maxEntryBytes = 32LL << 20;
  qint64 maxTotalBytes = 256LL << 20;
};

// Extracts the zip file into destination, an empty folder that exists. Returns an empty string
// on success, otherwise why the archive was refused; the destination may then hold part of it
// and is for the caller to remove.
QString extractArchive(const QString& zipPath, const QString& destination, const ArchiveLimits& limits);

// The entry name as a relative path below the destination, or empty when it would leave it.
QString safeEntryPath(const QString& entryName);

// Why the zip library cannot be used (loading it if it is not yet); empty when it can.
QString zipLibraryError();
// The zip library is loaded with the first archive; tests name another file to load instead.
void setZipLibraryForTesting(const QByteArray& file);

}  // namespace stickers
