#include "editwindow/EditScrollView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "platform/graphics/Drawing.h"
#include "platform/ui/Event.h"

using platform::Autoresizing::HeightSizable;
using platform::Autoresizing::MaxXMargin;
using platform::Autoresizing::MaxYMargin;
using platform::Autoresizing::MinXMargin;
using platform::Autoresizing::WidthSizable;

namespace {

constexpr double kScrollerThickness = 11;
constexpr double kMinKnobLength = 24;
// Points scrolled per wheel notch, and per line of a line-based scroll.
constexpr double kPointsPerLine = 40;

// The light backdrop behind the plate.
class EffectView : public platform::View {
 public:
  using View::View;
  void drawRect(QPainter& painter, const QRectF& dirty) override {
    platform::fillRect(painter, dirty, QColor(232, 232, 232));
  }
};

}  // namespace

// --- plate ---------------------------------------------------------------------------------

ShadowView::ShadowView(const QRectF& frame) : View(frame) {}

void ShadowView::drawRect(QPainter& painter, const QRectF&) {
  if (contentRect_.isEmpty()) return;
  painter.save();
  // A shadow offset by shadowSize with a blur radius of 2: grey 0.4 at alpha 0.5, spread over
  // a few widening, fainter rectangles.
  const QRectF shadow = contentRect_.translated(shadowSize_.width(), shadowSize_.height());
  painter.setPen(Qt::NoPen);
  const double blur = 2;
  const int layers = 4;
  // Only a band of the shadow shows beside the plate, which covers the rest opaquely: the
  // layers leave out the plate's inside (kept two device pixels clear of its edges, so every
  // pixel they skip is one the plate covers whole), instead of blending over the whole
  // picture area five times on every paint.
  const QTransform& t = painter.worldTransform();
  const double sx = std::hypot(t.m11(), t.m12()), sy = std::hypot(t.m21(), t.m22());
  if (sx > 0 && sy > 0) {
    const QRectF hole = contentRect_.adjusted(2 / sx, 2 / sy, -2 / sx, -2 / sy);
    if (hole.width() > 0 && hole.height() > 0) {
      QPainterPath band;
      band.setFillRule(Qt::OddEvenFill);
      band.addRect(shadow.adjusted(-blur - 1, -blur - 1, blur + 1, blur + 1).united(contentRect_));
      band.addRect(hole);
      painter.setClipPath(band, Qt::IntersectClip);
    }
  }
  for (int i = layers; i >= 1; --i) {
    const double grow = blur * i / layers;
    QColor grey = QColor::fromRgbF(0.4f, 0.4f, 0.4f, float(0.5 / layers));
    painter.setBrush(grey);
    painter.drawRect(shadow.adjusted(-grow, -grow, grow, grow));
  }
  painter.setBrush(QColor::fromRgbF(0.4f, 0.4f, 0.4f, 0.5f * 0.5f));
  painter.drawRect(shadow);
  painter.restore();
  platform::fillRect(painter, contentRect_, backgroundColor_);
}

DocumentView::DocumentView(const QRectF& frame) : View(frame) {
  const QRectF inside(QPointF(0, 0), frame.size());
  effectView_ = new EffectView(inside);
  effectView_->setAutoresizingMask(WidthSizable | HeightSizable);
  addSubview(effectView_);
  shadowView_ = new ShadowView(inside);
  shadowView_->setAutoresizingMask(WidthSizable | HeightSizable);
  addSubview(shadowView_);
}

void DocumentView::setContentRect(const QRectF& rect) {
  shadowView_->setContentRect(rect);
  shadowView_->setNeedsDisplay();
}

void DocumentView::setFrameSize(const QSizeF& size) {
  View::setFrameSize(size);
  const QRectF inside(QPointF(0, 0), size);
  effectView_->setFrame(inside);
  shadowView_->setFrame(inside);
}

// --- scrollers -----------------------------------------------------------------------------

// A thin scroller drawn over the edge of the clip view: a press on the knob drags it, a press
// beside it pages towards the press.
class EditScrollView::Scroller : public platform::View {
 public:
  Scroller(EditScrollView* owner, bool vertical) : owner_(owner), vertical_(vertical) {}

