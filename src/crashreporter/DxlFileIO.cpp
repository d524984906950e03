/*
 * Whole-file helpers that signal failure by their return value: a write replaces the target only
 * when every byte has been committed, and a read refuses more than the caller's cap.
 */
#include "crashreporter/DxlFileIO.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace dxlfile {

bool write(const QString& path, const QByteArray& data, QString* reason) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
    if (reason) *reason = file.errorString();
    file.cancelWriting();
    return false;
  }
  return true;
}

std::optional<QByteArray> read(const QString& path, qint64 cap) {
  QFileInfo info(path);
  if (!info.isFile() || info.size() > cap) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // One byte past the cap exposes a file that grew after the size check.
  QByteArray data = file.read(cap + 1);
  if (data.size() > cap) return std::nullopt;
  return data;
}

}  // namespace dxlfile
