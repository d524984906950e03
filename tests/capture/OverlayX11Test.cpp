// The real overlay on the test display, driven through XTest (xdotool) like a user: drags,
// clicks on windows and on the bare desktop, Esc, the grabs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QWindow>
#include <QWidget>
#include <QTemporaryDir>
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include "support/OwnMemory.h"
#include "CaptureRecorder.h"
#include "capture/CaptureBuffers.h"
#include "capture/CaptureSurface.h"
#include "capture/CaptureView.h"
#include "capture/CaptureWindow.h"
#include "capture/WindowSnapshot.h"
#include "platform/x11/Desktop.h"
#include "settings/Setting.h"
#include "support/ImageCompare.h"
#include "support/ManualScheduler.h"
#include "support/ScreenJudge.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"

using kavro::testing::X11TestWindow;
using kavro::testing::differingPixels;
using kavro::testing::waitUntil;
using kavro::testing::xdotool;

namespace {

const uint32_t kRed[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};
const uint32_t kTeal[4] = {0x008080, 0x800080, 0x808000, 0x000080};

class OverlayX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Setting::resetSharedInstanceForTesting();
    Setting::sharedInstance()->setPlaySound(false);
    xdotool({"mousemove", "5", "1075"});
  }

  // Opens the overlay and waits until it is on screen with both grabs.
  void open(CaptureRecorder& recorder) {
    window_ = CaptureWindow::initWithContentRect(QRectF(0, 0, 1920, 1080), std::make_shared<WindowSnapshot>(),
                                                 &recorder);
    ASSERT_TRUE(window_);
    window_->makeKeyAndOrderFront();
    window_->capture();
    ASSERT_TRUE(waitUntil([&] { return window_->hasKeyboardGrab() && window_->hasPointerGrab(); }));
    // Mapped and painted: the server answers for the window.
    ASSERT_TRUE(waitUntil([&] { return window_->displayWindows().first()->isVisible(); }));
  }

  bool finished(const CaptureRecorder& r) { return waitUntil([&] { return !r.images.isEmpty() || r.cancels > 0; }); }

  std::unique_ptr<CaptureWindow> window_;
};

// Left, top, right, bottom of the drag in root pixels, pressed at the first corner.
struct Drag {
  int fromX, fromY, toX, toY;
};

}  // namespace

TEST_F(OverlayX11Test, ADragInAnyDirectionTakesThatAreaOfTheFrozenScreen) {
  for (const Drag& d : {Drag{100, 100, 300, 250}, Drag{300, 250, 100, 100}, Drag{300, 100, 100, 250},
                        Drag{100, 250, 300, 100}}) {
    SCOPED_TRACE(testing::Message() << d.fromX << "," << d.fromY << " -> " << d.toX << "," << d.toY);
    auto w = std::make_unique<X11TestWindow>(QRect(180, 160, 300, 200), kRed);
    ASSERT_TRUE(w->waitManaged());
    const QImage before = kavro::testing::stillScreen();
    ASSERT_FALSE(before.isNull());

    CaptureRecorder recorder(CaptureTypeArea);
    open(recorder);
    w.reset();  // the screen changes under the overlay; the capture must not
    xdotool({"mousemove", QString::number(d.fromX), QString::number(d.fromY), "mousedown", "1", "mousemove",
             QString::number((d.fromX + d.toX) / 2), QString::number((d.fromY + d.toY) / 2), "mousemove",
             QString::number(d.toX), QString::number(d.toY), "mouseup", "1"});
    ASSERT_TRUE(finished(recorder));
    ASSERT_EQ(recorder.images.size(), 1);
    const platform::Image image = recorder.images.first();
    EXPECT_EQ(image.pixelSize(), QSize(200, 150));
    EXPECT_EQ(image.size(), QSizeF(200, 150));
    EXPECT_EQ(differingPixels(image.qimage(), before.copy(100, 100, 200, 150)), 0);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(window_->hasKeyboardGrab());
    window_.reset();
  }
}

