#pragma once
// File access of the pack store: whole-file writes that keep the previous copy on failure, and
// reads of regular files only, with a size cap checked before reading.
#include <QByteArray>
#include <QString>

namespace stickers::files {

bool writeWhole(const QString& path, const QByteArray& data, QString* error);
// Empty, with the reason, for a missing file, anything but a regular file, or one over the cap.
QByteArray readCapped(const QString& path, qint64 cap, QString* error = nullptr);

}  // namespace stickers::files
