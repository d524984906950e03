#include "platform/x11/DisplayGrabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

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
  xcb_connection_t* c = nullptr;

  ~Segment() {
    if (seg) xcb_shm_detach(c, seg), xcb_flush(c);
    if (data) shmdt(data);
  }
};

namespace {

int bitsPerPixelForDepth(xcb_connection_t* c, int depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  return 0;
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

DisplayGrabber::~DisplayGrabber() = default;

DisplayGrabber::Segment* DisplayGrabber::segmentFor(const QRect& rect) {
  for (auto& s : segments_)
    if (s->rect == rect) return s.get();
  xcb_connection_t* c = conn_->xcb();
  auto seg = std::make_unique<Segment>();
  seg->c = c;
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
  segments_.push_back(std::move(seg));
  // Displays come and go; keep the segments of the last few layouts only.
  if (segments_.size() > 8) segments_.erase(segments_.begin());
  return segments_.back().get();
}

QImage DisplayGrabber::grab(const QRect& requested, QImage reuse) {
  if (!conn_) return {};
  const xcb_screen_t* screen = conn_->screen();
  const QRect rect = requested & QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
  if (rect.isEmpty()) return {};
  std::lock_guard lock(mutex_);
  if (useShm_) {
    if (Segment* seg = segmentFor(rect)) {
      xcb_connection_t* c = conn_->xcb();
      auto cookie = xcb_shm_get_image(c, conn_->root(), rect.x(), rect.y(), rect.width(),
                                      rect.height(), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg->seg, 0);
      xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, cookie, nullptr);
      if (reply) {
        const int bpp = bitsPerPixelForDepth(c, reply->depth);
        QImage image = imageFromZPixmap(seg->data, rect.width(), rect.height(), reply->depth,
                                        bpp, rect.width() * bpp / 8, std::move(reuse));
        free(reply);
        return image;
      }
    }
  }
  return grabPlain(rect);
}

QImage DisplayGrabber::grabPlain(const QRect& rect) {
  xcb_connection_t* c = conn_->xcb();
  auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn_->root(), rect.x(), rect.y(),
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

}  // namespace platform::x11
