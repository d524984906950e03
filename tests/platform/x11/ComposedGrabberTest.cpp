// Grabs composed without our windows, while another client maps, moves, restacks, reshapes,
// marks and destroys windows between them: each must equal, pixel for pixel, a plain grab of
// the screen with every marked window unmapped.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/graphics/PixelBuffer.h"
#include "platform/x11/ComposedGrabber.h"
#include "platform/x11/Connection.h"
#include "platform/x11/DisplayGrabber.h"
#include "support/CompositingManager.h"
#include "support/RootBackground.h"
#include "support/RunProgram.h"
#include "support/ThreadNames.h"
#include "support/WindowManagerSync.h"

using namespace platform::x11;

namespace {

// Another client that makes and changes windows, each painted by the server from a
// background of four coloured quarters so that a window drawn off by a pixel shows.
class Driver {
 public:
  Driver() : c_(xcb_connect(nullptr, nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_intern_atom_reply_t* a =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(kNotRecordedProperty)), kNotRecordedProperty),
                              nullptr);
    mark_ = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(a);
  }
  ~Driver() {
    for (xcb_window_t w : made_) xcb_destroy_window(c_, w);
    sync();
    // The next client that connects gets our ids again: the window manager must have let go
    // of our framed windows first, or it treats that client's windows as ours.
    if (framed_) kavro::testing::windowManagerCaughtUp();
    xcb_disconnect(c_);
  }
  bool ok() const { return !xcb_connection_has_error(c_) && mark_ != XCB_ATOM_NONE; }
  xcb_connection_t* c() const { return c_; }
  xcb_window_t root() const { return screen_->root; }

  // managed: left to the window manager, which frames it.
  xcb_window_t window(const QRect& r, uint32_t base, bool managed = false) {
    const xcb_pixmap_t tile = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen_->root_depth, tile, root(), uint16_t(r.width()), uint16_t(r.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, tile, 0, nullptr);
    for (int q = 0; q < 4; ++q) {
      const uint32_t pixel = base ^ uint32_t(q * 0x3f1f07);
      xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &pixel);
      const xcb_rectangle_t quarter{int16_t(q % 2 * r.width() / 2), int16_t(q / 2 * r.height() / 2),
                                    uint16_t(r.width() - r.width() / 2), uint16_t(r.height() - r.height() / 2)};
      xcb_poly_fill_rectangle(c_, tile, gc, 1, &quarter);
    }
    const xcb_window_t w = xcb_generate_id(c_);
    const uint32_t values[] = {tile, managed ? 0u : 1u};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root(), int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
                      uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_free_gc(c_, gc);
    xcb_free_pixmap(c_, tile);
    made_.push_back(w);
    framed_ = framed_ || managed;
    return w;
  }
  void mark(xcb_window_t w, bool on) {
    const uint32_t one = 1;
    if (on)
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, mark_, XCB_ATOM_CARDINAL, 32, 1, &one);
    else
      xcb_delete_property(c_, w, mark_);
  }
  void configure(xcb_window_t w, uint16_t mask, std::vector<uint32_t> values) {
    xcb_configure_window(c_, w, mask, values.data());
  }
  void move(xcb_window_t w, int x, int y) {
    configure(w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {uint32_t(x), uint32_t(y)});
  }
  void stack(xcb_window_t w, uint32_t mode, xcb_window_t sibling = XCB_WINDOW_NONE) {
    if (sibling)
      configure(w, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, {sibling, mode});
    else
      configure(w, XCB_CONFIG_WINDOW_STACK_MODE, {mode});
  }
  void shape(xcb_window_t w, const std::vector<xcb_rectangle_t>& rects) {
    xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0,
                         uint32_t(rects.size()), rects.data());
  }
  void destroy(xcb_window_t w) {
    xcb_destroy_window(c_, w);
    std::erase(made_, w);
  }
  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_window_t parent(xcb_window_t w) {
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
    const xcb_window_t p = t ? t->parent : xcb_window_t(XCB_WINDOW_NONE);
    free(t);
    return p;
  }
  bool viewable(xcb_window_t w) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return v;
  }
  QPoint at(xcb_window_t w) {
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root(), 0, 0), nullptr);
    const QPoint p = t ? QPoint(t->dst_x, t->dst_y) : QPoint();
    free(t);
    return p;
  }
  QSize size(xcb_window_t w) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    const QSize s = g ? QSize(g->width, g->height) : QSize();
    free(g);
    return s;
  }
  // Polls until the condition holds (the window manager answers in its own time), then until
  // the window manager has done all it does about it (its frame painted and placed).
  static bool waitFor(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(30000);
    while (!condition()) {
      if (deadline.hasExpired()) return false;
      QThread::msleep(10);
    }
    return kavro::testing::windowManagerCaughtUp(int(std::max<qint64>(deadline.remainingTime(), 1)));
  }

 private:
  xcb_connection_t* c_;
  const xcb_screen_t* screen_ = nullptr;
  xcb_atom_t mark_ = XCB_ATOM_NONE;
  std::vector<xcb_window_t> made_;
  bool framed_ = false;
};

