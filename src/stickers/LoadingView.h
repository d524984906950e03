#pragma once
// A progress ring: a circle from 12 o'clock clockwise that fills with each reported progress
// over (new - current) x secondsPerUnit seconds, and tells its delegate once it is full. The
// store row's download ring as it stands; the share window's upload ring is a variant.
#include <QColor>
#include <QWidget>
#include <memory>

#include "platform/foundation/Scheduler.h"

class LoadingViewDelegate {
 public:
  virtual ~LoadingViewDelegate() = default;
  virtual void animationDidFinish() {}
};

class LoadingView : public QWidget {
 public:
  explicit LoadingView(QWidget* parent = nullptr);
  ~LoadingView() override;

  // 2.0 while unset or (near) zero.
  float lineWith() const;
  void setLineWith(float w);
  // "c8c8c8" and "067fff" while unset.
  QColor backgroundColor() const;
  void setBackgroundColor(const QColor& c);
  QColor trackPathColor() const;
  void setTrackPathColor(const QColor& c);
  void setDelegate(LoadingViewDelegate* d) { delegate_ = d; }
  // How long a move from empty to full takes; 1 s unless set.
  void setSecondsPerUnit(double seconds) { secondsPerUnit_ = seconds; }

  void setProgress(float p);
  float currProgress() const { return currProgress_; }
  // The stroke end drawn now.
  double shownProgress() const { return shown_; }
  void clear();

 protected:
  void paintEvent(QPaintEvent*) override;
  // The circle's radius inside the rectangle inset by half the line width.
  virtual double arcRadius(const QRectF& arc) const;
  // The ring's circle, inset by half the line width.
  QRectF trackCircle() const;

 private:
  void tick();
  void animationDidStop(bool finished);

  float lineWith_ = 0;
  QColor backgroundColor_, trackPathColor_;
  LoadingViewDelegate* delegate_ = nullptr;
  double secondsPerUnit_ = 1;
  float currProgress_ = 0;
  float target_ = 0;
  double from_ = 0, start_ = 0, duration_ = 0, shown_ = 0;
  std::shared_ptr<platform::Timer> animation_;
  platform::Scheduler::Id pendingStop_ = 0;
};