  QRectF knobRect() const {
    const double length = vertical_ ? bounds().height() : bounds().width();
    const QSizeF doc = owner_->documentView_->frame().size();
    const QSizeF clip = owner_->clipView_->bounds().size();
    const double docLength = vertical_ ? doc.height() : doc.width();
    const double clipLength = vertical_ ? clip.height() : clip.width();
    if (docLength <= 0 || length <= 0) return QRectF();
    const double knob = std::min(length, std::max(kMinKnobLength, length * clipLength / docLength));
    const QPointF maxPos = owner_->maxScrollPosition();
    const double range = vertical_ ? maxPos.y() : maxPos.x();
    const QPointF pos = owner_->scrollPosition();
    const double fraction = range > 0 ? (vertical_ ? pos.y() : pos.x()) / range : 0;
    const double at = (length - knob) * fraction;
    return vertical_ ? QRectF(2, at, bounds().width() - 4, knob) : QRectF(at, 2, knob, bounds().height() - 4);
  }

  void drawRect(QPainter& painter, const QRectF&) override {
    platform::fillRect(painter, bounds(), QColor(0, 0, 0, 18));
    const QRectF knob = knobRect();
    if (knob.isEmpty()) return;
    QPainterPath path;
    const double radius = (vertical_ ? knob.width() : knob.height()) / 2;
    path.addRoundedRect(knob, radius, radius);
    painter.fillPath(path, QColor(0, 0, 0, dragging_ ? 140 : 100));
  }

  void mouseDown(const platform::Event& e) override {
    const QPointF p = e.locationInView(this);
    const QRectF knob = knobRect();
    if (knob.contains(p)) {
      dragging_ = true;
      grab_ = vertical_ ? p.y() - knob.y() : p.x() - knob.x();
      setNeedsDisplay();
      return;
    }
    // A page towards the press.
    const QSizeF clip = owner_->clipView_->bounds().size();
    QPointF pos = owner_->scrollPosition();
    if (vertical_)
      pos.ry() += (p.y() < knob.y() ? -1 : 1) * clip.height();
    else
      pos.rx() += (p.x() < knob.x() ? -1 : 1) * clip.width();
    owner_->scrollToPoint(pos);
  }

  void mouseDragged(const platform::Event& e) override {
    if (!dragging_) return;
    const QPointF p = e.locationInView(this);
    const QRectF knob = knobRect();
    const double length = vertical_ ? bounds().height() : bounds().width();
    const double travel = length - (vertical_ ? knob.height() : knob.width());
    if (travel <= 0) return;
    const double fraction = std::clamp(((vertical_ ? p.y() : p.x()) - grab_) / travel, 0.0, 1.0);
    QPointF pos = owner_->scrollPosition();
    const QPointF maxPos = owner_->maxScrollPosition();
    if (vertical_)
      pos.setY(fraction * maxPos.y());
    else
      pos.setX(fraction * maxPos.x());
    owner_->scrollToPoint(pos);
  }

  void mouseUp(const platform::Event&) override {
    dragging_ = false;
    setNeedsDisplay();
  }

 private:
  EditScrollView* owner_;
  bool vertical_;
  bool dragging_ = false;
  double grab_ = 0;
};

// --- scroll view ---------------------------------------------------------------------------

EditScrollView::EditScrollView(const QRectF& frame) : View(frame) {
  const QRectF inside(QPointF(0, 0), frame.size());
  clipView_ = new View(inside);
  clipView_->setAutoresizingMask(WidthSizable | HeightSizable);
  clipView_->setAutoresizesSubviews(false);
  addSubview(clipView_);
  documentView_ = new DocumentView(QRectF());
  documentView_->setAutoresizingMask(WidthSizable | HeightSizable);
  clipView_->addSubview(documentView_);

  verticalScroller_ = new Scroller(this, true);
  verticalScroller_->setFrame(QRectF(inside.width() - kScrollerThickness, 0, kScrollerThickness, inside.height()));
  verticalScroller_->setAutoresizingMask(MinXMargin | HeightSizable);
  addSubview(verticalScroller_);
  horizontalScroller_ = new Scroller(this, false);
  horizontalScroller_->setFrame(QRectF(0, 0, inside.width(), kScrollerThickness));
  horizontalScroller_->setAutoresizingMask(WidthSizable | MaxYMargin);
  addSubview(horizontalScroller_);
  updateScrollers();
}

EditScrollView::~EditScrollView() = default;

void EditScrollView::setEditView(platform::View* view) {
  if (!view) return;
  editView_ = view;
  if (view->superview() != documentView_) documentView_->addSubview(view);
  originSize_ = view->frame().size();
}

QSizeF EditScrollView::documentViewSize(const QSizeF& size) const {
  return QSizeF(size.width() + marginInsets_.left + marginInsets_.right,
                size.height() + marginInsets_.top + marginInsets_.bottom);
}

