#include "platform/x11/DisplayGrabber.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/x11/Connection.h"

namespace platform::x11 {

struct DisplayGrabber::Segment {
  QRect rect;
  size_t size = 0;
  int shmid = -1;
  uint8_t* data = nullptr;
  xcb_shm_seg_t seg = 0;
  // Kept alive by a segment that outlives its grabber inside an image.
  std::shared_ptr<Connection> conn;
  std::atomic<bool> lent{false};

  ~Segment() {
    if (seg) xcb_shm_detach(conn->xcb(), seg), xcb_flush(conn->xcb());
    if (data) shmdt(data);
  }
};

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

int bitsPerPixelForDepth(xcb_connection_t* c, int depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  return 0;
}

// Sets the top byte of n 32-bit pixels, 16 bytes at a time (the segment is page-aligned):
// a 4K frame in a few milliseconds where the plain loop, left unvectorized, takes several
// times that.
void setOpaque(uint8_t* data, size_t n) {
  using Lanes = uint32_t __attribute__((vector_size(16)));
  const Lanes top = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
  auto* lanes = reinterpret_cast<Lanes*>(data);
  const size_t whole = n / 4;
  for (size_t i = 0; i < whole; ++i) lanes[i] |= top;
  auto* p = reinterpret_cast<uint32_t*>(data);
  for (size_t i = whole * 4; i < n; ++i) p[i] |= 0xff000000u;
}

}  // namespace

QImage imageFromZPixmap(const uint8_t* data, int width, int height, int depth,
                        int bitsPerPixel, int bytesPerLine, QImage reuse) {
  if (!data || width <= 0 || height <= 0 || bitsPerPixel != 32 || bytesPerLine < width * 4)
    return {};
  QImage::Format format;
  if (depth == 24) format = QImage::Format_RGB32;
  else if (depth == 32) format = QImage::Format_ARGB32_Premultiplied;
  else return {};
  QImage image;
  if (reuse.size() == QSize(width, height) && reuse.format() == format && reuse.isDetached())
    image = std::move(reuse);
  else
    image = QImage(width, height, format);
  if (image.isNull()) return {};
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = data + size_t(y) * bytesPerLine;
    if (depth == 32) {
      std::memcpy(image.scanLine(y), src, size_t(width) * 4);
      continue;
    }
    // The unused byte of a depth-24 pixel is undefined; Format_RGB32 wants 0xff there.
    auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
    const auto* in = reinterpret_cast<const uint32_t*>(src);
    for (int x = 0; x < width; ++x) out[x] = in[x] | 0xff000000u;
  }
  return image;
}

DisplayGrabber::DisplayGrabber(std::shared_ptr<Connection> connection, bool useShm)
    : conn_(std::move(connection)), useShm_(useShm && conn_ && conn_->hasShm()) {}

DisplayGrabber::~DisplayGrabber() {
  {
    std::lock_guard lock(idleMutex_);
    stopping_ = true;
  }
  idleWake_.notify_all();
  if (idleThread_.joinable()) idleThread_.join();
}

void DisplayGrabber::releaseWhenIdle(std::chrono::milliseconds idle) {
  std::lock_guard lock(idleMutex_);
  idle_ = idle;
  if (!idleThread_.joinable() && idle.count() > 0) idleThread_ = std::thread([this] { idleLoop(); });
}

void DisplayGrabber::noteUse() {
  {
    std::lock_guard lock(idleMutex_);
    if (idle_.count() <= 0) return;
    lastUse_ = std::chrono::steady_clock::now();
    holding_ = true;
  }
  idleWake_.notify_one();
}

void DisplayGrabber::idleLoop() {
  std::unique_lock lock(idleMutex_);
  while (!stopping_) {
    if (!holding_) {
      idleWake_.wait(lock);
      continue;
    }
    const auto due = lastUse_ + idle_;
    if (std::chrono::steady_clock::now() < due) {
      idleWake_.wait_until(lock, due);
      continue;
    }
    holding_ = false;
    lock.unlock();
    release();
    lock.lock();
  }
}

