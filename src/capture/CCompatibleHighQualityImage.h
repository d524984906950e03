#pragma once
// A frozen image of the whole desktop, held as one piece per display so each keeps its own
// scale. Piece origins and sizes are points in the composite's coordinates: origin at the
// lower left of the desktop, y up.
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "platform/graphics/Image.h"

class CCompatibleHighQualityImageData {
 public:
  CCompatibleHighQualityImageData(const platform::Image& image, double scaleFactor, const QPointF& origin);

  const platform::Image& image() const { return image_; }
  double scaleFactor() const { return scaleFactor_; }
  QPointF displayOrigin() const { return displayOrigin_; }
  // Pixel size / scale factor.
  QSizeF displaySize() const;

 private:
  platform::Image image_;
  double scaleFactor_;
  QPointF displayOrigin_;
};

class CCompatibleHighQualityImage {
 public:
  CCompatibleHighQualityImage();
  // One piece at (0, 0) for a display of that size in points.
  CCompatibleHighQualityImage(const platform::Image& image, const QSizeF& displaySize);
  // One piece at (0, 0) with the given factor.
  CCompatibleHighQualityImage(const platform::Image& image, double scaleFactor);

  // Ignored for a null image. A piece whose pixels match the rect's points has factor 1;
  // otherwise its factor is pixels per point (2 for a 2x display).
  void addNSImage(const platform::Image& image, const QRectF& displayRect);

  // Draws the part of the composite whose lower-left corner is point, of rect's size, into
  // rect. The painter works in y-up coordinates, as views do.
  void drawInRect(QPainter& painter, const QRectF& rect, const QPointF& point,
                  QPainter::CompositionMode operation, double fraction) const;

  const QList<CCompatibleHighQualityImageData>& images() const { return images_; }
  bool isEmpty() const { return images_.isEmpty(); }

  // Union of the pieces' rects, and its size.
  QRectF _displayRect() const;
  QSizeF size() const;
  // The pieces' common factor; -1 when they differ (1 for no pieces).
  double scaleFactor() const;
  // The pixels of rect as they are, when rect lies inside one piece whose factor is `factor`
  // and its edges fall on whole pixels: the piece itself when rect is all of it, else a copy
  // of that part. Null when the part would need resampling or more than one piece.
  platform::Image exactPart(const QRectF& rect, double factor) const;
  // One flattened image at the largest factor of the pieces.
  platform::Image image() const;
  // The pieces' parts inside rect, as a new composite with rect's origin at (0, 0).
  CCompatibleHighQualityImage copyWithDisplayRect(const QRectF& rect) const;

 private:
  QList<CCompatibleHighQualityImageData> images_;
};