// Where the first difference is, for the failure message.
QString firstDifference(const QImage& got, const QImage& want) {
  if (got.size() != want.size()) return QString("sizes differ");
  const QImage a = got.convertToFormat(QImage::Format_RGB32), b = want.convertToFormat(QImage::Format_RGB32);
  long count = 0;
  QString first;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff) && count++ == 0)
        first = QString("at %1,%2 #%3 instead of #%4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y) & 0xffffff, 6, 16, QChar('0'))
                    .arg(b.pixel(x, y) & 0xffffff, 6, 16, QChar('0'));
  return count ? QString("%1 pixels differ, first %2").arg(count).arg(first) : QString();
}

TEST(ComposedGrabberTest, FramesEqualTheScreenWithoutOurWindowsWhileOtherWindowsChange) {
  Session session;
  const auto conn = Connection::open(&session);
  ASSERT_TRUE(conn) << "no X display";
  Driver d;
  ASSERT_TRUE(d.ok());
  const QRect screen(0, 0, conn->screen()->width_in_pixels, conn->screen()->height_in_pixels);

  const xcb_window_t a = d.window(QRect(100, 100, 400, 300), 0x2060a0);
  const xcb_window_t b = d.window(QRect(350, 250, 300, 200), 0xa04020);
  const xcb_window_t ours = d.window(QRect(300, 200, 210, 46), 0xffffff);
  d.mark(ours, true);
  for (xcb_window_t w : {a, b, ours}) xcb_map_window(d.c(), w);
  d.sync();

  ComposedGrabber grabber(conn);
  ASSERT_TRUE(grabber.canCompose());
  DisplayGrabber plain(conn, false);
  QImage frame = grabber.grab(screen);  // the tree as it starts

  xcb_window_t c = 0, managed = 0;
  // The marked windows on screen, for the plain grab to unmap; a managed one is framed and
  // unframed by the window manager.
  std::vector<xcb_window_t> marked{ours};
  const auto hideMarked = [&] {
    const xcb_window_t frame = managed ? d.parent(managed) : 0;
    for (xcb_window_t w : marked) xcb_unmap_window(d.c(), w);
    d.sync();
    // The window manager gives the window back to the root before it takes its frame down.
    if (managed) {
      ASSERT_TRUE(Driver::waitFor([&] { return d.parent(managed) == d.root() && !d.viewable(frame); }))
          << "not unframed";
    }
  };
  const auto showMarked = [&] {
    for (xcb_window_t w : marked) xcb_map_window(d.c(), w);
    d.sync();
    if (managed) {
      ASSERT_TRUE(Driver::waitFor([&] { return d.parent(managed) != d.root() && d.viewable(managed); }))
          << "not framed";
    }
  };

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"as they are", [] {}},
      {"a window moves under ours", [&] { d.move(a, 180, 130); }},
      {"a window is made and mapped over ours",
       [&] {
         c = d.window(QRect(250, 180, 160, 120), 0x30a050);
         xcb_map_window(d.c(), c);
       }},
      {"windows are restacked several times between two grabs",
       [&] {
         d.stack(a, XCB_STACK_MODE_ABOVE);
         d.stack(c, XCB_STACK_MODE_BELOW);
         d.stack(b, XCB_STACK_MODE_ABOVE, a);
         d.stack(ours, XCB_STACK_MODE_BELOW, b);
         d.stack(c, XCB_STACK_MODE_ABOVE, ours);
       }},
      {"a window is unmapped", [&] { xcb_unmap_window(d.c(), b); }},
      {"a window is resized and another shaped",
       [&] {
         d.configure(a, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {260, 180});
         d.shape(c, {{0, 0, 60, 120}, {100, 30, 60, 40}});
       }},
      {"our window moves, grows and is shaped",
       [&] {
         d.configure(ours, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH, {240, 160, 300});
         d.shape(ours, {{0, 0, 300, 10}, {0, 36, 300, 10}});
       }},
      {"another window is marked as ours",
       [&] {
         xcb_map_window(d.c(), b);
         d.mark(c, true);
         marked.push_back(c);
       }},
      {"the mark is taken off again",
       [&] {
         d.mark(c, false);
         std::erase(marked, c);
       }},
      {"a window is destroyed", [&] { d.destroy(c); }},
      {"a window of ours is framed by the window manager",
       [&] {
         managed = d.window(QRect(420, 300, 200, 120), 0xe0e0e0, true);
         d.mark(managed, true);
         marked.push_back(managed);
         xcb_map_window(d.c(), managed);
         d.sync();
         ASSERT_TRUE(Driver::waitFor([&] { return d.parent(managed) != d.root() && d.viewable(managed); }));
       }},
      {"the framed window moves",
       [&] {
         const QPoint before = d.at(managed);
         d.move(managed, before.x() + 60, before.y() + 30);
         d.sync();
         ASSERT_TRUE(Driver::waitFor([&] { return d.at(managed) != before; })) << "not moved";
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    d.sync();
    // The grabber has heard every notice of the change before it grabs.
    free(xcb_get_input_focus_reply(conn->xcb(), xcb_get_input_focus(conn->xcb()), nullptr));
    // The whole screen, where our window covers little of it, and just around our window.
    const QRect near = (QRect(d.at(ours), d.size(ours)).adjusted(-20, -20, 20, 20)) & screen;
    frame = grabber.grab(screen, std::move(frame));
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(grabber.lastGrabComposed());
    const QImage nearFrame = grabber.grab(near);
    EXPECT_TRUE(grabber.lastGrabComposed());
    ASSERT_NO_FATAL_FAILURE(hideMarked());
    const QImage want = plain.grab(screen);
    ASSERT_NO_FATAL_FAILURE(showMarked());
    EXPECT_EQ(firstDifference(frame, want).toStdString(), "");
    EXPECT_EQ(firstDifference(nearFrame, want.copy(near)).toStdString(), "") << "around our window";
  }
}

