/*
 * Scrolls a document by moving the bounds origin of a clip view, and draws the fading knob and the
 * images that go with it. That origin is the only record of the offset. Wheel turns, knob drags, a
 * new document and changes of size all go through scrollToOffset(), which clamps the offset,
 * updates the knob's length and visibility and, after a real move, its position. Dragging the knob
 * only reports a value through onDragValue; the scroll that follows moves the knob.
 */
#include "stickers/StickerScrollView.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "platform/graphics/Drawing.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Event.h"

namespace {

constexpr double kPointsPerLine = 40;
constexpr double kMinKnobLength = 20;

}  // namespace

// --- image view ----------------------------------------------------------------------------------------

StickerImageView::StickerImageView(const QRectF& frame, Scaling scaling) : View(frame), scaling_(scaling) {}

void StickerImageView::setImage(const platform::Image& image) {
  image_ = image;
  setNeedsDisplay();
}

void StickerImageView::drawRect(QPainter& painter, const QRectF&) {
  if (image_.isNull() || image_.size().isEmpty()) return;
  const QRectF b = bounds();
  QRectF dest = b;
  if (scaling_ == Scaling::ProportionallyDown) {
    QSizeF s = image_.size();
    // Only ever scaled down: 400 x 200 in a 100 x 100 view becomes 100 x 50 at y = 25, while a
    // smaller image keeps its size.
    if (s.width() > b.width() || s.height() > b.height()) s.scale(b.size(), Qt::KeepAspectRatio);
    dest = QRectF(b.center().x() - s.width() / 2, b.center().y() - s.height() / 2, s.width(), s.height());
  }
  platform::drawImageUpright(painter, image_, dest);
}

// --- scroller ------------------------------------------------------------------------------------------

StickerViewScroller::StickerViewScroller(const QRectF& frame) : View(frame) {}

StickerViewScroller::~StickerViewScroller() {
  platform::Scheduler::current().cancel(pendingFade_);
  if (fade_) fade_->stop();
}

void StickerViewScroller::setFloatValue(double value) {
  value_ = std::clamp(value, 0.0, 1.0);
  if (fade_) fade_->stop();
  // This also repaints the knob at its new value.
  setAlpha(1.0);
  platform::Scheduler::current().cancel(pendingFade_);
  QPointer<StickerViewScroller> self(this);
  pendingFade_ = platform::Scheduler::current().schedule(kFadeDelay, [self] {
    if (self) self->fadeOut();
  });
}

void StickerViewScroller::setKnobProportion(double proportion) {
  proportion_ = std::clamp(proportion, 0.0, 1.0);
  setNeedsDisplay();
}

void StickerViewScroller::fadeOut() {
  // The scheduled call has been used up, so its id must not be cancelled later.
  pendingFade_ = 0;
  if (fade_) fade_->stop();
  // Starting from the current alpha avoids a jump. From 1, half the progress gives 1 - 0.8 * 0.5 =
  // 0.6.
  const double from = alpha_;
  fade_ = platform::Animation::create(kFadeDuration, platform::AnimationCurve::EaseInOut);
  QPointer<StickerViewScroller> self(this);
  fade_->progressChanged = [self, from](platform::Animation& a, float) {
    if (self) self->setAlpha(from + (kFadedAlpha - from) * a.currentValue());
  };
  fade_->start();
}

void StickerViewScroller::setAlpha(double alpha) {
  alpha_ = alpha;
  setNeedsDisplay();
}

// y grows upwards here, so value 0 puts the knob at the high end. With a height of 376 and a
// proportion of 0.5 the length is 188, and y is 188 for value 0 and 0 for value 1.
QRectF StickerViewScroller::knobRect() const {
  const QRectF b = bounds();
  const double length = std::min(b.height(), std::max(kMinKnobLength, b.height() * proportion_));
  const double top = (b.height() - length) * value_;
  return QRectF(0, b.height() - top - length, normalWidth(), length);
}

void StickerViewScroller::drawRect(QPainter& painter, const QRectF&) {
  // Only the knob: the slot stays see-through over the content.
  if (proportion_ >= 1.0) return;
  QPainterPath path;
  path.addRoundedRect(knobRect(), 4, 4);
  QColor gray(128, 128, 128);
  gray.setAlphaF(float(alpha_));
  painter.fillPath(path, gray);
}

void StickerViewScroller::mouseDown(const platform::Event& event) {
  const QPointF p = convertPoint(event.locationInWindow(), nullptr);
  const QRectF knob = knobRect();
  // The distance from the knob's lower edge to the press, kept during the drag. A press outside
  // the knob takes half its length, which centres the knob on the pointer.
  dragOffset_ = knob.contains(p) ? p.y() - knob.y() : knob.height() / 2;
  mouseDragged(event);
}

