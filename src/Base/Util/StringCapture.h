#pragma once
// String helpers of the capture and save roads: generated file names, file-type extensions,
// the clipboard, and the largest font size that fits a box.
#include <QDateTime>
#include <QSizeF>
#include <QFont>
#include <QString>

namespace StringCapture {

// The string itself: platform string references are plain QStrings here.
inline const QString& stringWithCFString(const QString& string) { return string; }

// "Kavro" and the local time as "yyyyMMdd-HHmmss" in the current locale, e.g.
// "Kavro20240131-235959".
QString fileNameGenerator();
QString fileNameGenerator(const QDateTime& at);

// The bitmap file type of the lower-cased extension: "png" 4, "jpg" 3, "gif" 2, "bmp" 1,
// "tif" 0, "jp2" 5; anything else, no extension included, 4.
unsigned getBitmapImageFileType(const QString& path);

// Appends ".tif", ".bmp", ".gif", ".jpg", ".png" or ".jp2" for the types 0 to 5, unless the
// lower-cased string already ends with it; other types leave the string as it is.
QString appendPathExtension(const QString& string, unsigned fileType);

// Replaces the clipboard's contents with the string; false when that fails.
bool saveToClipboard(const QString& string);

// The font size for the string in the box: the first of sizes 10, 11... of the application
// font (or `font`) that is wider or higher than the box, or 100, minus 2 (8 when size 10
// already overflows, 98 at most). A text grows with its size, so not every size is measured.
unsigned calcFontSizeToFitSize(const QString& string, const QSizeF& box);
unsigned calcFontSizeToFitSize(const QString& string, const QSizeF& box, QFont font);

}  // namespace StringCapture
