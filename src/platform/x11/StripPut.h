#pragma once
// Puts an image into a window through a small shared-memory segment, a band of rows at a time.
// For a first frame out of fresh memory: the server reads a fresh shared buffer with a page
// fault per page (tens of milliseconds for 4K on a virtual machine), while this segment's few
// pages cost it little.
#include <QImage>
#include <QPoint>
#include <cstdint>
#include <xcb/xcb.h>

namespace platform::x11 {

// Draws `image` (32 bits a pixel) at `at` in `drawable` (a window or pixmap) on connection `c`,
// after what was sent on c before, and returns once the server has read every band. False,
// with nothing drawn, when the server cannot take it this way (no MIT-SHM, a remote server, a
// depth or byte order other than the image's); false also when a band failed, the rest then
// not drawn.
bool putImageInStrips(xcb_connection_t* c, uint32_t drawable, const QImage& image, QPoint at = {});

}  // namespace platform::x11
