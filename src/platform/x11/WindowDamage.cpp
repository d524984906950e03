/*
 * Watches one window through a damage object and waits for its pixels to stop changing. The
 * server's notices land in the connection's queue; drain empties it and clears the damage so that
 * the next change is reported again. reset throws away what came before, and both waits run the
 * same poll loop, differing in whether a change must be seen first.
 */
#include "platform/x11/WindowDamage.h"
#include "platform/x11/Connection.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace platform::x11 {

namespace {
using Clock = std::chrono::steady_clock;
int msSince(Clock::time_point t) {
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}
}  // namespace

std::unique_ptr<WindowDamageWatch> WindowDamageWatch::create(xcb_window_t window) {
  xcb_connection_t* c = connectXcb(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  // From here the watch owns the connection, so the early returns below close it through the
  // destructor.
  std::unique_ptr<WindowDamageWatch> watch(new WindowDamageWatch);
  watch->c_ = c;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
  if (!ext || !ext->present) return nullptr;
  watch->notifyEvent_ = uint8_t(ext->first_event + XCB_DAMAGE_NOTIFY);
  // The server wants the version asked before any other damage request.
  free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  const xcb_damage_damage_t damage = xcb_generate_id(c);
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_damage_create_checked(c, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
  if (error) {
    free(error);
    return nullptr;
  }
  // Set only once the server has accepted the object, so the destructor does not destroy one that
  // was never made.
  watch->damage_ = damage;
  return watch;
}

WindowDamageWatch::~WindowDamageWatch() {
  if (!c_) return;
  if (damage_) xcb_damage_destroy(c_, damage_);
  xcb_flush(c_);
  xcb_disconnect(c_);
}

bool WindowDamageWatch::drain() {
  bool changed = false;
  while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
    // The mask drops the top bit, which marks events sent by another client.
    if ((e->response_type & 0x7f) == notifyEvent_) changed = true;
    free(e);
  }
  // With the non-empty level the server reports again only once the damage is cleared.
  if (changed) {
    xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
    xcb_flush(c_);
  }
  return changed;
}

void WindowDamageWatch::reset() {
  // Clearing first re-arms the report; a change that arrives before drain runs is discarded with
  // the older ones.
  xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
  // A round trip: whatever the server reported before the subtraction is queued now.
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  drain();
}

bool WindowDamageWatch::waitUntilSettled(int timeoutMs, int quietMs) {
  return waitForStillness(timeoutMs, quietMs, true);
}

bool WindowDamageWatch::waitUntilQuiet(int timeoutMs, int quietMs) {
  return waitForStillness(timeoutMs, quietMs, false);
}

bool WindowDamageWatch::waitForStillness(int timeoutMs, int quietMs, bool needChange) {
  const Clock::time_point start = Clock::now();
  // Without needChange the quiet period counts from the call itself, so a still window settles
  // after quietMs.
  bool changed = !needChange;
  Clock::time_point last = start;
  for (;;) {
    // A broken connection would keep waking poll at once, and the loop would spin until the
    // timeout.
    if (xcb_connection_has_error(c_)) return false;
    if (drain()) {
      changed = true;
      last = Clock::now();
    }
    const int elapsed = msSince(start);
    // The timeout is tested before stillness: with timeoutMs 1000, quietMs 100 and a last change
    // at 950, the result is false.
    if (elapsed >= timeoutMs) return false;
    int wait = timeoutMs - elapsed;
    if (changed) {
      const int still = msSince(last);
      if (still >= quietMs) return true;
      // Sleeps until the nearer deadline: with 700 ms left, quietMs 100 and a change 40 ms ago, it
      // waits 60.
      wait = std::min(wait, quietMs - still);
    }
    pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
    // The result is not needed, since the loop looks at everything again. drain must have emptied
    // xcb's queue before this, because events already read from the socket do not wake poll.
    poll(&fd, 1, wait);
  }
}

}  // namespace platform::x11
