#include "platform/foundation/SystemInfo.h"

#include <sys/utsname.h>

#include <QCryptographicHash>
#include <QMutex>
#include <QStringList>
#include <QUuid>

#include "platform/foundation/FileIO.h"

namespace platform::system {
namespace {

QMutex g_mutex;
QString g_machineIdFile;
QString g_osReleaseFile;

// System files of a few lines; anything larger is not what we look for.
constexpr qint64 kMaxSystemFile = 64 * 1024;

QString readFirstLine(const QString& path) {
  const ReadResult file = readRegularFile(path, kMaxSystemFile);
  return file ? QString::fromUtf8(file.data.left(file.data.indexOf('\n'))).trimmed() : QString();
}

QString osReleaseValue(const QString& key) {
  QString path;
  {
    QMutexLocker l(&g_mutex);
    path = g_osReleaseFile;
  }
  QStringList candidates = path.isEmpty() ? QStringList{"/etc/os-release", "/usr/lib/os-release"}
                                          : QStringList{path};
  for (const QString& p : candidates) {
    const ReadResult file = readRegularFile(p, kMaxSystemFile);
    if (!file) continue;
    for (const QByteArray& raw : file.data.split('\n')) {
      QString line = QString::fromUtf8(raw).trimmed();
      if (!line.startsWith(key + "=")) continue;
      QString v = line.mid(key.size() + 1);
      if (v.size() >= 2 && (v.startsWith('"') || v.startsWith('\'')) && v.endsWith(v.front()))
        v = v.mid(1, v.size() - 2);
      return v;
    }
    return {};
  }
  return {};
}

utsname uname_() {
  utsname u{};
  ::uname(&u);
  return u;
}

}  // namespace

QString platformUUID() {
  QString path;
  {
    QMutexLocker l(&g_mutex);
    path = g_machineIdFile;
  }
  QString id = readFirstLine(path.isEmpty() ? QStringLiteral("/etc/machine-id") : path);
  if (id.isEmpty() && path.isEmpty()) id = readFirstLine("/var/lib/dbus/machine-id");
  if (id.isEmpty()) return {};
  // Keyed with our own identifier, as machine-id(5) asks of applications.
  QByteArray digest = QCryptographicHash::hash("io.kavro.Kavro:" + id.toUtf8(),
                                               QCryptographicHash::Sha256);
  QUuid uuid = QUuid::fromRfc4122(digest.left(16));
  return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString osName() {
  QString pretty = osReleaseValue("PRETTY_NAME");
  if (!pretty.isEmpty()) return pretty;
  utsname u = uname_();
  return QString::fromLocal8Bit(u.sysname) + " " + QString::fromLocal8Bit(u.release);
}

QString osVersion() {
  QString v = osReleaseValue("VERSION_ID");
  return v.isEmpty() ? kernelRelease() : v;
}

QString kernelRelease() { return QString::fromLocal8Bit(uname_().release); }
QString architecture() { return QString::fromLocal8Bit(uname_().machine); }
QString hostName() { return QString::fromLocal8Bit(uname_().nodename); }

void setFilesForTesting(const QString& machineIdFile, const QString& osReleaseFile) {
  QMutexLocker l(&g_mutex);
  g_machineIdFile = machineIdFile;
  g_osReleaseFile = osReleaseFile;
}

}  // namespace platform::system
