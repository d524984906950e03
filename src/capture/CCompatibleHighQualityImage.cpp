#include "capture/CCompatibleHighQualityImage.h"

#include <cmath>

#include "Base/Util/ImageCapture.h"

CCompatibleHighQualityImageData::CCompatibleHighQualityImageData(const platform::Image& image,
                                                                 double scaleFactor, const QPointF& origin)
    : image_(image), scaleFactor_(scaleFactor > 0 ? scaleFactor : 1.0), displayOrigin_(origin) {}

QSizeF CCompatibleHighQualityImageData::displaySize() const {
  const QSize px = image_.pixelSize();
  return QSizeF(px.width() / scaleFactor_, px.height() / scaleFactor_);
}

CCompatibleHighQualityImage::CCompatibleHighQualityImage() { images_.reserve(2); }

CCompatibleHighQualityImage::CCompatibleHighQualityImage(const platform::Image& image, const QSizeF& displaySize)
    : CCompatibleHighQualityImage() {
  addNSImage(image, QRectF(QPointF(0, 0), displaySize));
}

CCompatibleHighQualityImage::CCompatibleHighQualityImage(const platform::Image& image, double scaleFactor)
    : CCompatibleHighQualityImage() {
  if (image.hasRepresentation()) images_.append(CCompatibleHighQualityImageData(image, scaleFactor, QPointF(0, 0)));
}

void CCompatibleHighQualityImage::addNSImage(const platform::Image& image, const QRectF& rect) {
  if (!image.hasRepresentation()) return;
  const QSize px = image.pixelSize();
  double factor = 1.0;
  // Pixels per point as they are: a 1.5x display must not be read as 2x, or crops would take
  // the wrong pixels.
  if (px.width() - rect.width() > 1e-7 && rect.width() > 0)
    factor = px.width() / rect.width();
  else if (px.height() - rect.height() > 1e-7 && rect.height() > 0)
    factor = px.height() / rect.height();
  images_.append(CCompatibleHighQualityImageData(image, factor, rect.topLeft()));
}

void CCompatibleHighQualityImage::drawInRect(QPainter& painter, const QRectF& rect, const QPointF& point,
                                             QPainter::CompositionMode operation, double fraction) const {
  const QRectF wanted(point, rect.size());
  for (const auto& piece : images_) {
    const QRectF own(piece.displayOrigin(), piece.displaySize());
    const QRectF i = own.intersected(wanted);
    if (i.width() <= 0 || i.height() <= 0) continue;
    const QRectF dest(i.topLeft() - point + rect.topLeft(), i.size());
    const double f = piece.scaleFactor();
    // Source in the piece's pixels, y up from its bottom edge, then as QImage rows (y down).
    const QRectF up((i.x() - own.x()) * f, (i.y() - own.y()) * f, i.width() * f, i.height() * f);
    const QImage& pixels = piece.image().qimage();
    const QRectF source(up.x(), pixels.height() - up.y() - up.height(), up.width(), up.height());
    painter.save();
    painter.setCompositionMode(operation);
    painter.setOpacity(fraction);
    // Upright in a y-up painter: flip locally around the destination.
    painter.translate(dest.x(), dest.y() + dest.height());
    painter.scale(1, -1);
    painter.drawImage(QRectF(0, 0, dest.width(), dest.height()), pixels, source);
    painter.restore();
  }
}

QRectF CCompatibleHighQualityImage::_displayRect() const {
  QRectF r;
  for (const auto& piece : images_) {
    const QRectF own(piece.displayOrigin(), piece.displaySize());
    r = r.isNull() ? own : r.united(own);
  }
  return r;
}

QSizeF CCompatibleHighQualityImage::size() const { return _displayRect().size(); }

double CCompatibleHighQualityImage::scaleFactor() const {
  if (images_.isEmpty()) return 1.0;
  const double first = images_.first().scaleFactor();
  for (const auto& piece : images_)
    if (std::fabs(piece.scaleFactor() - first) > 1e-7) return -1;
  return first;
}

namespace {

// v as a whole number, or -1 when it is not one.
int wholeNumber(double v) {
  const double r = std::round(v);
  return std::fabs(v - r) < 1e-6 ? int(r) : -1;
}

}  // namespace

platform::Image CCompatibleHighQualityImage::exactPart(const QRectF& rect, double factor) const {
  for (const auto& piece : images_) {
    const QRectF own(piece.displayOrigin(), piece.displaySize());
    if (!own.contains(rect)) continue;
    if (std::fabs(piece.scaleFactor() - factor) > 1e-7) return {};
    const QImage& pixels = piece.image().qimage();
    // The rect in the piece's pixels, rows counted from its top.
    const int x = wholeNumber((rect.x() - own.x()) * factor);
    const int w = wholeNumber(rect.width() * factor), h = wholeNumber(rect.height() * factor);
    const int bottom = wholeNumber((rect.y() - own.y()) * factor);
    if (x < 0 || bottom < 0 || w <= 0 || h <= 0) return {};
    const QRect part(x, pixels.height() - bottom - h, w, h);
    if (!pixels.rect().contains(part)) return {};
    if (part == pixels.rect()) return platform::Image(pixels, rect.size());
    const QImage copy = pixels.copy(part);
    if (copy.isNull()) return {};
    return platform::Image(copy, rect.size());
  }
  return {};
}

platform::Image CCompatibleHighQualityImage::image() const {
  const QRectF r = _displayRect();
  if (r.isEmpty()) return {};
  double factor = 1.0;
  for (const auto& piece : images_) factor = std::max(factor, piece.scaleFactor());
  QImage out(int(r.width() * factor), int(r.height() * factor), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  out.fill(Qt::transparent);
  QPainter painter(&out);
  // y-up points over the bitmap.
  painter.translate(0, out.height());
  painter.scale(factor, -factor);
  drawInRect(painter, QRectF(QPointF(0, 0), r.size()), r.topLeft(), QPainter::CompositionMode_Source, 1.0);
  painter.end();
  return platform::Image(out, r.size());
}

CCompatibleHighQualityImage CCompatibleHighQualityImage::copyWithDisplayRect(const QRectF& rect) const {
  CCompatibleHighQualityImage copy;
  for (const auto& piece : images_) {
    const QRectF own(piece.displayOrigin(), piece.displaySize());
    const QRectF i = own.intersected(rect);
    if (i.width() <= 0 || i.height() <= 0) continue;
    platform::Image part = ImageCapture::copyKeepPixelsWithRect(
        piece.image(), QRectF(i.topLeft() - own.topLeft(), i.size()));
    copy.addNSImage(part, QRectF(i.topLeft() - rect.topLeft(), i.size()));
  }
  return copy;
}
