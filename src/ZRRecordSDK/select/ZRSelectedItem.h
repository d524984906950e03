#pragma once
// The rectangle the user is choosing on one display: its geometry, its eight resize handles,
// the hit tests that tell the selection view what a press grabbed, and the drawing of its
// border, inner tint and handles. No clamping and no minimum size: the view clips every new
// rectangle first. Coordinates are the overlay view's: points, origin at the display's lower
// left, y up (top is the larger y). Main thread.
#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <optional>

#include "flow/ZRRecordStages.h"

class QPainter;
namespace platform {
class View;
}

// One resize handle: type 0 to 7 (top-left, top-middle, top-right, middle-left, middle-right,
// bottom-left, bottom-middle, bottom-right) and its position.
struct ZRControlPoint {
  quint64 type = 0;
  QPointF point;
  bool operator==(const ZRControlPoint& o) const { return type == o.type && point == o.point; }
};

class ZRSelectedItemDelegate {
 public:
  virtual ~ZRSelectedItemDelegate() = default;
  // The rectangle took a new value.
  virtual void selectionDidChange() {}
};

class ZRSelectedItem {
 public:
  // The half side of the square around a handle that a press hits.
  static constexpr double kControlPointZone = 10;
  // How far beyond the rectangle a change is redrawn (border and handle circles lie within).
  static constexpr double kRedrawMargin = 10;

  ZRSelectedItem(const QRectF& frame, platform::View* superView);
  ~ZRSelectedItem();

  void setDelegate(ZRSelectedItemDelegate* delegate) { delegate_.set(delegate); }
  ZRSelectedItemDelegate* delegate() const { return delegate_.get(); }
  platform::View* superView() const { return superView_.data(); }

  QRectF selectedRect() const { return selectedRect_; }
  // A new value redraws the old and the new rectangle (grown by the margin), rebuilds the
  // handles and tells the delegate; the same value again does nothing.
  void setSelectedRect(const QRectF& rect);
  void resizeToRect(const QRectF& rect) { setSelectedRect(rect); }
  // Moves the origin by the delta.
  void move(const QPointF& delta);

  // Empty until the rectangle first changes, then the eight handles in type order.
  const QList<ZRControlPoint>& pointsArray() const { return pointsArray_; }

  // Inside the body: the rectangle grown by half the border width.
  bool mouseHitGraph(const QPointF& point) const;
  // Handle tests in index order, the first handle of the group whose zone holds the point;
  // on a hit the out value (when given) is the fixed point of that handle.
  bool mouseHitCornerResizeControlPoints(const QPointF& point, ZRControlPoint* fixedPoint) const;
  bool mouseHitVerticalResizeControlPoints(const QPointF& point, QPointF* fixedPoint) const;
  bool mouseHitHorizontalResizeControlPoints(const QPointF& point, QPointF* fixedPoint) const;
  // The handle that stays put while this one is dragged; none for a type above 7.
  std::optional<ZRControlPoint> fixedPointOfControlPoint(const ZRControlPoint& point) const;

  // Border, then inner tint.
  void draw(QPainter& painter) const;
  void drawBorder(QPainter& painter) const;
  void drawMask(QPainter& painter) const;
  void drawControlPoints(QPainter& painter) const;

  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width) { borderWidth_ = width; }
  QColor borderColor() const { return borderColor_; }
  void setBorderColor(const QColor& color) { borderColor_ = color; }
  double controlPointStrokeWidth() const { return controlPointStrokeWidth_; }
  void setControlPointStrokeWidth(double width) { controlPointStrokeWidth_ = width; }
  QColor controlPointStrokeColor() const { return controlPointStrokeColor_; }
  void setControlPointStrokeColor(const QColor& color) { controlPointStrokeColor_ = color; }
  QColor controlPointFillColor() const { return controlPointFillColor_; }
  void setControlPointFillColor(const QColor& color) { controlPointFillColor_ = color; }
  QColor maskColor() const { return maskColor_; }
  void setMaskColor(const QColor& color) { maskColor_ = color; }

 private:
  // The first handle of the given types, in index order, whose zone holds the point.
  const ZRControlPoint* hitControlPoint(const QPointF& point, std::initializer_list<quint64> types) const;
  void setNeedsDisplayAround(const QRectF& rect) const;

  ZRWeakDelegate<ZRSelectedItemDelegate> delegate_;
  QPointer<platform::View> superView_;
  QRectF selectedRect_;
  double borderWidth_ = 2.0;
  QColor borderColor_;
  double controlPointStrokeWidth_ = 2.0;
  QColor controlPointStrokeColor_;
  QColor controlPointFillColor_ = Qt::white;
  QColor maskColor_;
  QList<ZRControlPoint> pointsArray_;
};
