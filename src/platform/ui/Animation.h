#pragma once
// Animations on the main run loop: a progress from 0 to 1 over a duration, advanced by a
// timer of the current Scheduler (so tests move time by hand), and a view animation that moves
// view frames along it. Non-blocking: start() returns at once. Main thread only.
//
// Callbacks: progressChanged after each new progress (the raw, linear progress), didEnd when
// the progress reaches 1, didStop when stop() ends a running animation early. A callback may
// drop the last reference to the animation.
#include <QList>
#include <QPointer>
#include <QRectF>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Scheduler.h"

namespace platform {

class View;

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

class Animation : public std::enable_shared_from_this<Animation> {
 public:
  static constexpr double kFrameInterval = 1.0 / 60.0;

  static std::shared_ptr<Animation> create(double duration, AnimationCurve curve = AnimationCurve::EaseInOut);
  virtual ~Animation();

  double duration() const { return duration_; }
  AnimationCurve curve() const { return curve_; }
  // From the start, or again from the start when it already ran.
  void start();
  // Stops where it is; nothing when not running.
  void stop();
  bool isAnimating() const { return timer_ != nullptr; }
  // The raw progress and the progress through the curve.
  float currentProgress() const { return progress_; }
  float currentValue() const;
  virtual void setCurrentProgress(float progress);

  std::function<void(Animation&, float)> progressChanged;
  std::function<void(Animation&)> didEnd;
  std::function<void(Animation&)> didStop;

  // The curve's value at a raw progress.
  static float valueAt(AnimationCurve curve, float progress);

 protected:
  Animation(double duration, AnimationCurve curve);
  virtual void willStart() {}

 private:
  void tick();

  double duration_;
  AnimationCurve curve_;
  float progress_ = 0;
  double startTime_ = 0;
  std::shared_ptr<Timer> timer_;
};

// Moves each view's frame from its start frame to its end frame. A start frame left empty is
// the view's frame when the animation starts; a view that is gone is skipped.
class ViewAnimation : public Animation {
 public:
  struct Target {
    QPointer<View> view;
    QRectF endFrame;
    std::optional<QRectF> startFrame;
  };
  static std::shared_ptr<ViewAnimation> create(QList<Target> targets, double duration,
                                               AnimationCurve curve = AnimationCurve::EaseInOut);
  void setCurrentProgress(float progress) override;
  const QList<Target>& targets() const { return targets_; }

 protected:
  ViewAnimation(QList<Target> targets, double duration, AnimationCurve curve);
  void willStart() override;

 private:
  QList<Target> targets_;
};

}  // namespace platform