// Another client changes a window after the grabber has read the server's notices but before
// the server draws the frame (inside beforeImage, which runs just before the frame's requests
// go out): the frame shows the window as it is when the frame is taken, not as it was.
TEST(ComposedGrabberTest, AWindowThatChangesAsTheFrameIsTakenIsDrawnAsItIsThen) {
  Session session;
  const auto conn = Connection::open(&session);
  ASSERT_TRUE(conn) << "no X display";
  Driver d;
  ASSERT_TRUE(d.ok());
  const QRect screen(0, 0, conn->screen()->width_in_pixels, conn->screen()->height_in_pixels);
  const xcb_window_t a = d.window(QRect(100, 100, 400, 300), 0x2060a0);
  const xcb_window_t b = d.window(QRect(700, 150, 200, 200), 0xa04020);
  const xcb_window_t ours = d.window(QRect(300, 200, 210, 46), 0xffffff);
  d.mark(ours, true);
  for (xcb_window_t w : {a, b, ours}) xcb_map_window(d.c(), w);
  d.sync();
  ComposedGrabber grabber(conn);
  ASSERT_TRUE(grabber.canCompose());
  DisplayGrabber plain(conn, false);
  grabber.grab(screen);  // the tree as it starts
  const QRect near = QRect(300, 200, 210, 46).adjusted(-20, -20, 20, 20);

  struct Change {
    const char* what;
    std::function<void()> make;
  };
  // Each pass ends where it began.
  const Change changes[] = {
      {"a window under ours shrinks", [&] { d.configure(a, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {250, 150}); }},
      {"it grows back", [&] { d.configure(a, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {400, 300}); }},
      {"a window moves over ours", [&] { d.move(b, 400, 180); }},
      {"it goes under the other", [&] { d.stack(b, XCB_STACK_MODE_BELOW); }},
      {"it comes back on top", [&] { d.stack(b, XCB_STACK_MODE_ABOVE, a); }},
      {"it is unmapped", [&] { xcb_unmap_window(d.c(), b); }},
      {"it is mapped again", [&] { xcb_map_window(d.c(), b); }},
      {"it moves away", [&] { d.move(b, 700, 150); }},
  };
  for (const auto& [area, name] : {std::pair{screen, "the whole screen"}, std::pair{near, "around our window"}}) {
    SCOPED_TRACE(name);
    for (const Change& change : changes) {
      SCOPED_TRACE(change.what);
      bool made = false;
      const QImage frame = grabber.grab(area, QImage(), [&] {
        if (made) return;
        made = true;
        change.make();
        d.sync();
      });
      ASSERT_TRUE(made);
      ASSERT_FALSE(frame.isNull());
      EXPECT_TRUE(grabber.lastGrabComposed());
      xcb_unmap_window(d.c(), ours);
      d.sync();
      const QImage want = plain.grab(area);
      xcb_map_window(d.c(), ours);
      d.sync();
      EXPECT_EQ(firstDifference(frame, want).toStdString(), "");
    }
  }
}

