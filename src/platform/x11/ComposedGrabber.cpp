#include "platform/x11/ComposedGrabber.h"

#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/shape.h>

#include <QRegion>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/x11/Connection.h"
#include "platform/x11/DisplayGrabber.h"

namespace platform::x11 {

namespace {

template <class T>
struct Reply {
  T* p = nullptr;
  explicit Reply(T* r) : p(r) {}
  ~Reply() { free(p); }
  Reply(const Reply&) = delete;
  Reply(Reply&& o) noexcept : p(o.p) { o.p = nullptr; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  Reply r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A top-level window as one grab sees it.
struct Top {
  xcb_window_t id = 0;
  QRect geometry;  // inside the border, root coordinates
  xcb_visualid_t visual = 0;
  bool viewable = false;
  bool marked = false;  // it or a window inside it is marked
  std::vector<xcb_window_t> markedWindows;
};

}  // namespace

struct ComposedGrabber::Render {
  xcb_connection_t* c = nullptr;
  xcb_atom_t marked = XCB_ATOM_NONE, rootPixmap = XCB_ATOM_NONE;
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

  // The root shows its background (a pixel or a tile, from xsetroot, an image viewer or a
  // wallpaper setter) only where no window covers it, and the screen under our windows holds
  // our windows: a window whose background is its parent's, full-screen at the root's origin,
  // gets the same pixels painted into its storage on each clear (before each grab). Manual
  // redirection keeps it off the screen and an empty input shape out of the pointer's way.
  void makeBackdrop(xcb_window_t root, const QSize& screen) {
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
  void dropBackdrop() {
    if (backdropPicture) xcb_render_free_picture(c, backdropPicture);
    if (backdrop) xcb_destroy_window(c, backdrop);
    backdropPicture = backdrop = 0;
  }
  void resizeBackdrop(const QSize& screen) {
    if (screen == backdropSize) return;
    const uint32_t size[] = {uint32_t(screen.width()), uint32_t(screen.height())};
    xcb_configure_window(c, backdrop, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    backdropSize = screen;
  }

  void dropTarget() {
    if (picture) xcb_render_free_picture(c, picture);
    if (pixmap) xcb_free_pixmap(c, pixmap);
    picture = pixmap = 0;
    size = QSize();
  }
};

ComposedGrabber::ComposedGrabber(std::shared_ptr<Connection> connection)
    : conn_(std::move(connection)), grabber_(std::make_unique<DisplayGrabber>(conn_)) {
  if (!conn_ || !conn_->hasComposite()) return;
  xcb_connection_t* c = conn_->xcb();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_render_id);
  if (!ext || !ext->present) return;
  Reply version(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
  Reply formats(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
  if (!version || !formats) return;
  auto render = std::make_unique<Render>();
  render->c = c;
  std::map<xcb_render_pictformat_t, bool> alphaOf;
  for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.p); f.rem; xcb_render_pictforminfo_next(&f))
    alphaOf[f.data->id] = f.data->type == XCB_RENDER_PICT_TYPE_DIRECT && f.data->direct.alpha_mask != 0;
  for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.p); s.rem; xcb_render_pictscreen_next(&s))
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
        render->formats[v.data->visual] = {v.data->format, alphaOf[v.data->format]};
  const auto root = render->formats.find(conn_->screen()->root_visual);
  if (root == render->formats.end()) return;
  render->rootFormat = root->second;
  render->marked = internAtom(c, kNotRecordedProperty);
  render->rootPixmap = internAtom(c, "_XROOTPMAP_ID");
  // Automatic redirection changes nothing on screen; each window gets storage of its own.
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_composite_redirect_subwindows_checked(c, conn_->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC));
  if (error) {
    free(error);
    return;
  }
  render->redirected = true;
  render->makeBackdrop(conn_->root(), QSize(conn_->screen()->width_in_pixels, conn_->screen()->height_in_pixels));
  render_ = std::move(render);
  compose_ = true;
}

ComposedGrabber::~ComposedGrabber() {
  if (!render_) return;
  xcb_connection_t* c = conn_->xcb();
  render_->dropTarget();
  render_->dropBackdrop();
  if (render_->redirected)
    xcb_composite_unredirect_subwindows(c, conn_->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c);
}

QImage ComposedGrabber::grab(const QRect& requested, QImage reuse) {
  lastComposed_ = false;
  if (!conn_) return {};
  const xcb_screen_t* screen = conn_->screen();
  const QRect rect = requested & QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
  if (rect.isEmpty()) return {};
  if (compose_ && compose(rect)) {
    lastComposed_ = true;
    return grabber_->grabFrom(render_->pixmap, QRect(QPoint(0, 0), rect.size()), std::move(reuse));
  }
  return grabber_->grab(rect, std::move(reuse));
}

bool ComposedGrabber::compose(const QRect& rect) {
  xcb_connection_t* c = conn_->xcb();
  Render& r = *render_;
  // Errors of requests whose replies we do not wait for (a window gone between two
  // requests) arrive as events; nothing else reads this connection's events.
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);

