#include "editor/items/FilterSource.h"

#include <QPainter>
#include <QRectF>

#include "editor/items/ImageFilters.h"
#include "platform/foundation/Dispatch.h"

namespace {

// Generations are unique across sources and resets, so a drawing made from one copy never
// passes for one made from another.
quint64 nextGeneration() {
  static quint64 counter = 0;
  return ++counter;
}

}  // namespace

FilterSource::FilterSource(Filter filter, bool smoothScaling)
    : filter_(std::move(filter)), smoothScaling_(smoothScaling) {}

platform::Image FilterSource::compressImage(const platform::Image& image) {
  if (image.isNull()) return platform::Image();
  const QSizeF half = image.size() * 0.5;
  if (!image.hasRepresentation()) return platform::Image::withSize(half);
  return platform::Image(imagefilters::halve(image.qimage()), half);
}

void FilterSource::setOriginalImage(const platform::Image& image) {
  if (image.isNull()) {
    if (!image_.isNull() || !pending_.isNull() || !originalImageSize_.isEmpty()) generation_ = nextGeneration();
    image_ = platform::Image();
    pending_ = platform::Image();
    originalImageSize_ = QSizeF();
    originalPixelSize_ = QSize();
    sourceKey_ = 0;
    return;
  }
  const qint64 key = image.qimage().cacheKey();
  if ((image_.hasRepresentation() || !pending_.isNull()) && key == sourceKey_ && image.size() == originalImageSize_) return;
  {
    // A copy prepared for other pixels will not be asked for.
    std::lock_guard lock(aheadMutex_);
    if (aheadKey_ != key || aheadSize_ != image.size()) {
      aheadKey_ = 0;
      ahead_ = platform::Image();
    }
  }
  image_ = platform::Image();
  pending_ = image.hasRepresentation() && !image.size().isEmpty() ? image : platform::Image();
  originalImageSize_ = image.size();
  originalPixelSize_ = image.pixelSize();
  sourceKey_ = key;
  generation_ = nextGeneration();
}

void FilterSource::ensureCopy() const {
  if (pending_.isNull()) return;
  const platform::Image original = std::exchange(pending_, platform::Image());
  platform::Image half;
  {
    std::unique_lock lock(aheadMutex_);
    aheadDone_.wait(lock, [&] { return !(preparingKey_ == sourceKey_ && preparingSize_ == originalImageSize_); });
    if (aheadKey_ == sourceKey_ && aheadSize_ == originalImageSize_) half = std::exchange(ahead_, platform::Image());
  }
  if (half.isNull()) {
    half = compressImage(original);
    if (filter_) filter_(half.mutableQImage());
  }
  image_ = half;
}

void FilterSource::prepareAhead(const platform::Image& image) {
  if (!image.hasRepresentation() || image.size().isEmpty()) return;
  const qint64 key = image.qimage().cacheKey();
  {
    std::lock_guard lock(aheadMutex_);
    preparingKey_ = key;
    preparingSize_ = image.size();
  }
  platform::Image half;
  // Whatever happens, a main thread waiting for this copy is woken.
  struct Finish {
    const FilterSource* source;
    qint64 key;
    ~Finish() {
      {
        std::lock_guard lock(source->aheadMutex_);
        if (source->preparingKey_ == key) source->preparingKey_ = 0;
      }
      source->aheadDone_.notify_all();
    }
  } finish{this, key};
  // Made only to be drawn from: not while the program quits.
  const std::atomic<bool>& quitting = platform::dispatch::quitting();
  if (quitting) return;
  half = compressImage(image);
  if (quitting) return;
  if (filter_) filter_(half.mutableQImage());
  if (quitting) return;
  std::lock_guard lock(aheadMutex_);
  aheadKey_ = key;
  aheadSize_ = image.size();
  ahead_ = std::move(half);
}

QRectF FilterSource::extent() const { return QRectF(QPointF(0, 0), originalImageSize_); }

QBrush FilterSource::brush() const {
  if (!hasImage()) return QBrush();  // makes the copy when it is due
  // A copy pixel covers two screenshot pixels along each axis, and its top row lies along the
  // screenshot's top edge.
  const double sx = originalPixelSize_.width() / originalImageSize_.width();
  const double sy = originalPixelSize_.height() / originalImageSize_.height();
  QBrush b(image_.qimage());
  b.setTransform(QTransform(compressScale / sx, 0, 0, -compressScale / sy, 0,
                            originalImageSize_.height()));
  return b;
}

void FilterSource::fill(QPainter& painter, const QRectF& area) const {
  if (!hasImage()) return;
  const QRectF r = area.intersected(extent());
  if (r.isEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smoothScaling_);
  painter.fillRect(r, brush());
  painter.restore();
}

void FilterSource::resetForTesting() {
  image_ = platform::Image();
  pending_ = platform::Image();
  originalImageSize_ = QSizeF();
  originalPixelSize_ = QSize();
  sourceKey_ = 0;
  generation_ = nextGeneration();
  std::lock_guard lock(aheadMutex_);
  aheadKey_ = 0;
  ahead_ = platform::Image();
  preparingKey_ = 0;
}
