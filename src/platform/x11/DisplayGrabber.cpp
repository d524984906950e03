#include "platform/x11/DisplayGrabber.h"

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/graphics/PixelBuffer.h"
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

// A frame of our own in which grabShared() puts a display when no idle segment is at hand.
struct DisplayGrabber::Frame {
  QImage memory;
  std::atomic<bool> lent{false};
};

namespace {

// The strip segment: slots the server fills in turn while we copy the one before out.
constexpr int kStripSlots = 2;
constexpr size_t kSlotBytes = size_t(1) << 20;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// 16 bytes at a time at any alignment (odd widths): a 4K frame in a few milliseconds where
// the plain loop, left unvectorized, takes several times that.
using Lanes = uint32_t __attribute__((vector_size(16), aligned(4)));
constexpr Lanes kOpaque = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};

// Copies n 32-bit pixels with their top byte set (to = from is allowed).
void copyOpaque(uint8_t* to, const uint8_t* from, size_t n) {
  const size_t whole = n / 4;
  for (size_t i = 0; i < whole; ++i)
    reinterpret_cast<Lanes*>(to)[i] = reinterpret_cast<const Lanes*>(from)[i] | kOpaque;
  auto* out = reinterpret_cast<uint32_t*>(to);
  const auto* in = reinterpret_cast<const uint32_t*>(from);
  for (size_t i = whole * 4; i < n; ++i) out[i] = in[i] | 0xff000000u;
}

// Attaches the segment over an address range mapped for it just before, in place of that
// mapping. shmat() alone may reuse the range a finished thread's stack had, and a memory checker
// that follows this process's mappings through mmap (the thread sanitizer) then takes the
// segment's bytes for that stack's.
void* attachOverFreshMapping(int shmid, size_t size) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t mapped = (size + page - 1) / page * page;
  void* reserved = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return shmat(shmid, nullptr, 0);
  void* addr = shmat(shmid, reserved, SHM_REMAP);
  if (addr == reinterpret_cast<void*>(-1)) {
    munmap(reserved, mapped);
    return shmat(shmid, nullptr, 0);
  }
  return addr;
}

// Wraps memory of `held` (a segment or a frame) into an image that marks it lent until its
// last copy goes; null (and not lent) when the image cannot be made.
template <typename Held>
QImage lend(std::shared_ptr<Held> held, uint8_t* data, QSize size, qsizetype bytesPerLine, QImage::Format format) {
  held->lent = true;
  auto* holder = new std::shared_ptr<Held>(std::move(held));
  QImage image(
      data, size.width(), size.height(), bytesPerLine, format,
      [](void* info) {
        auto* h = static_cast<std::shared_ptr<Held>*>(info);
        (*h)->lent = false;
        delete h;
      },
      holder);
  if (image.isNull()) {
    (*holder)->lent = false;
    delete holder;
  }
  return image;
}

}  // namespace

int bitsPerPixelForDepth(xcb_connection_t* c, int depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  return 0;
}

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
    image = pixelbuffer::newImage(QSize(width, height), format);  // a 4K frame in a few pages, not 8,000
  if (image.isNull()) return {};
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = data + size_t(y) * bytesPerLine;
    if (depth == 32) {
      std::memcpy(image.scanLine(y), src, size_t(width) * 4);
      continue;
    }
    // The unused byte of a depth-24 pixel is undefined; Format_RGB32 wants 0xff there.
    copyOpaque(image.scanLine(y), src, size_t(width));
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
  {
    std::lock_guard lock(idleMutex_);
    idle_ = idle;
  }
  // A shorter wait holds from now, not from the end of the longer one.
  idleWake_.notify_one();
}

void DisplayGrabber::noteUse() {
  {
    std::lock_guard lock(idleMutex_);
    if (idle_.count() <= 0) return;
    lastUse_ = std::chrono::steady_clock::now();
    holding_ = true;
    // The watch runs only while there is something to give back.
    if (!idleRunning_) {
      if (idleThread_.joinable()) idleThread_.join();  // it has ended: it cleared idleRunning_ last
      try {
        idleThread_ = std::thread([this] { idleLoop(); });
        // Named before the grab returns, not whenever the thread first runs.
        pthread_setname_np(idleThread_.native_handle(), "grab watch");
        idleRunning_ = true;
      } catch (const std::system_error&) {
        // Kept until the next grab starts the watch, or until release().
      }
    }
  }
  idleWake_.notify_one();
}

