#pragma once
// A class-wide filtered copy of the screenshot under the canvas: the screenshot reduced to
// half its size and filtered once, so that blur and mosaic graphics only composite the part
// of it that lies under them. Screenshot point (x, y) (y up, origin at the lower left)
// corresponds to point (x/2, y/2) of the copy. Main thread only, but for prepareAhead().
//
// The copy is made when it is first drawn from, not when the screenshot arrives, so that a
// large screenshot shows at once; a copy being prepared ahead for it is waited for then.
#include <QBrush>
#include <QImage>
#include <QSizeF>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/graphics/Image.h"

class QPainter;
class QRectF;

class FilterSource {
 public:
  // Filters the half-size pixels in place.
  using Filter = std::function<void(QImage&)>;

  // `smoothScaling`: whether the copy is interpolated when it is drawn at twice its size
  // (a blur is; mosaic cells keep hard edges).
  FilterSource(Filter filter, bool smoothScaling);

  static constexpr int compressScale = 2;

  // The half-size copy: pixels at the screenshot's pixel density over half its point size.
  // None for none.
  static platform::Image compressImage(const platform::Image& image);

  // Rebuilds the copy from a screenshot (when it is first drawn from), or drops it for none.
  // The same pixels again keep the copy that exists; a copy prepared ahead for these pixels
  // is taken as it is.
  void setOriginalImage(const platform::Image& image);
  // Makes the copy for a screenshot that is about to come, on any thread, so that the main
  // thread does not stall on a large one. Only the newest prepared copy is kept.
  void prepareAhead(const platform::Image& image);
  // The filtered copy, or a null image.
  const platform::Image& image() const {
    ensureCopy();
    return image_;
  }
  bool hasImage() const { return image().hasRepresentation(); }
  // Point size of the screenshot the copy was made from; zero when there is none.
  QSizeF originalImageSize() const { return originalImageSize_; }
  // Changes whenever the copy is rebuilt or dropped, so drawings made from it can tell.
  quint64 generation() const { return generation_; }
  bool smoothScaling() const { return smoothScaling_; }

  // A brush that paints, at every point p of the painter's current coordinates, the copy's
  // pixel for screenshot point p. Outside the screenshot it repeats, so callers clip to
  // `extent()`.
  QBrush brush() const;
  // The screenshot's area: (0, 0, originalImageSize).
  QRectF extent() const;
  // Fills an area with the copy, as brush() maps it, clipped to the screenshot.
  void fill(QPainter& painter, const QRectF& area) const;

  void resetForTesting();

 private:
  // Makes the copy of a screenshot set since: the one prepared ahead (waiting for it while
  // it is being made), else here.
  void ensureCopy() const;

  Filter filter_;
  bool smoothScaling_;
  mutable platform::Image image_;
  mutable platform::Image pending_;  // the screenshot whose copy is still to be made
  QSizeF originalImageSize_;
  QSize originalPixelSize_;
  qint64 sourceKey_ = 0;  // the pixels the copy was made from
  quint64 generation_ = 0;
  mutable std::mutex aheadMutex_;
  mutable std::condition_variable aheadDone_;
  qint64 aheadKey_ = 0;
  QSizeF aheadSize_;
  mutable platform::Image ahead_;
  mutable qint64 preparingKey_ = 0;  // the pixels a copy is being prepared ahead for
  QSizeF preparingSize_;
};