TEST_F(OverlayX11Test, TheSizeLabelFollowsTheDragOutsideTheSelection) {
  CaptureRecorder recorder(CaptureTypeArea);
  open(recorder);
  xdotool({"mousemove", "300", "250", "mousedown", "1", "mousemove", "200", "200", "mousemove", "180", "170"});
  CaptureView* view = window_->captureView();
  ASSERT_TRUE(waitUntil([&] { return view->sizeString() == "120, 80"; })) << view->sizeString().toStdString();
  // Dragged up and to the left (y up: the mouse is above the press point): the label sits
  // 20 points left of and above the corner under the mouse.
  const QRectF label = view->sizeStringRect();
  EXPECT_DOUBLE_EQ(label.x() + label.width(), 180 - 20);
  EXPECT_DOUBLE_EQ(label.y(), 1080 - 170 + 20);
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(finished(recorder));
}

TEST_F(OverlayX11Test, AClickTakesTheWindowUnderThePointerWithItsShadow) {
  for (unsigned type : {unsigned(CaptureTypeArea), unsigned(CaptureTypeWindow)}) {
    SCOPED_TRACE(type);
    X11TestWindow back(QRect(200, 200, 500, 400), kTeal);
    ASSERT_TRUE(back.waitManaged());
    X11TestWindow w(QRect(400, 300, 320, 240), kRed);
    ASSERT_TRUE(w.waitManaged());
    ASSERT_TRUE(w.activate());
    // The window manager has dropped the windows of earlier tests from its list.
    ASSERT_TRUE(waitUntil([&] { return WindowSnapshot().windowInfoAtPosition(QPointF(560, 660), false)->windowID() == w.id(); }));
    CaptureRecorder recorder(type);
    open(recorder);
    // Qt drops a move to where it last saw the pointer: pass over the bare desktop first.
    CaptureView* view = window_->captureView();
    xdotool({"mousemove", "1800", "40"});
    ASSERT_TRUE(waitUntil([&] { return view->activeWindowInfo() && view->activeWindowInfo()->isDesktopInfo(); }));
    xdotool({"mousemove", "560", "420"});
    ASSERT_TRUE(waitUntil([&] { return view->activeWindowInfo() && view->activeWindowInfo()->windowID() == w.id(); }));
    // Hovering outlines that window.
    const QRectF frame = view->activeWindowInfo()->windowFrame();
    EXPECT_EQ(view->selectRect(), frame);
    EXPECT_TRUE(view->isMoving());
    xdotool({"click", "1"});
    ASSERT_TRUE(finished(recorder));
    ASSERT_EQ(recorder.images.size(), 1);
    const platform::Image image = recorder.images.first();
    // The frame with our drawn shadow around it: 20 points left and right, 12 above, 28 below.
    ASSERT_EQ(image.pixelSize(), frame.size().toSize() + QSize(40, 40));
    const QPoint frameTopLeft(int(frame.x()), int(1080 - frame.y() - frame.height()));
    const QRect client(w.rect().topLeft() - frameTopLeft + QPoint(20, 12), w.rect().size());
    EXPECT_EQ(differingPixels(image.qimage().copy(client), w.expectedContent()), 0);
    const QRgb shadow = image.qimage().pixel(3, image.pixelSize().height() / 2);
    EXPECT_GT(qAlpha(shadow), 0);
    EXPECT_LT(qAlpha(shadow), 255);
    window_.reset();
  }
}

TEST_F(OverlayX11Test, AClickOnTheBareDesktopInAWindowCaptureTakesTheWholeDesktop) {
  X11TestWindow w(QRect(400, 300, 320, 240), kRed);
  ASSERT_TRUE(w.waitManaged());
  const QImage before = kavro::testing::stillScreen();
  CaptureRecorder recorder(CaptureTypeWindow);
  open(recorder);
  xdotool({"mousemove", "1700", "900", "click", "1"});
  ASSERT_TRUE(finished(recorder));
  ASSERT_EQ(recorder.images.size(), 1);
  EXPECT_EQ(recorder.images.first().pixelSize(), QSize(1920, 1080));
  EXPECT_EQ(differingPixels(recorder.images.first().qimage(), before), 0);
}

