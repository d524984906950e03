#include "editor/canvas/EditableItem.h"

#include "Base/Util/ColorHexColorAddition.h"
#include "platform/graphics/Drawing.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/SvgImage.h"
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <typeinfo>

static void initCanvasResources() { Q_INIT_RESOURCE(canvas); }

namespace {

// A named picture of the canvas's resources at the screen's scale, loaded once; a missing
// one is a null image and draws as nothing.
platform::Image dotImage(const char* name) {
  initCanvasResources();
  QScreen* screen = QGuiApplication::primaryScreen();
  const double scale = std::max(2.0, screen ? screen->devicePixelRatio() : 1.0);
  return platform::imageFromSvg(QString(":/images/%1.svg").arg(name), scale);
}

const platform::Image& resizeDot() {
  static const platform::Image image = dotImage("resize_dot");
  return image;
}

const platform::Image& resizeTextDot() {
  static const platform::Image image = dotImage("resize_text_dot");
  return image;
}

bool shiftKeyDown = false;

}  // namespace

EditableItem::EditableItem() = default;
EditableItem::~EditableItem() = default;

void EditableItem::init(const QPointF& center, const QSizeF& size) {
  resizeDotImage_ = resizeDot();
  resizeTextDotImage_ = resizeTextDot();
  editStatus_ = EditStatusNormal;
  editType_ = EditTypeNone;
  supportMove_ = supportResize_ = supportRotate_ = true;
  supportScale_ = supportShift_ = supportTheme_ = false;
  strokeColor_ = QColor();
  setStrokeWidth(8);
  borderColor_ = ColorHexColorAddition::hx_colorWithHexString("ff5fb6");
  borderWidth_ = 2;
  resizeDotRadius_ = 4;
  rotateDotRadius_ = 12;
  degrees_ = 0;
  center_ = resizeFixedPoint_ = resizeChangePoint_ = center;
  size_ = size;
  updateRotateTransform();
  updateMoveTransform();
  transformDidChange();
}

std::shared_ptr<EditableItem> EditableItem::createSameKind() const {
  return std::make_shared<EditableItem>();
}

std::shared_ptr<EditableItem> EditableItem::copy() const {
  std::shared_ptr<EditableItem> c = createSameKind();
  Q_ASSERT(typeid(*c) == typeid(*this));
  c->init(center_, size());
  c->setStrokeColor(strokeColor_);
  c->setStrokeWidth(strokeWidth_);
  c->borderColor_ = borderColor_;
  c->borderWidth_ = borderWidth_;
  c->center_ = center_;
  c->size_ = size_;
  c->degrees_ = degrees_;
  c->supportMove_ = supportMove_;
  c->supportResize_ = supportResize_;
  c->resizeDotRadius_ = resizeDotRadius_;
  c->resizeFixedPoint_ = resizeFixedPoint_;
  c->resizeChangePoint_ = resizeChangePoint_;
  c->supportRotate_ = supportRotate_;
  c->rotateDotRadius_ = rotateDotRadius_;
  c->supportTheme_ = supportTheme_;
  c->moveTransform_ = moveTransform_;
  c->rotateTransform_ = rotateTransform_;
  c->reverseMoveTransform_ = reverseMoveTransform_;
  c->reverseRotateTransform_ = reverseRotateTransform_;
  return c;
}

bool EditableItem::isTextViewBase() const {
  ItemFamily f = family();
  return f == ItemFamily::Text || f == ItemFamily::Note || f == ItemFamily::Tag;
}

EditableItem::StyleSettings EditableItem::selectedStyleSettings() const {
  const ItemFamily f = family();
  return {f != ItemFamily::Sticker && f != ItemFamily::Tag,
          f != ItemFamily::Sticker && f != ItemFamily::Note};
}

EditableItem::StyleSettings EditableItem::editingStyleSettings() const {
  const ItemFamily f = family();
  return {f == ItemFamily::Note, f == ItemFamily::Tag || f == ItemFamily::Text};
}

bool EditableItem::joinsStackWhenPlaced() const {
  return family() == ItemFamily::Note || family() == ItemFamily::Tag;
}

bool EditableItem::pressBesideOnlyDeselects() const {
  return family() == ItemFamily::Sticker || isTextViewBase();
}

EditType EditableItem::horizontalResizeType() const {
  return family() == ItemFamily::Text ? EditTypeResizeText : EditTypeResizeHorizontal;
}

double EditableItem::reactiveWidth() const { return std::max(strokeWidth_, 8.0); }

QPainterPath& EditableItem::applyTransform(QPainterPath& path) const {
  path = moveTransform_.map(rotateTransform_.map(path));
  return path;
}

