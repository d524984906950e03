#pragma once
// A real top-level X window for tests on the Xvfb display: managed by the window manager,
// painted by the server itself from a background pixmap of four coloured quadrants, so its
// content is known and survives being covered. Header-only: tests that use it link XCB.
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <QImage>
#include <QRect>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/WindowManagerSync.h"

namespace kavro::testing {

class X11TestWindow {
 public:
  // rect: the client area in root pixels (decorations go around it). colors: the quadrants
  // top-left, top-right, bottom-left, bottom-right as 0xRRGGBB.
  X11TestWindow(const QRect& rect, const uint32_t (&colors)[4], const char* title = "kavro test")
      : rect_(rect) {
    std::memcpy(colors_, colors, sizeof colors_);
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    pixmap_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen_->root_depth, pixmap_, screen_->root, rect.width(), rect.height());
    for (int i = 0; i < 4; ++i) fillQuadrant(i);

    id_ = xcb_generate_id(c_);
    const uint32_t values[] = {pixmap_};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen_->root, rect.x(), rect.y(),
                      rect.width(), rect.height(), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXMAP, values);
    xcb_size_hints_t hints{};
    xcb_icccm_size_hints_set_position(&hints, 1, rect.x(), rect.y());
    xcb_icccm_size_hints_set_size(&hints, 1, rect.width(), rect.height());
    xcb_icccm_size_hints_set_win_gravity(&hints, XCB_GRAVITY_STATIC);
    xcb_icccm_set_wm_normal_hints(c_, id_, &hints);
    xcb_icccm_set_wm_name(c_, id_, XCB_ATOM_STRING, 8, std::strlen(title), title);
    static const char wmClass[] = "kavrotest\0KavroTest";
    xcb_icccm_set_wm_class(c_, id_, sizeof wmClass, wmClass);
    const uint32_t pid = uint32_t(getpid());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c_, id_);
    xcb_flush(c_);
  }

  ~X11TestWindow() {
    if (!c_) return;
    if (id_) xcb_destroy_window(c_, id_);
    if (pixmap_) xcb_free_pixmap(c_, pixmap_);
    xcb_flush(c_);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // round trip
    // Once we disconnect, the server gives the next client our ids again: the next test's
    // window gets this one's id. A window manager still letting go of this window would then
    // move the new one to where this one was, so it must have done so first.
    if (id_ && windowManagerRuns()) {
      waitFor([&] { return !inStackingList(); });
      windowManagerCaughtUp();
    }
    xcb_disconnect(c_);
  }

  X11TestWindow(const X11TestWindow&) = delete;
  X11TestWindow& operator=(const X11TestWindow&) = delete;

  xcb_window_t id() const { return id_; }
  QRect rect() const { return rect_; }

  // The client area's pixels as the server paints them.
  QImage expectedContent() const {
    QImage image(rect_.size(), QImage::Format_RGB32);
    const int hw = rect_.width() / 2, hh = rect_.height() / 2;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        image.setPixel(x, y, 0xff000000u | colors_[(y >= hh) * 2 + (x >= hw)]);
    return image;
  }

  // Repaints one quadrant (0 top-left ... 3 bottom-right) in a new colour.
  void setQuadrant(int index, uint32_t color) {
    colors_[index] = color;
    fillQuadrant(index);
    xcb_clear_area(c_, 0, id_, 0, 0, 0, 0);
    xcb_flush(c_);
  }

  // Waits (up to 5 s) until the window manager has framed and mapped the window, and has
  // done all it does about that.
  bool waitManaged() {
    return waitFor([&] {
      auto* state = property(id_, atom("WM_STATE"));
      auto* extents = property(id_, atom("_NET_FRAME_EXTENTS"));
      bool ok = state && xcb_get_property_value_length(state) >= 4 &&
                *static_cast<uint32_t*>(xcb_get_property_value(state)) == 1 && extents &&
                xcb_get_property_value_length(extents) >= 16;
      free(state);
      free(extents);
      return ok && inStackingList() && viewable();
    }) && windowManagerCaughtUp();
  }

  // Starts counting the key presses the window receives.
  void listenForKeys() {
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(c_, id_, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // in place before any key
  }
  // The key presses received since listenForKeys(); of one key only when `keycode` is given.
  int keyPresses(xcb_keycode_t keycode = 0) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      const auto* press = reinterpret_cast<xcb_key_press_event_t*>(e);
      if ((e->response_type & 0x7f) == XCB_KEY_PRESS && press->event == id_) pressed_.push_back(press->detail);
      free(e);
    }
    return keycode ? int(std::count(pressed_.begin(), pressed_.end(), keycode)) : int(pressed_.size());
  }

  // Asks the window manager to activate (and raise) the window; waits until it is active, and
  // the window manager has done all it does about that (it may say so before it restacks).
  bool activate() {
    requestActivation();
    return waitFor([&] { return isActive() && topOfStack(); }) && windowManagerCaughtUp();
  }
  // The same request, without waiting (a window kept above others may stay over this one).
  void requestActivation() {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = id_;
    ev.type = atom("_NET_ACTIVE_WINDOW");
    ev.data.data32[0] = 2;  // from a pager: honoured without focus-stealing checks
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

  // Whether the window and its frame are mapped, so the server shows it: the window manager
  // may set its properties before it maps the frame.
  bool viewable() {
    auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, id_), nullptr);
    const bool ok = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    return ok;
  }

  // Whether the window manager has the window as the active one.
  bool isActive() {
    auto* active = property(screen_->root, atom("_NET_ACTIVE_WINDOW"));
    const bool ok = active && xcb_get_property_value_length(active) >= 4 &&
                    *static_cast<xcb_window_t*>(xcb_get_property_value(active)) == id_;
    free(active);
    return ok;
  }

 private:
  template <class F>
  static bool waitFor(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
  }

  xcb_get_property_reply_t* property(xcb_window_t w, xcb_atom_t a) {
    return xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
  }

  bool windowManagerRuns() {
    auto* check = property(screen_->root, atom("_NET_SUPPORTING_WM_CHECK"));
    const bool runs = check && xcb_get_property_value_length(check) >= 4;
    free(check);
    return runs;
  }

  bool inStackingList() { return stackIndex() >= 0; }
  bool topOfStack() {
    auto* r = property(screen_->root, atom("_NET_CLIENT_LIST_STACKING"));
    bool top = false;
    if (r) {
      const int n = xcb_get_property_value_length(r) / 4;
      top = n > 0 && static_cast<xcb_window_t*>(xcb_get_property_value(r))[n - 1] == id_;
      free(r);
    }
    return top;
  }
  int stackIndex() {
    auto* r = property(screen_->root, atom("_NET_CLIENT_LIST_STACKING"));
    int index = -1;
    if (r) {
      const int n = xcb_get_property_value_length(r) / 4;
      auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(r));
      for (int i = 0; i < n; ++i)
        if (ids[i] == id_) index = i;
      free(r);
    }
    return index;
  }

  void fillQuadrant(int i) {
    const int w = rect_.width(), h = rect_.height(), hw = w / 2, hh = h / 2;
    const xcb_rectangle_t quads[4] = {{0, 0, uint16_t(hw), uint16_t(hh)},
                                      {int16_t(hw), 0, uint16_t(w - hw), uint16_t(hh)},
                                      {0, int16_t(hh), uint16_t(hw), uint16_t(h - hh)},
                                      {int16_t(hw), int16_t(hh), uint16_t(w - hw), uint16_t(h - hh)}};
    xcb_gcontext_t gc = xcb_generate_id(c_);
    uint32_t fg = colors_[i];
    xcb_create_gc(c_, gc, pixmap_, XCB_GC_FOREGROUND, &fg);
    xcb_poly_fill_rectangle(c_, pixmap_, gc, 1, &quads[i]);
    xcb_free_gc(c_, gc);
  }

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t id_ = 0;
  xcb_pixmap_t pixmap_ = 0;
  QRect rect_;
  uint32_t colors_[4] = {};
  std::vector<xcb_keycode_t> pressed_;
};

}  // namespace kavro::testing
