/*
 * Paints a round title-bar button and turns its click into an action on the top-level window
 * holding it. The type picks the palette and glyph in paintEvent and the action in onClick.
 * Pointer events or outside callers set the hover flag through setIsMouseOver, which schedules the
 * repaint that shows or hides the glyph.
 */
#include "platform/ui/WyWindowButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

struct Colours {
  QColor start, end, rim, glyph;
};

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

// Close and unknown types share the red default; an unknown type still paints a circle, but gets
// no glyph and no action.
Colours coloursFor(quint64 type) {
  switch (type) {
    case WyWindowButton::Minimise:
      return {rgb(1.0, 0.741, 0.18), rgb(1.0, 0.773, 0.184), rgb(0.875, 0.616, 0.094), rgb(0.6, 0.345, 0.004)};
    case WyWindowButton::Zoom:
      return {rgb(0.153, 0.788, 0.247), rgb(0.153, 0.816, 0.255), rgb(0.18, 0.69, 0.235), rgb(0.004, 0.392, 0)};
    default:
      return {rgb(1.0, 0.373, 0.337), rgb(1.0, 0.388, 0.357), rgb(0.886, 0.243, 0.216), rgb(0.302, 0, 0)};
  }
}

}  // namespace

WyWindowButton::WyWindowButton(const QRect& frame, quint64 type, bool useTrackingArea, QWidget* parent)
    : QAbstractButton(parent), useTrackingArea_(useTrackingArea), type_(type) {
  setGeometry(frame);
  setFocusPolicy(Qt::NoFocus);
  // A press released outside the button emits no clicked signal, so dragging off it cancels the
  // action.
  connect(this, &QAbstractButton::clicked, this, &WyWindowButton::onClick);
}

WyWindowButton::WyWindowButton(QWidget* parent) : WyWindowButton(QRect(0, 0, 13, 13), Close, false, parent) {}

void WyWindowButton::setIsMouseOver(bool over) {
  isMouseOver_ = over;
  update();
}

void WyWindowButton::onClick() {
  // Without a parent, window() returns the button itself, which would then be closed or resized.
  if (!parentWidget()) return;
  QWidget* w = window();
  switch (type_) {
    case Zoom:
      w->isMaximized() ? w->showNormal() : w->showMaximized();
      break;
    case Minimise:
      w->showMinimized();
      break;
    case Close:
      w->close();
      break;
    default:
      break;
  }
}

void WyWindowButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // With tracking off, the flag changes only when setIsMouseOver is called from elsewhere.
  if (useTrackingArea_) setIsMouseOver(true);
}

void WyWindowButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  if (useTrackingArea_) setIsMouseOver(false);
}

void WyWindowButton::paintEvent(QPaintEvent*) {
  const Colours c = coloursFor(type_);
  const double w = width(), h = height();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Inset so the rim, centred on the outline, is not clipped: at 13 pixels the circle spans 0.5 to
  // 12.5 and its 0.5-wide rim reaches 12.75.
  const QRectF circle(0.5, 0.5, w - 1, h - 1);
  QPainterPath oval;
  oval.addEllipse(circle);

  QRadialGradient gradient(circle.center(), std::max(circle.width(), circle.height()) / 2);
  gradient.setColorAt(0, c.start);
  gradient.setColorAt(1, c.end);
  p.fillPath(oval, gradient);
  QPen rim(c.rim, 0.5);
  p.strokePath(oval, rim);
  // Black at 51/255, a fifth, darkens a pressed button; the glyph is drawn later and keeps its
  // colour.
  if (isDown()) p.fillPath(oval, QColor(0, 0, 0, 51));

  if (!isMouseOver_) return;
  QPen glyph(c.glyph, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  switch (type_) {
    case Close:
      p.setPen(glyph);
      p.drawLine(QPointF(0.3 * w, 0.3 * h), QPointF(0.7 * w, 0.7 * h));
      p.drawLine(QPointF(0.7 * w, 0.3 * h), QPointF(0.3 * w, 0.7 * h));
      break;
    case Minimise:
      glyph.setWidthF(0.75);
      p.setPen(glyph);
      // Axis-aligned strokes stay crisp without smoothing; the diagonal cross keeps it.
      p.setRenderHint(QPainter::Antialiasing, false);
      p.drawLine(QPointF(0.8 * w, 0.5 * h), QPointF(0.2 * w, 0.5 * h));
      break;
    case Zoom:
      glyph.setWidthF(0.75);
      p.setPen(glyph);
      p.setRenderHint(QPainter::Antialiasing, false);
      p.drawLine(QPointF(0.5 * w, 0.2 * h), QPointF(0.5 * w, 0.8 * h));
      p.drawLine(QPointF(0.8 * w, 0.5 * h), QPointF(0.2 * w, 0.5 * h));
      break;
    default:
      break;
  }
}
