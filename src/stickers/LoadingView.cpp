/*
 * Draws a ring whose filled arc moves to each new progress value, paced by a repeating timer.
 * setProgress() records the start, end and length of a move, tick() works out the drawn position
 * from the clock and asks for a repaint, and animationDidStop() settles currProgress_ on the
 * target. shown_ is what gets painted, so it can differ from currProgress_ while a move runs.
 * Reaching full drops the delegate, which must be set again to hear of another run.
 */
#include "stickers/LoadingView.h"

#include <QPainter>
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Base/Util/ColorHexColorAddition.h"

namespace {
constexpr double kFrameSeconds = 1.0 / 60;
}

LoadingView::LoadingView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

LoadingView::~LoadingView() {
  clear();
  // The scheduled stop report captures this object and clear() leaves it queued, so it is
  // cancelled here.
  if (pendingStop_) platform::Scheduler::current().cancel(pendingStop_);
}

float LoadingView::lineWith() const { return std::abs(lineWith_) < FLT_EPSILON ? 2.0f : lineWith_; }

void LoadingView::setLineWith(float w) {
  lineWith_ = w;
  update();
}

QColor LoadingView::backgroundColor() const {
  return backgroundColor_.isValid() ? backgroundColor_ : ColorHexColorAddition::hx_colorWithHexString("c8c8c8");
}

void LoadingView::setBackgroundColor(const QColor& c) {
  backgroundColor_ = c;
  update();
}

QColor LoadingView::trackPathColor() const {
  return trackPathColor_.isValid() ? trackPathColor_ : ColorHexColorAddition::hx_colorWithHexString("067fff");
}

void LoadingView::setTrackPathColor(const QColor& c) {
  trackPathColor_ = c;
  update();
}

void LoadingView::setProgress(float p) {
  // A running move is replaced; like a stopped animation it reports on a later turn.
  if (animation_) {
    animation_->invalidate();
    animation_.reset();
    pendingStop_ = platform::Scheduler::current().schedule(0, [this] {
      pendingStop_ = 0;
      animationDidStop(false);
    });
  }
  target_ = p;
  from_ = currProgress_;
  // At 1 s per unit a move from 0.25 to 0.75 lasts 0.5 s; a step back gets 0, which tick() turns
  // into t = 1 on its first run.
  duration_ = std::max(0.0, double(p) - double(currProgress_)) * secondsPerUnit_;  // a step back jumps
  start_ = platform::Scheduler::current().now();
  animation_ = platform::Timer::scheduled(kFrameSeconds, true, [this](platform::Timer&) { tick(); });
}

void LoadingView::tick() {
  const double elapsed = platform::Scheduler::current().now() - start_;
  const double t = duration_ <= 0 ? 1.0 : std::clamp(elapsed / duration_, 0.0, 1.0);
  shown_ = from_ + (target_ - from_) * t;
  update();
  if (t >= 1.0) {
    animation_->invalidate();
    animation_.reset();
    animationDidStop(true);
  }
}

void LoadingView::animationDidStop(bool finished) {
  currProgress_ = target_;
  if (finished && std::abs(currProgress_ - 1.0f) < FLT_EPSILON && delegate_) {
    // clear() sets delegate_ to null, so the pointer is copied before it for the call that
    // follows.
    LoadingViewDelegate* d = delegate_;
    clear();
    d->animationDidFinish();
  }
}

void LoadingView::clear() {
  delegate_ = nullptr;
  if (animation_) animation_->invalidate();
  animation_.reset();
}

double LoadingView::arcRadius(const QRectF& arc) const {
  return (std::min(arc.width(), arc.height()) - lineWith()) / 2;
}

// With a 40 by 40 widget and line width 2, the inset rectangle is 38 wide, the default radius (38
// - 2) / 2 = 18, and the circle spans 2 to 38.
QRectF LoadingView::trackCircle() const {
  const double lw = lineWith();
  const QRectF arc(lw / 2, lw / 2, width() - lw, height() - lw);
  const double radius = arcRadius(arc);
  return QRectF(arc.center().x() - radius, arc.center().y() - radius, 2 * radius, 2 * radius);
}

void LoadingView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double lw = lineWith();
  const QRectF circle = trackCircle();
  QPen pen(backgroundColor(), lw);
  pen.setJoinStyle(Qt::BevelJoin);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.drawEllipse(circle);
  if (shown_ <= 0) return;
  pen.setColor(trackPathColor());
  // 0.1 wider than the ring beneath, so the stroke overlaps each of its edges by 0.05.
  pen.setWidthF(lw + 0.1);
  painter.setPen(pen);
  // From 12 o'clock, clockwise.
  painter.drawArc(circle, 90 * 16, -int(std::round(std::min(1.0, shown_) * 360 * 16)));
}
