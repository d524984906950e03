#include "capture/InputHold.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include "capture/CaptureTrace.h"
#include "capture/QtXcb.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/KeyCodes.h"

using capturexcb::qtConnection;

namespace {

// Another program may hold a grab for a moment (the hot key's own grab ending, a menu
// closing): asked again soon, a few times, until the overlay tries for itself.
constexpr int kRetries = 8;
constexpr double kRetrySeconds = 0.005;

constexpr uint32_t kPointerEvents =
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;

// The virtual key code of a key of the keyboard, read through Qt's connection. The table is
// made at the first key, never on the way to the grab.
quint16 keyCodeOf(xcb_connection_t* c, xcb_keycode_t key, uint16_t state) {
  static xcb_connection_t* owner = nullptr;
  static xcb_key_symbols_t* symbols = nullptr;
  if (owner != c) {
    if (symbols) xcb_key_symbols_free(symbols);
    symbols = xcb_key_symbols_alloc(c);
    owner = c;
  }
  if (!symbols) return platform::KeyCode::Unknown;
  const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, key, (state & XCB_MOD_MASK_SHIFT) ? 1 : 0);
  return platform::keyCodeForKeysym(sym);
}

}  // namespace

std::unique_ptr<InputHold> InputHold::take() {
  xcb_connection_t* c = qtConnection();
  if (!c || xcb_connection_has_error(c)) return nullptr;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return nullptr;
  std::unique_ptr<InputHold> hold(new InputHold);
  hold->window_ = xcb_generate_id(c);
  // Outside the window manager's care, over the whole root, above everything of the moment.
  const uint32_t values[] = {1, kPointerEvents | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
  xcb_create_window(c, 0, hold->window_, screen->root, 0, 0, screen->width_in_pixels, screen->height_in_pixels, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                    values);
  xcb_map_window(c, hold->window_);
  hold->grab();
  CaptureTrace::mark(hold->pointer_ ? "pointer held" : "pointer not held yet (another program has it)");
  if (!hold->pointer_ || !hold->keyboard_) hold->retry(kRetries);
  if (const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id); xi && xi->present)
    hold->xinputOpcode_ = xi->major_opcode;
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    dispatcher->installNativeEventFilter(hold.get());
    hold->filtering_ = true;
  }
  return hold;
}

void InputHold::grab() {
  xcb_connection_t* c = qtConnection();
  if (!c || !window_ || handedOver_) return;
  // Both asked before either answer is read: one round trip.
  const bool askPointer = !pointer_, askKeyboard = !keyboard_;
  xcb_grab_pointer_cookie_t pointer{};
  xcb_grab_keyboard_cookie_t keyboard{};
  if (askPointer)
    pointer = xcb_grab_pointer(c, 0, window_, kPointerEvents, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                               XCB_NONE, XCB_CURRENT_TIME);
  if (askKeyboard) keyboard = xcb_grab_keyboard(c, 0, window_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  if (askPointer)
    if (auto* r = xcb_grab_pointer_reply(c, pointer, nullptr)) {
      pointer_ = r->status == XCB_GRAB_STATUS_SUCCESS;
      free(r);
    }
  if (askKeyboard)
    if (auto* r = xcb_grab_keyboard_reply(c, keyboard, nullptr)) {
      keyboard_ = r->status == XCB_GRAB_STATUS_SUCCESS;
      free(r);
    }
}

void InputHold::retry(int attemptsLeft) {
  if (attemptsLeft <= 0) return;
  std::weak_ptr<bool> alive = alive_;
  platform::Scheduler::current().schedule(kRetrySeconds, [this, alive, attemptsLeft] {
    // Once the overlay has the grabs, a grab here would take them back to a window that goes.
    if (alive.expired() || handedOver_) return;
    grab();
    if (!pointer_ || !keyboard_) retry(attemptsLeft - 1);
  });
}

InputHold::~InputHold() {
  release();
  if (filtering_)
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
      dispatcher->removeNativeEventFilter(this);
}

void InputHold::deliverTo(std::function<void(const Input&)> sink) {
  sink_ = std::move(sink);
  // A sink may end the capture (a click, Esc) and with it this hold.
  const std::vector<Input> waiting = std::exchange(kept_, {});
  const std::function<void(const Input&)> to = sink_;
  for (const Input& input : waiting) to(input);
}

void InputHold::handOver() {
  if (handedOver_) return;
  handedOver_ = true;
  pointer_ = keyboard_ = false;
  destroyWindow();
}

void InputHold::release() {
  xcb_connection_t* c = qtConnection();
  if (c && !handedOver_) {
    if (pointer_) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    if (keyboard_) xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  }
  pointer_ = keyboard_ = false;
  handedOver_ = true;
  destroyWindow();
  sink_ = nullptr;
}

void InputHold::destroyWindow() {
  if (!window_) return;
  if (xcb_connection_t* c = qtConnection()) {
    // Destroyed, not only unmapped: a grab still on it ends with it.
    xcb_destroy_window(c, window_);
    xcb_flush(c);
  }
  // Events already on their way still name it: the filter keeps matching them.
}

bool InputHold::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !window_) return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  Input input{Input::Move, {}, false, 0};
  switch (event->response_type & 0x7f) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
      if (e->event != window_) return false;
      if (e->detail != XCB_BUTTON_INDEX_1) return true;  // only the left button selects
      input.kind = (event->response_type & 0x7f) == XCB_BUTTON_PRESS ? Input::Press : Input::Release;
      input.root = QPoint(e->root_x, e->root_y);
      break;
    }
    case XCB_MOTION_NOTIFY: {
      auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
      if (e->event != window_) return false;
      input.root = QPoint(e->root_x, e->root_y);
      input.leftHeld = e->state & XCB_BUTTON_MASK_1;
      break;
    }
    case XCB_KEY_PRESS: {
      auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
      if (e->event != window_) return false;
      input.kind = Input::Key;
      input.keyCode = keyCodeOf(qtConnection(), e->detail, e->state);
      break;
    }
    case XCB_KEY_RELEASE:
      return reinterpret_cast<xcb_key_release_event_t*>(event)->event == window_;
    case XCB_GE_GENERIC: {
      // A drag pressed here goes on after the overlay took the pointer: its moves and its
      // release come to the overlay's windows, but Qt, which never saw the press, would take
      // them for hovering and drop the release. They stay on this road until the release.
      auto* g = reinterpret_cast<xcb_ge_generic_event_t*>(event);
      if (!dragging_ || !xinputOpcode_ || g->extension != xinputOpcode_) return false;
      if (g->event_type != XCB_INPUT_MOTION && g->event_type != XCB_INPUT_BUTTON_RELEASE) return false;
      auto* e = reinterpret_cast<xcb_input_button_press_event_t*>(event);
      if (g->event_type == XCB_INPUT_BUTTON_RELEASE && e->detail != XCB_BUTTON_INDEX_1) return false;
      input.kind = g->event_type == XCB_INPUT_MOTION ? Input::Move : Input::Release;
      input.leftHeld = input.kind == Input::Move;
      input.root = QPoint(int(e->root_x >> 16), int(e->root_y >> 16));
      break;
    }
    default:
      return false;
  }
  if (input.kind == Input::Press) dragging_ = true;
  if (input.kind == Input::Release) dragging_ = false;
  if (sink_) {
    const std::function<void(const Input&)> to = sink_;  // the sink may end this hold
    to(input);
  } else {
    kept_.push_back(input);
  }
  return true;
}
