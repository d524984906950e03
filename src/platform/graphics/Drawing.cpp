#include "platform/graphics/Drawing.h"

#include <QBrush>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

#include "platform/graphics/BezierPath.h"

namespace platform {

namespace {

// Maps `r` onto itself with its y axis reversed, so that content drawn top-down into `r`
// reads upright when the painter's space is mirrored.
void flipAbout(QPainter& painter, const QRectF& r) {
  painter.translate(0, r.top() + r.bottom());
  painter.scale(1, -1);
}

// Pixels per point of an image along each axis.
QSizeF pixelsPerPoint(const Image& image) {
  const QSize px = image.pixelSize();
  const QSizeF pt = image.size();
  const double sx = pt.width() > 0 ? px.width() / pt.width() : 1.0;
  const double sy = pt.height() > 0 ? px.height() / pt.height() : 1.0;
  return QSizeF(sx, sy);
}

QSizeF pointSizeOf(const Image& image) {
  const QSizeF pt = image.size();
  if (pt.width() > 0 && pt.height() > 0) return pt;
  return QSizeF(image.pixelSize());
}

struct CompositeScope {
  CompositeScope(QPainter& p, CompositingOperation op, double fraction) : painter(p) {
    painter.save();
    painter.setCompositionMode(compositionMode(op));
    painter.setOpacity(painter.opacity() * std::clamp(fraction, 0.0, 1.0));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  }
  ~CompositeScope() { painter.restore(); }
  QPainter& painter;
};

// Fills `rect` with copies of `tile` laid from the rectangle's visual top-left corner, each
// copy `tileSize` points big and upright.
void fillTiled(QPainter& painter, const QRectF& rect, const Image& tile, const QSizeF& tileSize,
               CompositingOperation op, double fraction) {
  if (!tile.hasRepresentation() || rect.width() <= 0 || rect.height() <= 0) return;
  if (tileSize.width() <= 0 || tileSize.height() <= 0) return;
  // The brush maps the texture's pixels itself: a device pixel ratio on the texture would
  // scale the tiles (and their offset) a second time.
  QImage px = tile.qimage();
  px.setDevicePixelRatio(1.0);
  const double kx = tileSize.width() / px.width();
  const double ky = tileSize.height() / px.height();
  CompositeScope scope(painter, op, fraction);
  QBrush brush(px);
  // Texture pixels -> painter coordinates: the texture's top row at the visual top edge.
  if (isYUp(painter))
    brush.setTransform(QTransform(kx, 0, 0, -ky, rect.left(), rect.bottom()));
  else
    brush.setTransform(QTransform(kx, 0, 0, ky, rect.left(), rect.top()));
  painter.fillRect(rect, brush);
}


}  // namespace

QPainter::CompositionMode compositionMode(CompositingOperation op) {
  switch (op) {
    case CompositingOperation::Clear: return QPainter::CompositionMode_Clear;
    case CompositingOperation::Copy: return QPainter::CompositionMode_Source;
    case CompositingOperation::SourceOver: return QPainter::CompositionMode_SourceOver;
    case CompositingOperation::SourceIn: return QPainter::CompositionMode_SourceIn;
    case CompositingOperation::SourceOut: return QPainter::CompositionMode_SourceOut;
    case CompositingOperation::SourceAtop: return QPainter::CompositionMode_SourceAtop;
    case CompositingOperation::DestinationOver: return QPainter::CompositionMode_DestinationOver;
    case CompositingOperation::DestinationIn: return QPainter::CompositionMode_DestinationIn;
    case CompositingOperation::DestinationOut: return QPainter::CompositionMode_DestinationOut;
    case CompositingOperation::DestinationAtop: return QPainter::CompositionMode_DestinationAtop;
    case CompositingOperation::Xor: return QPainter::CompositionMode_Xor;
    case CompositingOperation::PlusDarker: return QPainter::CompositionMode_Darken;
    case CompositingOperation::Highlight: return QPainter::CompositionMode_SourceOver;
    case CompositingOperation::PlusLighter: return QPainter::CompositionMode_Plus;
    case CompositingOperation::Multiply: return QPainter::CompositionMode_Multiply;
    case CompositingOperation::Screen: return QPainter::CompositionMode_Screen;
    case CompositingOperation::Overlay: return QPainter::CompositionMode_Overlay;
    case CompositingOperation::Darken: return QPainter::CompositionMode_Darken;
    case CompositingOperation::Lighten: return QPainter::CompositionMode_Lighten;
    case CompositingOperation::ColorDodge: return QPainter::CompositionMode_ColorDodge;
    case CompositingOperation::ColorBurn: return QPainter::CompositionMode_ColorBurn;
    case CompositingOperation::SoftLight: return QPainter::CompositionMode_SoftLight;
    case CompositingOperation::HardLight: return QPainter::CompositionMode_HardLight;
    case CompositingOperation::Difference: return QPainter::CompositionMode_Difference;
    case CompositingOperation::Exclusion: return QPainter::CompositionMode_Exclusion;
  }
  return QPainter::CompositionMode_SourceOver;
}

void setUpPainter(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setPen(strokePen(QBrush(Qt::black), 1.0));
  painter.setBrush(Qt::NoBrush);
}

bool isYUp(const QPainter& painter) { return painter.worldTransform().determinant() < 0; }

void drawImageUpright(QPainter& painter, const Image& image, const QRectF& dest, const QRectF& source,
                      CompositingOperation op, double fraction) {
  if (!image.hasRepresentation() || !(dest.width() > 0) || !(dest.height() > 0)) return;
  const QImage& px = image.qimage();
  const QSizeF pt = pointSizeOf(image);
  const QSizeF k = pixelsPerPoint(image);
  QRectF src(0, 0, px.width(), px.height());
  if (source.width() > 0 && source.height() > 0) {
    // Image points, y up -> image pixels, y down.
    src = QRectF(source.x() * k.width(), (pt.height() - source.y() - source.height()) * k.height(),
                 source.width() * k.width(), source.height() * k.height());
  }
  CompositeScope scope(painter, op, fraction);
  if (isYUp(painter)) flipAbout(painter, dest);
  painter.drawImage(dest, px, src);
}

void drawImageAtPoint(QPainter& painter, const Image& image, const QPointF& point, CompositingOperation op,
                      double fraction) {
  drawImageUpright(painter, image, QRectF(point, pointSizeOf(image)), QRectF(), op, fraction);
}

void fillRect(QPainter& painter, const QRectF& rect, const QColor& color, CompositingOperation op) {
  painter.save();
  painter.setCompositionMode(compositionMode(op));
  painter.fillRect(rect, color);
  painter.restore();
}

void drawText(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font, const QColor& color,
              int flags) {
  if (text.isEmpty()) return;
  painter.save();
  painter.setFont(font);
  painter.setPen(color);
  if (isYUp(painter)) flipAbout(painter, rect);
  painter.drawText(rect, flags, text);
  painter.restore();
}

void drawTextAtPoint(QPainter& painter, const QString& text, const QPointF& point, const QFont& font,
                     const QColor& color) {
  const QSizeF size = QFontMetricsF(font).size(Qt::TextSingleLine, text);
  drawText(painter, text, QRectF(point, size), font, color, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine);
}

QPainterPath textPath(const QString& text, const QFont& font, const QPointF& baselineOrigin, bool yUp) {
  QPainterPath glyphs;
  glyphs.addText(QPointF(0, 0), font, text);
  QTransform t = QTransform::fromTranslate(baselineOrigin.x(), baselineOrigin.y());
  if (yUp) t = QTransform::fromScale(1, -1) * t;
  return t.map(glyphs);
}

void drawThreePartImage(QPainter& painter, const QRectF& frame, const Image& startCap, const Image& centerFill,
                        const Image& endCap, bool vertical, CompositingOperation op, double fraction) {
  if (!(frame.width() > 0) || !(frame.height() > 0)) return;
  const QSizeF s = startCap.isNull() ? QSizeF() : pointSizeOf(startCap);
  const QSizeF e = endCap.isNull() ? QSizeF() : pointSizeOf(endCap);
  const QSizeF c = centerFill.isNull() ? QSizeF() : pointSizeOf(centerFill);
  if (!vertical) {
    const double sw = std::min(s.width(), frame.width());
    const double ew = std::min(e.width(), frame.width() - sw);
    drawImageUpright(painter, startCap, QRectF(frame.left(), frame.top(), sw, frame.height()), QRectF(), op, fraction);
    drawImageUpright(painter, endCap, QRectF(frame.right() - ew, frame.top(), ew, frame.height()), QRectF(), op, fraction);
    const QRectF mid(frame.left() + sw, frame.top(), frame.width() - sw - ew, frame.height());
    fillTiled(painter, mid, centerFill, QSizeF(c.width(), frame.height()), op, fraction);
    return;
  }
  const bool up = isYUp(painter);
  const double sh = std::min(s.height(), frame.height());
  const double eh = std::min(e.height(), frame.height() - sh);
  // The start cap sits at the visual top: max y in a y-up space, min y otherwise.
  const QRectF startRect = up ? QRectF(frame.left(), frame.bottom() - sh, frame.width(), sh)
                              : QRectF(frame.left(), frame.top(), frame.width(), sh);
  const QRectF endRect = up ? QRectF(frame.left(), frame.top(), frame.width(), eh)
                            : QRectF(frame.left(), frame.bottom() - eh, frame.width(), eh);
  drawImageUpright(painter, startCap, startRect, QRectF(), op, fraction);
  drawImageUpright(painter, endCap, endRect, QRectF(), op, fraction);
  const QRectF mid = up ? QRectF(frame.left(), frame.top() + eh, frame.width(), frame.height() - sh - eh)
                        : QRectF(frame.left(), frame.top() + sh, frame.width(), frame.height() - sh - eh);
  fillTiled(painter, mid, centerFill, QSizeF(frame.width(), c.height()), op, fraction);
}

void drawNinePartImage(QPainter& painter, const QRectF& frame, const NinePartImages& parts, CompositingOperation op,
                       double fraction) {
  if (!(frame.width() > 0) || !(frame.height() > 0)) return;
  auto sizeOf = [&](int i) { return parts[i].isNull() ? QSizeF(0, 0) : pointSizeOf(parts[i]); };
  const QSizeF tl = sizeOf(0), tr = sizeOf(2), bl = sizeOf(6), br = sizeOf(8);
  const bool up = isYUp(painter);
  const double W = frame.width(), H = frame.height();
  // Inner seams on a device pixel boundary: two parts meeting inside a pixel each cover it
  // only partly, and the background shows through as a thin line (a crop or a zoom puts the
  // frame at any fraction). The outer edges stay where they are.
  const QTransform toDevice = painter.deviceTransform();
  const bool snaps = toDevice.type() <= QTransform::TxScale && toDevice.m11() != 0 && toDevice.m22() != 0;
  auto snapX = [&](double x) {
    return snaps ? (std::round(x * toDevice.m11() + toDevice.dx()) - toDevice.dx()) / toDevice.m11() : x;
  };
  auto snapY = [&](double y) {
    return snaps ? (std::round(y * toDevice.m22() + toDevice.dy()) - toDevice.dy()) / toDevice.m22() : y;
  };
  // Rectangles in "visual" terms: offsets from the left and from the visual top edge; an
  // offset of 0 or the full extent is an outer edge.
  auto xAt = [&](double off) { return off == 0 || off == W ? frame.left() + off : snapX(frame.left() + off); };
  auto yAt = [&](double off) {
    const double y = up ? frame.bottom() - off : frame.top() + off;
    return off == 0 || off == H ? y : snapY(y);
  };
  auto box = [&](double x0, double x1, double t0, double t1) {
    const double l = xAt(x0), r = xAt(x1), a = yAt(t0), b = yAt(t1);
    return QRectF(QPointF(l, std::min(a, b)), QPointF(r, std::max(a, b)));
  };
  drawImageUpright(painter, parts[0], box(0, tl.width(), 0, tl.height()), QRectF(), op, fraction);
  drawImageUpright(painter, parts[2], box(W - tr.width(), W, 0, tr.height()), QRectF(), op, fraction);
  drawImageUpright(painter, parts[6], box(0, bl.width(), H - bl.height(), H), QRectF(), op, fraction);
  drawImageUpright(painter, parts[8], box(W - br.width(), W, H - br.height(), H), QRectF(), op, fraction);

  const QRectF top = box(tl.width(), W - tr.width(), 0, tl.height());
  fillTiled(painter, top, parts[1], QSizeF(sizeOf(1).width(), top.height()), op, fraction);
  const QRectF bottom = box(bl.width(), W - br.width(), H - bl.height(), H);
  fillTiled(painter, bottom, parts[7], QSizeF(sizeOf(7).width(), bottom.height()), op, fraction);
  const QRectF left = box(0, tl.width(), tl.height(), H - bl.height());
  fillTiled(painter, left, parts[3], QSizeF(left.width(), sizeOf(3).height()), op, fraction);
  const QRectF right = box(W - tr.width(), W, tr.height(), H - br.height());
  fillTiled(painter, right, parts[5], QSizeF(right.width(), sizeOf(5).height()), op, fraction);
  const QRectF center = box(tl.width(), W - tr.width(), tl.height(), H - bl.height());
  fillTiled(painter, center, parts[4], sizeOf(4), op, fraction);
}

Image renderImage(const QSizeF& pointSize, double scale, const std::function<void(QPainter&)>& draw,
                  bool flipped) {
  if (!(pointSize.width() > 0) || !(pointSize.height() > 0) || !(scale > 0)) return Image();
  const QSize px(int(pointSize.width() * scale), int(pointSize.height() * scale));
  if (px.isEmpty()) return Image();
  QImage pixels(px, QImage::Format_ARGB32_Premultiplied);
  if (pixels.isNull()) return Image();
  pixels.fill(Qt::transparent);
  {
    QPainter painter(&pixels);
    setUpPainter(painter);
    painter.scale(px.width() / pointSize.width(), px.height() / pointSize.height());
    if (!flipped) {
      painter.translate(0, pointSize.height());
      painter.scale(1, -1);
    }
    if (draw) draw(painter);
  }
  return Image(pixels, pointSize);
}

}  // namespace platform