// Overlays that follow each other paint into one backing store, made before the first of them
// was shown; it is given back once no overlay has come for the idle delay.
TEST_F(OverlayX11Test, BackToBackOverlaysPaintIntoOneKeptBackingStoreThatGoesWhenIdle) {
  kavro::testing::ManualScheduler clock;
  const uchar* store = nullptr;
  for (int shot = 0; shot < 3; ++shot) {
    SCOPED_TRACE(shot);
    CaptureRecorder recorder(CaptureTypeArea);
    open(recorder);
    bool painted = false;
    window_->whenFirstPainted([&] { painted = true; });
    ASSERT_TRUE(waitUntil([&] { return painted; }));
    auto* surface = static_cast<CaptureSurface*>(window_->displayWindows().first());
    const uchar* bits = surface->backingStoreBits();
    ASSERT_NE(bits, nullptr);
    if (!store) store = bits;
    EXPECT_EQ(bits, store) << "a fresh backing store for this overlay";
    window_->orderOut();
    window_.reset();
    EXPECT_EQ(CaptureSurface::pooledCount(), 1);
    clock.advance(CaptureBuffers::idleSeconds() / 2);  // the next comes before the delay runs out
  }
  EXPECT_TRUE(kavro::testing::isMapped(store));
  clock.advance(CaptureBuffers::idleSeconds() / 2 + 0.01);
  EXPECT_EQ(CaptureSurface::pooledCount(), 0);
  EXPECT_FALSE(kavro::testing::isMapped(store)) << "the backing store outlived the idle delay";
}

namespace {

// Whether the server keeps an off-screen copy of the top-level window holding `window`
// (Composite names a pixmap only for a redirected window).
bool isRedirected(xcb_window_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_window_t top = window;
  for (;;) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
    const xcb_window_t parent = tree ? tree->parent : root;
    free(tree);
    if (parent == root || parent == XCB_WINDOW_NONE) break;
    top = parent;
  }
  free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_generic_error_t* error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, top, pixmap));
  const bool redirected = error == nullptr;
  free(error);
  if (redirected) xcb_free_pixmap(c, pixmap);
  xcb_disconnect(c);
  return redirected;
}

}  // namespace

// The overlay goes straight to the screen: a display-sized off-screen copy of it would be made
// by the server as it maps, which after an idle while costs the first paint hundreds of
// milliseconds at 4K. The other windows keep theirs, so covered windows can still be read.
// Also for the first overlay after the idle delay, in a window made anew.
TEST_F(OverlayX11Test, TheOverlayIsDrawnStraightToTheScreenWhileOtherWindowsStayRedirected) {
  kavro::testing::ManualScheduler clock;
  ASSERT_TRUE(platform::Desktop::current().isAvailable());  // the desktop redirects from its start
  X11TestWindow w(QRect(400, 300, 320, 240), kRed);
  ASSERT_TRUE(w.waitManaged());
  ASSERT_TRUE(isRedirected(w.id())) << "no window images without the desktop's redirection";
  for (int shot = 0; shot < 2; ++shot) {
    SCOPED_TRACE(shot);
    CaptureRecorder recorder(CaptureTypeArea);
    open(recorder);
    const auto overlay = xcb_window_t(window_->displayWindows().first()->winId());
    EXPECT_FALSE(isRedirected(overlay));
    EXPECT_TRUE(isRedirected(w.id()));
    window_->orderOut();
    window_.reset();
    clock.advance(CaptureBuffers::idleSeconds() + 0.01);  // the window and its store go
    ASSERT_EQ(CaptureSurface::pooledCount(), 0);
  }
}

