/*
 * Looks up SVG drawings in the "titlebar" set through named(), on which icon() and draw() both
 * build; icon() keeps each result for the life of the program.
 */
#include "editwindow/titlebar/TitlebarImages.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "platform/graphics/SvgImage.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this function outside it.
static void initTitlebarResources() { Q_INIT_RESOURCE(titlebar); }

namespace TitlebarImages {

platform::Image named(const QString& name) {
  // Static initialisation runs the registration once, before the first lookup.
  static const bool registered = (initTitlebarResources(), true);
  (void)registered;
  return platform::namedSvgImage(QStringLiteral("titlebar"), name);
}

QIcon icon(const QString& name) {
  static QHash<QString, QIcon> icons;
  auto it = icons.constFind(name);
  if (it != icons.constEnd()) return *it;
  const platform::Image image = named(name);
  QIcon made;
  if (!image.isNull()) {
    QImage pixels = image.qimage();
    // Without the ratio a 2x image would show at twice its size.
    pixels.setDevicePixelRatio(image.scale());
    made.addPixmap(QPixmap::fromImage(pixels));
  }
  icons.insert(name, made);
  return made;
}

void draw(QPainter& painter, const QString& name, const QPointF& topLeft) {
  const platform::Image image = named(name);
  if (image.isNull()) return;
  painter.drawImage(QRectF(topLeft, image.size()), image.qimage());
}

}  // namespace TitlebarImages
