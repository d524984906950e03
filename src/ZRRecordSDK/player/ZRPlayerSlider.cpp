/*
 * A plain slider drawn as translucent rectangles, with its geometry kept in a cell. Painting turns
 * the value into a knob position through the cell, and mouse presses and drags run the inverse
 * mapping back into a clamped value.
 */
#include "player/ZRPlayerSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

void ZRPlayerSliderCell::setSize(const QSizeF& size) {
  size_ = size;
  if (controlView_) controlView_->update();
}

QRectF ZRPlayerSliderCell::barRectFlipped(bool) const {
  return QRectF(3, 4, size_.width() - 6, size_.height() - 8);
}

QRectF ZRPlayerSliderCell::knobRectFlipped(bool, double value, double minimum, double maximum) const {
  // Single precision, halves away from zero, as the cell's value is a float.
  float x = 3;
  // The knob's left edge travels width - 11: 3 points of margin each side and 5 of knob. At width
  // 211, value 5 of 0 to 10 gives 200 / 2 + 3 = 103. An empty range stays at 3, avoiding a
  // division by zero.
  if (maximum != minimum)
    x = std::round(float((float(value) - minimum) * (size_.width() - 11) / (maximum - minimum) + 3));
  const float y = std::round(float((size_.height() - 20) / 2));
  return QRectF(x, y, 5, 20);
}

ZRPlayerSlider::ZRPlayerSlider(QWidget* parent) : QWidget(parent) { cell_.setSize(size()); }

void ZRPlayerSlider::syncCell() const {
  // A hidden widget gets its resize event late, so geometry is brought up to date before use.
  if (cell_.size() != QSizeF(size())) cell_.setSize(size());
}

ZRPlayerSliderCell* ZRPlayerSlider::sliderCell() {
  syncCell();
  return &cell_;
}

QRectF ZRPlayerSlider::knobRect() const {
  syncCell();
  return cell_.knobRectFlipped(true, value_, min_, max_);
}

void ZRPlayerSlider::setMinValue(double v) {
  min_ = v;
  update();
}
void ZRPlayerSlider::setMaxValue(double v) {
  max_ = v;
  update();
}
void ZRPlayerSlider::setDoubleValue(double v) {
  // Ordered bounds, because std::clamp is undefined when the low one exceeds the high.
  value_ = std::clamp(v, std::min(min_, max_), std::max(min_, max_));
  update();
}

void ZRPlayerSlider::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  cell_.setSize(size());
}

void ZRPlayerSlider::paintEvent(QPaintEvent* event) {
  syncCell();
  QPainter painter(this);
  painter.fillRect(cell_.barRectFlipped(true), QColor::fromRgbF(1, 0, 0, 0.3f));
  painter.fillRect(knobRect(), QColor::fromRgbF(0, 0, 0, 0.3f));
  painter.fillRect(event->rect(), QColor::fromRgbF(0, 0, 1, 0.2f));
}

void ZRPlayerSlider::setValueAtX(double x) {
  syncCell();
  const double travel = cell_.size().width() - 11;
  if (travel <= 0) return;
  // 5.5 is the knob's centre at the minimum, 3 + 2.5, so the knob centres under the pointer.
  setDoubleValue(min_ + (x - 5.5) / travel * (max_ - min_));
}

void ZRPlayerSlider::mousePressEvent(QMouseEvent* event) { setValueAtX(event->position().x()); }
void ZRPlayerSlider::mouseMoveEvent(QMouseEvent* event) { setValueAtX(event->position().x()); }