// A fresh window's backing store is new memory to the server, whose first read of it would
// fault it in page by page: the first overlay after an idle while is on the screen, dimmed,
// before Qt has painted it, and Qt's paint then leaves the same picture.
TEST_F(OverlayX11Test, AFreshOverlayShowsTheDimmedDesktopBeforeItsFirstPaint) {
  kavro::testing::ManualScheduler clock;
  clock.advance(CaptureBuffers::idleSeconds() + 0.01);  // no window kept from an earlier test
  ASSERT_EQ(CaptureSurface::pooledCount(), 0);
  X11TestWindow w(QRect(600, 300, 400, 300), kRed);
  ASSERT_TRUE(w.waitManaged());
  CaptureRecorder recorder(CaptureTypeArea);
  window_ = CaptureWindow::initWithContentRect(QRectF(0, 0, 1920, 1080), std::make_shared<WindowSnapshot>(), &recorder);
  ASSERT_TRUE(window_);
  const QImage frozen = window_->captureView()->desktopImage().image().qimage().convertToFormat(QImage::Format_RGB32);
  bool painted = false;
  window_->whenFirstPainted([&] { painted = true; });
  window_->makeKeyAndOrderFront();
  // No event of ours is handled meanwhile, so Qt has not painted.
  const QImage first = kavro::testing::readScreen();
  EXPECT_FALSE(painted);
  ASSERT_TRUE(waitUntil([&] { return painted; }));
  const QImage later = kavro::testing::stillScreen();
  ASSERT_FALSE(first.isNull() || later.isNull() || frozen.isNull());
  // Each quadrant of the test window, and the desktop around it.
  const QPoint points[] = {{700, 375}, {900, 375}, {700, 525}, {900, 525}, {300, 800}, {1500, 200}};
  for (const QPoint p : points) {
    SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
    const QRgb desktop = frozen.pixel(p), a = first.pixel(p), b = later.pixel(p);
    EXPECT_NEAR(qRed(a), qRed(desktop) * 0.6, 2);
    EXPECT_NEAR(qGreen(a), qGreen(desktop) * 0.6, 2);
    EXPECT_NEAR(qBlue(a), qBlue(desktop) * 0.6, 2);
    EXPECT_NEAR(qRed(b), qRed(a), 1);
    EXPECT_NEAR(qGreen(b), qGreen(a), 1);
    EXPECT_NEAR(qBlue(b), qBlue(a), 1);
  }
  window_->orderOut();
  window_.reset();
}

TEST_F(OverlayX11Test, EscCancelsWithoutAnImage) {
  CaptureRecorder recorder(CaptureTypeArea);
  open(recorder);
  xdotool({"mousemove", "100", "100", "key", "Escape"});
  ASSERT_TRUE(finished(recorder));
  EXPECT_EQ(recorder.cancels, 1);
  EXPECT_TRUE(recorder.images.isEmpty());
}

namespace {
// A window of ours that counts the keys and the Esc shortcut it gets.
class KeyCountingWindow : public QWidget {
 public:
  KeyCountingWindow() {
    setGeometry(1300, 100, 300, 200);
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    QObject::connect(esc, &QShortcut::activated, [this] { ++shortcuts; });
  }
  int keys = 0, shortcuts = 0;

 protected:
  void keyPressEvent(QKeyEvent*) override { ++keys; }
};
}  // namespace

// Qt gives a key to the window it holds focused, not to the window that grabbed the keyboard:
// the overlay must still get every key when another window of ours has taken the focus.
TEST_F(OverlayX11Test, KeysReachTheOverlayWhileAnotherOfOurWindowsHasTheFocus) {
  KeyCountingWindow other;
  other.show();
  CaptureRecorder recorder(CaptureTypeArea);
  open(recorder);
  other.activateWindow();
  ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == other.windowHandle(); }))
      << "the other window never took the focus";
  xdotool({"key", "a", "Escape"});
  ASSERT_TRUE(finished(recorder));
  EXPECT_EQ(recorder.cancels, 1);
  EXPECT_TRUE(recorder.images.isEmpty());
  EXPECT_EQ(other.keys, 0);
  EXPECT_EQ(other.shortcuts, 0);
}