// A window that just showed has to be read before the frame can be composed; on a busy
// server that takes a while (here another client holds the server). What beforeImage asks
// (a recording asks the server's time, to date the frame) goes out after that reading, with
// the frame's own requests, not before it.
TEST(ComposedGrabberTest, BeforeImageRunsOnceTheWindowsAreRead) {
  Session session;
  const auto conn = Connection::open(&session);
  ASSERT_TRUE(conn) << "no X display";
  Driver d;
  ASSERT_TRUE(d.ok());
  const xcb_window_t ours = d.window(QRect(300, 200, 210, 46), 0xffffff);
  d.mark(ours, true);
  xcb_map_window(d.c(), ours);
  d.sync();
  ComposedGrabber grabber(conn);
  ASSERT_TRUE(grabber.canCompose());
  const QRect area(280, 180, 250, 86);
  grabber.grab(area);
  const xcb_window_t fresh = d.window(QRect(250, 150, 100, 100), 0x30a050);
  xcb_map_window(d.c(), fresh);
  d.sync();
  // Its notices reach the grabber's connection before the server is held.
  free(xcb_get_input_focus_reply(conn->xcb(), xcb_get_input_focus(conn->xcb()), nullptr));
  xcb_grab_server(d.c());
  d.sync();
  std::atomic<qint64> askedAt{0};
  QElapsedTimer clock;
  clock.start();
  std::atomic<pid_t> grabbing{0};
  std::thread grab([&] {
    grabbing = gettid();
    grabber.grab(area, QImage(), [&] { askedAt = clock.nsecsElapsed(); });
  });
  // The server is let go once the grab waits on it (asleep), or after ten seconds.
  for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(1))
    if (grabbing && kavro::testing::threadState(grabbing) == 'S') break;
  const qint64 released = clock.nsecsElapsed();
  xcb_ungrab_server(d.c());
  d.sync();
  grab.join();
  EXPECT_GE(askedAt.load(), released) << "asked " << (released - askedAt) / 1e6 << " ms before the windows were read";
}

