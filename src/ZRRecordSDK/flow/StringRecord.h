#pragma once
// Names the recording library proposes to the user.
#include <QDateTime>
#include <QString>

namespace recordstring {

// The display name of the proposed save file in the folder: the file-name prefix setting,
// then "yyyyMMdd-HHmmss" of the time, then "-HD" when asked for.
QString saveFileNameForPath(const QString& folderPath, bool isHD,
                            const QDateTime& time = QDateTime::currentDateTime());

}  // namespace recordstring
