#include "Base/Util/StringCapture.h"

#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <cfloat>

#include "Base/Util/StringGeometrics.h"
#include "platform/ui/Pasteboard.h"

namespace StringCapture {
namespace {

constexpr const char* kExtensions[] = {".tif", ".bmp", ".gif", ".jpg", ".png", ".jp2"};

}  // namespace

QString fileNameGenerator() { return fileNameGenerator(QDateTime::currentDateTime()); }

QString fileNameGenerator(const QDateTime& at) {
  return QStringLiteral("Kavro") + QLocale().toString(at, QStringLiteral("yyyyMMdd-HHmmss"));
}

unsigned getBitmapImageFileType(const QString& path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  if (ext == QLatin1String("png")) return 4;
  if (ext == QLatin1String("jpg")) return 3;
  if (ext == QLatin1String("gif")) return 2;
  if (ext == QLatin1String("bmp")) return 1;
  if (ext == QLatin1String("tif")) return 0;
  if (ext == QLatin1String("jp2")) return 5;
  return 4;
}

QString appendPathExtension(const QString& string, unsigned fileType) {
  if (fileType >= std::size(kExtensions)) return string;
  const QLatin1String ext(kExtensions[fileType]);
  if (string.toLower().endsWith(ext)) return string;
  return string + ext;
}

bool saveToClipboard(const QString& string) {
  platform::Pasteboard* pb = platform::Pasteboard::generalPasteboard();
  pb->clearContents();
  return pb->setString(string);
}

unsigned calcFontSizeToFitSize(const QString& string, const QSizeF& box) {
  return calcFontSizeToFitSize(string, box, QGuiApplication::font());
}

unsigned calcFontSizeToFitSize(const QString& string, const QSizeF& box, QFont font) {
  const auto fits = [&](unsigned size) {
    font.setPixelSize(int(size));
    const QSizeF measured = StringGeometrics::sizeForWidth(string, FLT_MAX, FLT_MAX, font);
    return measured.width() <= box.width() && measured.height() <= box.height();
  };
  // The first size that does not fit, halving the range: each size measured is a font
  // engine of its own, with its glyphs loaded, kept in the font cache for a while.
  unsigned fitting = 10, overflowing = 100;
  while (fitting < overflowing) {
    const unsigned middle = (fitting + overflowing) / 2;
    if (fits(middle)) fitting = middle + 1;
    else overflowing = middle;
  }
  return overflowing - 2;
}

}  // namespace StringCapture