// Under a compositing manager the desktop behind the windows is what the manager paints there
// (a published wallpaper, else a colour of its own), not the root's own background, which it
// covers: a grab without our window equals the screen once our window is gone, whatever the
// root holds.
TEST(ComposedGrabberTest, UnderACompositingManagerTheDesktopBehindOurWindowIsTheOneItPaints) {
  using kavro::testing::RootBackground;
  struct Root {
    const char* name;
    std::function<void(RootBackground&)> set;
  };
  const Root roots[] = {
      {"nothing set", [](RootBackground&) {}},
      {"xsetroot -solid", [](RootBackground&) { EXPECT_EQ(kavro::testing::runProgram("xsetroot", {"-solid", "#3366cc"}), ""); }},
      {"a background pixmap", [](RootBackground& root) { root.setTile(); }},
      {"a published wallpaper",
       [](RootBackground& root) {
         root.setTile();
         root.publishWallpaper("_XROOTPMAP_ID");
       }},
      {"a wallpaper published the older way", [](RootBackground& root) { root.publishWallpaper("_XSETROOT_ID"); }},
  };
  const QStringList managers[] = {{"xcompmgr"}, {"picom", "--config", "/dev/null", "--backend", "xrender"}};
  for (const QStringList& manager : managers) {
    for (const Root& root : roots) {
      SCOPED_TRACE(manager.first().toStdString() + ", " + root.name);
      RootBackground background;
      ASSERT_TRUE(background.ok());
      root.set(background);
      const kavro::testing::CompositingManager composing(manager);
      ASSERT_EQ(composing.error().toStdString(), "");
      Session session;
      const auto conn = Connection::open(&session);
      ASSERT_TRUE(conn) << "no X display";
      const QRect screen(0, 0, conn->screen()->width_in_pixels, conn->screen()->height_in_pixels);
      Driver d;
      ASSERT_TRUE(d.ok());
      // Someone else's window under half of ours; the other half over the bare desktop.
      const QRect theirs(420, 240, 300, 200), mine(300, 200, 210, 46);
      const xcb_window_t a = d.window(theirs, 0x2060a0);
      const xcb_window_t ours = d.window(mine, 0xffffff);
      d.mark(ours, true);
      for (xcb_window_t w : {a, ours}) xcb_map_window(d.c(), w);
      d.sync();
      // The manager paints in its own time: the screen is read once it shows what is asked
      // and then stands still.
      DisplayGrabber plain(conn, false);
      const auto screenShows = [&](const std::function<bool(const QImage&)>& condition) {
        QImage last;
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired(); QThread::msleep(5)) {
          QImage now = plain.grab(screen);
          if (!now.isNull() && condition(now) && now == last) return now;
          last = std::move(now);
        }
        return QImage();
      };
      // Their bottom-left quarter, and our top-left one.
      const auto rgb = [](const QImage& image, const QPoint& p) { return image.pixel(p) & 0xffffff; };
      const QPoint theirCorner = theirs.bottomLeft() + QPoint(5, -5), myCorner = mine.topLeft() + QPoint(5, 5);
      ASSERT_FALSE(screenShows([&](const QImage& now) {
                     return rgb(now, theirCorner) == (0x2060a0 ^ 2 * 0x3f1f07) && rgb(now, myCorner) == 0xffffff;
                   }).isNull())
          << "the windows never showed";

      ComposedGrabber grabber(conn);
      ASSERT_TRUE(grabber.canCompose());
      const QRect near = mine.adjusted(-20, -20, 20, 20);
      const QImage frame = grabber.grab(screen);
      EXPECT_TRUE(grabber.lastGrabComposed());
      const QImage nearFrame = grabber.grab(near);
      xcb_unmap_window(d.c(), ours);
      d.sync();
      const QImage want = screenShows([&](const QImage& now) { return rgb(now, myCorner) != 0xffffff; });
      ASSERT_FALSE(want.isNull()) << "our window never went";
      EXPECT_EQ(firstDifference(frame, want).toStdString(), "");
      EXPECT_EQ(firstDifference(nearFrame, want.copy(near)).toStdString(), "") << "around our window";
    }
  }
}


// Our process's shared-memory segments of that many bytes, as the system lists them.
int ownSegmentsOfSize(qint64 bytes) {
  QFile f("/proc/sysvipc/shm");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  int n = 0;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() > 4 && fields[3].toLongLong() == bytes && fields[4].toLongLong() == getpid()) ++n;
  }
  return n;
}

