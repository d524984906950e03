#include "stickers/StickerImage.h"

#include <dlfcn.h>

#include <QFile>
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
constexpr double kMaxPagePoints = 4096;
constexpr double kRenderScale = 2.0;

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

platform::Image pdfImage(const QByteArray& data, QString* error) {
  QString why;
  const KavroPdfFirstPage render = pdfRenderer(&why);
  QImage pixels;
  QSizeF points;
  if (render && render(data, kRenderScale, kMaxPagePoints, &pixels, &points, &why)) return platform::Image(pixels, points);
  if (error) *error = why;
  return {};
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
