/*
 * Maps a range of values onto a bar with three handles and turns horizontal mouse movement back
 * into values. A press highlights one handle, a drag moves the highlighted one, and release clears
 * the highlights and closes the tip. Each move passes through an offset-to-value conversion, a
 * clamping setter, the tip and then the handle's action. The setters share relayout, which places
 * the child widgets from the current values, so the rect methods are the single source of the
 * geometry.
 */
#include "player/ZRTrimSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "flow/ZRImage.h"
#include "player/ZRPlayerImages.h"
#include "platform/ui/Screen.h"
#include "player/ZRPopWindowController.h"

void ZRTrimSliderBarColorView::paintEvent(QPaintEvent* event) {
  // Without a valid colour nothing is painted and whatever lies behind shows through.
  if (!backgroundColor_.isValid()) return;
  QPainter painter(this);
  painter.fillRect(event->rect(), backgroundColor_);
}

ZRTrimHandleView::ZRTrimHandleView(const platform::Image& image, QWidget* parent) : QWidget(parent), image_(image) {
  const QSizeF size = image.size();
  resize(int(std::ceil(size.width())), int(std::ceil(size.height())));
  // Presses pass through to the slider, which does all hit testing itself.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ZRTrimHandleView::paintEvent(QPaintEvent*) {
  if (!image_.hasRepresentation()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(rect()), image_.qimage());
}

ZRTrimTipView::ZRTrimTipView(QWidget* parent) : QWidget(parent) {
  zrLoadPlayerImages();
  borderImage_ = ZRImage::imageNamed("timerPopover");
  textFont_ = QFont("helvetica");
  textFont_.setPixelSize(14);
  const QSizeF size = borderImage_.size();
  resize(int(std::ceil(size.width())), int(std::ceil(size.height())));
  setAttribute(Qt::WA_TranslucentBackground);
}

void ZRTrimTipView::setText(const QString& text) {
  text_ = text;
  update();
}

void ZRTrimTipView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (borderImage_.hasRepresentation()) painter.drawImage(QRectF(rect()), borderImage_.qimage());
  if (text_.isEmpty()) return;
  const QFontMetricsF metrics(textFont_);
  const double tw = metrics.horizontalAdvance(text_), th = metrics.height();
  // Five points above the centre (y grows upwards in the bubble's own terms).
  const double x = std::ceil(float((width() - tw) / 2));
  // In a bubble 40 high with a text 16 high, y is 12 + 5 = 17 from the bottom, so the text's top
  // is drawn at 40 - 17 - 16 = 7 instead of the centred 12.
  const double y = std::ceil(float((height() - th) / 2)) + 5;
  painter.setFont(textFont_);
  painter.setPen(textColor_);
  painter.drawText(QRectF(x, height() - y - th, tw, th), Qt::AlignLeft | Qt::AlignTop, text_);
}

ZRTrimSlider::ZRTrimSlider(QWidget* parent) : QWidget(parent) {
  zrLoadPlayerImages();
  barBackgroundColor_ = QColor("#888888");
  rangeColor_ = QColor("#656565");
  // These setters run before the child widgets exist; relayout returns early until the bar is
  // created.
  setMinValue(0);
  setMaxValue(1);
  setLowerValue(minValue_);
  setUpperValue(maxValue_);
  setSelectedValue(lowerValue_);
  // Creation order is stacking order: bar, range, end handles, then the play head on top. No value
  // setter may run between here and the last handle, because relayout checks only the bar before
  // using them all.
  barBackgroundView_ = new ZRTrimSliderBarColorView(this);
  barBackgroundView_->setBackgroundColor(barBackgroundColor_);
  rangeView_ = new ZRTrimSliderBarColorView(this);
  rangeView_->setBackgroundColor(rangeColor_);
  for (QWidget* w : {static_cast<QWidget*>(barBackgroundView_), static_cast<QWidget*>(rangeView_)})
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
  lowerHandleImageView_ = new ZRTrimHandleView(ZRImage::imageNamed("lowerHandle"), this);
  upperHandleImageView_ = new ZRTrimHandleView(ZRImage::imageNamed("upperHandle"), this);
  selectedHandleImageView_ = new ZRTrimHandleView(ZRImage::imageNamed("selectedHandle"), this);
  relayout();
}

// Defined here because the header only forward-declares the controller that the unique_ptr
// deletes.
ZRTrimSlider::~ZRTrimSlider() {
  if (tipPopover_) tipPopover_->cancelTracking();
}

