#include "shell/AutoLaunch.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "Base/Util/DiscardLog.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/FileIO.h"

QString AutoLaunch::loginItemIdentifier() { return QStringLiteral("io.kavro.KavroLauncher"); }

QString AutoLaunch::entryPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart/" +
         loginItemIdentifier() + ".desktop";
}

QString AutoLaunch::execLineForProgram(const QString& programPath) {
  // Reserved characters need the argument quoted; inside quotes ", `, $ and \ are escaped,
  // and % is doubled everywhere (field codes).
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  QString arg = programPath;
  arg.replace('%', "%%");
  bool quote = false;
  for (QChar c : arg)
    if (reserved.contains(c)) quote = true;
  if (!quote) return arg;
  QString escaped;
  for (QChar c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    escaped += c;
  }
  // The format's own escape rule for string values doubles the backslashes once more, and a
  // line break must not end the line of the entry.
  escaped.replace('\\', "\\\\");
  escaped.replace('\n', "\\n").replace('\t', "\\t").replace('\r', "\\r");
  return '"' + escaped + '"';
}

void AutoLaunch::addLoginItem() {
  const QString path = entryPath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  // The session's list of start-up programs shows these to the user, in the program's language.
  const QString name = platform::appinfo::localizedDisplayName();
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=%1\n"
                           "Comment=登录后在托盘中启动%1\n"
                           "Exec=%2\n"
                           "Icon=kavro\n"
                           "Terminal=false\n"
                           "NoDisplay=true\n"
                           "X-GNOME-Autostart-enabled=true\n")
                           .arg(name, execLineForProgram(QCoreApplication::applicationFilePath()));
  const platform::FileResult written = platform::writeFileAtomically(path, text.toUtf8());
  if (!written) {
    qWarning().noquote() << "login item:" << platform::describeFailure("write", path, written);
    DiscardLog("add login item failed.");
  }
}

void AutoLaunch::removeLoginItem() {
  QFile f(entryPath());
  if (f.exists() && !f.remove()) {
    qWarning().noquote() << "login item: cannot remove" << f.fileName() << ":" << f.errorString();
    DiscardLog("remove login item failed.");
  }
}

bool AutoLaunch::appIsPresentInLoginItems() {
  // An entry is a few lines; anything far larger is not ours.
  const platform::ReadResult file = platform::readRegularFile(entryPath(), 1 << 20);
  if (!file) return false;
  bool inEntry = false, sawEntry = false, hidden = false, disabled = false, hasExec = false;
  for (const QByteArray& raw : file.data.split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith('[')) {
      inEntry = line == QLatin1String("[Desktop Entry]");
      sawEntry = sawEntry || inEntry;
      continue;
    }
    if (!inEntry) continue;
    const QString key = line.section('=', 0, 0).trimmed(), value = line.section('=', 1).trimmed();
    if (key == QLatin1String("Hidden")) hidden = value == QLatin1String("true");
    if (key == QLatin1String("X-GNOME-Autostart-enabled")) disabled = value == QLatin1String("false");
    if (key == QLatin1String("Exec")) hasExec = !value.isEmpty();
  }
  return sawEntry && hasExec && !hidden && !disabled;
}
