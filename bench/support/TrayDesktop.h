#pragma once
// A user's desktop for a benchmark: the wallpaper, a tray host, a program started the way a
// session starts it, and the moment its tray icon is docked.
#include <xcb/xcb.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/Children.h"

namespace kavro::bench {

// The wallpaper as the root window's background, as a desktop program would set it.
inline bool setWallpaper(const QImage& image) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return false;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, uint16_t(image.width()), uint16_t(image.height()));
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  const int rowsAtOnce = std::max(1, (1 << 20) / int(rgb.bytesPerLine()));  // under the request size limit
  for (int y = 0; y < rgb.height(); y += rowsAtOnce) {
    const int rows = std::min(rowsAtOnce, rgb.height() - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(rgb.width()), uint16_t(rows), 0, int16_t(y), 0,
                  screen->root_depth, uint32_t(rgb.bytesPerLine() * rows), rgb.constScanLine(y));
  }
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  xcb_free_pixmap(c, pixmap);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  const bool ok = !xcb_connection_has_error(c);
  xcb_disconnect(c);
  return ok;
}

// A tray host (trayer) on the current display, waited for until its window exists.
inline void startTrayHost(QProcess& tray) {
  endsWithBench(tray);
  tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
  tray.waitForStarted(5000);
  for (int i = 0; i < 200; ++i) {
    QProcess search;
    search.start("xdotool", {"search", "--class", "trayer"});
    search.waitForFinished();
    if (!search.readAll().trimmed().isEmpty()) break;
    QThread::msleep(20);
  }
}

// A session's home: its Downloads folder (returned, where the program saves),
// its configuration folder and a private runtime folder.
inline QString makeSessionHome(const QString& home) {
  const QString folder = home + "/Downloads";
  QDir().mkpath(folder);
  QDir().mkpath(home + "/.config/Kavro");
  QDir().mkpath(home + "/run");
  QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return folder;
}

// The environment of a program of a session whose home is `home` (its folders below it), on
// the current display.
inline QProcessEnvironment sessionEnvironment(const QString& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_DATA_HOME", home + "/.local/share");
  env.insert("XDG_CACHE_HOME", home + "/.cache");
  env.insert("XDG_RUNTIME_DIR", home + "/run");
  env.remove("QT_QPA_PLATFORM");
  return env;
}

// A session bus of the bench's own, as every desktop session has one: without it a toolkit
// starts a bus of its own on the way to the tray, which no user's start pays for.
class SessionBus {
 public:
  bool start() {
    endsWithBench(daemon_);
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000)) address_ = daemon_.readLine().trimmed();
    return !address_.isEmpty();
  }
  void addTo(QProcessEnvironment& env) const {
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address_));
  }
  ~SessionBus() {
    daemon_.terminate();
    if (!daemon_.waitForFinished(3000)) daemon_.kill();
    daemon_.waitForFinished(3000);
  }

 private:
  QProcess daemon_;
  QByteArray address_;
};

// Whether a window of the class whose name starts with `wanted` sits in the tray host: a small
// viewable window somewhere below the host's own window.
class TrayWatch {
 public:
  explicit TrayWatch(QByteArray wanted) : wanted_(std::move(wanted)), c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~TrayWatch() { xcb_disconnect(c_); }

  bool iconDocked() {
    if (!host_) host_ = find(root_, "trayer", 0);
    return host_ && find(host_, wanted_, 0, true);
  }

 private:
  QByteArray windowClass(xcb_window_t w) {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
    QByteArray name;
    if (r) {
      name = QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
      free(r);
    }
    return name.toLower();
  }
  bool isIcon(xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    if (!viewable) return false;
    auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    const bool small = g && g->width >= 16 && g->width <= 48 && g->height >= 16 && g->height <= 48;
    free(g);
    return small;
  }
  xcb_window_t find(xcb_window_t parent, const QByteArray& cls, int depth, bool icon = false) {
    if (depth > 4) return 0;
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, parent), nullptr);
    if (!tree) return 0;
    xcb_window_t found = 0;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      if (windowClass(kids[i]).contains(cls) && (!icon || isIcon(kids[i])))
        found = kids[i];
      else
        found = find(kids[i], cls, depth + 1, icon);
    }
    free(tree);
    return found;
  }

  QByteArray wanted_;
  xcb_connection_t* c_;
  xcb_window_t root_ = 0, host_ = 0;
};

// Six terminals with text on them, as a desktop has them: a full-screen shot there must not
// pay for the windows it does not use.
class Terminals {
 public:
  bool start(QSize screen) {
    const int cols = screen.width() >= 3840 ? 3 : 2;
    for (int i = 0; i < 6; ++i) {
      auto p = std::make_unique<QProcess>();
      endsWithBench(*p);
      const int x = 60 + (i % cols) * (screen.width() / cols), y = 60 + (i / cols) * (screen.height() / 3);
      p->start("xterm", {"-geometry", QStringLiteral("110x36+%1+%2").arg(x).arg(y), "-fa", "DejaVu Sans Mono", "-fs",
                         screen.width() >= 3840 ? "13" : "8", "-e", "sh", "-c",
                         "ls -l /usr/bin /usr/lib | head -400; dmesg 2>/dev/null | tail -40; exec sleep 100000"});
      if (!p->waitForStarted(5000)) return false;
      terms_.push_back(std::move(p));
    }
    // Up and painted: each has mapped its window.
    for (int i = 0; i < 200; ++i) {
      QProcess search;
      search.start("xdotool", {"search", "--onlyvisible", "--class", "xterm"});
      search.waitForFinished();
      if (search.readAll().split('\n').count() > 6) break;
      QThread::msleep(50);
    }
    QThread::msleep(500);
    return true;
  }
  ~Terminals() {
    for (auto& p : terms_) {
      p->kill();
      p->waitForFinished(3000);
    }
  }

 private:
  std::vector<std::unique_ptr<QProcess>> terms_;
};

// Milliseconds from start until the program's tray icon is docked, or -1 after 10 s.
inline double startToIcon(QProcess& program, const QString& path, const QStringList& arguments, const QByteArray& cls,
                   QElapsedTimer* clock) {
  TrayWatch watch(cls);
  if (!program.childProcessModifier()) endsWithBench(program);
  clock->start();
  program.start(path, arguments);
  if (!program.waitForStarted(5000)) return -1;
  while (clock->elapsed() < 10000) {
    if (watch.iconDocked()) return double(clock->nsecsElapsed()) / 1e6;
    QThread::msleep(1);
  }
  return -1;
}

}  // namespace kavro::bench
