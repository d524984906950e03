#include "platform/x11/ComposedRender.h"

#include <xcb/composite.h>
#include <xcb/shape.h>

#include <QRegion>
#include <vector>

#include "platform/x11/ComposedTree.h"
#include "platform/x11/Connection.h"

namespace platform::x11 {

xcb_render_picture_t ComposedGrabber::Render::sampleDesktop(xcb_window_t root, uint8_t depth, const std::optional<QPoint>& spot) {
  if (!samplePicture) {
    samplePixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, depth, samplePixmap, root, 1, 1);
    sampleGc = xcb_generate_id(c);
    const uint32_t gc[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    xcb_create_gc(c, sampleGc, samplePixmap, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, gc);
    samplePicture = xcb_generate_id(c);
    const uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
    xcb_render_create_picture(c, samplePicture, samplePixmap, rootFormat.id, XCB_RENDER_CP_REPEAT, &repeat);
    const xcb_render_color_t black{0, 0, 0, 0xffff};
    const xcb_rectangle_t pixel{0, 0, 1, 1};
    xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, samplePicture, black, 1, &pixel);
  }
  if (spot)
    xcb_copy_area(c, root, samplePixmap, sampleGc, int16_t(spot->x()), int16_t(spot->y()), 0, 0, 1, 1);
  return samplePicture;
}

void ComposedGrabber::Render::dropSample() {
  if (samplePicture) xcb_render_free_picture(c, samplePicture);
  if (sampleGc) xcb_free_gc(c, sampleGc);
  if (samplePixmap) xcb_free_pixmap(c, samplePixmap);
  samplePicture = sampleGc = samplePixmap = 0;
}

void ComposedGrabber::Render::makeBackdrop(xcb_window_t root, const QSize& screen) {
  backdrop = xcb_generate_id(c);
  const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, backdrop, root, 0, 0, uint16_t(screen.width()),
                    uint16_t(screen.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_composite_redirect_window_checked(c, backdrop, XCB_COMPOSITE_REDIRECT_MANUAL));
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (error || !shape || !shape->present) {
    // Someone else composes the screen: mapped, this window would show there.
    free(error);
    xcb_destroy_window(c, backdrop);
    backdrop = 0;
    return;
  }
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, backdrop, 0, 0, 0,
                       nullptr);
  const uint32_t below = XCB_STACK_MODE_BELOW;
  xcb_configure_window(c, backdrop, XCB_CONFIG_WINDOW_STACK_MODE, &below);
  xcb_map_window(c, backdrop);
  backdropPicture = xcb_generate_id(c);
  xcb_render_create_picture(c, backdropPicture, backdrop, rootFormat.id, 0, nullptr);
  backdropSize = screen;
}

void ComposedGrabber::Render::dropBackdrop() {
  if (backdropPicture) xcb_render_free_picture(c, backdropPicture);
  if (backdrop) xcb_destroy_window(c, backdrop);
  backdropPicture = backdrop = 0;
}