// A width of 320 with end handles of 10 each leaves 300 for the values.
double ZRTrimSlider::travel() const {
  const double lw = lowerHandleImageView_ ? lowerHandleImageView_->width() : 0;
  const double uw = upperHandleImageView_ ? upperHandleImageView_->width() : 0;
  // A control narrower than its end handles still gets finite geometry.
  return std::max(1.0, width() - lw - uw);
}

// Distance of a value from the start of the travel: on a scale of 0 to 60 with a travel of 300, 15
// gives 75.
double ZRTrimSlider::f(double v) const {
  const double span = maxValue_ - minValue_;
  if (!(span > 0)) return 0;  // a scale without span keeps every handle at its start
  return (v - minValue_) * travel() / span;
}

void ZRTrimSlider::setMinValue(double v) {
  minValue_ = v;
  setLowerValue(v);
}

void ZRTrimSlider::setMaxValue(double v) {
  maxValue_ = v;
  setUpperValue(v);
}

void ZRTrimSlider::setLowerValue(double v) {
  // The ends cannot cross: a value past the upper end stops there.
  lowerValue_ = std::min(std::max(minValue_, v), upperValue_);
  // The play head is pushed along to stay in the range: with it at 4, a lower value of 6 moves it
  // to 6. Its action is not called for this.
  selectedValue_ = std::max(selectedValue_, lowerValue_);
  relayout();
}

void ZRTrimSlider::setUpperValue(double v) {
  upperValue_ = std::max(std::min(v, maxValue_), lowerValue_);
  selectedValue_ = std::min(selectedValue_, upperValue_);
  relayout();
}

void ZRTrimSlider::setSelectedValue(double v) {
  // The play head is held between the two ends, not just within the scale.
  selectedValue_ = std::min(std::max(lowerValue_, v), upperValue_);
  relayout();
}

QRectF ZRTrimSlider::barBackgroundRect() const { return QRectF(0, 0, width(), height()); }

QRectF ZRTrimSlider::lowerHandleRect() const {
  const QSize s = lowerHandleImageView_ ? lowerHandleImageView_->size() : QSize();
  // The lower handle's right edge, not its left, marks its value on the bar. The other two handles
  // add its width, so equal lower and upper values leave the end handles touching instead of
  // overlapping.
  return QRectF(f(lowerValue_), (height() - s.height()) / 2.0, s.width(), s.height());
}

QRectF ZRTrimSlider::upperHandleRect() const {
  const QSize s = upperHandleImageView_ ? upperHandleImageView_->size() : QSize();
  const double lw = lowerHandleImageView_ ? lowerHandleImageView_->width() : 0;
  return QRectF(lw + f(upperValue_), (height() - s.height()) / 2.0, s.width(), s.height());
}

QRectF ZRTrimSlider::selectedHandelRect() const {
  const QSize s = selectedHandleImageView_ ? selectedHandleImageView_->size() : QSize();
  const double lw = lowerHandleImageView_ ? lowerHandleImageView_->width() : 0;
  // The left edge marks the value, so at the upper end the play head lies over the upper handle.
  return QRectF(lw + f(selectedValue_), (height() - s.height()) / 2.0, s.width(), s.height());
}

QRectF ZRTrimSlider::rangeRect() const {
  const double left = lowerHandleRect().right();
  return QRectF(left, 0, upperHandleRect().x() - left, height());
}

// Inverse of the scaling in f, without clamping: with a span of 60 and a travel of 300, moving 25
// adds 5. The setters do the limiting.
double ZRTrimSlider::lowerValueForOffset(double dx) const {
  return lowerValue_ + (maxValue_ - minValue_) * dx / travel();
}
double ZRTrimSlider::upperValueForOffset(double dx) const {
  return upperValue_ + (maxValue_ - minValue_) * dx / travel();
}
double ZRTrimSlider::selectedValueForOffset(double dx) const {
  return selectedValue_ + (maxValue_ - minValue_) * dx / travel();
}

void ZRTrimSlider::relayout() {
  if (!barBackgroundView_) return;  // still being built
  barBackgroundView_->setGeometry(barBackgroundRect().toRect());
  lowerHandleImageView_->move(lowerHandleRect().topLeft().toPoint());
  upperHandleImageView_->move(upperHandleRect().topLeft().toPoint());
  const QRectF range = rangeRect();
  // The width is held at zero or more, as a negative one is no valid widget size.
  rangeView_->setGeometry(QRect(int(std::lround(range.x())), 0, int(std::lround(std::max(0.0, range.width()))),
                                height()));
  selectedHandleImageView_->move(selectedHandelRect().topLeft().toPoint());
  update();
}

void ZRTrimSlider::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

