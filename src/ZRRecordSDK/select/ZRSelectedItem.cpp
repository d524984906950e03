#include "select/ZRSelectedItem.h"

#include <QPainter>
#include <algorithm>

#include "platform/graphics/BezierPath.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/View.h"
#include "select/ZRSelectTheme.h"

namespace {

// Which handle stays put while each one is dragged: the opposite corner, or for an edge
// handle a corner on the opposite edge.
constexpr quint64 kFixedOf[8] = {7, 5, 5, 7, 5, 2, 0, 0};

bool sameRect(const QRectF& a, const QRectF& b) {
  return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

ZRControlPoint handleOf(const QRectF& r, quint64 type) {
  const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
  static constexpr double kFx[8] = {0, 0.5, 1, 0, 1, 0, 0.5, 1};
  static constexpr double kFy[8] = {1, 1, 1, 0.5, 0.5, 0, 0, 0};
  return {type, QPointF(x + w * kFx[type], y + h * kFy[type])};
}

}  // namespace

ZRSelectedItem::ZRSelectedItem(const QRectF& frame, platform::View* superView) {
  setSelectedRect(frame);
  superView_ = superView;
  ZRSelectTheme* theme = ZRSelectTheme::sharedInstance();
  borderColor_ = theme->selectedItemStrokeColor();
  controlPointStrokeWidth_ = borderWidth_;
  controlPointStrokeColor_ = theme->selectedItemControlPointStrokeColor();
  maskColor_ = theme->selectedItemInnerFillColor();
}

ZRSelectedItem::~ZRSelectedItem() {
  superView_ = nullptr;
  delegate_.set(nullptr);
}

void ZRSelectedItem::setSelectedRect(const QRectF& rect) {
  if (sameRect(rect, selectedRect_)) return;
  setNeedsDisplayAround(selectedRect_);
  selectedRect_ = rect;
  pointsArray_.clear();
  for (quint64 type = 0; type < 8; ++type) pointsArray_.append(handleOf(rect, type));
  if (ZRSelectedItemDelegate* d = delegate_.get()) d->selectionDidChange();
  setNeedsDisplayAround(selectedRect_);
}

void ZRSelectedItem::move(const QPointF& delta) { setSelectedRect(selectedRect_.translated(delta)); }

void ZRSelectedItem::setNeedsDisplayAround(const QRectF& rect) const {
  if (superView_) superView_->setNeedsDisplayInRect(platform::insetRect(rect, -kRedrawMargin, -kRedrawMargin));
}

bool ZRSelectedItem::mouseHitGraph(const QPointF& point) const {
  return platform::pointInRect(point, platform::insetRect(selectedRect_, -borderWidth_ / 2, -borderWidth_ / 2));
}

const ZRControlPoint* ZRSelectedItem::hitControlPoint(const QPointF& point, std::initializer_list<quint64> types) const {
  for (const ZRControlPoint& handle : pointsArray_) {
    if (std::find(types.begin(), types.end(), handle.type) == types.end()) continue;
    const QRectF zone(handle.point.x() - kControlPointZone, handle.point.y() - kControlPointZone,
                      2 * kControlPointZone, 2 * kControlPointZone);
    if (platform::pointInRect(point, zone)) return &handle;
  }
  return nullptr;
}

bool ZRSelectedItem::mouseHitCornerResizeControlPoints(const QPointF& point, ZRControlPoint* fixedPoint) const {
  const ZRControlPoint* hit = hitControlPoint(point, {0, 2, 5, 7});
  if (!hit) return false;
  if (fixedPoint) *fixedPoint = *fixedPointOfControlPoint(*hit);
  return true;
}

bool ZRSelectedItem::mouseHitVerticalResizeControlPoints(const QPointF& point, QPointF* fixedPoint) const {
  const ZRControlPoint* hit = hitControlPoint(point, {1, 6});
  if (!hit) return false;
  if (fixedPoint) *fixedPoint = fixedPointOfControlPoint(*hit)->point;
  return true;
}

bool ZRSelectedItem::mouseHitHorizontalResizeControlPoints(const QPointF& point, QPointF* fixedPoint) const {
  const ZRControlPoint* hit = hitControlPoint(point, {3, 4});
  if (!hit) return false;
  if (fixedPoint) *fixedPoint = fixedPointOfControlPoint(*hit)->point;
  return true;
}

std::optional<ZRControlPoint> ZRSelectedItem::fixedPointOfControlPoint(const ZRControlPoint& point) const {
  if (point.type > 7) return std::nullopt;
  return handleOf(selectedRect_, kFixedOf[point.type]);
}

void ZRSelectedItem::draw(QPainter& painter) const {
  drawBorder(painter);
  drawMask(painter);
}

void ZRSelectedItem::drawBorder(QPainter& painter) const {
  painter.save();
  // Around the rectangle, touching it: the stroke lies wholly outside.
  const double bw = borderWidth_;
  platform::BezierPath border = platform::BezierPath::rect(
      QRectF(selectedRect_.x() - bw / 2, selectedRect_.y() - bw / 2, selectedRect_.width() + bw,
             selectedRect_.height() + bw));
  border.setLineWidth(bw);
  border.stroke(painter, borderColor_);
  painter.restore();
}

void ZRSelectedItem::drawMask(QPainter& painter) const {
  painter.save();
  painter.fillRect(selectedRect_, maskColor_);
  painter.restore();
}

void ZRSelectedItem::drawControlPoints(QPainter& painter) const {
  painter.save();
  for (const ZRControlPoint& handle : pointsArray_) {
    platform::BezierPath circle =
        platform::BezierPath::oval(QRectF(handle.point.x() - 5, handle.point.y() - 5, 10, 10));
    circle.setLineWidth(controlPointStrokeWidth_);
    circle.fill(painter, controlPointFillColor_);
    circle.stroke(painter, controlPointStrokeColor_);
  }
  painter.restore();
}
