#pragma once
// Displays in screen coordinates: points, origin at the lower left of the primary display,
// y up (the model's space). Qt's global coordinates (y down, origin at the top left of the
// virtual desktop) convert through the primary screen: y_screen = primaryBottom - y_qt and
// x_screen = x_qt - primaryLeft, where primaryBottom and primaryLeft come from the primary
// screen's Qt geometry. With no screen at all the conversions use a zero-sized primary.
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QScreen>
#include <QString>

class QWidget;

namespace platform {

class Screen {
 public:
  Screen() = default;
  explicit Screen(QScreen* screen) : screen_(screen) {}

  // Every screen, the primary first.
  static QList<Screen> screens();
  // The screen of the key window, else the primary screen (null without screens).
  static Screen mainScreen();
  static Screen primaryScreen();
  // The first screen whose frame holds the point (half-open), or null.
  static Screen screenContaining(const QPointF& screenPoint);

  bool isNull() const { return screen_.isNull(); }
  QScreen* qscreen() const { return screen_.data(); }
  QString name() const;
  // The whole display and the part not taken by panels, in screen coordinates.
  QRectF frame() const;
  QRectF visibleFrame() const;
  // Device pixels per point.
  double backingScaleFactor() const;

  bool operator==(const Screen& o) const { return screen_ == o.screen_; }
  bool operator!=(const Screen& o) const { return !(*this == o); }

 private:
  QPointer<QScreen> screen_;
};

// Conversions between Qt global coordinates and screen coordinates.
QPointF screenPointFromGlobal(const QPointF& global);
QPointF globalPointFromScreen(const QPointF& screenPoint);
QRectF screenRectFromGlobal(const QRectF& global);
QRectF globalRectFromScreen(const QRectF& screenRect);

// Shows a plain window centred on the primary screen's free area, in front and active.
void showCentredInFront(QWidget* window);

}  // namespace platform
