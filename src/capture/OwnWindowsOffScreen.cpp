// Our own floating windows (menus, prompts, toasts) taken off the screen before a capture
// freezes it, and the message windows among them brought back once it has ended.
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "capture/CaptureTrace.h"
#include "capture/CaptureWindow.h"
#include "capture/QtXcb.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/DesktopNotification.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/WindowShape.h"
#include "platform/x11/Connection.h"
#include "platform/x11/InternAtom.h"
#include "platform/x11/ScreenRepaint.h"
#include "platform/x11/TopLevel.h"

using capturexcb::qtConnection;
using capturexcb::syncWithServer;

namespace {

// How long a capture waits for the window manager to take down the frames of our hidden
// windows; a manager that never does costs each shot this much.
constexpr auto kFrameWait = std::chrono::milliseconds(1000);
// How long a capture then waits for a compositing manager to paint where our windows were (the
// screen shows them until it does). A manager paints within a frame or two, a few more on a
// loaded machine; one that has not after this is stalled or fades windows out slowly, and a
// longer wait would be felt between the hot key and the overlay.
constexpr auto kRepaintWait = std::chrono::milliseconds(250);

using platform::x11::ScreenRepaintWatch;

bool viewable(xcb_connection_t* c, xcb_window_t w) {
  auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  free(a);
  return shown;
}

// The shown frames the window manager keeps around these windows of ours. Asked on a
// connection whose requests the server handles after our unmaps.
QList<xcb_window_t> shownFramesAround(xcb_connection_t* c, const QList<xcb_window_t>& clients) {
  QList<xcb_query_tree_cookie_t> asked;
  for (xcb_window_t w : clients) asked.append(xcb_query_tree(c, w));
  QList<xcb_window_t> frames;
  for (const xcb_query_tree_cookie_t& cookie : asked) {
    auto* tree = xcb_query_tree_reply(c, cookie, nullptr);
    // Withdrawn windows are children of the root again.
    const xcb_window_t parent = tree && tree->parent != tree->root ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
    free(tree);
    if (!parent) continue;
    const xcb_window_t top = platform::x11::topLevelOf(c, parent);
    if (top && viewable(c, top)) frames.append(top);
  }
  return frames;
}

// The window manager answers a frame-extents request in turn with its other events: once it
// has, it has handled every event the server gave it before, the unmaps of the windows we hid
// among them (and a map still queued of one shown and hidden at once). A manager that does not
// know the request is not asked.
// Worker threads only, one at a time (under mutex()): it waits on a connection of its own,
// never on the main thread.
class WindowManagerProbe {
 public:
  static WindowManagerProbe& shared() {
    // Lives for the process: a wait may still run on a worker while statics go away.
    static auto* probe = new WindowManagerProbe;
    return *probe;
  }
  std::mutex& mutex() { return mutex_; }
  xcb_connection_t* connection() const { return c_; }

  // Sends the request; its answer comes to the probe window.
  bool ask() {
    if (!known_) return false;
    if (!probe_) {
      // Never mapped: the manager only reads it to answer.
      probe_ = xcb_generate_id(c_);
      xcb_create_window(c_, XCB_COPY_FROM_PARENT, probe_, screen_->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                        XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    xcb_delete_property(c_, probe_, extents_);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = probe_;
    message.type = request_;
    xcb_send_event(c_, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c_);
    return true;
  }

  // Asks and waits (bounded) for the answer.
  void askAndWait(std::chrono::steady_clock::time_point deadline) {
    if (!ask()) return;
    for (;;) {
      auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, probe_, extents_, XCB_ATOM_CARDINAL, 0, 4), nullptr);
      const bool answered = r && r->type != XCB_ATOM_NONE;
      free(r);
      if (answered) return;
      if (std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr, "kavro: the window manager did not answer in time\n");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  WindowManagerProbe() {
    c_ = platform::x11::connectXcb(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_atom_t supported = platform::x11::internAtom(c_, "_NET_SUPPORTED");
    request_ = platform::x11::internAtom(c_, "_NET_REQUEST_FRAME_EXTENTS");
    extents_ = platform::x11::internAtom(c_, "_NET_FRAME_EXTENTS");
    if (!screen_ || !request_ || !extents_) return;
    if (auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, screen_->root, supported, XCB_ATOM_ATOM, 0, 1024), nullptr)) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
      const int n = r->format == 32 ? xcb_get_property_value_length(r) / 4 : 0;
      known_ = std::find(atoms, atoms + n, request_) != atoms + n;
      free(r);
    }
  }

