/*
 * Copies a 32-bit image into an X drawable through one shared-memory segment cut into two bands.
 * putImageInStrips() first turns down what cannot be sent as plain bytes (pixel format, depth,
 * size, position), then attaches the segment and walks the image from top to bottom, alternating
 * between the bands. A band is filled again once the server has answered for its previous strip.
 * The remaining answers are collected before the segment is released on return.
 */
#include "platform/x11/StripPut.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/x11/DisplayGrabber.h"

namespace platform::x11 {

namespace {

// Two bands: we fill one while the server reads the other.
constexpr int kSlots = 2;
constexpr size_t kSlotBytes = size_t(1) << 20;

bool fitsImage(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
      return true;
    default:
      return false;
  }
}

// The drawable's depth when its pixels are laid out as a 32-bit QImage's, else 0.
int matchingDepth(xcb_connection_t* c, uint32_t drawable) {
  // Rows are copied byte for byte with no conversion, so the server's byte order, depth and bits
  // per pixel must all agree with the image.
  if (xcb_get_setup(c)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return 0;
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, drawable), nullptr);
  const int depth = geometry ? geometry->depth : 0;
  free(geometry);
  if ((depth != 24 && depth != 32) || bitsPerPixelForDepth(c, depth) != 32) return 0;
  return depth;
}

struct Band {
  xcb_connection_t* c;
  int shmid = -1;
  uint8_t* data = nullptr;
  xcb_shm_seg_t seg = 0;
  explicit Band(xcb_connection_t* connection) : c(connection) {}
  ~Band() {
    // seg is set once the server has confirmed the attach, so a failed attach() sends no detach
    // here. The flush is needed because the connection outlives the band and nothing else may push
    // the request out.
    if (seg) xcb_shm_detach(c, seg), xcb_flush(c);
    if (data) shmdt(data);
  }
  bool attach(size_t bytes) {
    shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid < 0) return false;
    void* addr = shmat(shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(shmid, IPC_RMID, nullptr);
      return false;
    }
    data = static_cast<uint8_t*>(addr);
    const xcb_shm_seg_t id = xcb_generate_id(c);
    // The checked request waits for the server's verdict: a server that cannot reach this segment,
    // such as one on another machine, answers with an error. The final 1 attaches it read-only on
    // the server's side.
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, id, uint32_t(shmid), 1));
    // Attached on both sides: the id can go, the memory then goes with its last user.
    shmctl(shmid, IPC_RMID, nullptr);
    if (error) {
      free(error);
      return false;
    }
    seg = id;
    return true;
  }
};

}  // namespace

bool putImageInStrips(xcb_connection_t* c, uint32_t drawable, const QImage& image, QPoint at) {
  if (!c || !drawable || image.isNull() || !fitsImage(image) || xcb_connection_has_error(c)) return false;
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (!shm || !shm->present) return false;
  const int depth = matchingDepth(c, drawable);
  if (!depth) return false;
  const size_t rowBytes = size_t(image.width()) * 4;
  // For an image 3840 wide a row is 15360 bytes, so 1048576 / 15360 gives 68 rows a band; 2160
  // rows then take 32 strips, the last with 52 rows. The cap keeps the row count within the
  // request's 16 bits.
  const int rowsPerSlot = int(std::min<size_t>(kSlotBytes / rowBytes, 65535));
  if (rowsPerSlot < 1 || image.width() > 65535) return false;  // a row wider than a band
  // Positions travel as signed 16-bit numbers, and the last strips start at at.y() + y, so the
  // bottom edge is checked too: y 32000 with 800 rows is refused.
  if (at.x() < -32768 || at.x() > 32767 || at.y() < -32768 || at.y() + image.height() > 32767) return false;
  Band band(c);
  if (!band.attach(kSlots * kSlotBytes)) return false;

  const xcb_gcontext_t gc = xcb_generate_id(c);
  const uint32_t noExposures = 0;
  xcb_create_gc(c, gc, drawable, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  const int strips = (image.height() + rowsPerSlot - 1) / rowsPerSlot;
  xcb_void_cookie_t pending[kSlots] = {};
  bool inUse[kSlots] = {};
  bool good = true;
  for (int k = 0; k < strips && good; ++k) {
    const int slot = k % kSlots;
    // The server must have read this band's last strip before it is written again.
    if (inUse[slot]) {
      // The answer comes after the server has processed the put, and so has finished reading the
      // band.
      xcb_generic_error_t* error = xcb_request_check(c, pending[slot]);
      inUse[slot] = false;
      if (error) {
        free(error);
        good = false;
        break;
      }
    }
    const int y = k * rowsPerSlot;
    const int rows = std::min(rowsPerSlot, image.height() - y);
    uint8_t* to = band.data + size_t(slot) * kSlotBytes;
    for (int r = 0; r < rows; ++r) std::memcpy(to + size_t(r) * rowBytes, image.constScanLine(y + r), rowBytes);
    pending[slot] = xcb_shm_put_image_checked(c, drawable, gc, uint16_t(image.width()), uint16_t(rows), 0, 0,
                                              uint16_t(image.width()), uint16_t(rows), int16_t(at.x()),
                                              int16_t(at.y() + y), uint8_t(depth), XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                                              band.seg, uint32_t(size_t(slot) * kSlotBytes));
    inUse[slot] = true;
    // Sends the strip now, so that the server can read it while the next band is being filled.
    xcb_flush(c);
  }
  // Also runs after a failed strip: the other band may still have a put under way, and its error
  // must be taken as well.
  for (int slot = 0; slot < kSlots; ++slot) {
    if (!inUse[slot]) continue;
    if (xcb_generic_error_t* error = xcb_request_check(c, pending[slot])) {
      free(error);
      good = false;
    }
  }
  xcb_free_gc(c, gc);
  return good;
}

}  // namespace platform::x11