std::shared_ptr<DisplayGrabber::Segment> DisplayGrabber::segmentFor(const QRect& rect) {
  std::shared_ptr<Segment> idle;
  // Segments lent to images leave the list: they go when their image goes.
  for (auto it = segments_.begin(); it != segments_.end();) {
    if ((*it)->rect != rect) {
      ++it;
    } else if ((*it)->lent.load()) {
      it = segments_.erase(it);
    } else {
      idle = *it++;
    }
  }
  if (idle) return idle;
  xcb_connection_t* c = conn_->xcb();
  auto seg = std::make_shared<Segment>();
  seg->conn = conn_;
  seg->rect = rect;
  seg->size = size_t(rect.width()) * rect.height() * 4;
  seg->shmid = shmget(IPC_PRIVATE, seg->size, IPC_CREAT | 0600);
  if (seg->shmid < 0) return nullptr;
  void* addr = shmat(seg->shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(seg->shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  seg->data = static_cast<uint8_t*>(addr);
  // Every page at once rather than one fault at a time as the server first writes them.
  madvise(addr, seg->size, MADV_POPULATE_WRITE);
  seg->seg = xcb_generate_id(c);
  auto cookie = xcb_shm_attach_checked(c, seg->seg, seg->shmid, 0);
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  // Once both sides are attached the id can go: the segment then vanishes with its users,
  // even if this process dies.
  shmctl(seg->shmid, IPC_RMID, nullptr);
  if (error) {
    free(error);
    seg->seg = 0;
    useShm_ = false;  // a server that cannot see our memory will not later
    return nullptr;
  }
  segments_.push_back(seg);
  // Displays come and go; keep the segments of the last few layouts only.
  if (segments_.size() > 8) segments_.erase(segments_.begin());
  return seg;
}

int DisplayGrabber::grabInto(Segment& seg, const QRect& rect, uint32_t drawable) {
  xcb_connection_t* c = conn_->xcb();
  auto cookie = xcb_shm_get_image(c, drawable ? drawable : conn_->root(), rect.x(), rect.y(), rect.width(), rect.height(), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, seg.seg, 0);
  xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, cookie, nullptr);
  if (!reply) return 0;
  const int depth = reply->depth;
  free(reply);
  return depth;
}

QImage DisplayGrabber::grab(const QRect& requested, QImage reuse) {
  if (!conn_) return {};
  const xcb_screen_t* screen = conn_->screen();
  const QRect rect = requested & QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
  if (rect.isEmpty()) return {};
  noteUse();
  std::lock_guard lock(mutex_);
  if (useShm_) {
    if (std::shared_ptr<Segment> seg = segmentFor(rect)) {
      if (const int depth = grabInto(*seg, rect)) {
        const int bpp = bitsPerPixelForDepth(conn_->xcb(), depth);
        return imageFromZPixmap(seg->data, rect.width(), rect.height(), depth, bpp, rect.width() * bpp / 8,
                                std::move(reuse));
      }
    }
  }
  return grabPlain(rect);
}

QImage DisplayGrabber::grabFrom(uint32_t drawable, const QRect& rect, QImage reuse) {
  if (!conn_ || rect.isEmpty()) return {};
  noteUse();
  std::lock_guard lock(mutex_);
  if (useShm_) {
    if (std::shared_ptr<Segment> seg = segmentFor(rect)) {
      if (const int depth = grabInto(*seg, rect, drawable)) {
        const int bpp = bitsPerPixelForDepth(conn_->xcb(), depth);
        return imageFromZPixmap(seg->data, rect.width(), rect.height(), depth, bpp, rect.width() * bpp / 8,
                                std::move(reuse));
      }
    }
  }
  return grabPlain(rect, drawable);
}

QImage DisplayGrabber::grabShared(const QRect& requested) {
  if (!conn_) return {};
  const xcb_screen_t* screen = conn_->screen();
  const QRect rect = requested & QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
  if (rect.isEmpty()) return {};
  noteUse();
  std::shared_ptr<Segment> seg;
  QImage::Format format = QImage::Format_Invalid;
  {
    std::lock_guard lock(mutex_);
    if (useShm_) seg = segmentFor(rect);
    if (seg) {
      const int depth = grabInto(*seg, rect);
      if (depth && bitsPerPixelForDepth(conn_->xcb(), depth) == 32)
        format = depth == 24 ? QImage::Format_RGB32 : depth == 32 ? QImage::Format_ARGB32_Premultiplied
                                                                  : QImage::Format_Invalid;
      if (format != QImage::Format_Invalid) seg->lent = true;
    }
  }
  if (format == QImage::Format_Invalid) return grab(rect);
  if (format == QImage::Format_RGB32) {
    // The unused byte of a depth-24 pixel is undefined; Format_RGB32 wants 0xff there.
    setOpaque(seg->data, size_t(rect.width()) * rect.height());
  }
  auto* holder = new std::shared_ptr<Segment>(seg);
  QImage image(
      seg->data, rect.width(), rect.height(), qsizetype(rect.width()) * 4, format,
      [](void* info) {
        auto* held = static_cast<std::shared_ptr<Segment>*>(info);
        (*held)->lent = false;
        delete held;
      },
      holder);
  if (image.isNull()) {
    seg->lent = false;
    delete holder;
    return grab(rect);
  }
  return image;
}

QImage DisplayGrabber::grabPlain(const QRect& rect, uint32_t drawable) {
  xcb_connection_t* c = conn_->xcb();
  auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable ? drawable : conn_->root(), rect.x(), rect.y(),
                              rect.width(), rect.height(), ~0u);
  xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr);
  if (!reply) return {};
  const int bpp = bitsPerPixelForDepth(c, reply->depth);
  const int length = xcb_get_image_data_length(reply);
  QImage image;
  if (bpp > 0 && length >= rect.width() * rect.height() * bpp / 8)
    image = imageFromZPixmap(xcb_get_image_data(reply), rect.width(), rect.height(),
                             reply->depth, bpp, length / rect.height());
  free(reply);
  return image;
}

void DisplayGrabber::warm(const QRect& rect) { grab(rect); }

void DisplayGrabber::release() {
  std::lock_guard lock(mutex_);
  segments_.clear();
}

}  // namespace platform::x11
