#pragma once
// A QImage that libswscale may write into. Its vector code stores whole blocks of pixels, so on
// widths that are not a multiple of its block it writes past the last pixel of a row; the last
// row of a tightly packed image then runs past the buffer. Rows here are 64-byte aligned and one
// spare row follows the image.
#include <QImage>
#include <QSize>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/graphics/PixelBuffer.h"

extern "C" {
#include <libavutil/mem.h>
}

// Bytes of a row and of the whole buffer for an image of this size; false when too large.
inline bool zrSwsLayout(const QSize& size, QImage::Format format, qsizetype* stride, qsizetype* bytes) {
  if (size.isEmpty()) return false;
  const int depth = QImage::toPixelFormat(format).bitsPerPixel() / 8;
  *stride = (qsizetype(size.width()) * depth + 63) / 64 * 64;
  *bytes = *stride * (qsizetype(size.height()) + 1);
  return *stride <= INT_MAX && *bytes <= (qsizetype(1) << 31);
}

inline QImage zrSwsTargetImage(const QSize& size, QImage::Format format) {
  qsizetype stride = 0, bytes = 0;
  if (!zrSwsLayout(size, format, &stride, &bytes)) return {};
  auto* data = static_cast<uchar*>(av_mallocz(size_t(bytes)));
  if (!data) return {};
  return QImage(data, size.width(), size.height(), stride, format, [](void* p) { av_free(p); }, data);
}

// Images like the above whose buffers come back for the next one when the last copy of an
// image goes, on whatever thread that is: a player making a frame image 30 times a second would
// otherwise map, fault in and unmap megabytes each time. Buffers of another size than the
// last one asked for are freed, not kept. The buffers are mapped on their own and given back
// to the system when freed: from the heap, a 4K movie's frames would stay in the decoding
// thread's heap, whose free top the allocator keeps, long after the player has gone.
class ZRSwsImagePool : public std::enable_shared_from_this<ZRSwsImagePool> {
 public:
  // Keeps at most this many buffers unused.
  explicit ZRSwsImagePool(size_t keep) : keep_(keep) {}

  // Its pixels are left as the last image had them.
  QImage image(const QSize& size, QImage::Format format) {
    qsizetype stride = 0, bytes = 0;
    if (!zrSwsLayout(size, format, &stride, &bytes)) return {};
    std::unique_ptr<Buffer> buffer;
    {
      std::lock_guard lock(mutex_);
      if (bytes != bytes_) {
        free_.clear();
        bytes_ = bytes;
      }
      if (!free_.empty()) {
        buffer = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!buffer) buffer = std::make_unique<Buffer>(size_t(bytes));
    if (!buffer->data()) return {};
    uchar* data = buffer->data();
    auto* back = new Returned{weak_from_this(), std::move(buffer), bytes};
    return QImage(data, size.width(), size.height(), stride, format, &ZRSwsImagePool::giveBack, back);
  }

  size_t unused() {
    std::lock_guard lock(mutex_);
    return free_.size();
  }

 private:
  using Buffer = platform::pixelbuffer::Scratch;
  struct Returned {
    std::weak_ptr<ZRSwsImagePool> pool;
    std::unique_ptr<Buffer> buffer;
    qsizetype bytes;
  };
  static void giveBack(void* info) {
    std::unique_ptr<Returned> r(static_cast<Returned*>(info));
    if (auto pool = r->pool.lock()) {
      std::lock_guard lock(pool->mutex_);
      if (r->bytes == pool->bytes_ && pool->free_.size() < pool->keep_) pool->free_.push_back(std::move(r->buffer));
    }
  }

  const size_t keep_;
  std::mutex mutex_;
  qsizetype bytes_ = 0;
  std::vector<std::unique_ptr<Buffer>> free_;
};