// Minutes run past 59 rather than turning into hours: 3725 gives "62:05".
QString ZRTrimSlider::formatSeconds(long seconds) {
  return QString::asprintf("%02ld:%02ld", seconds / 60, seconds % 60);
}

void ZRTrimSlider::updateLowerHandleWithOffset(double dx) {
  // The setter comes first, so the tip and the action both see the clamped value, not the one the
  // mouse asked for. The same order holds for the other two handles.
  setLowerValue(lowerValueForOffset(dx));
  showTipPopoverWithValue(lowerValue_, lowerHandleImageView_);
  if (lowerAction_) lowerAction_(this);
}

void ZRTrimSlider::updateUpperHandleWithOffset(double dx) {
  setUpperValue(upperValueForOffset(dx));
  showTipPopoverWithValue(upperValue_, upperHandleImageView_);
  if (upperAction_) upperAction_(this);
}

void ZRTrimSlider::updateSelectedHandleWithOffset(double dx) {
  setSelectedValue(selectedValueForOffset(dx));
  showTipPopoverWithValue(selectedValue_, selectedHandleImageView_);
  if (selectedAction_) selectedAction_(this);
}

void ZRTrimSlider::showTipPopoverWithValue(double value, QWidget* handle) {
  // Built on the first drag and then reused, so a slider that is never touched creates no extra
  // window.
  if (!tipPopover_) {
    tipPopover_ = std::make_unique<ZRPopWindowController>();
    tipPopover_->setArrowDirection(1);
    tipView_ = new ZRTrimTipView();
    tipPopover_->setContentView(tipView_);
  }
  const QRect global(handle->mapToGlobal(QPoint(0, 0)), handle->size());
  const QRectF screen = platform::screenRectFromGlobal(QRectF(global));
  // Rounded down, so 59.9 shows as 00:59.
  tipView_->setText(formatSeconds(long(std::floor(value))));
  // With y up, y plus height is the handle's top edge, so the tip stands above its middle.
  tipPopover_->setArrowPosition(QPointF(screen.x() + screen.width() / 2, screen.y() + screen.height()), true);
}

void ZRTrimSlider::closeTipPopover() {
  if (tipPopover_) tipPopover_->cancelTracking();
}

void ZRTrimSlider::mouseDownAt(double x) {
  const QRectF lower = lowerHandleRect(), upper = upperHandleRect();
  // Only x counts, at whatever height the press lands. The intervals are half-open, so where the
  // end handles touch, the shared edge belongs to the upper one alone.
  const bool onLower = x >= lower.left() && x < lower.right();
  lowerHandleImageView_->setHighlighted(onLower);
  // An offset of 0 moves nothing but shows the tip and calls the action.
  if (onLower) updateLowerHandleWithOffset(0);
  const bool onUpper = x >= upper.left() && x < upper.right();
  upperHandleImageView_->setHighlighted(onUpper);
  if (onUpper) updateUpperHandleWithOffset(0);
  const QRectF range = rangeRect();
  // Strictly between the ends, so a press that grabs an end handle does not grab the play head
  // too.
  if (x >= 0 && x < width() && x > range.left() && x < range.right()) {
    selectedHandleImageView_->setHighlighted(true);
    selectedHandleImageView_->show();
    // The play head jumps to centre itself under the pointer, as far as the range allows.
    updateSelectedHandleWithOffset(x - selectedHandleCenter().x());
  }
}

void ZRTrimSlider::mouseDraggedTo(double x) {
  // The offset is measured from the handle's present centre, not from the press point. A handle
  // stopped at a limit therefore stays there until the pointer comes back past its centre.
  if (lowerHandleImageView_->isHighlighted())
    updateLowerHandleWithOffset(x - lowerHandleCenter().x());
  else if (upperHandleImageView_->isHighlighted())
    updateUpperHandleWithOffset(x - upperHandleCenter().x());
  else if (selectedHandleImageView_->isHighlighted())
    updateSelectedHandleWithOffset(x - selectedHandleCenter().x());
}

void ZRTrimSlider::mouseUp() {
  closeTipPopover();
  // With no handle highlighted, further drags do nothing until the next press.
  lowerHandleImageView_->setHighlighted(false);
  upperHandleImageView_->setHighlighted(false);
  selectedHandleImageView_->setHighlighted(false);
}

void ZRTrimSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) mouseDownAt(event->position().x());
}
void ZRTrimSlider::mouseMoveEvent(QMouseEvent* event) {
  // A move event names no single button, so the set of held buttons is tested instead.
  if (event->buttons() & Qt::LeftButton) mouseDraggedTo(event->position().x());
}
void ZRTrimSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) mouseUp();
}
