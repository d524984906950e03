#pragma once
// Sticker art the renderer refused, remembered between runs so it is neither fetched nor
// drawn again: server art by its address (the server names art by its digest, so an address
// always means the same bytes), a pack's files by the digest of their bytes. Kept in the
// stickers' folder as "refused-art.json", the newest few hundred entries; written through the
// one write helper, merged with what another program of the user's wrote meanwhile.
#include <QByteArray>
#include <QString>

namespace stickers::refused {

QString addressKey(const QString& url);
QString contentKey(const QByteArray& data);

bool contains(const QString& key);
void remember(const QString& key, const QString& reason);

// The file's path; and, for tests standing for the next start, forgets what was read.
QString filePath();
void reloadForTesting();

}  // namespace stickers::refused
