#pragma once
// The loupe that follows the pointer over a display's selection overlay: the still of the
// display around the pointer enlarged five times under a cross-hair, the pointer's
// coordinates (points, y down from the display's top, as X11 counts) and the colour under it. Placed beside
// the pointer, inside the display. Main thread.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

class ZRCaptureMagnifierView : public platform::View {
 public:
  explicit ZRCaptureMagnifierView(const platform::Image& screenImage);

  // A null image is ignored.
  void setScreenImage(const platform::Image& image);
  platform::Image screenImage() const { return screenImage_; }
  // Once the choice is made the loupe shows nothing more: its still can go.
  void releaseScreenImage() { screenImage_ = {}; }
  QRectF screenFrame() const { return screenFrame_; }
  // The zero rectangle is ignored.
  void setScreenFrame(const QRectF& frame);
  QPointF mouseLocation() const { return mouseLocation_; }
  // Moves the view beside the point and, when the point lies on the display, centres on it.
  void setMouseLocation(const QPointF& point);
  QPointF imageOrigin() const { return imageOrigin_; }
  void updateImageOrigin(const QPointF& point);
  QPointF adjustFrameOriginByMouseLocation(const QPointF& point) const;
  // Red, green, blue and alpha (0-255) of the still's pixel under the point (clamped to it).
  QColor colorAt(const QPointF& point) const;
  // "#RRGGBB" of the pixel at the centre.
  QString colorInfo() const;

  QString mouseInfoString() const { return mouseInfoStr_; }
  QString colorInfoString() const { return colorInfoStr_; }
  QRectF mouseInfoRect() const { return mouseInfoRect_; }
  QRectF colorInfoRect() const { return colorInfoRect_; }
  QColor magnifierCrossColor() const { return magnifierCrossColor_; }
  static QFont infoFont();

  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  platform::Image screenImage_;
  QString mouseInfoStr_, colorInfoStr_;
  QColor magnifierCrossColor_;
  QPointF mouseLocation_, imageOrigin_;
  QRectF screenFrame_, mouseInfoRect_, colorInfoRect_;
};