// A program may hold the pointer as the overlay opens (a menu closing, a drag ending): the
// overlay must not count the pointer as its own until the server has given it, and must take
// it once that program lets go.
TEST_F(OverlayX11Test, APointerHeldByAnotherProgramIsTakenOnceItLetsGo) {
  const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> other(xcb_connect(nullptr, nullptr),
                                                                           xcb_disconnect);
  xcb_connection_t* c = other.get();
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto grabStatus = [&] {
    auto* r = xcb_grab_pointer_reply(c, xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                         XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                     nullptr);
    const int status = r ? r->status : -1;
    free(r);
    return status;
  };
  ASSERT_EQ(grabStatus(), XCB_GRAB_STATUS_SUCCESS);

  CaptureRecorder recorder(CaptureTypeArea);
  window_ = CaptureWindow::initWithContentRect(QRectF(0, 0, 1920, 1080), std::make_shared<WindowSnapshot>(),
                                               &recorder);
  ASSERT_TRUE(window_);
  window_->makeKeyAndOrderFront();
  window_->capture();
  ASSERT_TRUE(waitUntil([&] { return window_->hasKeyboardGrab(); }));
  // A few of the overlay's tries go by while the pointer is still the other program's.
  QElapsedTimer held;
  held.start();
  bool countedAsTaken = false;
  while (held.elapsed() < 200) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    countedAsTaken = countedAsTaken || window_->hasPointerGrab();
  }
  EXPECT_FALSE(countedAsTaken) << "counted as taken while another program held it";
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  xcb_flush(c);
  ASSERT_TRUE(waitUntil([&] { return window_->hasPointerGrab(); }));
  // The server agrees: the pointer is the overlay's now.
  EXPECT_EQ(grabStatus(), XCB_GRAB_STATUS_ALREADY_GRABBED);
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);  // had the probe got it, the drag must still reach the overlay
  xcb_flush(c);

  xdotool({"mousemove", "100", "100", "mousedown", "1", "mousemove", "200", "160", "mousemove", "300", "250",
           "mouseup", "1"});
  ASSERT_TRUE(finished(recorder));
  ASSERT_EQ(recorder.images.size(), 1);
  EXPECT_EQ(recorder.images.first().pixelSize(), QSize(200, 150));
  window_.reset();
}

TEST_F(OverlayX11Test, TheOverlayHoldsKeyboardAndPointerAndCoversTheScreen) {
  CaptureRecorder recorder(CaptureTypeArea);
  open(recorder);
  // Another client cannot take the keyboard or the pointer while the overlay shows.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* kb = xcb_grab_keyboard_reply(c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                                          XCB_GRAB_MODE_ASYNC),
                                     nullptr);
  auto* ptr = xcb_grab_pointer_reply(c, xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                         XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                     nullptr);
  ASSERT_TRUE(kb && ptr);
  EXPECT_EQ(kb->status, XCB_GRAB_STATUS_ALREADY_GRABBED);
  EXPECT_EQ(ptr->status, XCB_GRAB_STATUS_ALREADY_GRABBED);
  free(kb);
  free(ptr);

  // On screen: the frozen desktop dimmed to 60 %.
  const QImage shown = kavro::testing::stillScreen();
  const QImage frozen = window_->captureView()->desktopImage().image().qimage();
  const QRgb a = frozen.pixel(1500, 800), b = shown.pixel(1500, 800);
  EXPECT_NEAR(qRed(b), qRed(a) * 0.6, 2);
  EXPECT_NEAR(qGreen(b), qGreen(a) * 0.6, 2);

  xdotool({"key", "Escape"});
  ASSERT_TRUE(finished(recorder));
  window_.reset();  // as the coordinator does when told of the cancel
  // Given back: now another client can grab.
  ASSERT_TRUE(waitUntil([&] {
    auto* r = xcb_grab_keyboard_reply(c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                                           XCB_GRAB_MODE_ASYNC),
                                      nullptr);
    const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
    free(r);
    return ok;
  }));
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  xcb_disconnect(c);
}
