/*
 * Paints buttons whose picture and text follow two flags, status and hover. Changes to either
 * flag, and every setEnabled call, go through redraw, which counts and schedules a repaint.
 * Painting runs from paintEvent to drawRect, then to drawImage and drawText. Subclasses change the
 * look by overriding drawRect, drawImage or drawOriginForAttrString, while drawText is shared and
 * asks the override for its position.
 */
#include "player/ZRStateButton.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "flow/ZRImage.h"
#include "player/ZRPlayerImages.h"

// The box of a single line: its height comes from the font alone, so an empty text still has a
// line's height.
QSizeF ZRAttString::size() const {
  const QFontMetricsF metrics(font);
  return QSizeF(metrics.horizontalAdvance(text), metrics.height());
}

ZRStateButton::ZRStateButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

void ZRStateButton::redraw() {
  ++redraws_;
  update();
}

void ZRStateButton::setHover(bool hover) {
  if (hover_ == hover) return;
  hover_ = hover;
  redraw();
}

void ZRStateButton::setStatus(bool status) {
  if (status_ == status) return;
  status_ = status;
  redraw();
}

// Hides QWidget's non-virtual setEnabled, so a call through a base pointer skips the counted
// redraw.
void ZRStateButton::setEnabled(bool enabled) {
  QAbstractButton::setEnabled(enabled);
  redraw();
}

void ZRStateButton::enterEvent(QEnterEvent* event) {
  setHover(true);
  QAbstractButton::enterEvent(event);
}

void ZRStateButton::leaveEvent(QEvent* event) {
  setHover(false);
  QAbstractButton::leaveEvent(event);
}

// A missing hover image falls back to the plain image of the same status, never to the other
// status.
platform::Image ZRStateButton::stateImage() const {
  if (status_) return hover_ && !hoverOnImage_.isNull() ? hoverOnImage_ : onImage_;
  return hover_ && !hoverOffImage_.isNull() ? hoverOffImage_ : offImage_;
}

// A hover string that is set but empty still wins over the plain one, so nothing is drawn while
// hovering.
std::optional<ZRAttString> ZRStateButton::stateAttString() const {
  if (status_) return hover_ && hoverOnAttString_ ? hoverOnAttString_ : onAttString_;
  return hover_ && hoverOffAttString_ ? hoverOffAttString_ : offAttString_;
}

QPointF ZRStateButton::drawOriginForAttrString(const std::optional<ZRAttString>& string) const {
  if (!string) return {};
  const QSizeF text = string->size();
  // Rounded down to whole units: a 45-wide text in a 100-wide button starts at 27, not 27.5. A
  // text wider than the button starts left of it.
  return QPointF(std::floor(float((width() - text.width()) / 2)), std::floor(float((height() - text.height()) / 2)));
}

void ZRStateButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawRect(painter);
}

void ZRStateButton::drawRect(QPainter& painter) {
  drawImage(painter);
  drawText(painter);
}

void ZRStateButton::drawImage(QPainter& painter) {
  const platform::Image image = stateImage();
  if (!image.hasRepresentation()) return;
  // The image area equal to the bounds, from the image's top left.
  const QRectF source(0, 0, width() * image.scale(), height() * image.scale());
  // A 40 x 20 button with an image of scale 2 reads 80 x 40 pixels. A larger image is cropped at
  // the right and bottom; a smaller one is stretched, as the target stays the full button.
  painter.drawImage(QRectF(rect()), image.qimage(), source.intersected(QRectF(image.qimage().rect())));
}

void ZRStateButton::drawText(QPainter& painter) {
  const std::optional<ZRAttString> string = stateAttString();
  if (!string || string->text.isEmpty()) return;
  const QPointF origin = drawOriginForAttrString(string);
  painter.setFont(string->font);
  painter.setPen(string->color);
  painter.drawText(QRectF(origin, string->size()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, string->text);
}

const platform::Image& ZRQualityStateButton::popArrowImage() const {
  // Looked up once and kept, even when the lookup gives an image with nothing to draw.
  if (!popArrowImage_) {
    zrLoadPlayerImages();
    popArrowImage_ = ZRImage::imageNamed("pullDown");
  }
  return *popArrowImage_;
}

// Draws the arrow against the right edge in place of the state image, so images set on this button
// are not shown.
void ZRQualityStateButton::drawImage(QPainter& painter) {
  const platform::Image& arrow = popArrowImage();
  if (!arrow.hasRepresentation()) return;
  const QSizeF size = arrow.size();
  painter.drawImage(QRectF(QPointF(width() - size.width(), (height() - size.height()) / 2), size), arrow.qimage());
}

QPointF ZRQualityStateButton::drawOriginForAttrString(const std::optional<ZRAttString>& string) const {
  if (!string) return {};
  const QSizeF text = string->size();
  // The text ends 8 units before the arrow: width 120, arrow 10 and text 42 put it at 60.
  const double arrowWidth = popArrowImage().size().width();
  return QPointF(std::floor(width() - arrowWidth - 8 - text.width()),
                 std::floor(float((height() - text.height()) / 2)));
}

void ZRPopoverQualityStateButton::drawRect(QPainter& painter) { drawText(painter); }

QPointF ZRPopoverQualityStateButton::drawOriginForAttrString(const std::optional<ZRAttString>& string) const {
  if (!string) return {};
  const QSizeF text = string->size();
  double x;
  // Left is tested first, then centre, and anything else means right; vertical flags are ignored.
  // A 30-wide text in a width of 80 starts at 0, 25 or 50.
  if (alignment_ & Qt::AlignLeft)
    x = 0;
  else if (alignment_ & Qt::AlignHCenter)
    x = std::floor(float((width() - text.width()) / 2));
  else
    x = std::floor(width() - text.width());
  return QPointF(x, std::floor(float((height() - text.height()) / 2)));
}
