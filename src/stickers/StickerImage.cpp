#include "stickers/StickerImage.h"

#include <poppler-qt6.h>

#include <QFile>
#include <memory>

#include "platform/graphics/ImageIO.h"
#include "platform/graphics/SvgImage.h"
#include "stickers/StoreFiles.h"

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
constexpr double kMaxPagePoints = 4096;
constexpr double kRenderScale = 2.0;

platform::Image pdfImage(const QByteArray& data, QString* error) {
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return platform::Image();
  };
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(data);
  if (!doc || doc->isLocked() || doc->numPages() < 1) return fail(QStringLiteral("unreadable PDF"));
  std::unique_ptr<Poppler::Page> page = doc->page(0);
  if (!page) return fail(QStringLiteral("the PDF has no readable page"));
  const QSizeF points = page->pageSizeF();
  if (!(points.width() > 0 && points.height() > 0 && points.width() <= kMaxPagePoints &&
        points.height() <= kMaxPagePoints))
    return fail(QStringLiteral("the PDF page has an unusable size"));
  doc->setRenderHint(Poppler::Document::Antialiasing);
  doc->setRenderHint(Poppler::Document::TextAntialiasing);
  doc->setPaperColor(Qt::transparent);
  const QImage pixels = page->renderToImage(72.0 * kRenderScale, 72.0 * kRenderScale);
  if (pixels.isNull()) return fail(QStringLiteral("the PDF page could not be drawn"));
  return platform::Image(pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied), points);
}

}  // namespace

platform::Image imageFromData(const QByteArray& data, QString* error) {
  if (data.startsWith("%PDF-")) return pdfImage(data, error);
  return platform::imageio::decode(data, error);
}

platform::Image imageFromFile(const QString& path) {
  const QByteArray data = files::readCapped(path, kMaxImageFileBytes);
  if (data.isEmpty()) return {};
  return imageFromData(data);
}

}  // namespace stickers
