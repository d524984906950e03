#include "stickers/StoreFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace stickers::files {

bool writeWhole(const QString& path, const QByteArray& data, QString* error) {
  QSaveFile f(path);
  const auto fail = [&] {
    if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
    f.cancelWriting();
    return false;
  };
  if (!f.open(QIODevice::WriteOnly)) return fail();
  if (f.write(data) != data.size() || !f.flush()) return fail();
  if (!f.commit()) {
    if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
    return false;
  }
  return true;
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
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
  QByteArray data = f.read(cap + 1);
  if (data.size() > cap) return fail(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(cap));
  return data;
}

}  // namespace stickers::files
