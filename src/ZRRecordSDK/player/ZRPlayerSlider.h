#pragma once
// A horizontal slider drawn in translucent flat colours: a red bar and a black knob 5 by 20
// points, washed over in blue. The cell keeps the control's size for its geometry.
#include <QRectF>
#include <QSizeF>
#include <QWidget>

class ZRPlayerSliderCell {
 public:
  explicit ZRPlayerSliderCell(QWidget* controlView = nullptr) : controlView_(controlView) {}
  QSizeF size() const { return size_; }
  void setSize(const QSizeF& size);
  QSizeF cellSizeForBounds(const QRectF&) const { return size_; }
  QRectF barRectFlipped(bool flipped) const;
  // The knob for a value on the scale.
  QRectF knobRectFlipped(bool flipped, double value, double minimum, double maximum) const;

 private:
  QWidget* controlView_;
  QSizeF size_;
};

class ZRPlayerSlider : public QWidget {
 public:
  explicit ZRPlayerSlider(QWidget* parent = nullptr);
  ZRPlayerSliderCell* sliderCell();
  double minValue() const { return min_; }
  double maxValue() const { return max_; }
  double doubleValue() const { return value_; }
  void setMinValue(double v);
  void setMaxValue(double v);
  void setDoubleValue(double v);
  QRectF knobRect() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void setValueAtX(double x);
  // The control's size; a hidden widget gets its resize event only when shown.
  void syncCell() const;
  mutable ZRPlayerSliderCell cell_{this};
  double min_ = 0, max_ = 1, value_ = 0;
};
