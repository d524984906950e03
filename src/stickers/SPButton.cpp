/*
 * Draws one of three SVG resources chosen by name and turns a mouse press into a call of the
 * owner's callback. State changes go through show, which stores the name and schedules the repaint
 * in which paintEvent renders it.
 */
#include "stickers/SPButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/graphics/SvgImage.h"
#include "stickers/StickerImage.h"

SPButton::SPButton(QWidget* parent) : QWidget(parent) {
  stickers::initResources();
  setCursor(Qt::PointingHandCursor);
  show(QStringLiteral("spdownload_normal"));
  setDisabledStatus(false);
}

// This overload hides QWidget::show() and swaps only the image, not the widget's visibility.
void SPButton::show(const QString& imageName) {
  imageName_ = imageName;
  update();
}

void SPButton::setSelected(bool selected) {
  show(selected ? QStringLiteral("spdownload_active") : QStringLiteral("spdownload_normal"));
  selected_ = selected;
}

void SPButton::setDisabledStatus(bool disabled) {
  if (!disabled) return;
  setEnabled(false);
  show(QStringLiteral("spdownload_disabled"));
}

void SPButton::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (!isEnabled() || !isVisible()) return;
  setSelected(true);
  if (download) download();
}

void SPButton::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  // If the callback disabled the button during the press, the release leaves the disabled image in
  // place.
  if (!isEnabled()) return;
  setSelected(false);
}

void SPButton::paintEvent(QPaintEvent*) {
  const platform::Image image =
      platform::imageFromSvg(QStringLiteral(":/images/%1.svg").arg(imageName_), devicePixelRatioF());
  if (image.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(rect()), image.qimage());
}
