#pragma once
// The title bar's zoom control: a slider between a zoom-out (min) and a zoom-in (max) button,
// with a small percentage label that follows the knob while the pointer is over the control.
// It covers zoom 0.5 to 2.0 with 1.0 in the middle of the track: the lower half of the track
// spans 0.5..1.0, the upper half 1.0..2.0. It does not zoom by itself: the edit window reads
// value() or the step factors, zooms, and writes the result back with setValue() and
// updateUI(). Plain Qt widgets, y down. Main thread.
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

// The track drawn from the images "sliderbar_normal" (track), "sliderbar_active" (filled part),
// "sliderbar_disable" (filled part while disabled) and "sliderknob".
class LinerSlider : public QSlider {
  Q_OBJECT
 public:
  explicit LinerSlider(QWidget* parent = nullptr);
  // The slider position, 0.5..2.0 (the widget keeps thousandths).
  double position() const { return value() / 1000.0; }
  void setPosition(double p);

 protected:
  void paintEvent(QPaintEvent*) override;
};

class ScaleSlider : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kMinValue = 0.5;
  static constexpr double kMaxValue = 2.0;
  // The slider position that stands for zoom 1.0.
  static constexpr double kSliderDefaultValue = kMinValue + (kMaxValue - kMinValue) / 2;

  explicit ScaleSlider(const QRect& frame, QWidget* parent = nullptr);

  // The zoom of the slider's current position.
  double value() const;
  // Stores the zoom the label shows and moves the knob to it.
  void setValue(double zoom);
  double realValue() const { return realValue_; }
  // Places and fills the label from realValue() and sets the buttons' states.
  void updateUI();

  double minValue() const { return kMinValue; }
  double maxValue() const { return kMaxValue; }
  double largerStepFactor() const;
  double smallerStepFactor() const;
  double largerFactor() const;
  double smallerFactor() const;

  bool isEnable() const { return enable_; }
  void setEnable(bool enable);
  void setMinButtonEnable(bool enable);
  void setMaxButtonEnable(bool enable);

  LinerSlider* slider() const { return slider_; }
  QPushButton* minButton() const { return minButton_; }
  QPushButton* maxButton() const { return maxButton_; }
  QLabel* valueLabel() const { return valueLabel_; }

  // Slider position <-> zoom, piecewise linear about kSliderDefaultValue.
  static double zoomOfPosition(double position);
  static double positionOfZoom(double zoom);

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  bool enable_ = true;
  LinerSlider* slider_;
  QPushButton* minButton_;
  QPushButton* maxButton_;
  QLabel* valueLabel_;
  double realValue_ = 0;
};
