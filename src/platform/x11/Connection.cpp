/*
 * Opens the connection to the X server, decides whether its screen can be captured, and gathers
 * the atoms and extension support the other code asks for. open() reads the environment, connects
 * through connectXcb() and lets classifySession() judge the outcome; for anything but a plain X11
 * session it returns null with the reason. connectXcb() can also be called alone, and its lock is
 * shared with an exit routine that waits for a connect in progress.
 */
#include "platform/x11/Connection.h"

#include <mutex>
#include <thread>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace platform::x11 {

namespace {

// Listed in the order of the Atom enum, whose values index the atoms read in open(). The assertion
// below compares only the counts, so two swapped names would go unnoticed and give each other's
// atom.
const char* const kAtomNames[] = {
    "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW", "_NET_CURRENT_DESKTOP",
    "_NET_FRAME_EXTENTS", "_NET_WM_NAME", "_NET_WM_PID", "_NET_WM_DESKTOP", "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE", "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "WM_STATE",
    "WM_CLASS", "WM_NAME", "UTF8_STRING", "RESOURCE_MANAGER", kWindowLevelProperty};
static_assert(sizeof(kAtomNames) / sizeof(kAtomNames[0]) == static_cast<int>(Atom::Count));

// Waits for the server's answer. A failed request counts as an absent extension.
bool hasExtension(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_query_extension(c, std::strlen(name), name);
  auto* reply = xcb_query_extension_reply(c, cookie, nullptr);
  bool present = reply && reply->present;
  free(reply);
  return present;
}

}  // namespace

// The order of the tests matters: the later arguments mean something only once the earlier ones
// hold. WAYLAND_DISPLAY is consulted only when DISPLAY is empty; with both set, the XWAYLAND
// extension of the server decides.
Session classifySession(const QByteArray& display, const QByteArray& waylandDisplay,
                        bool connected, bool xwaylandExtension) {
  if (display.isEmpty()) return waylandDisplay.isEmpty() ? Session::NoDisplay : Session::Wayland;
  if (!connected) return Session::CannotConnect;
  if (xwaylandExtension) return Session::XWayland;
  return Session::X11;
}

// An X11 session gives an empty string, as there is nothing to explain.
QString sessionMessage(Session session, const QByteArray& display) {
  switch (session) {
    case Session::X11:
      return {};
    case Session::NoDisplay:
      return QStringLiteral("No X display: DISPLAY is not set. Kavro needs an X11 session.");
    case Session::Wayland:
      return QStringLiteral(
          "This is a Wayland session without X11 access: Kavro can only capture an X11 "
          "desktop. Log in to an X11 session to capture the screen.");
    case Session::XWayland:
      return QStringLiteral(
          "This is a Wayland session: through XWayland the screen of other applications "
          "cannot be read. Log in to an X11 session to capture the screen.");
    case Session::CannotConnect:
      return QStringLiteral("Cannot open the X display \"%1\".").arg(QString::fromLocal8Bit(display));
  }
  return {};
}

