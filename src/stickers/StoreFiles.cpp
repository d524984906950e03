#include "stickers/StoreFiles.h"

#include <QFileInfo>
#include <cerrno>

#include "platform/foundation/FileIO.h"

namespace stickers::files {

bool writeWhole(const QString& path, const QByteArray& data, QString* error) {
  const platform::FileResult written = platform::writeFileAtomically(path, data);
  if (!written && error) *error = QStringLiteral("cannot write %1: %2").arg(path, written.reason);
  return bool(written);
}

QByteArray readCapped(const QString& path, qint64 cap, QString* error) {
  const QFileInfo info(path);
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return QByteArray();
  };
  if (!info.exists()) return fail(QStringLiteral("%1 does not exist").arg(path));
  if (!info.isFile() || info.isSymLink()) return fail(QStringLiteral("%1 is not a regular file").arg(path));
  if (info.size() > cap) return fail(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(cap));
  platform::ReadResult file = platform::readRegularFile(path, cap);
  if (file.code == EFBIG) return fail(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(cap));
  if (!file) return fail(QStringLiteral("cannot read %1: %2").arg(path, file.reason));
  return std::move(file.data);
}

}  // namespace stickers::files
