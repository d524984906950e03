#pragma once
// One connection to the X server with the atoms and extensions the desktop code uses.
// libxcb is thread-safe: one connection serves the main thread and worker queues alike.
#include <xcb/xcb.h>

#include <QByteArray>
#include <QString>
#include <memory>

namespace platform::x11 {

enum class Atom {
  NetClientListStacking, NetActiveWindow, NetCurrentDesktop, NetFrameExtents, NetWmName,
  NetWmPid, NetWmDesktop, NetWmState, NetWmStateHidden, NetWmStateAbove, NetWmWindowType,
  NetWmWindowTypeDesktop, NetWmWindowTypeDock, NetWmWindowTypeNotification,
  NetWmWindowTypeTooltip, NetWmWindowTypePopupMenu, NetWmWindowTypeDropdownMenu,
  WmState, WmClass, WmName, Utf8String, ResourceManager, KavroWindowLevel,
  Count
};

// Our own windows state their level in this CARDINAL property, so the window list can tell
// overlays and prompts from ordinary windows.
inline constexpr const char* kWindowLevelProperty = "_KAVRO_WINDOW_LEVEL";

// Why the desktop can or cannot be read, decided from the environment and what connecting
// found. XWayland answers X11 requests but shows native Wayland windows as black, so it
// counts as a Wayland session.
enum class Session { X11, NoDisplay, Wayland, XWayland, CannotConnect };
Session classifySession(const QByteArray& display, const QByteArray& waylandDisplay,
                        bool connected, bool xwaylandExtension);
QString sessionMessage(Session session, const QByteArray& display);

class Connection {
 public:
  // Connects to $DISPLAY. On failure returns null and says why in *session.
  static std::shared_ptr<Connection> open(Session* session);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* xcb() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  xcb_atom_t atom(Atom a) const { return atoms_[static_cast<int>(a)]; }

  bool hasShm() const { return shm_; }
  bool hasComposite() const { return composite_; }  // 0.2 or later: named window pixmaps
  bool hasRandrMonitors() const { return randrMonitors_; }  // RandR 1.5

 private:
  Connection() = default;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_atom_t atoms_[static_cast<int>(Atom::Count)] = {};
  bool shm_ = false, composite_ = false, randrMonitors_ = false;
};

// xcb_connect through one lock: libXau keeps the authority file's name in a static buffer it
// frees and grows on every connect, so two threads connecting at once corrupt it.
xcb_connection_t* connectXcb(const char* display, int* screen);

}  // namespace platform::x11