double EditScrollView::fitFactor() const {
  const double availableWidth = bounds().width() - marginInsets_.left - marginInsets_.right;
  const double availableHeight = bounds().height() - marginInsets_.top - marginInsets_.bottom;
  const QSizeF canvas = editView_ ? editView_->bounds().size() : QSizeF();
  if (canvas.width() <= availableWidth && canvas.height() <= availableHeight) return 1.0;
  // A canvas without area in one direction cannot limit the factor along it.
  const double byWidth = canvas.width() > 0 ? availableWidth / canvas.width() : 1.0;
  const double byHeight = canvas.height() > 0 ? availableHeight / canvas.height() : 1.0;
  // A view smaller than its margins leaves no room: keep a factor that still draws something.
  return std::max(std::min(byWidth, byHeight), 0.01);
}

void EditScrollView::setFactor(double f) {
  factor_ = f;
  const double w = originSize_.width() * f;
  const double h = originSize_.height() * f;
  QPointF origin(marginInsets_.left, marginInsets_.bottom);
  QSizeF doc(w + marginInsets_.left + marginInsets_.right, h + marginInsets_.top + marginInsets_.bottom);
  const QSizeF frameSize = frame().size();
  if (frameSize.width() > doc.width()) {
    origin.setX((frameSize.width() - doc.width()) / 2 + marginInsets_.left);
    doc.setWidth(frameSize.width());
  }
  bool centre = true;
  if (frameSize.height() > doc.height()) {
    origin.setY((frameSize.height() - doc.height()) / 2 + marginInsets_.bottom);
    doc.setHeight(frameSize.height());
    centre = false;
  }
  const QRectF canvasFrame(origin, QSizeF(w, h));
  if (editView_) {
    editView_->setFrame(canvasFrame);
    editView_->setBounds(QRectF(QPointF(0, 0), originSize_));
  }
  documentView_->setFrameSize(doc);
  documentView_->setContentRect(canvasFrame);
  documentView_->setNeedsDisplay();
  const QSizeF clip = clipView_->bounds().size();
  if (centre)
    clipView_->setBoundsOrigin(QPointF((doc.width() - clip.width()) / 2, (doc.height() - clip.height()) / 2));
  else
    clipView_->setBoundsOrigin(QPointF(0, 0));
  updateScrollers();
}

void EditScrollView::resetForSizeChanged() {
  if (editView_) originSize_ = editView_->frame().size();
  setFactor(factor_);
}

QPointF EditScrollView::scrollPosition() const { return clipView_->bounds().topLeft(); }

QPointF EditScrollView::maxScrollPosition() const {
  const QSizeF doc = documentView_->frame().size();
  const QSizeF clip = clipView_->bounds().size();
  return QPointF(std::max(0.0, doc.width() - clip.width()), std::max(0.0, doc.height() - clip.height()));
}

void EditScrollView::scrollToPoint(const QPointF& point) {
  const QPointF maxPos = maxScrollPosition();
  const QPointF p(std::clamp(point.x(), 0.0, maxPos.x()), std::clamp(point.y(), 0.0, maxPos.y()));
  if (p != scrollPosition()) clipView_->setBoundsOrigin(p);
  updateScrollers();
}

void EditScrollView::setBackgroundColor(const QColor& color) {
  backgroundColor_ = color;
  setNeedsDisplay();
}

void EditScrollView::drawRect(QPainter& painter, const QRectF& dirty) {
  if (backgroundColor_.isValid()) platform::fillRect(painter, dirty, backgroundColor_);
}

void EditScrollView::scrollWheel(const platform::Event& event) {
  const double dx = event.hasPreciseScrollingDeltas() ? event.scrollingDeltaX() : event.scrollingDeltaX() * kPointsPerLine;
  const double dy = event.hasPreciseScrollingDeltas() ? event.scrollingDeltaY() : event.scrollingDeltaY() * kPointsPerLine;
  // Turning the wheel away from the user shows what lies above: y up, so the origin rises.
  // A wheel to the right shows what lies to the right.
  scrollToPoint(scrollPosition() + QPointF(-dx, dy));
}

void EditScrollView::resizeSubviewsWithOldSize(const QSizeF& oldBoundsSize) {
  View::resizeSubviewsWithOldSize(oldBoundsSize);
  scrollToPoint(scrollPosition());
}

void EditScrollView::updateScrollers() {
  const QPointF maxPos = maxScrollPosition();
  verticalScroller_->setHidden(maxPos.y() <= 0);
  horizontalScroller_->setHidden(maxPos.x() <= 0);
  verticalScroller_->setNeedsDisplay();
  horizontalScroller_->setNeedsDisplay();
}
