#pragma once
// Display and screen helpers of the recording library, and the rectangle arithmetic of the
// selection. Rectangles and points are in points with the origin at the lower left unless
// said otherwise.
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "platform/graphics/Image.h"
#include "platform/ui/Screen.h"

class ZRRecordUtilities {
 public:
  // Scale above 1.
  static bool isScreenHighResolution(const platform::Screen& screen);
  // The desktop's display ID of the screen; 0 when the desktop does not list it.
  static quint32 displayIDofScreen(const platform::Screen& screen);
  // The first screen with the display ID; null when none has it.
  static platform::Screen screenOfDisplayID(quint32 displayID);
  // The whole screen; null when the screen is not on the desktop or cannot be read.
  static platform::Image imageOfScreen(const platform::Screen& screen);
  // The part of the display (rectangle relative to its lower left), its size in points and
  // the display's scale in pixels. Null when the display cannot be read.
  static platform::Image imageOfDisplay(quint32 displayID, const QRectF& selectedRect);
  // The name of the application owning the active window; null when there is none.
  static QString getFirstActiveWindowName();

  // Clamped per axis to 0 ... origin + size - 1 (0, not the origin, is the lower bound).
  static QPointF fixedPoint(const QPointF& point, const QRectF& inRect);
  // Moved inside the bounds, size kept; touching the far edge stays.
  static QRectF fixedRect(const QRectF& rect, const QRectF& inRect);
  // The part inside the bounds; a rectangle wholly outside gets a size of zero or less.
  static QRectF cropRect(const QRectF& rect, const QRectF& inRect);
  static QRectF minRectWithFirstPoint(const QPointF& first, const QPointF& second);
  static QRectF expandRect(const QRectF& rect, double length);
  static QRectF expandRect(const QRectF& rect, double width, double height);
  static QRectF rectWithCenter(const QPointF& center, double width, double height);
  // The pixel's alpha is below 1 % (0, 1 or 2 of 255); points outside count as transparent.
  static bool isTransparentImage(const QImage& image, const QPoint& pixel);
  // The user's first preferred language is Simplified Chinese.
  static bool isChineseLanguage();
};
