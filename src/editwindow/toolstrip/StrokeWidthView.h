#pragma once
// The stroke-width panel: a slider from 3 to 24 that reports multiples of 3. It slides out to
// the left of the tool strip (which is 60 points wide at its superview's right edge) and back
// under it, hiding when the slide-out ends. Main thread only.
#include <QPointer>

#include "editwindow/toolstrip/SlideOutView.h"
#include "editwindow/toolstrip/WeakObject.h"

class QSlider;

class StrokeWidthDelegate {
 public:
  virtual ~StrokeWidthDelegate() = default;
  virtual void switchStrokeWidth(float) {}
};

class StrokeWidthView : public SlideOutView {
  Q_OBJECT
 public:
  explicit StrokeWidthView(const QRectF& frame);

  bool isShow() const { return isOut(); }
  // Held weakly: a delegate that is a QObject is forgotten when destroyed.
  void setDelegate(StrokeWidthDelegate* delegate);
  // The slider's value (not snapped).
  float value() const;
  void setValue(float value);
  QSlider* scaleBar() const { return scaleBar_; }

  void updateStrokeWidthViewAnimation();
  void hideStrokeWidthView();
  // The slider moved: its value snapped to a multiple of 3 goes to the delegate.
  void updateValue();
  // 3 x round(value / 3), halves away from zero, in single precision.
  static float snappedValue(float value);

  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
  void resizeSubviewsWithOldSize(const QSizeF& oldBoundsSize) override;

 private:
  void placeSlider();

  bool settingValue_ = false;
  WeakObject<StrokeWidthDelegate> delegate_;
  QSlider* scaleBar_ = nullptr;
};
