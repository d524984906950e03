#include "platform/foundation/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtGlobal>
#include <cerrno>

namespace platform::folders {
namespace {

QString envDir(const char* var, const QString& fallbackBelowHome) {
  QString v = qEnvironmentVariable(var);
  // The XDG base directory rules ignore relative paths.
  if (v.isEmpty() || !QDir::isAbsolutePath(v)) v = home() + "/" + fallbackBelowHome;
  return QDir::cleanPath(v);
}

QString userFolder(QStandardPaths::StandardLocation loc, const char* name) {
  QString p = QStandardPaths::writableLocation(loc);
  // Qt answers $HOME itself when the user-dirs file disables a folder; we want a real folder.
  if (p.isEmpty() || QDir::cleanPath(p) == QDir::cleanPath(home())) p = home() + "/" + name;
  p = QDir::cleanPath(p);
  return ensure(p) ? p : QString();
}

}  // namespace

QString home() {
  QString h = qEnvironmentVariable("HOME");
  if (h.isEmpty()) h = realHome();
  return QDir::cleanPath(h);
}

QString realHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::string buf(static_cast<size_t>(size), '\0');
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
    return QDir::cleanPath(QString::fromLocal8Bit(result->pw_dir));
  // No entry in the user database: the environment is all we have.
  QString h = qEnvironmentVariable("HOME");
  return h.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(h);
}

QString downloads() { return userFolder(QStandardPaths::DownloadLocation, "Downloads"); }
QString documents() { return userFolder(QStandardPaths::DocumentsLocation, "Documents"); }
QString desktop() { return userFolder(QStandardPaths::DesktopLocation, "Desktop"); }
QString pictures() { return userFolder(QStandardPaths::PicturesLocation, "Pictures"); }

QString appData() {
  QString p = envDir("XDG_DATA_HOME", ".local/share") + "/Kavro";
  ensurePrivate(p);
  return p;
}

QString cache() {
  QString p = envDir("XDG_CACHE_HOME", ".cache") + "/Kavro";
  ensurePrivate(p);
  return p;
}

QString config() { return envDir("XDG_CONFIG_HOME", ".config") + "/Kavro"; }

QString recordings() {
  const QString data = appData();
  return data.isEmpty() ? QString() : data + "/Record";
}

bool isRecordingName(const QString& fileName) {
  static const QRegularExpression name(QStringLiteral("^[0-9]{15}(-[1-9][0-9]{0,8})?\\.(mov|mp4|gif)$"));
  return name.match(fileName).hasMatch();
}

bool ensure(const QString& path) {
  if (path.isEmpty()) return false;
  QDir d(path);
  return d.exists() || d.mkpath(".");
}

bool ensurePrivate(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  if (!ensure(info.absolutePath())) return false;
  const QByteArray name = QFile::encodeName(info.absoluteFilePath());
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
  // Followed when a link: a folder the user moved elsewhere and linked back is still theirs.
  struct stat st {};
  if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(name.constData(), st.st_mode & 07700) == 0;
}

}  // namespace platform::folders
