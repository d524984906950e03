/*
 * Turns a slider's moves into stroke widths: the slider runs from 300 to 2400, value() divides by
 * 100, and updateValue() sends the nearest multiple of 3 to the delegate. Sliding in and out comes
 * from SlideOutView.
 */
#include "editwindow/toolstrip/StrokeWidthView.h"

#include <QSlider>
#include <cmath>

#include "editwindow/toolstrip/ToolbarImages.h"
#include "platform/graphics/Drawing.h"

namespace {
// The slider counts in hundredths so that it can stand between the multiples of 3.
constexpr int kSliderScale = 100;
}  // namespace

StrokeWidthView::StrokeWidthView(const QRectF& frame) : SlideOutView(frame) {
  scaleBar_ = new QSlider(Qt::Horizontal, this);
  scaleBar_->setRange(3 * kSliderScale, 24 * kSliderScale);
  scaleBar_->setPageStep(3 * kSliderScale);
  scaleBar_->setSingleStep(3 * kSliderScale);
  scaleBar_->setFocusPolicy(Qt::NoFocus);
  // The connection below comes after setRange(), which lifts the slider's value from 0 to 300, so
  // building the view reports nothing.
  placeSlider();
  // Only the user's moves report: values set from outside are shown, not sent back.
  connect(scaleBar_, &QSlider::valueChanged, this, [this] {
    if (!settingValue_) updateValue();
  });
}

void StrokeWidthView::placeSlider() {
  const QRectF b = bounds();
  // This rectangle is in the view's own coordinates; the QSlider needs it in widget coordinates.
  const QRectF r(15, 18, b.width() - 30, b.height() - 30);
  scaleBar_->setGeometry(transformToWidget().mapRect(r).toRect());
}

void StrokeWidthView::resizeSubviewsWithOldSize(const QSizeF& oldBoundsSize) {
  View::resizeSubviewsWithOldSize(oldBoundsSize);
  placeSlider();
}

void StrokeWidthView::setDelegate(StrokeWidthDelegate* delegate) {
  delegate_.set(delegate);
}

float StrokeWidthView::value() const { return float(scaleBar_->value()) / kSliderScale; }

void StrokeWidthView::setValue(float value) {
  // QSlider emits valueChanged from inside setValue(), so the flag has to be up around the call.
  settingValue_ = true;
  scaleBar_->setValue(int(std::lround(double(value) * kSliderScale)));
  settingValue_ = false;
  scaleBar_->update();
}

float StrokeWidthView::snappedValue(float value) { return 3.0f * std::round(value / 3.0f); }

// The snapped width is not written back: a knob at 7.6 stays there while 9 is reported (7.6 / 3 =
// 2.53, rounded to 3).
void StrokeWidthView::updateValue() {
  const float v = snappedValue(value());
  if (StrokeWidthDelegate* d = delegate_.get()) d->switchStrokeWidth(v);
}

void StrokeWidthView::drawRect(QPainter& painter, const QRectF& dirtyRect) {
  platform::drawImageUpright(painter, ToolbarImages::named(QStringLiteral("strokeWidthBottom")), dirtyRect);
}

void StrokeWidthView::updateStrokeWidthViewAnimation() {
  if (isOut())
    slideIn();
  else
    slideOut();
}

void StrokeWidthView::hideStrokeWidthView() { slideIn(); }
