/*
 * Paints a loupe card from a still of the display: a dark strip with two lines of text, and below
 * it in the layout an enlarged cut-out under a cross-hair. A new pointer position drives it all:
 * the sampled centre, the texts and their rectangles are refreshed, the view is moved next to the
 * pointer, and a redraw is asked for. Painting only reads that stored state. The screen frame has
 * to be set first, because it bounds the accepted points, flips y and limits where the card may
 * go.
 */
#include "select/ZRCaptureMagnifierView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "platform/graphics/Drawing.h"
#include "select/ZRSelectTheme.h"

namespace {

const QColor kInfoColor = QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3);  // light grey

}  // namespace

ZRCaptureMagnifierView::ZRCaptureMagnifierView(const platform::Image& screenImage)
    : View(QRectF(0, 0, MagnifierViewWidth, MagnifierViewHeight)),
      magnifierCrossColor_(ZRSelectTheme::sharedInstance()->magnifierCrossColor()) {
  // Mouse events pass through the card to what lies beneath, so the loupe cannot get in the way of
  // the selection it follows.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setScreenImage(screenImage);
}

QFont ZRCaptureMagnifierView::infoFont() {
  QFont font(QStringLiteral("Helvetica"));
  font.setPixelSize(11);
  return font;
}

void ZRCaptureMagnifierView::setScreenImage(const platform::Image& image) {
  if (image.isNull()) return;
  // Read where it is: a converted copy would be another display's worth of memory.
  screenImage_ = image;
}

void ZRCaptureMagnifierView::setScreenFrame(const QRectF& frame) {
  if (frame == QRectF(0, 0, 0, 0)) return;
  screenFrame_ = frame;
}

void ZRCaptureMagnifierView::setMouseLocation(const QPointF& point) {
  mouseLocation_ = point;
  // A point off the display leaves the centre and both texts as they were, yet the card still
  // moves on the next step.
  updateImageOrigin(point);
  setFrameOrigin(adjustFrameOriginByMouseLocation(point));
  setNeedsDisplay();
}

void ZRCaptureMagnifierView::updateImageOrigin(const QPointF& p) {
  if (p.x() < 0 || p.y() < 0 || p.x() > screenFrame_.width() || p.y() > screenFrame_.height()) return;
  imageOrigin_ = p;
  const QFontMetricsF metrics(infoFont());
  // Read out as X11 positions, y counted down from the top, as every other tool here shows them.
  mouseInfoStr_ = QStringLiteral("坐标：(%1,%2)").arg(int(p.x())).arg(int(std::floor(screenFrame_.height() - p.y())));
  // The texts are centred by their measured width, at y 20 and y 6, which keeps both inside the
  // strip that drawRect fills from 4 to 35.
  const QSizeF mouseSize(metrics.horizontalAdvance(mouseInfoStr_), metrics.height());
  mouseInfoRect_ = QRectF(QPointF((frame().width() - mouseSize.width()) / 2, 20), mouseSize);
  const QColor c = colorAt(p);
  colorInfoStr_ = QStringLiteral("RGB:%1").arg(QString::asprintf("#%02x%02x%02x", c.red(), c.green(), c.blue()));
  const QSizeF colorSize(metrics.horizontalAdvance(colorInfoStr_), metrics.height());
  colorInfoRect_ = QRectF(QPointF((bounds().width() - colorSize.width()) / 2, 6), colorSize);
}

QColor ZRCaptureMagnifierView::colorAt(const QPointF& p) const {
  const QImage& pixels = screenImage_.qimage();
  // Without a still, as after releaseScreenImage, the result is transparent black, which the texts
  // show as #000000.
  if (pixels.isNull()) return QColor(0, 0, 0, 0);
  // One factor, taken from the height, serves both axes. With 2160 pixel rows for 1080 points it
  // is 2.
  const double scale = screenImage_.size().height() > 0 ? pixels.height() / screenImage_.size().height() : 1.0;
  const double backingHeight = screenFrame_.height() * scale;
  // Rows count from the top of the bitmap; a point on the far edges reads the last pixel.
  const int column = std::clamp(int(p.x() * scale), 0, pixels.width() - 1);
  // Points count y upward and rows downward. At scale 2 on a 1080-point display, y = 1079.5 gives
  // row 1, while y = 0 gives 2160, which is clamped to the last row, 2159.
  const int row = std::clamp(int(backingHeight - p.y() * scale), 0, pixels.height() - 1);
  return QColor::fromRgba(pixels.pixel(column, row));
}