namespace {

// Allocated and never deleted, so no static destructor can take the mutex away before the exit
// routine uses it.
std::mutex& connecting() {
  static auto* mutex = new std::mutex;  // still there for the exit routine below
  return *mutex;
}

// The authority library frees its buffer in an exit routine of its own, set at the first
// connect: ours, set after it, runs first and waits for a connect under way on another thread.
// The lock is let go again: a connect made while exiting must not wait for ever, and one stuck
// on a hung server does not hold up the exit for more than a second.
void waitForConnectsAtExit() {
  for (int i = 0; i < 100; ++i) {
    if (connecting().try_lock()) return connecting().unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

xcb_connection_t* connectXcb(const char* display, int* screen) {
  std::lock_guard lock(connecting());
  xcb_connection_t* c = xcb_connect(display, screen);
  // A static, so the routine is registered by the first call alone, and placed after xcb_connect
  // because exit routines run in the reverse order of their registration.
  static const bool registered = std::atexit(waitForConnectsAtExit) == 0;
  (void)registered;
  return c;
}

std::shared_ptr<Connection> Connection::open(Session* session) {
  const QByteArray display = qgetenv("DISPLAY");
  const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
  // Callers may pass no session, and then get just the null pointer.
  auto fail = [&](Session s) {
    if (session) *session = s;
    return std::shared_ptr<Connection>();
  };
  if (display.isEmpty()) return fail(classifySession(display, wayland, false, false));

  int screenNumber = 0;
  xcb_connection_t* c = connectXcb(display.constData(), &screenNumber);
  // xcb_connect reports failure through an error state on the object it returns, and that object
  // still has to be disconnected.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return fail(Session::CannotConnect);
  }
  // From here on conn owns the connection, so each later failure closes it by letting conn go. The
  // constructor is private, which rules out make_shared.
  std::shared_ptr<Connection> conn(new Connection);
  conn->c_ = c;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Walks to the screen named in DISPLAY: ":0.1" gives number 1 and one step. A number beyond the
  // server's list ends with rem at 0 and is reported as a failure to connect.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return fail(Session::CannotConnect);
  conn->screen_ = it.data;

  const Session s = classifySession(display, wayland, true, hasExtension(c, "XWAYLAND"));
  if (s != Session::X11) return fail(s);

  // Atoms and extension versions, all requests sent before the first reply is read.
  constexpr int n = static_cast<int>(Atom::Count);
  xcb_intern_atom_cookie_t atomCookies[n];
  for (int i = 0; i < n; ++i)
    atomCookies[i] = xcb_intern_atom(c, 0, std::strlen(kAtomNames[i]), kAtomNames[i]);
  // These records belong to xcb and must not be freed, unlike the replies below.
  const auto* shmExt = xcb_get_extension_data(c, &xcb_shm_id);
  const auto* compExt = xcb_get_extension_data(c, &xcb_composite_id);
  const auto* randrExt = xcb_get_extension_data(c, &xcb_randr_id);
  // Left at zero where the extension is absent; the same test of present guards the reading of
  // each reply.
  xcb_shm_query_version_cookie_t shmCookie{};
  xcb_composite_query_version_cookie_t compCookie{};
  xcb_randr_query_version_cookie_t randrCookie{};
  if (shmExt && shmExt->present) shmCookie = xcb_shm_query_version(c);
  if (compExt && compExt->present) compCookie = xcb_composite_query_version(c, 0, 4);
  if (randrExt && randrExt->present) randrCookie = xcb_randr_query_version(c, 1, 6);

  for (int i = 0; i < n; ++i) {
    auto* r = xcb_intern_atom_reply(c, atomCookies[i], nullptr);
    // An atom that could not be read becomes none, and open() still succeeds.
    conn->atoms_[i] = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
  }
  if (shmExt && shmExt->present) {
    auto* r = xcb_shm_query_version_reply(c, shmCookie, nullptr);
    // Remote servers answer but cannot share our memory.
    conn->shm_ = r != nullptr;
    free(r);
  }
  if (compExt && compExt->present) {
    auto* r = xcb_composite_query_version_reply(c, compCookie, nullptr);
    // Version 0.2 is the least accepted: 0.4 passes by its minor number, 1.0 by its major, and 0.1
    // fails.
    conn->composite_ = r && (r->major_version > 0 || r->minor_version >= 2);
    free(r);
  }
  if (randrExt && randrExt->present) {
    auto* r = xcb_randr_query_version_reply(c, randrCookie, nullptr);
    // Likewise for 1.5: 1.6 and 2.0 pass, 1.4 does not.
    conn->randrMonitors_ = r && (r->major_version > 1 || r->minor_version >= 5);
    free(r);
  }
  if (session) *session = Session::X11;
  return conn;
}

// Runs when the last shared pointer goes. The screen returned by screen() lies in the connection's
// own setup data and ends with it.
Connection::~Connection() {
  if (c_) xcb_disconnect(c_);
}

}  // namespace platform::x11
