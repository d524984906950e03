/*
 * Paints a rounded bar and moves its filled part to a new value, either at once or over a timed,
 * eased run. setProgress() stores the goal in progress_ straight away, while tick() brings shown_,
 * the painted value, towards it by the clock. animationDidStop() ends each run and decides whether
 * the delegate hears of it.
 */
#include "stickers/ProgressBarView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/foundation/Scheduler.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60;

// Two parabolas that meet at 0.5: 0.25 gives 0.125 and 0.75 gives 0.875.
double easeInOut(double t) { return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2; }

}  // namespace

ProgressBarView::ProgressBarView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

ProgressBarView::~ProgressBarView() {
  if (animation_) animation_->invalidate();
}

void ProgressBarView::setBackgroundColor(const QColor& c) {
  backgroundColor_ = c;
  update();
}

void ProgressBarView::setTrackColor(const QColor& c) {
  trackColor_ = c;
  update();
}

void ProgressBarView::setProgress(double p, bool animated) {
  if (animation_) {
    std::shared_ptr<platform::Timer> cut = std::move(animation_);
    cut->invalidate();
    animationDidStop(false);
  }
  p = std::clamp(p, 0.0, 1.0);
  if (animated) {
    // The move starts from the previous goal, even if a cut-short run had not reached it.
    // progress_ is replaced only at the end because from_ and duration_ need the old value; 0.2 to
    // 0.7 takes 0.5 s.
    from_ = progress_;
    duration_ = std::abs(progress_ - p);
    start_ = platform::Scheduler::current().now();
    animation_ = platform::Timer::scheduled(kFrameSeconds, true, [this](platform::Timer&) { tick(); });
  } else {
    shown_ = p;
    update();
  }
  progress_ = p;
}

void ProgressBarView::tick() {
  const double elapsed = platform::Scheduler::current().now() - start_;
  const double t = duration_ <= 0 ? 1.0 : std::clamp(elapsed / duration_, 0.0, 1.0);
  shown_ = from_ + (progress_ - from_) * easeInOut(t);
  update();
  if (t >= 1.0) {
    // Moving the timer out leaves animation_ null before the delegate is called, so a new move
    // started from there is kept.
    std::shared_ptr<platform::Timer> done = std::move(animation_);
    done->invalidate();
    shown_ = progress_;
    animationDidStop(true);
  }
}

void ProgressBarView::animationDidStop(bool finished) {
  if (finished && std::abs(progress_ - 1.0) < double(FLT_EPSILON) && delegate_) delegate_->animationDidFinish();
}

void ProgressBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF bounds = rect();
  const double r = bounds.height() * 0.5;
  QPainterPath back;
  back.addRoundedRect(bounds, r, r);
  painter.fillPath(back, backgroundColor_);
  // Never narrower than the bar is high, so the ends stay round: at height 6 and width 100, 0.03
  // gives 3 and is raised to 6. Even at 0 a dot remains.
  const double width = std::max(2 * r, double(float(shown_) * float(bounds.width())));
  QPainterPath track;
  track.addRoundedRect(QRectF(bounds.left(), bounds.top(), width, bounds.height()), r, r);
  painter.fillPath(track, trackColor_);
}
