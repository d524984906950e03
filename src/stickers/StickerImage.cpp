#include "stickers/StickerImage.h"

#include <dlfcn.h>

#include <QDebug>
#include <QFile>
#include <algorithm>
#include <mutex>

#include "platform/graphics/ImageIO.h"
#include "platform/graphics/SvgImage.h"
#include "stickers/StoreFiles.h"
#include "stickers/pdf/PdfPage.h"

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

// The renderer module is loaded with the first PDF image, once for the process.
KavroPdfFirstPage pdfRenderer(QString* why) {
  static KavroPdfFirstPage render = nullptr;
  static QString error;
  static std::once_flag once;
  std::call_once(once, [] {
    void* module = dlopen(KAVRO_PDF_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module) render = reinterpret_cast<KavroPdfFirstPage>(dlsym(module, KAVRO_PDF_FIRST_PAGE));
    if (!render) {
      const char* reason = dlerror();
      error = QStringLiteral("PDF images cannot be read here: %1")
                  .arg(reason ? QString::fromLocal8Bit(reason) : QStringLiteral("the renderer is incomplete"));
    }
  });
  if (!render && why) *why = error;
  return render;
}

platform::Image pdfImage(const QByteArray& data, ArtUse use, QString* error) {
  QString why;
  const KavroPdfFirstPage render = pdfRenderer(&why);
  QImage pixels;
  QSizeF points;
  const qint64 images = std::min(kMaxPageImagePixels, kPageImagesFactor * pixelBudget(use));
  if (render && render(data, drawnPixels(use), images, &pixels, &points, &why)) return platform::Image(pixels, points);
  if (error) *error = why;
  return {};
}

}  // namespace

int drawnPixels(ArtUse use) { return 2 * int(use); }

qint64 pixelBudget(ArtUse use) { return qint64(4 * int(use)) * (4 * int(use)); }

platform::Image imageFromData(const QByteArray& data, ArtUse use, QString* error) {
  if (data.startsWith("%PDF-")) return pdfImage(data, use, error);
  return platform::imageio::decode(data, error, nullptr, nullptr, pixelBudget(use));
}

platform::Image imageFromFile(const QString& path) {
  const QByteArray data = files::readCapped(path, kMaxImageFileBytes);
  if (data.isEmpty()) return {};
  QString why;
  const platform::Image image = imageFromData(data, ArtUse::Item, &why);
  if (image.isNull()) qInfo().noquote() << "stickers: cannot show" << path << "-" << why;
  return image;
}

}  // namespace stickers