platform::BezierPath& EditableItem::applyTransform(platform::BezierPath& path) const {
  path.transform(rotateTransform_ * moveTransform_);
  return path;
}

void EditableItem::updateMoveTransform() {
  moveTransform_ = QTransform::fromTranslate(center_.x(), center_.y());
  reverseMoveTransform_ = QTransform::fromTranslate(-center_.x(), -center_.y());
}

void EditableItem::updateRotateTransform() {
  rotateTransform_ = QTransform().rotate(degrees_);
  reverseRotateTransform_ = QTransform().rotate(-degrees_);
}

QRectF EditableItem::bounds() const {
  QSizeF s = size();
  return QRectF(-s.width() / 2, -s.height() / 2, s.width(), s.height());
}

QPointF EditableItem::convertPointIn(const QPointF& p) const {
  return reverseRotateTransform_.map(reverseMoveTransform_.map(p));
}

QPointF EditableItem::convertPointOut(const QPointF& p) const {
  return moveTransform_.map(rotateTransform_.map(p));
}

bool EditableItem::mouseHitGraph(const QPointF&) const { return false; }
bool EditableItem::mouseHitReverseDots(const QPointF&) const { return false; }
bool EditableItem::mouseHitResizeDots(const QPointF&, QPointF*) { return false; }
bool EditableItem::mouseHitHorizontalResizeDots(const QPointF&, QPointF*) { return false; }
bool EditableItem::mouseHitVerticalResizeDots(const QPointF&, QPointF*) { return false; }
bool EditableItem::mouseHitRotateDots(const QPointF&) const { return false; }
bool EditableItem::mouseHitTextThemeDots(const QPointF&) const { return false; }

bool EditableItem::hitCornerDots(const QPointF& q, double radius, QPointF* fixedPoint,
                                 QPointF* grabbedCorner) const {
  const QRectF b = bounds();
  const QPointF corners[4] = {{b.left(), b.top()}, {b.right(), b.top()},
                              {b.right(), b.bottom()}, {b.left(), b.bottom()}};
  for (int i = 0; i < 4; ++i) {
    // Half-open squares: their lower and left edges are in, the upper and right ones out.
    if (!platform::pointInRect(q, dotRect(corners[i], radius))) continue;
    if (fixedPoint) *fixedPoint = convertPointOut(corners[(i + 2) % 4]);
    if (grabbedCorner) *grabbedCorner = convertPointOut(corners[i]);
    return true;
  }
  return false;
}

bool EditableItem::hitResizeCorner(const QPointF& q, QPointF* fixedPoint) {
  QPointF grabbed;
  if (!hitCornerDots(q, resizeDotRadius_, fixedPoint, &grabbed)) return false;
  if (fixedPoint) resizeChangePoint_ = grabbed;
  return true;
}

void EditableItem::drawGraph(QPainter&) {}
void EditableItem::drawBorder(QPainter&) {}
void EditableItem::drawRotateDots(QPainter&) {}

void EditableItem::drawResizeDots(QPainter& painter) {
  if (resizeDotImage_.isNull()) return;
  const QRectF b = bounds();
  const QSizeF s = resizeDotImage_.size();
  painter.save();
  enterLocalCoordinates(painter);
  const QPointF corners[4] = {{b.left(), b.top()}, {b.right(), b.top()},
                              {b.right(), b.bottom()}, {b.left(), b.bottom()}};
  for (const QPointF& c : corners) {
    QRectF r(c.x() - s.width() / 2, c.y() - s.height() / 2, s.width(), s.height());
    platform::drawImageUpright(painter, resizeDotImage_, r);
  }
  painter.restore();
}

void EditableItem::enterLocalCoordinates(QPainter& painter) const {
  painter.translate(center_);
  painter.rotate(degrees_);
}

QRectF EditableItem::dotRect(const QPointF& p, double r) {
  return QRectF(p.x() - r, p.y() - r, 2 * r, 2 * r);
}

void EditableItem::move(const QPointF& delta) {
  center_ += delta;
  resizeFixedPoint_ += delta;
  resizeChangePoint_ += delta;
  updateMoveTransform();
  transformDidChange();
}

void EditableItem::moveToPoint(const QPointF& point) { move(point - center_); }

QRectF EditableItem::rectOfPoint1(const QPointF& a, const QPointF& b) {
  return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()),
                std::abs(b.y() - a.y()));
}

void EditableItem::resize(const QPointF& center, const QSizeF& size) {
  center_ = center;
  size_ = size;
  updateMoveTransform();
  transformDidChange();
}

