#pragma once
// The root window's background as desktop tools leave it, given back at the end: set on the
// root window only (xsetroot, an image viewer), or a wallpaper published in a root property,
// as wallpaper setters do for compositing managers to paint. Header-only: tests that use it
// link XCB.
#include <xcb/xcb.h>

#include <QColor>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kavro::testing {

class RootBackground {
 public:
  RootBackground() : c_(xcb_connect(nullptr, nullptr)) {}
  ~RootBackground() {
    if (!ok()) {
      xcb_disconnect(c_);
      return;
    }
    for (xcb_atom_t property : published_) xcb_delete_property(c_, root(), property);
    for (xcb_pixmap_t pixmap : pixmaps_) xcb_free_pixmap(c_, pixmap);
    const uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(c_, root(), XCB_CW_BACK_PIXMAP, &none);
    xcb_clear_area(c_, 0, root(), 0, 0, 0, 0);
    sync();
    xcb_disconnect(c_);
  }
  RootBackground(const RootBackground&) = delete;
  RootBackground& operator=(const RootBackground&) = delete;

  bool ok() const { return !xcb_connection_has_error(c_); }

  // A 96 x 64 tile of four flat quarters, as XSetWindowBackgroundPixmap sets it.
  void setTile() {
    const xcb_pixmap_t tile = quarters(96, 64, &tileAt, false);
    xcb_change_window_attributes(c_, root(), XCB_CW_BACK_PIXMAP, &tile);
    xcb_clear_area(c_, 0, root(), 0, 0, 0, 0);
    xcb_free_pixmap(c_, tile);
    sync();
  }
  static QColor tileAt(int x, int y) {
    static const QColor q[4] = {QColor(200, 60, 40), QColor(40, 160, 90), QColor(230, 210, 60), QColor(60, 70, 180)};
    return q[(x % 96) / 48 + (y % 64) / 32 * 2];
  }

  // An 80 x 50 wallpaper of four other quarters, published under `property`
  // ("_XROOTPMAP_ID", or the older "_XSETROOT_ID"); the root's own background is left alone.
  void publishWallpaper(const char* property) {
    const xcb_pixmap_t wallpaper = quarters(80, 50, &wallpaperAt, true);
    const xcb_atom_t atom = intern(property);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root(), atom, XCB_ATOM_PIXMAP, 32, 1, &wallpaper);
    published_.push_back(atom);
    sync();
  }
  static QColor wallpaperAt(int x, int y) {
    static const QColor q[4] = {QColor(90, 30, 120), QColor(240, 150, 40), QColor(20, 110, 130), QColor(170, 200, 230)};
    return q[(x % 80) / 40 + (y % 50) / 25 * 2];
  }

  bool publishesWallpaper() {
    for (const char* name : {"_XROOTPMAP_ID", "_XSETROOT_ID"}) {
      xcb_get_property_reply_t* p =
          xcb_get_property_reply(c_, xcb_get_property(c_, 0, root(), intern(name), XCB_ATOM_ANY, 0, 1), nullptr);
      const bool set = p && p->type != XCB_ATOM_NONE;
      free(p);
      if (set) return true;
    }
    return false;
  }

 private:
  const xcb_screen_t* screen() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data; }
  xcb_window_t root() const { return screen()->root; }
  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_atom_t intern(const char* name) {
    xcb_intern_atom_reply_t* a =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(a);
    return atom;
  }
  // A pixmap of four flat quarters coloured by `at`; kept until the end when `keep`.
  xcb_pixmap_t quarters(int w, int h, QColor (*at)(int, int), bool keep) {
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen()->root_depth, pixmap, root(), uint16_t(w), uint16_t(h));
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, pixmap, 0, nullptr);
    for (int q = 0; q < 4; ++q) {
      const QColor color = at(q % 2 * w / 2, q / 2 * h / 2);
      const uint32_t pixel = uint32_t(color.red() << 16 | color.green() << 8 | color.blue());
      xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &pixel);
      const xcb_rectangle_t r{int16_t(q % 2 * w / 2), int16_t(q / 2 * h / 2), uint16_t(w / 2), uint16_t(h / 2)};
      xcb_poly_fill_rectangle(c_, pixmap, gc, 1, &r);
    }
    xcb_free_gc(c_, gc);
    if (keep) pixmaps_.push_back(pixmap);
    return pixmap;
  }

  xcb_connection_t* c_;
  std::vector<xcb_atom_t> published_;
  std::vector<xcb_pixmap_t> pixmaps_;
};

}  // namespace kavro::testing