  Reply tree(xcb_query_tree_reply(c, xcb_query_tree(c, conn_->root()), nullptr));
  if (!tree) return false;
  const xcb_window_t* ids = xcb_query_tree_children(tree.p);
  const int count = xcb_query_tree_children_length(tree.p);
  std::vector<Top> tops(static_cast<size_t>(count));
  {
    std::vector<xcb_get_window_attributes_cookie_t> attrs(static_cast<size_t>(count));
    std::vector<xcb_get_geometry_cookie_t> geoms(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      attrs[i] = xcb_get_window_attributes(c, ids[i]);
      geoms[i] = xcb_get_geometry(c, ids[i]);
    }
    for (int i = 0; i < count; ++i) {
      Top& t = tops[i];
      t.id = ids[i];
      Reply a(xcb_get_window_attributes_reply(c, attrs[i], nullptr));
      Reply g(xcb_get_geometry_reply(c, geoms[i], nullptr));
      if (!a || !g) continue;
      t.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT &&
                   t.id != r.backdrop;
      t.visual = a->visual;
      t.geometry = QRect(g->x + g->border_width, g->y + g->border_width, g->width, g->height);
    }
  }
  // Marks sit on our windows themselves, which a window manager may have framed: look three
  // levels down, one round trip per level.
  struct Node {
    xcb_window_t id;
    size_t top;
  };
  std::vector<Node> level;
  for (size_t i = 0; i < tops.size(); ++i)
    if (tops[i].viewable) level.push_back({tops[i].id, i});
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<xcb_get_property_cookie_t> props;
    std::vector<xcb_query_tree_cookie_t> kids;
    for (const Node& n : level) {
      props.push_back(xcb_get_property(c, 0, n.id, r.marked, XCB_ATOM_CARDINAL, 0, 1));
      kids.push_back(xcb_query_tree(c, n.id));
    }
    std::vector<Node> next;
    for (size_t k = 0; k < level.size(); ++k) {
      Reply p(xcb_get_property_reply(c, props[k], nullptr));
      Reply t(xcb_query_tree_reply(c, kids[k], nullptr));
      Top& top = tops[level[k].top];
      if (p && p->format == 32 && xcb_get_property_value_length(p.p) >= 4) {
        top.marked = true;
        top.markedWindows.push_back(level[k].id);
      }
      if (!t || depth == 2) continue;
      const xcb_window_t* ch = xcb_query_tree_children(t.p);
      for (int j = 0; j < xcb_query_tree_children_length(t.p); ++j) next.push_back({ch[j], level[k].top});
    }
    level = std::move(next);
  }
  // Does a marked window's shape reach into the area? An overlay that cut the area out of
  // itself does not, and then the screen is what is recorded.
  // All asked at once: on a busy server each wait for a reply is a wait for our turn.
  struct Ask {
    xcb_translate_coordinates_cookie_t at;
    xcb_shape_get_rectangles_cookie_t shape;
  };
  std::vector<Ask> asks;
  for (const Top& t : tops) {
    if (!t.viewable || !t.marked || !t.geometry.intersects(rect)) continue;
    for (xcb_window_t w : t.markedWindows)
      asks.push_back({xcb_translate_coordinates(c, w, conn_->root(), 0, 0),
                      xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_BOUNDING)});
  }
  bool reached = false;
  for (const Ask& ask : asks) {
    Reply at(xcb_translate_coordinates_reply(c, ask.at, nullptr));
    Reply shape(xcb_shape_get_rectangles_reply(c, ask.shape, nullptr));
    if (reached) continue;  // every reply is still read
    if (!at || !shape) {
      reached = true;
      continue;
    }
    QRegion region;
    const xcb_rectangle_t* rs = xcb_shape_get_rectangles_rectangles(shape.p);
    for (int j = 0; j < xcb_shape_get_rectangles_rectangles_length(shape.p); ++j)
      region += QRect(at->dst_x + rs[j].x, at->dst_y + rs[j].y, rs[j].width, rs[j].height);
    reached = region.intersects(rect);
  }
  if (!reached) return false;

  if (r.size != rect.size()) {
    r.dropTarget();
    r.pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, conn_->screen()->root_depth, r.pixmap, conn_->root(), uint16_t(rect.width()),
                      uint16_t(rect.height()));
    r.picture = xcb_generate_id(c);
    xcb_render_create_picture(c, r.picture, r.pixmap, r.rootFormat.id, 0, nullptr);
    r.size = rect.size();
  }
  // The desktop's background: the root's own where we can read it, else the wallpaper a
  // desktop publishes, else black. What the screen shows there is no help: under our windows
  // it holds our windows.
  if (r.backdrop) {
    // Only where no opaque window will be drawn over it: a desktop full of windows costs nothing.
    QRegion bare(rect);
    for (const Top& t : tops) {
      if (!t.viewable || t.marked || !t.geometry.intersects(rect)) continue;
      const auto format = r.formats.find(t.visual);
      if (format != r.formats.end() && !format->second.alpha) bare -= t.geometry;
    }
    const xcb_screen_t* screen = conn_->screen();
    r.resizeBackdrop(QSize(screen->width_in_pixels, screen->height_in_pixels));
    const auto paint = [&](const QRect& b) {
      xcb_clear_area(c, 0, r.backdrop, int16_t(b.x()), int16_t(b.y()), uint16_t(b.width()), uint16_t(b.height()));
      xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, r.backdropPicture, 0, r.picture, int16_t(b.x()), int16_t(b.y()),
                           0, 0, int16_t(b.x() - rect.x()), int16_t(b.y() - rect.y()), uint16_t(b.width()),
                           uint16_t(b.height()));
    };
    if (bare.rectCount() > 32)
      paint(bare.boundingRect());
    else
      for (const QRect& b : bare) paint(b);
  } else {
    const xcb_render_color_t black{0, 0, 0, 0xffff};
    const xcb_rectangle_t whole{0, 0, uint16_t(rect.width()), uint16_t(rect.height())};
    xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, r.picture, black, 1, &whole);
    Reply p(xcb_get_property_reply(c, xcb_get_property(c, 0, conn_->root(), r.rootPixmap, XCB_ATOM_PIXMAP, 0, 1),
                                   nullptr));
    if (p && p->format == 32 && xcb_get_property_value_length(p.p) >= 4) {
      const xcb_pixmap_t wallpaper = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(p.p));
      const xcb_render_picture_t src = xcb_generate_id(c);
      const uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
      xcb_render_create_picture(c, src, wallpaper, r.rootFormat.id, XCB_RENDER_CP_REPEAT, &repeat);
      xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, src, 0, r.picture, int16_t(rect.x()), int16_t(rect.y()), 0, 0,
                           0, 0, uint16_t(rect.width()), uint16_t(rect.height()));
      xcb_render_free_picture(c, src);
    }
  }
  // Bottom to top, each window from its own storage, children included.
  const uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  for (const Top& t : tops) {
    if (!t.viewable || t.marked) continue;
    const QRect part = t.geometry & rect;
    if (part.isEmpty()) continue;
    const auto format = r.formats.find(t.visual);
    if (format == r.formats.end()) continue;
    const xcb_render_picture_t src = xcb_generate_id(c);
    xcb_render_create_picture(c, src, t.id, format->second.id, XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors);
    xcb_render_composite(c, format->second.alpha ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, src, 0,
                         r.picture, int16_t(part.x() - t.geometry.x()), int16_t(part.y() - t.geometry.y()), 0, 0,
                         int16_t(part.x() - rect.x()), int16_t(part.y() - rect.y()), uint16_t(part.width()),
                         uint16_t(part.height()));
    xcb_render_free_picture(c, src);
  }
  return true;
}

}  // namespace platform::x11
