#pragma once
// A compositing manager on the test display while this lives: started, waited for until it
// holds the screen's compositing selection and has redirected the root's windows, and at the
// end stopped and waited for until the selection is free again. Header-only: tests that use it
// link XCB.
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace kavro::testing {

class CompositingManager {
 public:
  // e.g. {"xcompmgr"}, or {"picom", "--config", "/dev/null", "--backend", "xrender"}.
  explicit CompositingManager(const QStringList& command) : c_(xcb_connect(nullptr, &screen_)) {
    if (xcb_connection_has_error(c_)) {
      error_ = "no X display";
      return;
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen_);
    xcb_intern_atom_reply_t* a =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(name.size()), name.constData()), nullptr);
    selection_ = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(a);
    if (owner() != XCB_WINDOW_NONE) {
      error_ = "another compositing manager runs";
      return;
    }
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(command.first(), command.mid(1));
    if (!process_.waitForStarted(10000)) {
      error_ = command.first() + " did not start";
      return;
    }
    started_ = true;
    // Some take the selection before they redirect: until then a client's own redirection
    // of a window (as a recording makes) would keep them from it.
    free(xcb_composite_query_version_reply(c_, xcb_composite_query_version(c_, 0, 4), nullptr));
    const xcb_window_t probe = xcb_generate_id(c_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const uint32_t overrideRedirect = 1;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, probe, screen->root, -4, -4, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_map_window(c_, probe);
    for (QDeadlineTimer deadline(20000); owner() == XCB_WINDOW_NONE || !redirected(probe); QThread::msleep(5)) {
      if (deadline.hasExpired() || process_.state() != QProcess::Running) {
        error_ = command.first() + " did not take the screen";
        break;
      }
    }
    xcb_destroy_window(c_, probe);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~CompositingManager() {
    if (!started_) {
      xcb_disconnect(c_);
      return;
    }
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(10000);
      }
    }
    // The server lets the selection go as the manager's connection closes.
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired() && owner() != XCB_WINDOW_NONE;) QThread::msleep(5);
    xcb_disconnect(c_);
  }
  CompositingManager(const CompositingManager&) = delete;
  CompositingManager& operator=(const CompositingManager&) = delete;

  // Empty once the manager composes the screen; else why not.
  QString error() const { return error_; }

  // Stops the manager for `ms` (a process of its own resumes it, even if the test dies): a
  // manager that lags behind and has not painted yet. True once it is stopped.
  bool hold(int ms) {
    if (process_.state() != QProcess::Running) return false;
    const qint64 pid = process_.processId();
    const QString script = QStringLiteral("kill -STOP %1; sleep %2; kill -CONT %1").arg(pid).arg(ms / 1000.0);
    if (!QProcess::startDetached("sh", {"-c", script})) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(1)) {
      // The state follows the command's name in parentheses.
      if (stat.open(QIODevice::ReadOnly)) {
        const bool stopped = stat.readAll().contains(") T ");
        stat.close();
        if (stopped) return true;
      }
    }
    return false;
  }

 private:
  xcb_window_t owner() {
    if (selection_ == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr);
    const xcb_window_t w = r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
    free(r);
    return w;
  }

  // Whether the server keeps the window's contents apart (only a redirected window has them).
  bool redirected(xcb_window_t w) {
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_generic_error_t* error = xcb_request_check(c_, xcb_composite_name_window_pixmap_checked(c_, w, pixmap));
    if (error) {
      free(error);
      return false;
    }
    xcb_free_pixmap(c_, pixmap);
    return true;
  }

  int screen_ = 0;
  xcb_connection_t* c_;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  QProcess process_;
  bool started_ = false;
  QString error_;
};

// A desktop a test runs on: its name (in the test's name) and the command of its compositing
// manager, none when empty. Shadows on, as desktops with one usually have them.
struct Desktop {
  const char* name;
  QStringList manager;
};
inline void PrintTo(const Desktop& d, std::ostream* os) { *os << d.name; }
inline Desktop plainDesktop() { return {"none", {}}; }
inline Desktop xcompmgrDesktop() { return {"xcompmgr", {"xcompmgr", "-c"}}; }
inline Desktop picomDesktop() {
  return {"picom", {"picom", "--config", "/dev/null", "--backend", "xrender", "--shadow"}};
}

}  // namespace kavro::testing
