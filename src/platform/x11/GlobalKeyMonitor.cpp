#include "platform/x11/GlobalKeyMonitor.h"
#include "platform/x11/Connection.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>
#include <cstdlib>
#include <map>

namespace platform::x11 {

namespace {

std::function<bool()>& ownFocusCheck() {
  static std::function<bool()> check;
  return check;
}

bool ownWindowHasFocus() {
  if (ownFocusCheck()) return ownFocusCheck()();
  // Qt may still name a window that was hidden while it had the focus; it takes no keys.
  const QWindow* focus = QGuiApplication::focusWindow();
  return focus && focus->isVisible();
}

// One connection serves every monitor of the process. Main thread only.
class Hub {
 public:
  static Hub* instance() {
    // Only a program shown on X11 has an X keyboard to watch (not the offscreen platform).
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    static Hub* hub = new Hub;  // lives for the process: the notifier outlives every monitor
    return hub->usable() ? hub : nullptr;
  }

  quint64 add(GlobalKeyMonitor::Handler handler) {
    const quint64 id = next_++;
    handlers_[id] = std::make_shared<GlobalKeyMonitor::Handler>(std::move(handler));
    if (handlers_.size() == 1) select(true);
    return id;
  }

  void remove(quint64 id) {
    if (handlers_.erase(id) && handlers_.empty()) select(false);
  }

 private:
  Hub() {
    c_ = connectXcb(nullptr, nullptr);
    if (!c_ || xcb_connection_has_error(c_)) return;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_input_id);
    if (!ext || !ext->present) return;
    opcode_ = ext->major_opcode;
    auto* version = xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr);
    const bool xi2 = version && version->major_version >= 2;
    free(version);
    if (!xi2) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    symbols_ = xcb_key_symbols_alloc(c_);
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c_), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { drain(); });
    ok_ = true;
  }

  bool usable() const { return ok_ && !xcb_connection_has_error(c_); }

  void select(bool on) {
    struct {
      xcb_input_event_mask_t head;
      uint32_t mask;
    } m;
    m.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    m.head.mask_len = 1;
    m.mask = on ? XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS : 0;
    // A round trip, so a key pressed after add() returns is certain to be reported.
    free(xcb_request_check(c_, xcb_input_xi_select_events_checked(c_, root_, 1, &m.head)));
    // Events read while waiting for the reply sit in xcb's queue, where the notifier cannot
    // see them.
    QMetaObject::invokeMethod(notifier_, [this] { drain(); }, Qt::QueuedConnection);
  }

  void drain() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
      handle(ev);
      free(ev);
    }
  }

  void handle(xcb_generic_event_t* ev) {
    const uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
      xcb_refresh_keyboard_mapping(symbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(ev));
      return;
    }
    if (type != XCB_GE_GENERIC) return;
    auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
    if (ge->extension != opcode_ || ge->event_type != XCB_INPUT_RAW_KEY_PRESS) return;
    if (handlers_.empty() || ownWindowHasFocus()) return;
    auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(ev);
    GlobalKeyEvent key;
    key.keycode = quint8(raw->detail);
    key.keysym = xcb_key_symbols_get_keysym(symbols_, xcb_keycode_t(raw->detail), 0);
    key.isRepeat = raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT;
    // A handler may drop its own or other monitors: call only those still registered.
    std::map<quint64, std::weak_ptr<GlobalKeyMonitor::Handler>> snapshot;
    for (const auto& [id, h] : handlers_) snapshot[id] = h;
    for (const auto& [id, weak] : snapshot) {
      if (!handlers_.count(id)) continue;
      if (auto h = weak.lock()) (*h)(key);
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  uint8_t opcode_ = 0;
  bool ok_ = false;
  quint64 next_ = 1;
  std::map<quint64, std::shared_ptr<GlobalKeyMonitor::Handler>> handlers_;
};

}  // namespace

std::unique_ptr<GlobalKeyMonitor> GlobalKeyMonitor::create(Handler handler) {
  if (!handler) return nullptr;
  Hub* hub = Hub::instance();
  if (!hub) return nullptr;
  std::unique_ptr<GlobalKeyMonitor> monitor(new GlobalKeyMonitor);
  monitor->id_ = hub->add(std::move(handler));
  return monitor;
}

GlobalKeyMonitor::~GlobalKeyMonitor() {
  if (Hub* hub = Hub::instance()) hub->remove(id_);
}

void GlobalKeyMonitor::setOwnFocusCheckForTesting(std::function<bool()> check) {
  ownFocusCheck() = std::move(check);
}

}  // namespace platform::x11
