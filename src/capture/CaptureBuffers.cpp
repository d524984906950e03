#include "capture/CaptureBuffers.h"

#include <atomic>

#include "platform/graphics/PixelBuffer.h"

namespace {
// One a display, and a display or two come and go.
constexpr size_t kMostKept = 4;
}  // namespace

struct CaptureBuffers::Buffer {
  QImage memory;
  std::atomic<bool> lent{false};
};

CaptureBuffers& CaptureBuffers::shared() {
  // Lives for the process: an image lent may still go on a worker as statics go away.
  static auto* buffers = new CaptureBuffers;
  return *buffers;
}

void CaptureBuffers::resetForTesting() {
  CaptureBuffers& b = shared();
  std::lock_guard lock(b.mutex_);
  if (b.pending_) platform::Scheduler::current().cancel(b.pending_);
  b.pending_ = 0;
  b.buffers_.clear();
  b.made_ = 0;
}

QImage CaptureBuffers::lend(QSize size, QImage::Format format) {
  if (size.isEmpty()) return {};
  std::shared_ptr<Buffer> buffer;
  {
    std::lock_guard lock(mutex_);
    for (const auto& b : buffers_)
      if (!b->lent.load() && b->memory.size() == size && b->memory.format() == format) {
        buffer = b;
        break;
      }
    if (!buffer) {
      buffer = std::make_shared<Buffer>();
      buffer->memory = platform::pixelbuffer::newImage(size, format);
      if (buffer->memory.isNull()) return {};
      ++made_;
      // The oldest free ones go first when displays changed.
      for (auto it = buffers_.begin(); buffers_.size() >= kMostKept && it != buffers_.end();)
        it = (*it)->lent.load() ? it + 1 : buffers_.erase(it);
      buffers_.push_back(buffer);
    }
    buffer->lent = true;
  }
  // The image only points at the memory: writing to it never copies, and its last copy going
  // hands the buffer back.
  auto* holder = new std::shared_ptr<Buffer>(buffer);
  QImage image(
      buffer->memory.bits(), size.width(), size.height(), buffer->memory.bytesPerLine(), format,
      [](void* info) {
        auto* h = static_cast<std::shared_ptr<Buffer>*>(info);
        (*h)->lent = false;
        delete h;
      },
      holder);
  if (image.isNull()) {
    buffer->lent = false;
    delete holder;
  }
  return image;
}

void CaptureBuffers::noteCapture() {
  std::lock_guard lock(mutex_);
  scheduleRelease();
}

void CaptureBuffers::scheduleRelease() {
  platform::Scheduler& scheduler = platform::Scheduler::current();
  if (pending_) scheduler.cancel(pending_);
  pending_ = scheduler.schedule(idleSeconds(), [this] { releaseWhenIdle(); });
}

void CaptureBuffers::releaseWhenIdle() {
  std::vector<std::shared_ptr<Buffer>> dropped;
  std::lock_guard lock(mutex_);
  pending_ = 0;
  bool lentStill = false;
  for (auto it = buffers_.begin(); it != buffers_.end();) {
    if ((*it)->lent.load()) {
      lentStill = true;
      ++it;
    } else {
      dropped.push_back(std::move(*it));
      it = buffers_.erase(it);
    }
  }
  // An overlay still open (a slow drag) keeps its buffer: look again a while after.
  if (lentStill) scheduleRelease();
}

void CaptureBuffers::releaseFree() {
  std::lock_guard lock(mutex_);
  for (auto it = buffers_.begin(); it != buffers_.end();) it = (*it)->lent.load() ? it + 1 : buffers_.erase(it);
}

size_t CaptureBuffers::keptBytes() const {
  std::lock_guard lock(mutex_);
  size_t bytes = 0;
  for (const auto& b : buffers_) bytes += size_t(b->memory.sizeInBytes());
  return bytes;
}

int CaptureBuffers::buffersMade() const {
  std::lock_guard lock(mutex_);
  return made_;
}
