/*
 * Paints a filled panel with rounded corners and gives it a close button on request; each setter
 * repaints it.
 */
#include "share/QRContainerView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

#include "platform/ui/WyWindowButton.h"

QRContainerView::QRContainerView(QWidget* parent) : QWidget(parent) {
  // The corners outside the rounded path stay unpainted, so the widget must be translucent for
  // what lies behind to show there.
  setAttribute(Qt::WA_TranslucentBackground);
}

void QRContainerView::setCornerRadius(double r) {
  cornerRadius_ = r;
  update();
}

void QRContainerView::setBackgroundColor(const QColor& c) {
  backgroundColor_ = c;
  update();
}

void QRContainerView::setupCloseButton() {
  // A second call keeps the first button.
  if (closeButton_) return;
  closeButton_ = new WyWindowButton(QRect(5, 7, 13, 13), WyWindowButton::Close, true, this);
  closeButton_->setObjectName(QStringLiteral("kavroShareClose"));
}

void QRContainerView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  painter.setClipPath(rounded);
  painter.fillRect(event->rect(), backgroundColor_.isValid() ? backgroundColor_ : QColor(Qt::white));
}
