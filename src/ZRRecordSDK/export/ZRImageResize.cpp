/*
 * Draws an image into a canvas of a requested point size and brings the result down to one pixel
 * per point. On a high-resolution screen the canvas has twice the pixels each way, and
 * convert2Xto1XImage then halves them with a Lanczos filter. Both steps must be given the same
 * screen scale, or the pixel count no longer matches the point size.
 */
#include "export/ZRImageResize.h"

#include <QPainter>
#include <cmath>

#include "flow/ZRRecordUtilities.h"
#include "flow/ZRSwsImage.h"
#include "platform/ui/Screen.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace imageresize {
namespace {

double mainScreenScale() {
  return ZRRecordUtilities::isScreenHighResolution(platform::Screen::mainScreen()) ? 2.0 : 1.0;
}

}  // namespace

platform::Image imageByResizing(const platform::Image& image, const QSizeF& size) {
  return imageByResizing(image, size, mainScreenScale());
}

platform::Image imageByResizing(const platform::Image& image, const QSizeF& size, double screenScale) {
  // Any scale above 1 counts as 2, since the later step can only halve. A size of 150 x 100 is
  // drawn at 300 x 200 and returns to 150 x 100.
  const double scale = screenScale > 1 ? 2.0 : 1.0;
  const QSize pixels(int(std::lround(size.width() * scale)), int(std::lround(size.height() * scale)));
  if (pixels.isEmpty()) return {};
  QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, which source-over drawing would blend with.
  canvas.fill(Qt::transparent);
  if (image.hasRepresentation()) {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), image.qimage());
  }
  return convert2Xto1XImage(platform::Image(canvas, size), screenScale);
}

platform::Image convert2Xto1XImage(const platform::Image& image) {
  return convert2Xto1XImage(image, mainScreenScale());
}

platform::Image convert2Xto1XImage(const platform::Image& image, double screenScale) {
  if (image.isNull()) return {};
  if (screenScale <= 1 || !image.hasRepresentation()) return image;
  // This byte order matches AV_PIX_FMT_RGBA, and premultiplied colour keeps transparent pixels
  // from tinting their neighbours in the filter.
  const QImage source = image.qimage().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  // Odd sizes round up, 5 pixels to 3, and no side falls below 1.
  const QSize half(std::max(1, int(std::lround(source.width() * 0.5))),
                   std::max(1, int(std::lround(source.height() * 0.5))));
  QImage out = zrSwsTargetImage(half, QImage::Format_RGBA8888_Premultiplied);
  SwsContext* sws = sws_getContext(source.width(), source.height(), AV_PIX_FMT_RGBA, half.width(), half.height(),
                                   AV_PIX_FMT_RGBA, SWS_LANCZOS, nullptr, nullptr, nullptr);
  if (!sws || out.isNull()) {
    sws_freeContext(sws);
    // Without a scaler Qt's smooth scaling does the halving. Here, as below, the size in points
    // stays that of the input.
    return platform::Image(source.scaled(half, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), image.size());
  }
  const uint8_t* in[1] = {source.constBits()};
  const int inStride[1] = {int(source.bytesPerLine())};
  uint8_t* dst[1] = {out.bits()};
  const int outStride[1] = {int(out.bytesPerLine())};
  sws_scale(sws, in, inStride, 0, source.height(), dst, outStride);
  sws_freeContext(sws);
  return platform::Image(out, image.size());
}

}  // namespace imageresize
