#include "stickers/PackArchive.h"

#include <sys/stat.h>
#include <zip.h>

#include <QDir>
#include <QFileInfo>
#include <memory>

#include "stickers/StoreFiles.h"

namespace stickers {
namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool isLink(zip_t* z, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  const mode_t mode = mode_t(attributes >> 16);
  return S_ISLNK(mode);
}

}  // namespace

QString safeEntryPath(const QString& entryName) {
  if (entryName.isEmpty() || entryName.startsWith('/') || entryName.contains('\\') || entryName.contains(QChar(0)))
    return QString();
  QStringList kept;
  for (const QString& part : entryName.split('/', Qt::SkipEmptyParts)) {
    if (part == "..") return QString();
    if (part == ".") continue;
    kept << part;
  }
  return kept.join('/');
}

QString extractArchive(const QString& zipPath, const QString& destination, const ArchiveLimits& limits) {
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, err);
    const QString why = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return QStringLiteral("not a readable zip archive (%1)").arg(why);
  }
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0 || count > limits.maxEntries)
    return QStringLiteral("the archive has %1 entries, more than %2").arg(count).arg(limits.maxEntries);

  // Every name is checked before anything is written, so a refused archive leaves no files.
  QStringList paths;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(z.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    const QString name = raw ? QString::fromUtf8(raw) : QString();
    const QString path = safeEntryPath(name);
    if (path.isEmpty() && !(name == "./" || name == "/"))
      return QStringLiteral("the archive names a path outside its folder: \"%1\"").arg(name);
    if (isLink(z.get(), zip_uint64_t(i))) return QStringLiteral("the archive holds a link: \"%1\"").arg(name);
    paths << path;
  }

  const QDir dest(destination);
  qint64 total = 0;
  QByteArray buffer(64 * 1024, Qt::Uninitialized);
  for (zip_int64_t i = 0; i < count; ++i) {
    const QString& path = paths[int(i)];
    if (path.isEmpty()) continue;
    const char* raw = zip_get_name(z.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    const bool isFolder = QByteArray(raw).endsWith('/');
    const QString target = dest.filePath(path);
    if (isFolder) {
      if (!dest.mkpath(path)) return QStringLiteral("cannot create the folder %1").arg(path);
      continue;
    }
    if (!dest.mkpath(QFileInfo(path).path())) return QStringLiteral("cannot create the folder of %1").arg(path);
    if (QFileInfo::exists(target)) return QStringLiteral("the archive holds %1 twice").arg(path);
    std::unique_ptr<zip_file_t, EntryCloser> f(zip_fopen_index(z.get(), zip_uint64_t(i), 0));
    if (!f) return QStringLiteral("cannot read %1: %2").arg(path, QString::fromUtf8(zip_strerror(z.get())));
    QByteArray data;
    for (;;) {
      const zip_int64_t n = zip_fread(f.get(), buffer.data(), zip_uint64_t(buffer.size()));
      if (n < 0) return QStringLiteral("cannot read %1: %2").arg(path, QString::fromUtf8(zip_file_strerror(f.get())));
      if (n == 0) break;
      total += n;
      if (data.size() + n > limits.maxEntryBytes)
        return QStringLiteral("%1 unpacks to more than %2 bytes").arg(path).arg(limits.maxEntryBytes);
      if (total > limits.maxTotalBytes)
        return QStringLiteral("the archive unpacks to more than %1 bytes").arg(limits.maxTotalBytes);
      data.append(buffer.constData(), qsizetype(n));
    }
    QString why;
    if (!files::writeWhole(target, data, &why)) return why;
  }
  return QString();
}

}  // namespace stickers