  std::mutex mutex_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_atom_t request_ = XCB_ATOM_NONE, extents_ = XCB_ATOM_NONE;
  xcb_window_t probe_ = XCB_WINDOW_NONE;
  bool known_ = false;
};

// When a window of ours last left the screen (a prompt a new capture closes, a toast whose time
// ran out): the window manager may still be taking its frame down.
class OwnWindowHides : public QObject {
 public:
  OwnWindowHides() { qApp->installEventFilter(this); }
  bool recent() const { return last_.isValid() && !last_.hasExpired(kRecentMs); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A window outside the manager's care (the overlay's own) never had a frame to take down.
    if (event->type() == QEvent::Hide && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
        !(static_cast<QWidget*>(watched)->windowFlags() & Qt::X11BypassWindowManagerHint))
      last_.start();
    return false;
  }

 private:
  // Far longer than a manager takes to handle an unmap, even on a loaded machine.
  static constexpr qint64 kRecentMs = 3000;
  QElapsedTimer last_;
};

// Our hidden top-level windows the window manager may have framed.
QList<xcb_window_t> hiddenClients() {
  QList<xcb_window_t> clients;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // The tray icon sits, shown or not, in the tray host's window: never a frame of ours.
    if (w->isVisible() || platform::StatusItem::isIconWindow(w)) continue;
    QWindow* handle = w->windowHandle();
    if (handle && handle->handle()) clients.append(xcb_window_t(handle->winId()));
  }
  return clients;
}

// A managed window we hid is unmapped at once, but its frame stays on the screen, blank, until
// the window manager has handled the unmap (openbox gives the window back to the root before
// it takes the frame down): wait (bounded) for the manager, then for any frame still shown.
// Under a compositing manager `repaint` (when there is one) then waits until the manager has
// painted where the windows were.
// The wait runs on a worker; `then` runs on the main thread, at once when there is nothing to
// wait for.
void afterFramesOfHiddenWindows(bool justHidden, std::shared_ptr<ScreenRepaintWatch> repaint, std::function<void()> then) {
  xcb_connection_t* c = qtConnection();
  if (!c || !qApp) return then();
  static OwnWindowHides hides;
  const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
  // The manager's first answer can take long (it sets itself up for a window it has not seen):
  // when nothing of ours left the screen lately, it is asked without waiting, for next time.
  static bool primed = false;
  const bool askManager = justHidden || hides.recent();
  if (!askManager && !primed) {
    platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([] {
      WindowManagerProbe& manager = WindowManagerProbe::shared();
      std::lock_guard lock(manager.mutex());
      manager.ask();
    });
  }
  primed = true;
  QList<xcb_window_t> clients = hiddenClients();
  QList<xcb_window_t> frames;
  if (askManager) {
    // The worker's requests then come after every unmap we sent on Qt's connection.
    if (!justHidden) syncWithServer();
  } else {
    // Asked on Qt's connection, so the answers come after every unmap we sent on it.
    frames = shownFramesAround(c, clients);
    if (frames.isEmpty()) return then();
    clients.clear();
  }
  CaptureTrace::mark("waiting for window frames");
  platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([askManager, clients, frames, deadline,
                                                                             repaint = std::move(repaint),
                                                                             then = std::move(then)]() mutable {
    {
      WindowManagerProbe& manager = WindowManagerProbe::shared();
      std::lock_guard lock(manager.mutex());
      xcb_connection_t* own = manager.connection();
      if (!xcb_connection_has_error(own)) {
        if (askManager) manager.askAndWait(deadline);
        frames += shownFramesAround(own, clients);
        while (!frames.isEmpty()) {
          frames.removeIf([own](xcb_window_t f) { return !viewable(own, f); });
          if (frames.isEmpty()) break;
          if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "kavro: the window manager left %d frame(s) of ours on the screen\n", int(frames.size()));
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    }
    // Counted from here: the manager paints only once the frames have gone.
    if (repaint && !repaint->waitUntilRepainted(std::chrono::steady_clock::now() + kRepaintWait))
      std::fprintf(stderr, "kavro: the compositing manager had not painted over our windows in time\n");
    repaint.reset();
    platform::dispatch::mainQueue().async(std::move(then));
  });
}

// Message windows a capture hid, to come back once it ends. A window that closes meanwhile (its
// time ran out, or its owner closed it) leaves the list.
class HiddenMessages : public QObject {
 public:
  static HiddenMessages& instance() {
    static auto* hidden = new HiddenMessages;
    return *hidden;
  }
  void add(QWidget* w) {
    if (windows_.contains(w)) return;
    windows_.append(w);
    w->installEventFilter(this);
  }
  QList<QPointer<QWidget>> take() {
    for (const QPointer<QWidget>& w : windows_)
      if (w) w->removeEventFilter(this);
    return std::exchange(windows_, {});
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close || event->type() == QEvent::DeferredDelete) {
      watched->removeEventFilter(this);
      windows_.removeAll(static_cast<QWidget*>(watched));
    }
    return false;
  }

 private:
  QList<QPointer<QWidget>> windows_;
};

