#include "crashreporter/util/DxlFileIO.h"

#include "platform/foundation/FileIO.h"

namespace dxlfile {

bool write(const QString& path, const QByteArray& data, QString* reason) {
  const platform::FileResult written = platform::writeFileAtomically(path, data);
  if (!written && reason) *reason = written.reason;
  return bool(written);
}

std::optional<QByteArray> read(const QString& path, qint64 cap) {
  platform::ReadResult file = platform::readRegularFile(path, cap);
  if (!file) return std::nullopt;
  return std::move(file.data);
}

}  // namespace dxlfile
