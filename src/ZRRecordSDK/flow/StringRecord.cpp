/*
 * Builds the proposed name from the prefix setting and the time, joins it to the folder, then
 * keeps only the last path component.
 */
#include "flow/StringRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include "flow/ZRRecordSetting.h"
#include "platform/foundation/Folders.h"

namespace recordstring {

QString saveFileNameForPath(const QString& folderPath, bool isHD, const QDateTime& time) {
  const QString name = ZRRecordSetting::sharedInstance()->fileNamePrefix() + QLocale().toString(time, "yyyyMMdd-HHmmss");
  QString folder = folderPath;
  // mid(1) keeps the slash: "~/a" becomes the home folder plus "/a", while "~a" stays unchanged.
  if (folder == "~" || folder.startsWith("~/")) folder = platform::folders::home() + folder.mid(1);
  QString path = QDir(folder).filePath(name);
  if (isHD) path += "-HD";
  return QFileInfo(path).fileName();
}

}  // namespace recordstring