void DisplayGrabber::idleLoop() {
  std::unique_lock lock(idleMutex_);
  while (!stopping_ && holding_) {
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
  idleRunning_ = false;
}

QRect DisplayGrabber::onScreen(const QRect& rect) const {
  const xcb_screen_t* screen = conn_->screen();
  return rect & QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
}

std::shared_ptr<DisplayGrabber::Segment> DisplayGrabber::segmentFor(const QRect& rect, bool onlyIdle) {
  std::shared_ptr<Segment> idle;
  // Segments lent to images stay listed, so one whose image has gone serves the next grab (a
  // recording's grabs read into the same memory frame after frame); of those idle, one a
  // size is kept. A segment serves any rectangle of its size, from the root or from a pixmap
  // of ours (a composed frame), so both roads of a recording read into the same memory.
  for (auto it = segments_.begin(); it != segments_.end();) {
    if ((*it)->rect.size() != rect.size() || (*it)->lent.load()) {
      ++it;
    } else if (idle) {
      it = segments_.erase(it);
    } else {
      idle = *it++;
    }
  }
  if (idle || onlyIdle) return idle;
  std::shared_ptr<Segment> seg = newSegment(rect, size_t(rect.width()) * rect.height() * 4);
  if (!seg) return nullptr;
  segments_.push_back(seg);
  // Displays come and go; keep the segments of the last few layouts only.
  if (segments_.size() > 8) segments_.erase(segments_.begin());
  return seg;
}

std::shared_ptr<DisplayGrabber::Segment> DisplayGrabber::newSegment(const QRect& rect, size_t bytes) {
  xcb_connection_t* c = conn_->xcb();
  auto seg = std::make_shared<Segment>();
  seg->conn = conn_;
  seg->rect = rect;
  seg->size = bytes;
  seg->shmid = shmget(IPC_PRIVATE, seg->size, IPC_CREAT | 0600);
  if (seg->shmid < 0) return nullptr;
  void* addr = attachOverFreshMapping(seg->shmid, seg->size);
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
  return seg;
}

int DisplayGrabber::grabInto(Segment& seg, const QRect& rect, uint32_t drawable) {
  xcb_connection_t* c = conn_->xcb();
  auto cookie = xcb_shm_get_image(c, drawable ? drawable : conn_->root(), rect.x(), rect.y(), rect.width(), rect.height(), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, seg.seg, 0);
  lastImageRequest_ = cookie.sequence;
  xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, cookie, nullptr);
  if (!reply) return 0;
  const int depth = reply->depth;
  free(reply);
  return depth;
}

