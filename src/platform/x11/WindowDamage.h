#pragma once
// A window's pixel changes as the X DAMAGE extension reports them, on a connection of the
// watch's own so its events meet no other reader.
#include <xcb/xcb.h>
#include <xcb/damage.h>

#include <memory>

#include "platform/x11/Desktop.h"

namespace platform::x11 {

class WindowDamageWatch : public WindowChangeWatch {
 public:
  // Null when $DISPLAY cannot be reached, the server lacks DAMAGE or the window is gone.
  static std::unique_ptr<WindowDamageWatch> create(xcb_window_t window);
  ~WindowDamageWatch() override;

  void reset() override;
  bool waitUntilSettled(int timeoutMs, int quietMs) override;
  bool waitUntilQuiet(int timeoutMs, int quietMs) override;

 private:
  WindowDamageWatch() = default;
  // Takes every queued event; true when one of them was a change of the window.
  bool drain();
  // Both waits: with needChange, stillness counts only after a change.
  bool waitForStillness(int timeoutMs, int quietMs, bool needChange);
  xcb_connection_t* c_ = nullptr;
  xcb_damage_damage_t damage_ = 0;
  uint8_t notifyEvent_ = 0;
};

}  // namespace platform::x11
