#pragma once
// Under a compositing manager the screen keeps showing a window that has left it until the
// manager paints that place again, which can be a frame or more later. A watch follows both on
// a connection of its own, in the order the server saw them: each window leaving (its unmap,
// or that of the frame the window manager put around it) and the drawing on the screen (DAMAGE
// on the root, which the manager's painting reaches whether it paints the root itself or its
// overlay window). Without a compositing manager a window is off the screen as it is unmapped:
// there is nothing to watch.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::x11 {

class ScreenRepaintWatch {
 public:
  // Watches these top-level windows of ours, about to leave the screen (started before they
  // are hidden, so no leaving comes before it). Null when no compositing manager owns the
  // screen's selection, none of the windows is shown, or the server lacks DAMAGE: nothing to
  // wait for. Waits for the server a few times (and connects on first use): call it on a worker.
  static std::unique_ptr<ScreenRepaintWatch> start(const std::vector<uint32_t>& windows);
  ~ScreenRepaintWatch();
  ScreenRepaintWatch(const ScreenRepaintWatch&) = delete;
  ScreenRepaintWatch& operator=(const ScreenRepaintWatch&) = delete;

  // Waits until, after each watched window left the screen, the screen was painted over all of
  // the place it had (a window that moved meanwhile counts where it was last). True once so;
  // false when the deadline came first. Any one thread at a time.
  bool waitUntilRepainted(std::chrono::steady_clock::time_point deadline);
  // How many of the windows were shown as the watch started.
  int watchedCount() const;

 private:
  struct State;
  explicit ScreenRepaintWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace platform::x11