QImage DisplayGrabber::grab(const QRect& requested, QImage reuse) {
  if (!conn_) return {};
  const QRect rect = onScreen(requested);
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

QImage DisplayGrabber::grabShared(const QRect& requested, bool opaque) {
  if (!conn_) return {};
  const QRect rect = onScreen(requested);
  if (rect.isEmpty()) return {};
  return lendFrom(0, rect, opaque);
}

QImage DisplayGrabber::grabSharedFrom(uint32_t drawable, const QRect& rect, bool opaque) {
  if (!conn_ || rect.isEmpty()) return {};
  return lendFrom(drawable, rect, opaque);
}

QImage DisplayGrabber::lendFrom(uint32_t drawable, const QRect& rect, bool opaque) {
  noteUse();
  {
    std::lock_guard lock(mutex_);
    if (useShm_) {
      if (std::shared_ptr<Segment> seg = segmentFor(rect, true)) {
        const int depth = grabInto(*seg, rect, drawable);
        QImage::Format format = QImage::Format_Invalid;
        if (depth && bitsPerPixelForDepth(conn_->xcb(), depth) == 32)
          format = depth == 24 ? QImage::Format_RGB32 : depth == 32 ? QImage::Format_ARGB32_Premultiplied
                                                                    : QImage::Format_Invalid;
        // The unused byte of a depth-24 pixel is undefined; Format_RGB32 wants 0xff there.
        if (format == QImage::Format_RGB32 && opaque)
          copyOpaque(seg->data, seg->data, size_t(rect.width()) * rect.height());
        if (format != QImage::Format_Invalid) {
          QImage image = lend(seg, seg->data, rect.size(), qsizetype(rect.width()) * 4, format);
          if (!image.isNull()) return image;
        }
      }
      if (QImage image = grabInStrips(rect, drawable); !image.isNull()) return image;
    }
  }
  return drawable ? grabFrom(drawable, rect) : grab(rect);
}

QImage DisplayGrabber::grabInStrips(const QRect& rect, uint32_t drawable) {
  xcb_connection_t* c = conn_->xcb();
  // Our pixmaps are made at the root's depth.
  const int depth = conn_->screen()->root_depth;
  if ((depth != 24 && depth != 32) || bitsPerPixelForDepth(c, depth) != 32) return {};
  const QImage::Format format = depth == 24 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
  // Made for this grab and given back with it: between shots it would only hold 2 MiB, and
  // a segment this small costs a millisecond or two to set up.
  const std::shared_ptr<Segment> band = newSegment(QRect(), kStripSlots * kSlotBytes);
  if (!band) return {};

  // Frames lent to images leave the list: they go when their image goes.
  std::shared_ptr<Frame> frame;
  for (auto it = frames_.begin(); it != frames_.end();) {
    if ((*it)->lent.load()) {
      it = frames_.erase(it);
    } else {
      if ((*it)->memory.size() == rect.size() && (*it)->memory.format() == format) frame = *it;
      ++it;
    }
  }
  if (!frame) {
    frame = std::make_shared<Frame>();
    frame->memory = pixelbuffer::newImage(rect.size(), format);
    if (frame->memory.isNull()) return {};
    frames_.push_back(frame);
    // Displays come and go; keep the frames of the last few only.
    if (frames_.size() > 2) frames_.erase(frames_.begin());
  }
  uint8_t* bits = frame->memory.bits();
  const qsizetype bytesPerLine = frame->memory.bytesPerLine();

  const size_t rowBytes = size_t(rect.width()) * 4;
  const int rowsPerSlot = int(std::max<size_t>(1, kSlotBytes / rowBytes));
  if (size_t(rowsPerSlot) * rowBytes > kSlotBytes) return {};  // a row wider than a slot
  const int strips = (rect.height() + rowsPerSlot - 1) / rowsPerSlot;
  xcb_shm_get_image_cookie_t cookies[kStripSlots];
  int asked = 0;
  const auto ask = [&] {
    const int y = asked * rowsPerSlot;
    cookies[asked % kStripSlots] =
        xcb_shm_get_image(c, drawable ? drawable : conn_->root(), rect.x(), rect.y() + y, rect.width(),
                          std::min(rowsPerSlot, rect.height() - y),
                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, band->seg, uint32_t((asked % kStripSlots) * kSlotBytes));
    ++asked;
    xcb_flush(c);  // the server fills this slot while we copy the other one out
  };
  while (asked < std::min(kStripSlots, strips)) ask();
  // The first strip dates the frame, as the one request of a whole grab would.
  lastImageRequest_ = cookies[0].sequence;
  for (int k = 0; k < strips; ++k) {
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, cookies[k % kStripSlots], nullptr);
    const bool good = reply && reply->depth == depth;
    free(reply);
    if (!good) {
      for (int j = k + 1; j < asked; ++j) xcb_discard_reply(c, cookies[j % kStripSlots].sequence);
      return {};
    }
    const int y = k * rowsPerSlot;
    const int rows = std::min(rowsPerSlot, rect.height() - y);
    const uint8_t* slot = band->data + (k % kStripSlots) * kSlotBytes;
    for (int r = 0; r < rows; ++r) {
      uint8_t* to = bits + (y + r) * bytesPerLine;
      if (depth == 24)
        copyOpaque(to, slot + r * rowBytes, size_t(rect.width()));
      else
        std::memcpy(to, slot + r * rowBytes, rowBytes);
    }
    if (asked < strips) ask();
  }
  return lend(frame, bits, rect.size(), bytesPerLine, format);
}

QImage DisplayGrabber::grabPlain(const QRect& rect, uint32_t drawable) {
  xcb_connection_t* c = conn_->xcb();
  auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable ? drawable : conn_->root(), rect.x(), rect.y(),
                              rect.width(), rect.height(), ~0u);
  lastImageRequest_ = cookie.sequence;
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

void DisplayGrabber::warm(const QRect& requested) {
  if (!conn_) return;
  const QRect rect = onScreen(requested);
  if (rect.isEmpty()) return;
  noteUse();
  std::lock_guard lock(mutex_);
  // The server writes the segment once, so its side of the mapping is in too; no image is
  // made of it, which at 4K would be 32 MiB taken and thrown away.
  if (useShm_)
    if (std::shared_ptr<Segment> seg = segmentFor(rect)) grabInto(*seg, rect);
}

void DisplayGrabber::release() {
  std::lock_guard lock(mutex_);
  segments_.clear();
  frames_.clear();
}

}  // namespace platform::x11
