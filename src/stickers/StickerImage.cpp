#include "stickers/StickerImage.h"

#include <QDebug>
#include <QFile>
#include <algorithm>

#include "platform/graphics/ImageIO.h"
#include "platform/graphics/SvgImage.h"
#include "stickers/StoreFiles.h"
#include "stickers/ArtRenderer.h"
#include "stickers/RefusedArt.h"

static void initStickerResources() { Q_INIT_RESOURCE(stickers); }

namespace stickers {

void initResources() { initStickerResources(); }

platform::Image namedImage(const QString& name) {
  initResources();
  if (name.isEmpty() || !QFile::exists(QStringLiteral(":/images/%1.svg").arg(name))) return {};
  return platform::imageFromSvg(QStringLiteral(":/images/%1.svg").arg(name), 2.0);
}

namespace {

constexpr qint64 kMaxImageFileBytes = 16LL << 20;
// A page's own images may decode to this many times the pixels it is drawn with, and never
// to more than 16 megapixels.
constexpr qint64 kPageImagesFactor = 16;
constexpr qint64 kMaxPageImagePixels = qint64(1) << 24;

}  // namespace

int drawnPixels(ArtUse use) { return 2 * int(use); }

qint64 pixelBudget(ArtUse use) { return qint64(4 * int(use)) * (4 * int(use)); }

platform::Image imageFromData(const QByteArray& data, ArtUse use, QString* error, bool* artRefused) {
  const qint64 images = std::min(kMaxPageImagePixels, kPageImagesFactor * pixelBudget(use));
  const art::Result drawn = art::render(data, drawnPixels(use), images, pixelBudget(use));
  if (error) *error = drawn.error;
  if (artRefused) *artRefused = drawn.artRefused;
  return drawn.image;
}

platform::Image imageFromFile(const QString& path) {
  const QByteArray data = files::readCapped(path, kMaxImageFileBytes);
  if (data.isEmpty()) return {};
  // Art refused once is not drawn again, however often the side bar asks for it.
  const QString key = refused::contentKey(data);
  if (refused::contains(key)) return {};
  QString why;
  bool artRefused = false;
  const platform::Image image = imageFromData(data, ArtUse::Item, &why, &artRefused);
  if (image.isNull()) qInfo().noquote() << "stickers: cannot show" << path << "-" << why;
  if (artRefused) refused::remember(key, why);
  return image;
}

}  // namespace stickers