QString ZRCaptureMagnifierView::colorInfo() const {
  // Sampled afresh from the still, not taken from colorInfoStr_, whose digits are lower case.
  const QColor c = colorAt(imageOrigin_);
  return QString::asprintf("#%02X%02X%02X", c.red(), c.green(), c.blue());
}

QPointF ZRCaptureMagnifierView::adjustFrameOriginByMouseLocation(const QPointF& p) const {
  const double w = frame().width(), h = frame().height();
  const double dx = XOffsetWithMouseLocation, dy = YOffsetWithMouseLocation;
  const QRectF area(0, 0, screenFrame_.width(), screenFrame_.height());
  // Tried in order: left of the pointer at smaller y, right at smaller y, right at larger y, left
  // at larger y. The first place where the whole view fits on the display wins.
  const QPointF candidates[4] = {{p.x() - dx - w, p.y() - dy - h},
                                 {p.x() + dx, p.y() - dy - h},
                                 {p.x() + dx, p.y() + dy},
                                 {p.x() - dx - w, p.y() + dy}};
  for (const QPointF& o : candidates)
    if (o.x() >= area.left() && o.y() >= area.top() && o.x() + w <= area.right() && o.y() + h <= area.bottom())
      return o;
  // No corner has room, as when the screen frame is still empty, so the view's origin falls on the
  // pointer itself.
  return p;
}

void ZRCaptureMagnifierView::drawRect(QPainter& painter, const QRectF&) {
  const QRectF card(3, 3, 104, 116);
  platform::fillRect(painter, card, Qt::transparent, platform::CompositingOperation::Copy);
  painter.save();
  // The card's soft edge stands in for the shadow of blur 3.
  for (int i = 3; i >= 1; --i)
    platform::fillRect(painter, card.adjusted(-i, -i, i, i), QColor(0, 0, 0, 18));
  // Opaque white hides the three translucent layers under the card, so only their rims remain:
  // three deep next to the card, one deep at the outer edge.
  platform::fillRect(painter, card, Qt::white);
  platform::fillRect(painter, QRectF(4, 4, 102, 31), QColor(60, 60, 60, int(std::lround(0.9 * 255))));
  if (!screenImage_.isNull()) {
    // Smoothing is off so that enlarged pixels keep hard edges and can be told apart.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Flooring moves the cut-out in whole steps: a centre of (100, 100) reads from (89, 91). Its
    // size sets the enlargement, as 102 / 20.4 and 82 / 16.4 are both 5; change one rectangle and
    // the other must follow.
    const QRectF source(std::floor(imageOrigin_.x() - 10.2), std::floor(imageOrigin_.y() - 8.2), 20.4, 16.4);
    platform::drawImageUpright(painter, screenImage_, QRectF(4, 36, 102, 82), source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  }
  QPen cross(magnifierCrossColor_, 1);
  // Flat caps end the lines exactly at the picture's edges instead of half a pen width beyond.
  cross.setCapStyle(Qt::FlatCap);
  painter.setPen(cross);
  painter.drawLine(QPointF(4, 76.5), QPointF(106, 76.5));
  painter.drawLine(QPointF(55, 36), QPointF(55, 118));
  QPen separator(Qt::white, 0.5);
  separator.setCapStyle(Qt::FlatCap);
  painter.setPen(separator);
  painter.drawLine(QPointF(3, 35), QPointF(107, 35));
  platform::drawTextAtPoint(painter, mouseInfoStr_, mouseInfoRect_.topLeft(), infoFont(), kInfoColor);
  platform::drawTextAtPoint(painter, colorInfoStr_, colorInfoRect_.topLeft(), infoFont(), kInfoColor);
  painter.restore();
}
