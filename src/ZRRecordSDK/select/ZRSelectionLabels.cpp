#include "select/ZRSelectionLabels.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "flow/ZRLocalizedStrings.h"
#include "platform/graphics/Drawing.h"

namespace {

constexpr double kCornerRadius = 3;
constexpr double kSizeGap = 10;

QColor labelBackground() {
  QColor c(0x33, 0x33, 0x33);
  c.setAlphaF(0.8f);
  return c;
}

void fillRounded(QPainter& painter, const QRectF& rect, const QColor& color) {
  QPainterPath path;
  path.addRoundedRect(rect, kCornerRadius, kCornerRadius);
  painter.fillPath(path, color);
}

}  // namespace

const char* const ZRSelectTipView::kTipKey = "Please select the recording area";

ZRSelectionLabelView::ZRSelectionLabelView(const QRectF& frame, const QRectF& screenFrame)
    : View(frame), backgroundColor_(labelBackground()), fontColor_(QColor(0xed, 0xed, 0xed)), screenFrame_(screenFrame) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ZRSelectionLabelView::setText(const QString& text, double pixelSize) {
  text_ = text;
  font_ = QFont(QStringLiteral("helvetica"));
  font_.setPixelSize(int(pixelSize));
  setNeedsDisplay();
}

QSizeF ZRSelectionLabelView::textSize() const {
  const QFontMetricsF metrics(font_);
  return QSizeF(metrics.horizontalAdvance(text_), metrics.height());
}

void ZRSelectionLabelView::drawRect(QPainter& painter, const QRectF&) {
  const QRectF b = bounds();
  if (borderColor_) fillRounded(painter, b, *borderColor_);
  fillRounded(painter, QRectF(b.x() + 1, b.y() + 1, b.width() - 2, b.height() - 2), backgroundColor_);
  const QSizeF size = textSize();
  platform::drawTextAtPoint(painter, text_,
                            QPointF((b.width() - size.width()) / 2, (b.height() - size.height()) / 2), font_,
                            fontColor_);
}

ZRCaptureSizeInfoView::ZRCaptureSizeInfoView(const QRectF& screenFrame)
    : ZRSelectionLabelView(QRectF(0, 0, kWidth, kHeight), screenFrame) {}

QPointF ZRCaptureSizeInfoView::adjustedOrigin(const QRectF& r, const QRectF& s) {
  // The right and top rules look at the selection's right edge and the label's origin, not
  // at the label's own far edges.
  double x = r.x();
  double y = r.y() + r.height();
  if (s.x() > x) x = s.x();
  y += kSizeGap;
  if (r.x() + r.width() > s.x() + s.width()) x = s.x() + s.width() - kWidth;
  if (s.y() > y) y = s.y() + kHeight + kSizeGap;
  if (y > s.y() + s.height()) y = s.y() + s.height() - kHeight - kSizeGap;
  return QPointF(x, y);
}

void ZRCaptureSizeInfoView::setSelectedRect(const QRectF& rect) {
  setHidden(rect.x() == 0 && rect.y() == 0 && rect.width() == 0 && rect.height() == 0);
  const QPointF origin = adjustedOrigin(rect, screenFrame());
  setText(QStringLiteral("%1 * %2").arg(int(rect.width())).arg(int(rect.height())), 12);
  setFrameOrigin(origin);
  setNeedsDisplay();
}

ZRSelectTipView::ZRSelectTipView(const QRectF& screenFrame) : ZRSelectionLabelView(QRectF(), screenFrame) {
  setupTipText();
  setFrameOrigin(adjustedFrameOrigin());
}

void ZRSelectTipView::setupTipText() {
  setText(zrLocalizedString(QString::fromLatin1(kTipKey)), 24);
  const QSizeF size = textSize();
  setFrameSize(QSizeF(size.width() + 50, size.height() + 32));
}

QPointF ZRSelectTipView::adjustedFrameOrigin() const {
  return QPointF((screenFrame().width() - frame().width()) / 2, (screenFrame().height() - frame().height()) / 2);
}
