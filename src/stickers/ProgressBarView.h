#pragma once
// A thin rounded bar whose filled part moves to each new value over |change| seconds
// (a full run takes one second), easing in and out. Its delegate hears when a move ends at
// 100 %; a move cut short by the next value ends without telling anyone.
#include <QColor>
#include <QWidget>
#include <memory>

namespace platform {
class Timer;
}

class ProgressBarViewDelegate {
 public:
  virtual ~ProgressBarViewDelegate() = default;
  virtual void animationDidFinish() {}
};

class ProgressBarView : public QWidget {
 public:
  explicit ProgressBarView(QWidget* parent = nullptr);
  ~ProgressBarView() override;

  void setDelegate(ProgressBarViewDelegate* delegate) { delegate_ = delegate; }
  void setBackgroundColor(const QColor& c);
  void setTrackColor(const QColor& c);
  QColor backgroundColor() const { return backgroundColor_; }
  QColor trackColor() const { return trackColor_; }

  // The value last set (the end of a running move).
  double progress() const { return progress_; }
  // What the bar shows now.
  double shownProgress() const { return shown_; }
  bool isAnimating() const { return animation_ != nullptr; }
  void setProgress(double p) { setProgress(p, false); }
  void setProgress(double p, bool animated);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void tick();
  void animationDidStop(bool finished);

  ProgressBarViewDelegate* delegate_ = nullptr;
  QColor backgroundColor_, trackColor_;
  double progress_ = 0, shown_ = 0;
  double from_ = 0, start_ = 0, duration_ = 0;
  std::shared_ptr<platform::Timer> animation_;
};