void ComposedGrabber::Render::resizeBackdrop(const QSize& screen) {
  if (screen == backdropSize) return;
  const uint32_t size[] = {uint32_t(screen.width()), uint32_t(screen.height())};
  xcb_configure_window(c, backdrop, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  backdropSize = screen;
}

void ComposedGrabber::Render::dropTarget() {
  if (picture) xcb_render_free_picture(c, picture);
  if (pixmap) xcb_free_pixmap(c, pixmap);
  picture = pixmap = 0;
  size = QSize();
}

// Composes area (root coordinates) without the marked windows into the target pixmap, from
// the tree as the last update left it.
void ComposedGrabber::compose(const QRect& rect) {
  xcb_connection_t* c = conn_->xcb();
  Render& r = *render_;
  Tree& tree = *tree_;
  const Tree::Node* rootNode = tree.find(conn_->root());
  // The root's children that show, bottom to top, each with what of it shows (its shape inside
  // its rectangle) in root coordinates.
  struct Top {
    xcb_window_t id;
    const Tree::Node* node;
    QRegion shown;
    bool marked;
  };
  std::vector<Top> tops;
  for (xcb_window_t id : rootNode->children) {
    const Tree::Node* n = tree.find(id);
    if (!n || !n->known || !n->mapped || !n->inputOutput || id == r.backdrop || !n->geometry.intersects(rect))
      continue;
    tops.push_back({id, n, n->shown(), tree.markedBelow(id)});
  }

  if (r.size != rect.size()) {
    r.dropTarget();
    r.pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, conn_->screen()->root_depth, r.pixmap, conn_->root(), uint16_t(rect.width()),
                      uint16_t(rect.height()));
    r.picture = xcb_generate_id(c);
    xcb_render_create_picture(c, r.picture, r.pixmap, r.rootFormat.id, 0, nullptr);
    r.size = rect.size();
  }
  // The desktop's background, only where no opaque window will be drawn over it (a desktop
  // full of windows costs nothing): the root's own where we can read it; under a compositing
  // manager what it paints there, the wallpaper published for it or else the colour the screen
  // shows where no window covers the root. What the screen shows under our windows is no
  // help: there it holds our windows.
  QRegion bare(rect);
  for (const Top& t : tops) {
    if (t.marked) continue;
    const auto format = r.formats.find(t.node->visual);
    if (format != r.formats.end() && !format->second.alpha) bare -= t.shown;
  }
  if (!bare.isEmpty()) {
    const xcb_screen_t* screen = conn_->screen();
    const QRect whole(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    xcb_render_picture_t desktop = 0, wallpaper = 0;
    if (r.backdrop) {
      r.resizeBackdrop(whole.size());
      desktop = r.backdropPicture;
    } else if (tree.rootPixmap != XCB_PIXMAP_NONE) {
      // Tiled from the root's origin, as the managers paint it.
      desktop = wallpaper = xcb_generate_id(c);
      const uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
      xcb_render_create_picture(c, wallpaper, tree.rootPixmap, r.rootFormat.id, XCB_RENDER_CP_REPEAT, &repeat);
    } else {
      desktop = r.sampleDesktop(conn_->root(), screen->root_depth, tree.bareSpot(whole, r.backdrop));
    }
    // Each part from the same place of the desktop (the backdrop and the wallpaper start at
    // the root's origin; the sample repeats everywhere).
    const auto paint = [&](const QRect& b) {
      if (r.backdrop)
        xcb_clear_area(c, 0, r.backdrop, int16_t(b.x()), int16_t(b.y()), uint16_t(b.width()), uint16_t(b.height()));
      xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, desktop, 0, r.picture, int16_t(b.x()), int16_t(b.y()), 0, 0,
                           int16_t(b.x() - rect.x()), int16_t(b.y() - rect.y()), uint16_t(b.width()),
                           uint16_t(b.height()));
    };
    if (bare.rectCount() > 32)
      paint(bare.boundingRect());
    else
      for (const QRect& b : bare) paint(b);
    if (wallpaper) xcb_render_free_picture(c, wallpaper);
  }
  // Bottom to top, each window from its own storage, children included, a shaped one only
  // inside its shape.
  const uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  for (const Top& t : tops) {
    if (t.marked) continue;
    const QRect part = t.node->geometry & rect;
    const auto format = r.formats.find(t.node->visual);
    if (format == r.formats.end()) continue;
    const bool clipped = t.node->shaped;
    if (clipped) {
      std::vector<xcb_rectangle_t> clip;
      for (const QRect& b : t.shown & rect)
        clip.push_back({int16_t(b.x() - rect.x()), int16_t(b.y() - rect.y()), uint16_t(b.width()), uint16_t(b.height())});
      if (clip.empty()) continue;
      xcb_render_set_picture_clip_rectangles(c, r.picture, 0, 0, uint32_t(clip.size()), clip.data());
    }
    const xcb_render_picture_t src = xcb_generate_id(c);
    tree.pictures[src] = t.id;
    xcb_render_create_picture(c, src, t.id, format->second.id, XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors);
    xcb_render_composite(c, format->second.alpha ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, src, 0,
                         r.picture, int16_t(part.x() - t.node->geometry.x()), int16_t(part.y() - t.node->geometry.y()),
                         0, 0, int16_t(part.x() - rect.x()), int16_t(part.y() - rect.y()), uint16_t(part.width()),
                         uint16_t(part.height()));
    xcb_render_free_picture(c, src);
    if (clipped) {
      const uint32_t none = XCB_NONE;
      xcb_render_change_picture(c, r.picture, XCB_RENDER_CP_CLIP_MASK, &none);
    }
  }
}

}  // namespace platform::x11
