/*
 * Looks a name up in an ordered list of folders and loads the file found, drawing an SVG at the
 * scale and reading a PNG as stored. The folder list is shared by the process, so it is copied
 * under the mutex and searched without it.
 */
#include "flow/ZRImage.h"

#include <QFileInfo>
#include <mutex>

#include "platform/graphics/ImageIO.h"
#include "platform/graphics/SvgImage.h"

namespace {
std::mutex g_mutex;
QStringList g_folders;

QStringList searchFolders() {
  std::lock_guard lock(g_mutex);
  return g_folders.isEmpty() ? QStringList{":/images", ":/ZRRecordSDK/images"} : g_folders;
}
}  // namespace

QString ZRImage::pathForImageNamed(const QString& name) {
  if (name.isEmpty() || name.contains('/')) return QString();
  // Folder order outweighs file type: a PNG in the first folder beats an SVG in the second.
  for (const QString& folder : searchFolders())
    for (const char* ext : {".svg", ".png"}) {
      const QString path = folder + "/" + name + ext;
      if (QFileInfo(path).isFile()) return path;
    }
  return QString();
}

platform::Image ZRImage::imageNamed(const QString& name, double scale) {
  const QString path = pathForImageNamed(name);
  if (path.isEmpty()) return {};
  if (path.endsWith(".svg")) return platform::imageFromSvg(path, scale);
  return platform::imageio::read(path);
}

void ZRImage::setSearchFoldersForTesting(const QStringList& folders) {
  std::lock_guard lock(g_mutex);
  g_folders = folders;
}
