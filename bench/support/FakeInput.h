#pragma once
// A user's keys and mouse through XTest, and the moment a complete file appears in a folder.
#include <X11/keysym.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QString>
#include <QThread>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>

namespace kavro::bench {

class FakeInput {
 public:
  FakeInput() : c_(xcb_connect(nullptr, nullptr)), symbols_(xcb_key_symbols_alloc(c_)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~FakeInput() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(c_);
  }
  FakeInput(const FakeInput&) = delete;
  FakeInput& operator=(const FakeInput&) = delete;

  // Presses a combination and releases it.
  void press(std::initializer_list<xcb_keysym_t> combo) {
    std::vector<xcb_keycode_t> codes;
    for (xcb_keysym_t sym : combo) {
      xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols_, sym);
      if (found) codes.push_back(found[0]);
      free(found);
    }
    for (xcb_keycode_t k : codes) xcb_test_fake_input(c_, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, root_, 0, 0, 0);
    for (auto k = codes.rbegin(); k != codes.rend(); ++k)
      xcb_test_fake_input(c_, XCB_KEY_RELEASE, *k, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_flush(c_);
  }

  void moveTo(QPoint p) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(p.x()), int16_t(p.y()), 0);
    sync();
  }
  void button(bool down) {
    xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_flush(c_);
  }
  // The left button pressed at `from`, moved to `to` in `steps` steps `stepMs` apart as a
  // hand drags (the last one waits as a hand settles before letting go); not released.
  void dragWithoutRelease(QPoint from, QPoint to, int steps = 12, int stepMs = 12) {
    moveTo(from);
    button(true);
    sync();
    for (int i = 1; i <= steps; ++i) {
      QThread::msleep(stepMs);
      moveTo(from + (to - from) * i / steps);
    }
    QThread::msleep(stepMs);
  }

  // Whether another client holds the pointer (a selection waiting for its drag).
  bool pointerHeldByOther() {
    auto* r = xcb_grab_pointer_reply(c_,
                                     xcb_grab_pointer(c_, 0, root_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                      XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                     nullptr);
    const bool held = r && r->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (r && r->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
    free(r);
    sync();
    return held;
  }
  // Waits until another client holds the pointer; false after `limitMs`.
  bool waitForPointerHeld(int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limitMs) {
      if (pointerHeldByOther()) return true;
      QThread::msleep(5);
    }
    return false;
  }

  // Until the server has handled everything sent.
  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_connection_t* c_;
  xcb_key_symbols_t* symbols_;
  xcb_window_t root_;
};

// Whether the picture file at `path` is whole: a PNG that ends with its IEND chunk, a JPEG with
// its end-of-image marker; any other file once it has bytes.
inline bool pictureComplete(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || f.size() == 0) return false;
  const QByteArray head = f.read(8);
  f.seek(std::max<qint64>(0, f.size() - 12));
  const QByteArray tail = f.read(12);
  if (head.startsWith("\x89PNG")) return tail == QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  if (head.startsWith("\xff\xd8")) return tail.endsWith("\xff\xd9");
  return true;
}

// Milliseconds from `act` to a complete file in `folder` whose name matches, or -1 after
// 15 s. A file under its final name is complete when it was moved there (an atomic save), when
// the program that wrote it closed it, or when it appeared under that name already whole (a
// file written unnamed and linked into place, or a temporary linked to its name, shows only as
// a creation).
inline double untilFileComplete(const QString& folder, const std::function<bool(const QString&)>& matches,
                                const std::function<void()>& act, QString* written) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  QElapsedTimer clock;
  clock.start();
  act();
  double ms = -1;
  alignas(inotify_event) char buffer[8192];
  while (ms < 0 && clock.elapsed() < 15000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    for (ssize_t i = 0; i < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
      const QString name = e->len ? QString::fromLocal8Bit(e->name) : QString();
      i += ssize_t(sizeof(inotify_event) + e->len);
      if (ms >= 0 || name.isEmpty() || name.startsWith('.') || !matches(name)) continue;
      // A creation by open() is followed by the writer's close; one by a link is whole now.
      if ((e->mask & IN_CREATE) && !pictureComplete(folder + "/" + name)) continue;
      ms = double(clock.nsecsElapsed()) / 1e6;
      *written = folder + "/" + name;
    }
  }
  close(fd);
  return ms;
}

}  // namespace kavro::bench
