/*
 * Renders SVG drawings into premultiplied bitmaps that carry their scale, and keeps the named ones
 * in a table keyed by resource path.
 */
#include "platform/graphics/SvgImage.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace platform {

Image imageFromSvg(const QString& path, double scale) {
  QSvgRenderer svg(path);
  if (!svg.isValid()) return Image();
  QImage pixels((QSizeF(svg.defaultSize()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  pixels.fill(Qt::transparent);
  QPainter p(&pixels);
  p.setRenderHint(QPainter::Antialiasing);
  svg.render(&p);
  p.end();
  return Image(pixels, scale);
}

Image namedSvgImage(const QString& folder, const QString& name) {
  static QHash<QString, Image> cache;
  if (name.isEmpty()) return {};
  const QString path = QStringLiteral(":/%1/%2.svg").arg(folder, name);
  auto it = cache.constFind(path);
  if (it != cache.constEnd()) return *it;
  const Image image = QFile::exists(path) ? imageFromSvg(path, 2.0) : Image();
  // A missing file's null image is kept too, so an unknown name is looked for among the files
  // once, not on each call.
  cache.insert(path, image);
  return image;
}

}  // namespace platform