// A recording's lent frames under a compositing manager, composed without our window: each
// lands in the memory the one before left (no mapping, no segment made per frame), a frame
// still held is never written into, every frame shows the screen without our window, and the
// memory goes back to the system once the grabs stop.
TEST(ComposedGrabberTest, UnderACompositingManagerLentFramesShareOneMemoryThatGoesBackWhenIdle) {
  kavro::testing::RootBackground background;
  ASSERT_TRUE(background.ok());
  background.setTile();
  background.publishWallpaper("_XROOTPMAP_ID");
  const QStringList managers[] = {{"xcompmgr"}, {"picom", "--config", "/dev/null", "--backend", "xrender"}};
  for (const QStringList& manager : managers) {
    SCOPED_TRACE(manager.first().toStdString());
    const kavro::testing::CompositingManager composing(manager);
    ASSERT_EQ(composing.error().toStdString(), "");
    Session session;
    const auto conn = Connection::open(&session);
    ASSERT_TRUE(conn) << "no X display";
    const QRect screen(0, 0, conn->screen()->width_in_pixels, conn->screen()->height_in_pixels);
    const qint64 bytes = qint64(screen.width()) * screen.height() * 4;
    Driver d;
    ASSERT_TRUE(d.ok());
    const xcb_window_t a = d.window(QRect(420, 240, 300, 200), 0x2060a0);
    const xcb_window_t ours = d.window(QRect(300, 200, 210, 46), 0xffffff);
    d.mark(ours, true);
    for (xcb_window_t w : {a, ours}) xcb_map_window(d.c(), w);
    d.sync();
    DisplayGrabber plain(conn, false);
    // The screen once it shows what is asked and then stands still (the manager paints in
    // its own time).
    const auto screenShows = [&](const std::function<bool(const QImage&)>& condition) {
      QImage last;
      for (QDeadlineTimer deadline(20000); !deadline.hasExpired(); QThread::msleep(5)) {
        QImage now = plain.grab(screen);
        if (!now.isNull() && condition(now) && now == last) return now;
        last = std::move(now);
      }
      return QImage();
    };
    const auto rgb = [](const QImage& image, const QPoint& p) { return image.pixel(p) & 0xffffff; };
    const QPoint myCorner(305, 205);
    ASSERT_FALSE(screenShows([&](const QImage& now) { return rgb(now, myCorner) == 0xffffff; }).isNull());

    ComposedGrabber grabber(conn);
    ASSERT_TRUE(grabber.canCompose());
    grabber.releaseWhenIdle(std::chrono::hours(1));
    // As a recording starts: the memory made in the countdown, then a frame after frame.
    grabber.warm(screen);
    const size_t mappings = platform::pixelbuffer::mappingsMade();
    const uchar* memory = nullptr;
    QImage last;
    for (int i = 0; i < 40; ++i) {
      QImage frame = grabber.grabLent(screen);
      ASSERT_FALSE(frame.isNull());
      ASSERT_TRUE(grabber.lastGrabComposed());
      if (!memory) memory = frame.constBits();
      EXPECT_EQ(frame.constBits(), memory) << "frame " << i;
      if (i == 39) last = frame.copy();
    }
    EXPECT_EQ(platform::pixelbuffer::mappingsMade(), mappings);
    EXPECT_EQ(ownSegmentsOfSize(bytes), 1);

    // A frame still held (an encoder reading it) keeps its pixels while the next is taken.
    QImage held = grabber.grabLent(screen);
    const QImage heldPixels = held.copy();
    d.move(a, 380, 150);
    d.sync();
    ASSERT_FALSE(screenShows([&](const QImage& now) { return rgb(now, QPoint(385, 345)) != rgb(last, QPoint(385, 345)); })
                     .isNull())
        << "the window never moved";
    QImage next = grabber.grabLent(screen);
    ASSERT_FALSE(next.isNull());
    EXPECT_NE(next.constBits(), held.constBits());
    EXPECT_EQ(firstDifference(held, heldPixels).toStdString(), "") << "the held frame was written into";

    // Each frame equals the screen without our window, wallpaper included.
    xcb_unmap_window(d.c(), ours);
    d.sync();
    const QImage want = screenShows([&](const QImage& now) { return rgb(now, myCorner) != 0xffffff; });
    ASSERT_FALSE(want.isNull()) << "our window never went";
    EXPECT_EQ(firstDifference(next, want).toStdString(), "");
    d.move(a, 420, 240);
    d.sync();
    const QImage wantBefore = screenShows([&](const QImage& now) { return rgb(now, QPoint(385, 345)) == rgb(last, QPoint(385, 345)); });
    EXPECT_EQ(firstDifference(last, wantBefore).toStdString(), "");
    xcb_map_window(d.c(), ours);
    d.sync();

    // Once the grabs stop, the memory goes back: the segment, and the frame of the grabber's
    // own that the held frame made it take.
    const size_t mapped = platform::pixelbuffer::mappedBytes();
    held = next = QImage();
    EXPECT_EQ(ownSegmentsOfSize(bytes), 1) << "given back before the idle while";
    grabber.releaseWhenIdle(std::chrono::milliseconds(300));
    const auto givenBack = [&] {
      return ownSegmentsOfSize(bytes) == 0 && platform::pixelbuffer::mappedBytes() + size_t(bytes) <= mapped;
    };
    for (QDeadlineTimer deadline(10000); !givenBack() && !deadline.hasExpired();) QThread::msleep(20);
    EXPECT_EQ(ownSegmentsOfSize(bytes), 0);
    EXPECT_LE(platform::pixelbuffer::mappedBytes() + size_t(bytes), mapped);
  }
}

}  // namespace