void StickerViewScroller::mouseDragged(const platform::Event& event) {
  const QPointF p = convertPoint(event.locationInWindow(), nullptr);
  const QRectF knob = knobRect();
  const double travel = bounds().height() - knob.height();
  // A knob that fills the scroller cannot move, and the division below needs a travel above 0.
  if (travel <= 0) return;
  const double knobBottom = p.y() - dragOffset_;
  // Reverses knobRect(): with height 376 and length 188, a lower edge at 94 gives 94 / 188 = 0.5.
  const double value = (bounds().height() - knob.height() - knobBottom) / travel;
  if (onDragValue) onDragValue(std::clamp(value, 0.0, 1.0));
}

// --- scroll view ---------------------------------------------------------------------------------------

StickerScrollView::StickerScrollView(const QRectF& frame) : View(frame) {
  clipView_ = new StickerFlippedView(QRectF(QPointF(0, 0), frame.size()));
  addSubview(clipView_);
  scroller_ = new StickerViewScroller(QRectF(0, 0, StickerViewScroller::normalWidth(), frame.height()));
  addSubview(scroller_);
  QPointer<StickerScrollView> self(this);
  scroller_->onDragValue = [self](double value) {
    if (self) self->scrollToOffset(value * self->maxScrollOffset());
  };
  setAutoresizingMask(platform::Autoresizing::MinXMargin | platform::Autoresizing::HeightSizable);
  // Called here because the base constructor cannot reach this class's setFrameSize().
  tile();
}

void StickerScrollView::setDocumentView(platform::View* view) {
  // Without this test, setting the same view again would delete it.
  if (documentView_ == view) return;
  if (documentView_) {
    documentView_->removeEventFilter(this);
    documentView_->removeFromSuperview();
    delete documentView_.data();
  }
  documentView_ = view;
  if (view) {
    clipView_->addSubview(view);
    view->installEventFilter(this);
  }
  scrollToOffset(0);
}

void StickerScrollView::setHasVerticalScroller(bool has) {
  hasVerticalScroller_ = has;
  tile();
}

double StickerScrollView::scrollOffset() const { return clipView_->bounds().y(); }

double StickerScrollView::maxScrollOffset() const {
  if (!documentView_) return 0;
  return std::max(0.0, documentView_->frame().height() - clipView_->bounds().height());
}

void StickerScrollView::scrollToOffset(double offset) {
  const double clamped = std::clamp(offset, 0.0, maxScrollOffset());
  const bool moved = clamped != scrollOffset();
  clipView_->setBoundsOrigin(QPointF(0, clamped));
  // Done without a move too, since the document's or the clip view's height may have changed.
  reflectScrolledClipView();
  // Clamping that changes nothing leaves a faded knob faded.
  if (moved && hasVerticalScroller_) scroller_->setFloatValue(maxScrollOffset() > 0 ? clamped / maxScrollOffset() : 0);
}

void StickerScrollView::reflectScrolledClipView() {
  const double docHeight = documentView_ ? documentView_->frame().height() : 0;
  scroller_->setKnobProportion(docHeight > 0 ? clipView_->bounds().height() / docHeight : 1.0);
  scroller_->setHidden(!hasVerticalScroller_ || maxScrollOffset() <= 0);
  scroller_->setNeedsDisplay();
}

void StickerScrollView::tile() {
  const QRectF b = bounds();
  clipView_->setFrame(QRectF(0, 0, b.width(), b.height()));
  const double w = StickerViewScroller::scrollerWidth();
  scroller_->setFrame(QRectF(b.width() - w, 0, w, b.height()));
  // The scroller is drawn over the content.
  addSubview(scroller_, Ordering::Above, nullptr);
  // Clamps again for the new height: a document of 452 at offset 76 goes to 52 when the clip view
  // grows from 376 to 400.
  scrollToOffset(scrollOffset());
}

void StickerScrollView::setFrameSize(const QSizeF& size) {
  View::setFrameSize(size);
  tile();
}

void StickerScrollView::scrollWheel(const platform::Event& event) {
  // Coarse wheels report lines, so a delta of 1 at offset 100 scrolls to 60.
  const double dy = event.hasPreciseScrollingDeltas() ? event.scrollingDeltaY() : event.scrollingDeltaY() * kPointsPerLine;
  // Away from the user shows what lies above.
  scrollToOffset(scrollOffset() - dy);
}

bool StickerScrollView::eventFilter(QObject* watched, QEvent* event) {
  // A document that shrinks could otherwise leave the offset past its end.
  if (watched == documentView_ && event->type() == QEvent::Resize) scrollToOffset(scrollOffset());
  return View::eventFilter(watched, event);
}
