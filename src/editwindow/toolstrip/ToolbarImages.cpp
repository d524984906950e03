#include "editwindow/toolstrip/ToolbarImages.h"

#include <QFile>
#include <QHash>

#include "platform/graphics/SvgImage.h"

static void initToolstripResources() { Q_INIT_RESOURCE(toolstrip); }

namespace ToolbarImages {

platform::Image named(const QString& name) {
  static QHash<QString, platform::Image> cache;
  if (name.isEmpty()) return {};
  auto it = cache.constFind(name);
  if (it != cache.constEnd()) return *it;
  initToolstripResources();
  const QString path = QStringLiteral(":/toolstrip/%1.svg").arg(name);
  const platform::Image image = QFile::exists(path) ? platform::imageFromSvg(path, 2.0) : platform::Image();
  cache.insert(name, image);
  return image;
}

}  // namespace ToolbarImages
