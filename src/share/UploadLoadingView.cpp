/*
 * Draws the share ring in two modes: the base class's progress arc with a percentage label, and a
 * spinning quarter arc once startWaiting has run. setProgress goes through the main queue and
 * feeds both the base class and the label. waiting_ decides which drawing paintEvent makes, and
 * once set it stays set until the view is destroyed.
 */
#include "share/UploadLoadingView.h"

#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "Base/Util/ColorHexColorAddition.h"
#include "platform/foundation/Dispatch.h"

UploadLoadingView::UploadLoadingView(const QRect& frame, QWidget* parent) : LoadingView(parent) {
  setGeometry(frame);
  setLineWith(6.0f);
  setBackgroundColor(ColorHexColorAddition::hx_colorWithHexString("#c6c6c6"));
  setTrackPathColor(ColorHexColorAddition::hx_colorWithHexString("#f9569d"));
  setSecondsPerUnit(0.1);
  percentLabel_ = new QLabel(QStringLiteral("0%"), this);
  percentLabel_->setObjectName(QStringLiteral("kavroSharePercent"));
  // The text field's frame is the lower 64 points of the ring; its text sits at its top.
  percentLabel_->setGeometry(0, frame.height() - 64, frame.width(), 64);
  percentLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QFont font = percentLabel_->font();
  font.setPixelSize(24);
  percentLabel_->setFont(font);
  QPalette pal = percentLabel_->palette();
  pal.setColor(QPalette::WindowText, ColorHexColorAddition::hx_colorWithHexString("f9569d"));
  percentLabel_->setPalette(pal);
}

double UploadLoadingView::arcRadius(const QRectF& arc) const { return std::min(arc.width(), arc.height()) / 2; }

void UploadLoadingView::setProgress(float p) {
  QPointer<UploadLoadingView> self(this);
  platform::dispatch::mainQueue().async([self, p] {
    // The view may be deleted before the queued block runs; the report is then dropped.
    if (!self) return;
    self->LoadingView::setProgress(p);
    self->updateLabel(p);
  });
}

void UploadLoadingView::updateLabel(float p) {
  // Rounding down keeps 100% back until p reaches 1: 0.999 still shows 99%.
  percentLabel_->setText(QStringLiteral("%1%").arg(int(std::floor(p * 100.0f))));
}

UploadLoadingView::~UploadLoadingView() {
  if (waiting_) waiting_->invalidate();
}

void UploadLoadingView::startWaiting() {
  if (waiting_) return;
  percentLabel_->hide();
  waitingStart_ = platform::Scheduler::current().now();
  QPointer<UploadLoadingView> self(this);
  // The timer only asks for repaints; the angle comes from the clock, so a late tick doesn't slow
  // the turning.
  waiting_ = platform::Timer::scheduled(1.0 / 30, true, [self](platform::Timer&) {
    if (self) self->update();
  });
  update();
}

void UploadLoadingView::paintEvent(QPaintEvent* event) {
  if (!waiting_) return LoadingView::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double lw = lineWith();
  const QRectF circle = trackCircle();
  QPen pen(backgroundColor(), lw);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.drawEllipse(circle);
  // One turn a second, clockwise from 12 o'clock.
  const double turns = platform::Scheduler::current().now() - waitingStart_;
  // Qt counts arcs in sixteenths of a degree, counterclockwise from 3 o'clock, so 1440 is the top
  // and subtracting turns clockwise. After 0.25 s start is 1440 - 1440 = 0, which is 3 o'clock.
  const int start = 90 * 16 - int(std::fmod(turns, 1.0) * 360 * 16);
  pen.setColor(trackPathColor());
  painter.setPen(pen);
  painter.drawArc(circle, start, -90 * 16);
}
