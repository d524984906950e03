#include "platform/ui/Animation.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/View.h"

namespace platform {

std::shared_ptr<Animation> Animation::create(double duration, AnimationCurve curve) {
  return std::shared_ptr<Animation>(new Animation(duration, curve));
}

Animation::Animation(double duration, AnimationCurve curve) : duration_(std::max(0.0, duration)), curve_(curve) {}

Animation::~Animation() {
  if (timer_) timer_->invalidate();
}

float Animation::valueAt(AnimationCurve curve, float p) {
  p = std::clamp(p, 0.0f, 1.0f);
  switch (curve) {
    case AnimationCurve::Linear:
      return p;
    case AnimationCurve::EaseIn:
      return p * p;
    case AnimationCurve::EaseOut:
      return 1 - (1 - p) * (1 - p);
    case AnimationCurve::EaseInOut:
      break;
  }
  return float(0.5 - 0.5 * std::cos(M_PI * double(p)));
}

float Animation::currentValue() const { return valueAt(curve_, progress_); }

void Animation::setCurrentProgress(float progress) {
  progress_ = std::clamp(progress, 0.0f, 1.0f);
  if (progressChanged) progressChanged(*this, progress_);
}

void Animation::start() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  willStart();
  startTime_ = Scheduler::current().now();
  std::weak_ptr<Animation> weak = weak_from_this();
  timer_ = Timer::scheduled(kFrameInterval, true, [weak](Timer&) {
    if (auto self = weak.lock()) self->tick();
  });
  setCurrentProgress(0);
  if (duration_ <= 0) tick();
}

void Animation::stop() {
  if (!timer_) return;
  timer_->invalidate();
  timer_.reset();
  auto keep = shared_from_this();
  if (didStop) didStop(*this);
}

void Animation::tick() {
  if (!timer_) return;
  auto keep = shared_from_this();
  const double elapsed = Scheduler::current().now() - startTime_;
  const float p = duration_ <= 0 ? 1.0f : float(std::min(1.0, elapsed / duration_));
  if (p >= 1.0f) {
    timer_->invalidate();
    timer_.reset();
  }
  setCurrentProgress(p);
  if (p >= 1.0f && didEnd) didEnd(*this);
}

std::shared_ptr<ViewAnimation> ViewAnimation::create(QList<Target> targets, double duration, AnimationCurve curve) {
  return std::shared_ptr<ViewAnimation>(new ViewAnimation(std::move(targets), duration, curve));
}

ViewAnimation::ViewAnimation(QList<Target> targets, double duration, AnimationCurve curve)
    : Animation(duration, curve), targets_(std::move(targets)) {}

void ViewAnimation::willStart() {
  for (Target& t : targets_)
    if (t.view && !t.startFrame) t.startFrame = t.view->frame();
}

void ViewAnimation::setCurrentProgress(float progress) {
  Animation::setCurrentProgress(progress);
  const double v = currentValue();
  for (const Target& t : targets_) {
    if (!t.view || !t.startFrame) continue;
    const QRectF& a = *t.startFrame;
    const QRectF& b = t.endFrame;
    t.view->setFrame(QRectF(a.x() + (b.x() - a.x()) * v, a.y() + (b.y() - a.y()) * v,
                            a.width() + (b.width() - a.width()) * v, a.height() + (b.height() - a.height()) * v));
  }
}

}  // namespace platform