void EditableItem::resize() {
  center_ = (resizeFixedPoint_ + resizeChangePoint_) / 2;
  const QPointF f = reverseRotateTransform_.map(resizeFixedPoint_);
  const QPointF c = reverseRotateTransform_.map(resizeChangePoint_);
  size_ = rectOfPoint1(f, c).size();
  updateMoveTransform();
  transformDidChange();
}

void EditableItem::resizeTextItem() {
  center_.setX(std::ceil((resizeFixedPoint_.x() + resizeChangePoint_.x()) / 2));
  center_.setY(std::ceil(center_.y()));
  size_.setWidth(std::ceil(std::abs(resizeChangePoint_.x() - resizeFixedPoint_.x())));
  size_.setHeight(std::ceil(size_.height()));
  updateMoveTransform();
  transformDidChange();
}

void EditableItem::horizontalResize() {
  center_.setX((resizeFixedPoint_.x() + resizeChangePoint_.x()) / 2);
  size_.setWidth(std::abs(resizeChangePoint_.x() - resizeFixedPoint_.x()));
  updateMoveTransform();
  transformDidChange();
}

void EditableItem::verticalResize() {
  center_.setY((resizeFixedPoint_.y() + resizeChangePoint_.y()) / 2);
  size_.setHeight(std::abs(resizeFixedPoint_.y() - resizeChangePoint_.y()));
  updateMoveTransform();
  transformDidChange();
}

// A square whose half-diagonal reaches the pointer.
QSizeF EditableItem::scaledSize(const QPointF& p) const {
  const double side = float(std::hypot(std::abs(center_.x() - p.x()), std::abs(center_.y() - p.y())) *
                            1.4142135623731);
  return QSizeF(side, side);
}

void EditableItem::scaleToPoint(const QPointF& pointer) {
  resize(center_, scaledSize(pointer));
  const QRectF b = bounds();
  resizeFixedPoint_ = convertPointOut(b.topLeft());
  resizeChangePoint_ = convertPointOut(QPointF(b.left() + b.width(), b.top() + b.height()));
}

void EditableItem::rotateToDegrees(double degrees) {
  degrees_ = degrees;
  updateRotateTransform();
  alignResizePointsWithCorners();
  transformDidChange();
}

void EditableItem::rotate() {
  const float a0 = std::atan2(float(rotatePoint0_.y() - center_.y()),
                              float(rotatePoint0_.x() - center_.x()));
  const float a1 = std::atan2(float(rotatePoint1_.y() - center_.y()),
                              float(rotatePoint1_.x() - center_.x()));
  degrees_ += double(a1) * 180 / M_PI - double(a0) * 180 / M_PI;
  updateRotateTransform();
  alignResizePointsWithCorners();
  transformDidChange();
  rotatePoint0_ = rotatePoint1_;
}

void EditableItem::alignResizePointsWithCorners() {
  const QRectF b = bounds();
  resizeFixedPoint_ = convertPointOut(b.topLeft());
  resizeChangePoint_ = convertPointOut(b.bottomRight());
}

QPointF EditableItem::nearestPointWithPoint(const QPointF& p, const QPointF& q) const {
  const float a = std::atan2(float(q.y() - p.y()), float(q.x() - p.x()));
  const float e = std::abs(float(q.x() - p.x()));
  const double pi = M_PI;
  if ((a > -pi / 8 && a <= pi / 8) || a > 7 * pi / 8 || a <= -7 * pi / 8)
    return QPointF(q.x(), p.y());
  if (a > pi / 8 && a <= 3 * pi / 8) return QPointF(p.x() + e, p.y() + e);
  if ((a > 3 * pi / 8 && a <= 5 * pi / 8) || (a > -5 * pi / 8 && a <= -3 * pi / 8))
    return QPointF(p.x(), q.y());
  if (a > 5 * pi / 8 && a <= 7 * pi / 8) return QPointF(p.x() - e, p.y() + e);
  if (a > -7 * pi / 8 && a <= -5 * pi / 8) return QPointF(p.x() - e, p.y() - e);
  return QPointF(p.x() + e, p.y() - e);  // -3pi/8 < a <= -pi/8
}

void EditableItem::addPoint(const QPointF&) {}
void EditableItem::setBeginPoint(const QPointF&) {}

bool EditableItem::isValid() const {
  QSizeF s = size();
  return s.width() > 4 || s.height() > 4;
}

void EditableItem::setShiftKeyState(bool down) { shiftKeyDown = down; }
bool EditableItem::shiftIsDown() { return shiftKeyDown; }
