#pragma once
// What the composed grabber keeps on the server to compose a frame (ComposedGrabber::Render):
// the Render formats of the visuals, the pixmap a frame is drawn into and the desktop behind
// the windows.
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <QPoint>
#include <QSize>
#include <map>
#include <optional>

#include "platform/x11/ComposedGrabber.h"

namespace platform::x11 {

struct ComposedGrabber::Render {
  xcb_connection_t* c = nullptr;
  struct Format {
    xcb_render_pictformat_t id = 0;
    bool alpha = false;
  };
  std::map<xcb_visualid_t, Format> formats;
  Format rootFormat;
  bool redirected = false;
  // The pixmap a composed grab is drawn into, kept for the next grab of the same size.
  xcb_pixmap_t pixmap = 0;
  xcb_render_picture_t picture = 0;
  QSize size;
  // The root's own background, painted by the server into a window of ours that never
  // reaches the screen: 0 where a compositing manager already redirects the root's windows.
  xcb_window_t backdrop = 0;
  xcb_render_picture_t backdropPicture = 0;
  QSize backdropSize;
  // Where a compositing manager paints the desktop itself and publishes no wallpaper, the
  // colour it shows there, copied from the screen into a repeating pixel of ours; black until
  // the screen first shows the desktop somewhere.
  xcb_pixmap_t samplePixmap = 0;
  xcb_gcontext_t sampleGc = 0;
  xcb_render_picture_t samplePicture = 0;

  // The desktop's colour at spot (root coordinates) as the screen shows it, copied by the
  // server in turn with the composition's other requests; the last one when there is no spot.
  xcb_render_picture_t sampleDesktop(xcb_window_t root, uint8_t depth, const std::optional<QPoint>& spot);
  void dropSample();

  // The root shows its background (a pixel or a tile, from xsetroot, an image viewer or a
  // wallpaper setter) only where no window covers it, and the screen under our windows holds
  // our windows: a window whose background is its parent's, full-screen at the root's origin,
  // gets the same pixels painted into its storage on each clear (before each grab). Manual
  // redirection keeps it off the screen and an empty input shape out of the pointer's way.
  void makeBackdrop(xcb_window_t root, const QSize& screen);
  void dropBackdrop();
  void resizeBackdrop(const QSize& screen);

  void dropTarget();
};

}  // namespace platform::x11
