/*
 * Reads the pixels of one top-level window into a QImage. The constructor asks for redirection and
 * records whether it was granted; grab then finds the window's top level, reads its named pixmap,
 * and falls back to the root's pixels when there is no redirection or the pixmap cannot be read.
 * The connection is shared, and the destructor gives the redirection back on it.
 */
#include "platform/x11/WindowGrabber.h"

#include <xcb/composite.h>

#include <cstdlib>
#include <cstring>

#include "platform/x11/Connection.h"
#include "platform/x11/DisplayGrabber.h"
#include "platform/x11/WindowList.h"

namespace platform::x11 {

namespace {

// Null when the server refuses the read, as it does for a rectangle reaching outside the drawable.
QImage readDrawable(xcb_connection_t* c, xcb_drawable_t d, const QRect& r) {
  auto* reply = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, r.x(), r.y(), r.width(), r.height(), ~0u),
      nullptr);
  if (!reply) return {};
  const int length = xcb_get_image_data_length(reply);
  QImage image;
  // Requires at least 4 bytes a pixel: 100 by 50 needs 20000. Dividing the length by the height
  // gives the bytes in a row, here 400.
  if (length >= r.width() * r.height() * 4)
    image = imageFromZPixmap(xcb_get_image_data(reply), r.width(), r.height(), reply->depth,
                             bitsPerPixelForDepth(c, reply->depth), length / r.height());
  free(reply);
  return image;
}

}  // namespace

WindowGrabber::WindowGrabber(std::shared_ptr<Connection> connection) : conn_(std::move(connection)) {
  if (!conn_ || !conn_->hasComposite()) return;
  xcb_connection_t* c = conn_->xcb();
  // Automatic redirection: the server still paints the screen itself; it only keeps every
  // window's pixels off screen as well. Several clients may ask for it at once.
  auto cookie = xcb_composite_redirect_subwindows_checked(c, conn_->root(),
                                                          XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  // Waits for the server's verdict; null means the redirection holds.
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  redirected_ = error == nullptr;
  free(error);
}

WindowGrabber::~WindowGrabber() {
  if (redirected_) {
    xcb_composite_unredirect_subwindows(conn_->xcb(), conn_->root(),
                                        XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(conn_->xcb());
  }
}

void WindowGrabber::leaveUnredirected(xcb_window_t window) {
  if (!conn_ || !redirected_ || window == XCB_WINDOW_NONE) return;
  xcb_connection_t* c = conn_->xcb();
  // Each child of the root carries its own share of our redirection: only this one goes.
  free(xcb_request_check(c, xcb_composite_unredirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
}

QImage WindowGrabber::grab(xcb_window_t client, QRect* frameOut) {
  if (!conn_) return {};
  xcb_connection_t* c = conn_->xcb();
  const xcb_window_t top = topLevelWindow(*conn_, client);
  if (top == XCB_WINDOW_NONE) return {};
  // Both requests go out before either reply is awaited, which saves a round trip.
  auto geoCookie = xcb_get_geometry(c, top);
  auto attrCookie = xcb_get_window_attributes(c, top);
  auto* geo = xcb_get_geometry_reply(c, geoCookie, nullptr);
  auto* attr = xcb_get_window_attributes_reply(c, attrCookie, nullptr);
  const bool viewable = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
  free(attr);
  if (!geo || !viewable) {
    free(geo);
    return {};
  }
  const int border = geo->border_width;
  // The server gives the border's outer corner, while width and height leave the border out. With
  // x 10 and border 2 the frame starts at 12.
  const QRect frame(geo->x + border, geo->y + border, geo->width, geo->height);
  free(geo);
  // Filled before any pixels are read, so the caller may get a frame together with a null image.
  if (frameOut) *frameOut = frame;

  if (redirected_) {
    // The pixmap is named anew for each grab, because a window gets another one when it is resized
    // or mapped again and an old name would keep the old pixels.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, top, pixmap));
    if (!error) {
      // The pixmap includes the border.
      QImage image = readDrawable(c, pixmap, QRect(border, border, frame.width(), frame.height()));
      xcb_free_pixmap(c, pixmap);
      xcb_flush(c);
      if (!image.isNull()) return image;
    }
    free(error);
  }
  // Without Composite: what the screen shows where the window is.
  const xcb_screen_t* s = conn_->screen();
  // Reading the root beyond its edges fails as a whole, so the frame is cut to the screen first.
  const QRect visible = frame & QRect(0, 0, s->width_in_pixels, s->height_in_pixels);
  if (visible.isEmpty()) return {};
  QImage screen = readDrawable(c, conn_->root(), visible);
  if (screen.isNull() || visible == frame) return screen;
  QImage image(frame.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Places the visible part where it belongs in the full frame; the rest stays transparent. For a
  // frame at x -30 and 200 wide, 170 pixels a row are copied, starting 120 bytes in.
  for (int y = 0; y < visible.height(); ++y)
    std::memcpy(image.scanLine(visible.y() - frame.y() + y) + (visible.x() - frame.x()) * 4,
                screen.constScanLine(y), size_t(visible.width()) * 4);
  return image;
}

}  // namespace platform::x11
