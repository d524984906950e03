#include "share/UploadLoadingView.h"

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
    if (!self) return;
    self->LoadingView::setProgress(p);
    self->updateLabel(p);
  });
}

void UploadLoadingView::updateLabel(float p) {
  percentLabel_->setText(QStringLiteral("%1%").arg(int(std::floor(p * 100.0f))));
}
