#include "stickers/PackArchive.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <zip.h>

#include <QDir>
#include <QFileInfo>
#include <memory>
#include <mutex>

#include "stickers/StoreFiles.h"

namespace stickers {
namespace {

// libzip, and the bzip2 and OpenSSL libraries behind it, are loaded with the first pack
// archive, on its worker, not at program start: most runs install no pack.
struct Zip {
  zip_t* (*open)(const char*, int, int*) = nullptr;
  void (*discard)(zip_t*) = nullptr;
  int (*fclose)(zip_file_t*) = nullptr;
  int (*externalAttributes)(zip_t*, zip_uint64_t, zip_flags_t, zip_uint8_t*, zip_uint32_t*) = nullptr;
  void (*errorInitWithCode)(zip_error_t*, int) = nullptr;
  const char* (*errorStrerror)(zip_error_t*) = nullptr;
  void (*errorFini)(zip_error_t*) = nullptr;
  zip_int64_t (*numEntries)(zip_t*, zip_flags_t) = nullptr;
  const char* (*getName)(zip_t*, zip_uint64_t, zip_flags_t) = nullptr;
  zip_file_t* (*fopenIndex)(zip_t*, zip_uint64_t, zip_flags_t) = nullptr;
  const char* (*strerror)(zip_t*) = nullptr;
  zip_int64_t (*fread)(zip_file_t*, void*, zip_uint64_t) = nullptr;
  const char* (*fileStrerror)(zip_file_t*) = nullptr;
  QString error;  // why it cannot be used; empty when it can
};

QByteArray& zipLibraryFile() {
  static QByteArray file("libzip.so.4");
  return file;
}

std::mutex zipMutex;
Zip zipApi;
bool zipLoaded = false;  // under zipMutex

const Zip& zipLibrary() {
  std::lock_guard lock(zipMutex);
  if (zipLoaded) return zipApi;
  zipLoaded = true;
  Zip& api = zipApi;
  void* handle = dlopen(zipLibraryFile().constData(), RTLD_NOW | RTLD_LOCAL);
  const auto find = [&](auto& fn, const char* name) {
    if (handle) fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
    return fn != nullptr;
  };
  const bool complete =
      find(api.open, "zip_open") & find(api.discard, "zip_discard") & find(api.fclose, "zip_fclose") &
      find(api.externalAttributes, "zip_file_get_external_attributes") &
      find(api.errorInitWithCode, "zip_error_init_with_code") & find(api.errorStrerror, "zip_error_strerror") &
      find(api.errorFini, "zip_error_fini") & find(api.numEntries, "zip_get_num_entries") &
      find(api.getName, "zip_get_name") & find(api.fopenIndex, "zip_fopen_index") &
      find(api.strerror, "zip_strerror") & find(api.fread, "zip_fread") & find(api.fileStrerror, "zip_file_strerror");
  if (!complete) {
    const char* why = dlerror();
    api.error = QStringLiteral("the zip library cannot be loaded: %1")
                    .arg(why ? QString::fromLocal8Bit(why) : QStringLiteral("a function is missing"));
  }
  return api;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zipLibrary().discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zipLibrary().fclose(f); }
};

bool isLink(zip_t* z, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zipLibrary().externalAttributes(z, i, 0, &opsys, &attributes) != 0) return false;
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

QString zipLibraryError() { return zipLibrary().error; }

void setZipLibraryForTesting(const QByteArray& file) {
  std::lock_guard lock(zipMutex);
  zipLibraryFile() = file;
  zipApi = Zip();
  zipLoaded = false;
}

QString extractArchive(const QString& zipPath, const QString& destination, const ArchiveLimits& limits) {
  const Zip& zip = zipLibrary();
  if (!zip.error.isEmpty()) return zip.error;
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip.open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!z) {
    zip_error_t e;
    zip.errorInitWithCode(&e, err);
    const QString why = QString::fromUtf8(zip.errorStrerror(&e));
    zip.errorFini(&e);
    return QStringLiteral("not a readable zip archive (%1)").arg(why);
  }
  const zip_int64_t count = zip.numEntries(z.get(), 0);
  if (count < 0 || count > limits.maxEntries)
    return QStringLiteral("the archive has %1 entries, more than %2").arg(count).arg(limits.maxEntries);

  // Every name is checked before anything is written, so a refused archive leaves no files.
  QStringList paths;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip.getName(z.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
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
    const char* raw = zip.getName(z.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    const bool isFolder = QByteArray(raw).endsWith('/');
    const QString target = dest.filePath(path);
    if (isFolder) {
      if (!dest.mkpath(path)) return QStringLiteral("cannot create the folder %1").arg(path);
      continue;
    }
    if (!dest.mkpath(QFileInfo(path).path())) return QStringLiteral("cannot create the folder of %1").arg(path);
    if (QFileInfo::exists(target)) return QStringLiteral("the archive holds %1 twice").arg(path);
    std::unique_ptr<zip_file_t, EntryCloser> f(zip.fopenIndex(z.get(), zip_uint64_t(i), 0));
    if (!f) return QStringLiteral("cannot read %1: %2").arg(path, QString::fromUtf8(zip.strerror(z.get())));
    QByteArray data;
    for (;;) {
      const zip_int64_t n = zip.fread(f.get(), buffer.data(), zip_uint64_t(buffer.size()));
      if (n < 0) return QStringLiteral("cannot read %1: %2").arg(path, QString::fromUtf8(zip.fileStrerror(f.get())));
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