// Our floating windows on the screen now (menus, prompts, toasts), which a capture hides.
QList<QPointer<QWidget>> floatingWindowsShown() {
  const Qt::WindowFlags floating = Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
  QList<QPointer<QWidget>> shown;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // The tray icon is embedded in the tray host; hiding it would withdraw it from the tray.
    if (!w->isVisible() || platform::StatusItem::isIconWindow(w)) continue;
    const Qt::WindowType type = w->windowType();
    if ((w->windowFlags() & floating) || type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen)
      shown.append(w);
  }
  return shown;
}

// How often the windows a capture hid were given back (main thread): a capture that ended
// while its clearing hopped to a worker hides nothing afterwards, it would never come back.
int returnsToScreen = 0;

void hideAndWait(const QList<QPointer<QWidget>>& leaving, std::shared_ptr<ScreenRepaintWatch> repaint,
                 std::function<void()> then) {
  bool hidden = false;
  for (const QPointer<QWidget>& w : leaving) {
    if (!w || !w->isVisible()) continue;
    w->hide();
    hidden = true;
    if (platform::isMessageWindow(w)) HiddenMessages::instance().add(w);
  }
  if (hidden) syncWithServer();
  // Prompts closed just before (a new capture closes the last one's) count as well.
  afterFramesOfHiddenWindows(hidden, std::move(repaint), std::move(then));
}

}  // namespace

void CaptureWindow::clearOwnWindowsFromScreen(std::function<void()> then) {
  QList<QPointer<QWidget>> leaving = floatingWindowsShown();
  if (leaving.isEmpty() || !platform::compositorRunning()) return hideAndWait(leaving, nullptr, std::move(then));
  // A compositing manager keeps showing them until it repaints: the watch for that starts, on
  // a worker, before they are hidden.
  std::vector<uint32_t> windows;
  for (const QPointer<QWidget>& w : leaving)
    if (QWindow* handle = w->windowHandle(); handle && handle->handle()) windows.push_back(uint32_t(handle->winId()));
  CaptureTrace::mark("watching the compositing manager");
  const int returns = returnsToScreen;
  platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([windows, leaving, returns,
                                                                             then = std::move(then)] {
    std::shared_ptr<ScreenRepaintWatch> repaint = ScreenRepaintWatch::start(windows);
    platform::dispatch::mainQueue().async([leaving, repaint, returns, then] {
      if (returns != returnsToScreen) return then();
      hideAndWait(leaving, repaint, then);
    });
  });
}

void CaptureWindow::returnOwnWindowsToScreen() {
  ++returnsToScreen;
  for (const QPointer<QWidget>& w : HiddenMessages::instance().take()) {
    if (!w || w->isVisible()) continue;
    // Back as they were, without taking the focus from the editor the capture may open.
    const bool quiet = w->testAttribute(Qt::WA_ShowWithoutActivating);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->show();
    w->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
  }
}
