/*
 * Unpacks a zip file into a folder through a libzip that is loaded at run time. extractArchive()
 * gets the function table from zipLibrary(), has checkCentralDirectory() read the end records
 * itself, and then lets libzip open the file. One pass over the entries checks names and links,
 * and a second inflates and writes them under the byte limits. Failures travel back as a text,
 * with an empty string meaning no objection. The function table is shared by all callers and
 * filled once under zipMutex.
 */
#include "stickers/PackArchive.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "stickers/StoreFiles.h"

namespace stickers {
namespace {

// libzip, and the bzip2 and OpenSSL libraries behind it, are loaded with the first pack
// archive, on its worker, not at program start: most runs install no pack.
struct Zip {
  // find() casts what dlsym() returns to the type declared here, so a signature that differs from
  // libzip's own would go unnoticed by the compiler.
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

// Read and replaced under zipMutex, by zipLibrary() and setZipLibraryForTesting().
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
  // Set before the attempt, so a failed load is remembered too and later calls return the same
  // error without trying again.
  zipLoaded = true;
  Zip& api = zipApi;
  void* handle = dlopen(zipLibraryFile().constData(), RTLD_NOW | RTLD_LOCAL);
  const auto find = [&](auto& fn, const char* name) {
    if (handle) fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
    return fn != nullptr;
  };
  // The single & evaluates every operand, so each lookup runs even after one has failed.
  const bool complete =
      find(api.open, "zip_open") & find(api.discard, "zip_discard") & find(api.fclose, "zip_fclose") &
      find(api.externalAttributes, "zip_file_get_external_attributes") &
      find(api.errorInitWithCode, "zip_error_init_with_code") & find(api.errorStrerror, "zip_error_strerror") &
      find(api.errorFini, "zip_error_fini") & find(api.numEntries, "zip_get_num_entries") &
      find(api.getName, "zip_get_name") & find(api.fopenIndex, "zip_fopen_index") &
      find(api.strerror, "zip_strerror") & find(api.fread, "zip_fread") & find(api.fileStrerror, "zip_file_strerror");
  if (!complete) {
    // When dlopen() failed, find() made no dlsym() call, so dlerror() still holds the reason for
    // that. It may also return null, hence the fallback text.
    const char* why = dlerror();
    api.error = QStringLiteral("the zip library cannot be loaded: %1")
                    .arg(why ? QString::fromLocal8Bit(why) : QStringLiteral("a function is missing"));
  }
  return api;
}

struct ZipCloser {
  // zip_discard() closes the archive without writing any change back to the file.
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
  // Unix entries keep their st_mode in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, octal 120777,
  // which is a symbolic link.
  const mode_t mode = mode_t(attributes >> 16);
  return S_ISLNK(mode);
}

// Reads a little-endian number of up to 8 bytes, starting from the last byte: 34 12 gives 0x1234.
quint64 le(const uchar* p, int bytes) {
  quint64 v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// pread() may deliver less than asked, so this loops until all bytes are in. Reaching the end of
// the file early counts as failure, so true means the whole buffer is filled.
bool readAt(int fd, qint64 offset, uchar* into, qint64 bytes) {
  while (bytes > 0) {
    const ssize_t n = ::pread(fd, into, size_t(bytes), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    offset += n;
    bytes -= n;
  }
  return true;
}

// A central directory entry is 46 bytes and its names; pack entries have short ones.
constexpr qint64 kCentralBytesPerEntry = 1024;

// libzip reads and cross-checks every entry of each end record it finds before the count can
// be asked: 100,000 entries cost it half a minute and hundreds of megabytes. So the end
// records (the plain one and its 64-bit form) are read here first, a few kilobytes, and an
// archive whose directory is over the limits is refused before libzip sees it. Records libzip
// itself refuses at once (a directory that runs past its end record) are passed over.
QString checkCentralDirectory(const QString& zipPath, const ArchiveLimits& limits) {
  // The destructor closes the descriptor on every return below. O_NONBLOCK keeps the open from
  // waiting on a FIFO, which the S_ISREG test then refuses.
  struct File {
    int fd;
    ~File() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(QFile::encodeName(zipPath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  const int fd = file.fd;
  if (fd < 0) return QString();  // libzip words the failure
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return QStringLiteral("not a regular file");
  constexpr qint64 kEndRecord = 22, kMaxComment = 0xffff, kLocator = 20, kEnd64 = 56;
  const qint64 size = st.st_size;
  // The record is followed only by its comment, so it starts within the last 22 + 65535 = 65557
  // bytes.
  const qint64 tailSize = std::min<qint64>(size, kEndRecord + kMaxComment);
  if (tailSize < kEndRecord) return QString();
  QByteArray tail(tailSize, Qt::Uninitialized);
  auto* t = reinterpret_cast<uchar*>(tail.data());
  if (!readAt(fd, size - tailSize, t, tailSize)) return QString();
  // A negative limit becomes 0 here; cast to quint64 below it would turn into a huge one. The
  // default 4096 entries allow a directory of 4 MiB.
  const qint64 maxEntries = std::max(limits.maxEntries, 0);
  const qint64 maxDirectory = maxEntries * kCentralBytesPerEntry;
  // Looks at each signature in the tail, not just the last one, since a comment can contain those
  // bytes as well. A single record over the limits is enough to refuse the archive.
  for (qint64 at = 0; at + kEndRecord <= tailSize; ++at) {
    if (std::memcmp(t + at, "PK\5\6", 4) != 0) continue;
    const qint64 recordAt = size - tailSize + at;
    const uchar* r = t + at;
    quint64 entries = std::max(le(r + 8, 2), le(r + 10, 2));
    quint64 directorySize = le(r + 12, 4), directoryOffset = le(r + 16, 4);
    quint64 directoryEnd = quint64(recordAt);
    // A field filled with ones says that the real value is in the 64-bit record, which is found
    // through the locator directly before this one. Without a locator the plain values stand.
    const bool wide = le(r + 8, 2) == 0xffff || le(r + 10, 2) == 0xffff || directorySize == 0xffffffff ||
                      directoryOffset == 0xffffffff;
    uchar locator[kLocator], end64[kEnd64];
    if (wide && recordAt >= kLocator && readAt(fd, recordAt - kLocator, locator, kLocator) &&
        std::memcmp(locator, "PK\6\7", 4) == 0) {
      const quint64 end64At = le(locator + 8, 8);
      // The offset is compared first, so the cast to qint64 sees only positions inside the file.
      if (end64At > quint64(recordAt - kLocator) || !readAt(fd, qint64(end64At), end64, kEnd64) ||
          std::memcmp(end64, "PK\6\6", 4) != 0)
        continue;
      entries = std::max(le(end64 + 24, 8), le(end64 + 32, 8));
      directorySize = le(end64 + 40, 8);
      directoryOffset = le(end64 + 48, 8);
      directoryEnd = end64At;
    }
    // Subtracting after the first test avoids a sum that could wrap around in 64 bits. With an end
    // of 1000 and an offset of 900, a size of 200 exceeds the 100 left and the record is passed
    // over.
    if (directoryOffset > directoryEnd || directorySize > directoryEnd - directoryOffset) continue;
    if (entries > quint64(maxEntries))
      return QStringLiteral("the archive's central directory lists %1 entries, more than %2").arg(entries).arg(maxEntries);
    if (directorySize > quint64(maxDirectory))
      return QStringLiteral("the archive's central directory is %1 bytes, more than %2")
          .arg(directorySize)
          .arg(maxDirectory);
  }
  return QString();
}

}  // namespace

// "a//./b" becomes "a/b", while "a/../b" is refused although it would stay inside. A name such as
// "./" also comes out empty, which the caller has to tell apart from a refusal.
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

// zipLibrary() hands out a reference to zipApi that is used after the lock is released, so no
// extraction may be running when this resets it.
void setZipLibraryForTesting(const QByteArray& file) {
  std::lock_guard lock(zipMutex);
  zipLibraryFile() = file;
  zipApi = Zip();
  zipLoaded = false;
}

QString extractArchive(const QString& zipPath, const QString& destination, const ArchiveLimits& limits) {
  const Zip& zip = zipLibrary();
  if (!zip.error.isEmpty()) return zip.error;
  if (const QString why = checkCentralDirectory(zipPath, limits); !why.isEmpty()) return why;
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip.open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!z) {
    zip_error_t e;
    zip.errorInitWithCode(&e, err);
    // The message is copied into a QString before errorFini() releases what the error holds.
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
    // These two names stand for the destination itself. They are kept as empty paths so that
    // paths[i] still belongs to entry i, and the second pass skips them.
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
    // safeEntryPath() dropped the trailing slash that marks a folder, so the raw name is asked for
    // again.
    const char* raw = zip.getName(z.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    const bool isFolder = QByteArray(raw).endsWith('/');
    const QString target = dest.filePath(path);
    if (isFolder) {
      if (!dest.mkpath(path)) return QStringLiteral("cannot create the folder %1").arg(path);
      continue;
    }
    // An archive need not list a folder before the files in it, so the parent is created here.
    if (!dest.mkpath(QFileInfo(path).path())) return QStringLiteral("cannot create the folder of %1").arg(path);
    // The destination starts out empty, so a file already there came from this archive: "a/b" and
    // "a//b" both lead to "a/b".
    if (QFileInfo::exists(target)) return QStringLiteral("the archive holds %1 twice").arg(path);
    std::unique_ptr<zip_file_t, EntryCloser> f(zip.fopenIndex(z.get(), zip_uint64_t(i), 0));
    if (!f) return QStringLiteral("cannot read %1: %2").arg(path, QString::fromUtf8(zip.strerror(z.get())));
    QByteArray data;
    for (;;) {
      const zip_int64_t n = zip.fread(f.get(), buffer.data(), zip_uint64_t(buffer.size()));
      if (n < 0) return QStringLiteral("cannot read %1: %2").arg(path, QString::fromUtf8(zip.fileStrerror(f.get())));
      if (n == 0) break;
      // Counted from inflated bytes, and checked before the block is appended, so data never grows
      // past maxEntryBytes. By default eight entries of 32 MiB reach the 256 MiB total exactly and
      // pass; one byte more is refused.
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
