#include "platform/x11/ScreenRepaint.h"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QRect>
#include <QRegion>
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/x11/Connection.h"
#include "platform/x11/InternAtom.h"
#include "platform/x11/TopLevel.h"

namespace platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// One connection for every watch, made on first use and kept: connecting can take long on a
// loaded machine, and watches come one at a time (one per capture).
struct Link {
  std::mutex mutex;
  bool tried = false, usable = false, busy = false;
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_WINDOW_NONE;
  QRect screen;
  xcb_atom_t selection = XCB_ATOM_NONE;  // _NET_WM_CM_S<screen>
  uint8_t damageEvent = 0;

  // Under mutex.
  bool setUp() {
    if (tried) return usable;
    tried = true;
    int number = 0;
    c = connectXcb(nullptr, &number);
    if (!c || xcb_connection_has_error(c)) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return false;
    root = it.data->root;
    screen = QRect(0, 0, it.data->width_in_pixels, it.data->height_in_pixels);
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
    if (!ext || !ext->present) return false;
    damageEvent = uint8_t(ext->first_event + XCB_DAMAGE_NOTIFY);
    // The server wants the version asked before any other damage request.
    free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    selection = internAtom(c, ("_NET_WM_CM_S" + QByteArray::number(number)).constData());
    usable = selection != XCB_ATOM_NONE;
    return usable;
  }
};

Link& link() {
  // Lives for the process: a watch may still end on a worker while statics go away.
  static auto* l = new Link;
  return *l;
}

void roundTrip(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

}  // namespace

struct ScreenRepaintWatch::State {
  struct Watched {
    xcb_window_t top = XCB_WINDOW_NONE;
    QRect place;  // root pixels, border included
    bool gone = false;
    QRegion unpainted;  // once gone: where the screen has not been painted since
  };
  Link* link = nullptr;
  xcb_damage_damage_t damage = 0;
  std::vector<Watched> windows;

  Watched* find(xcb_window_t w) {
    auto it = std::find_if(windows.begin(), windows.end(), [w](const Watched& x) { return x.top == w; });
    return it == windows.end() ? nullptr : &*it;
  }
  void left(xcb_window_t w) {
    if (Watched* x = find(w); x && !x->gone) {
      x->gone = true;
      x->unpainted = QRegion(x->place.intersected(link->screen));
    }
  }
  void handle(const xcb_generic_event_t* e) {
    const uint8_t type = e->response_type & 0x7f;
    if (type == link->damageEvent) {
      const auto* n = reinterpret_cast<const xcb_damage_notify_event_t*>(e);
      if (n->damage != damage) return;
      const QRect area(n->area.x, n->area.y, n->area.width, n->area.height);
      for (Watched& x : windows)
        if (x.gone) x.unpainted -= area;
      return;
    }
    switch (type) {
      case XCB_UNMAP_NOTIFY:
        left(reinterpret_cast<const xcb_unmap_notify_event_t*>(e)->window);
        break;
      case XCB_DESTROY_NOTIFY:
        left(reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window);
        break;
      case XCB_REPARENT_NOTIFY: {
        const auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
        if (r->parent != link->root) left(r->window);
        break;
      }
      case XCB_MAP_NOTIFY:
        // Shown again: it must leave again first.
        if (Watched* x = find(reinterpret_cast<const xcb_map_notify_event_t*>(e)->window)) {
          x->gone = false;
          x->unpainted = QRegion();
        }
        break;
      case XCB_CONFIGURE_NOTIFY: {
        const auto* m = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
        if (Watched* x = find(m->window); x && !x->gone)
          x->place = QRect(m->x, m->y, m->width + 2 * m->border_width, m->height + 2 * m->border_width);
        break;
      }
      default:
        break;
    }
  }
  bool done() const {
    return std::all_of(windows.begin(), windows.end(), [](const Watched& x) { return x.gone && x.unpainted.isEmpty(); });
  }
};

ScreenRepaintWatch::ScreenRepaintWatch(std::unique_ptr<State> state) : s_(std::move(state)) {}

std::unique_ptr<ScreenRepaintWatch> ScreenRepaintWatch::start(const std::vector<uint32_t>& windows) {
  if (windows.empty()) return nullptr;
  Link& l = link();
  {
    std::lock_guard lock(l.mutex);
    if (l.busy || !l.setUp() || xcb_connection_has_error(l.c)) return nullptr;
    l.busy = true;
  }
  xcb_connection_t* c = l.c;
  auto state = std::make_unique<State>();
  state->link = &l;
  const auto giveUp = [&l] {
    std::lock_guard lock(l.mutex);
    l.busy = false;
    return nullptr;
  };
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, l.selection), nullptr);
  const bool composed = owner && owner->owner != XCB_WINDOW_NONE;
  free(owner);
  if (!composed) return giveUp();
  // What an earlier watch left queued goes; from here on the server reports, in its order,
  // the top-level windows' changes and all drawing on the screen.
  roundTrip(c);
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, l.root, XCB_CW_EVENT_MASK, &mask);
  state->damage = xcb_generate_id(c);
  xcb_damage_create(c, state->damage, l.root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  // The windows, asked only now: one that leaves meanwhile is reported all the same.
  for (uint32_t w : windows) {
    const xcb_window_t top = topLevelOf(c, w);
    if (!top || state->find(top)) continue;
    auto attributesCookie = xcb_get_window_attributes(c, top);
    auto geometryCookie = xcb_get_geometry(c, top);
    auto* a = xcb_get_window_attributes_reply(c, attributesCookie, nullptr);
    auto* g = xcb_get_geometry_reply(c, geometryCookie, nullptr);
    if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE) {
      State::Watched x;
      x.top = top;
      x.place = QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
      if (x.place.intersects(l.screen)) state->windows.push_back(x);
    }
    free(a);
    free(g);
  }
  std::unique_ptr<ScreenRepaintWatch> watch(new ScreenRepaintWatch(std::move(state)));
  if (watch->s_->windows.empty()) return nullptr;  // the destructor lets the link go
  // The server has it all before the caller hides the windows.
  roundTrip(c);
  return watch;
}

ScreenRepaintWatch::~ScreenRepaintWatch() {
  Link& l = *s_->link;
  const uint32_t none = 0;
  xcb_change_window_attributes(l.c, l.root, XCB_CW_EVENT_MASK, &none);
  xcb_damage_destroy(l.c, s_->damage);
  xcb_flush(l.c);
  std::lock_guard lock(l.mutex);
  l.busy = false;
}

int ScreenRepaintWatch::watchedCount() const { return int(s_->windows.size()); }

bool ScreenRepaintWatch::waitUntilRepainted(Clock::time_point deadline) {
  xcb_connection_t* c = s_->link->c;
  for (;;) {
    if (xcb_connection_has_error(c)) return false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      s_->handle(e);
      free(e);
    }
    if (s_->done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&fd, 1, int(std::min<long long>(left, 1000)));
  }
}

}  // namespace platform::x11
