// The overlay's logic and drawing on a fake desktop of two displays (a 1x one and a 2x one
// beside it): crops at the right scale, window captures with their shadow, the overlay's
// windows per display, cancelling, and the cases where nothing can be captured.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QPainter>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <QTest>
#include <QWidget>

#include "CaptureRecorder.h"
#include "capture/CaptureSound.h"
#include "capture/CaptureView.h"
#include "capture/CaptureWindow.h"
#include "capture/WindowSnapshot.h"
#include "platform/foundation/NotificationCenter.h"
#include "settings/Setting.h"
#include "support/FakeDesktop.h"
#include "support/FreshSettings.h"
#include "support/ImageCompare.h"

using kavro::testing::differingPixels;
using kavro::testing::FakeDesktop;

namespace {

// A picture where every pixel differs from its neighbours.
QImage pattern(QSize size, int seed) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      image.setPixel(x, y, qRgb((x * 7 + seed) & 255, (y * 5 + seed * 3) & 255, (x + y + seed) & 255));
  return image;
}

// Settings as on a first start: a case that sets one (shots at 1x, the sound) leaves it
// stored in the program's defaults.
class FreshSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(settings_.start()); }
  void TearDown() override { settings_.stop(); }
  kavro::testing::FreshSettings settings_;
};

class CaptureViewTest : public FreshSettingsTest {
 protected:
  void SetUp() override {
    FreshSettingsTest::SetUp();
    CaptureSound::setPlayerForTesting([this](const QString& name) { sounds.append(name); });
    displayA = pattern(QSize(400, 300), 1);
    displayB = pattern(QSize(400, 600), 2);
    desktop.addDisplay(QRectF(0, 0, 400, 300), 1.0, Qt::gray, displayA);
    desktop.addDisplay(QRectF(400, 0, 200, 300), 2.0, Qt::gray, displayB);
    // One window on each display (window-list coordinates, y down).
    desktop.addWindow(11, QRectF(50, 50, 200, 100), QStringLiteral("Left")).content = pattern(QSize(200, 100), 3);
    desktop.addWindow(12, QRectF(450, 100, 100, 80), QStringLiteral("Right")).content = pattern(QSize(200, 160), 4);  // 2x
    desktop.setMouseLocation(QPointF(10, 10));
  }
  void TearDown() override {
    CaptureSound::setPlayerForTesting({});
    FreshSettingsTest::TearDown();
  }

  std::unique_ptr<CaptureWindow> open(CaptureRecorder& recorder) {
    auto window = CaptureWindow::initWithContentRect(QRectF(0, 0, 400, 300), std::make_shared<WindowSnapshot>(),
                                                     &recorder);
    window->makeKeyAndOrderFront();
    window->capture();
    return window;
  }

  FakeDesktop desktop;
  FakeDesktop::Installed installed{desktop};
  QImage displayA, displayB;
  QStringList sounds;
};

struct CropCase {
  QRectF logic;   // the dragged rectangle, y up
  QSize pixels;   // what the crop must hold
  const char* what;
};

}  // namespace

TEST_F(CaptureViewTest, ADragIsCroppedAtTheScaleOfTheScreensItMeets) {
  for (const CropCase& c : {CropCase{QRectF(20, 30, 100, 60), QSize(100, 60), "on the 1x display"},
                            CropCase{QRectF(420, 40, 50, 30), QSize(100, 60), "on the 2x display"},
                            CropCase{QRectF(350, 40, 100, 30), QSize(100, 30), "across both"}}) {
    SCOPED_TRACE(c.what);
    CaptureRecorder recorder(CaptureTypeArea);
    auto window = open(recorder);
    CaptureView* view = window->captureView();
    const QRectF& r = c.logic;
    view->mouseMoved(r.topLeft());
    view->mouseDown(QPointF(r.x() + r.width(), r.y()));  // press at the lower right
    view->mouseDragged(QPointF(r.x() + 3, r.y() + 5));
    view->mouseDragged(QPointF(r.x(), r.y() + r.height()));
    view->mouseUp(QPointF(r.x(), r.y() + r.height()));
    ASSERT_EQ(recorder.images.size(), 1);
    const platform::Image image = recorder.images.first();
    EXPECT_EQ(image.size(), r.size());
    ASSERT_EQ(image.pixelSize(), c.pixels);
    if (r.x() + r.width() <= 400) {
      const QRect source(int(r.x()), int(300 - r.y() - r.height()), int(r.width()), int(r.height()));
      EXPECT_EQ(differingPixels(image.qimage(), displayA.copy(source)), 0);
    } else if (r.x() >= 400) {
      const QRect source(int(r.x() - 400) * 2, int(300 - r.y() - r.height()) * 2, int(r.width()) * 2,
                         int(r.height()) * 2);
      EXPECT_EQ(differingPixels(image.qimage(), displayB.copy(source)), 0);
    } else {
      // The 1x part is exact.
      const QRect part(0, 0, 400 - int(r.x()), int(r.height()));
      const QRect source(int(r.x()), int(300 - r.y() - r.height()), part.width(), part.height());
      EXPECT_EQ(differingPixels(image.qimage().copy(part), displayA.copy(source)), 0);
    }
    EXPECT_FALSE(window->isVisible());
  }
}

// The file starts from the image while the overlay is still up and before the shutter is
// started: neither the overlay's leaving (the X server and every window under it repaint) nor
// the player's start takes the cores its encoder needs first. Then the capture finishes with
// the same image, the overlay gone.
TEST_F(CaptureViewTest, TheImageIsHandedOnForItsFileBeforeTheOverlayLeavesAndTheShutterSounds) {
  Setting::sharedInstance()->setPlaySound(true);
  for (const unsigned type : {CaptureTypeArea, CaptureTypeWindow}) {
    SCOPED_TRACE(type);
    sounds.clear();
    CaptureRecorder recorder(type);
    auto window = open(recorder);
    bool shownWhenTaken = false;
    qsizetype soundsWhenTaken = -1, finishedWhenTaken = -1;
    recorder.whenTaken = [&] {
      shownWhenTaken = window->isVisible();
      soundsWhenTaken = sounds.size();
      finishedWhenTaken = recorder.images.size();
    };
    CaptureView* view = window->captureView();
    view->mouseMoved(QPointF(100, 100));
    view->mouseDown(QPointF(100, 100));
    if (type == CaptureTypeArea) view->mouseDragged(QPointF(160, 140));
    view->mouseUp(type == CaptureTypeArea ? QPointF(160, 140) : QPointF(100, 100));
    ASSERT_EQ(recorder.taken.size(), 1);
    ASSERT_EQ(recorder.images.size(), 1);
    EXPECT_TRUE(shownWhenTaken);
    EXPECT_EQ(soundsWhenTaken, 0);
    EXPECT_EQ(finishedWhenTaken, 0);
    EXPECT_EQ(sounds.size(), 1);
    EXPECT_EQ(recorder.taken.first().qimage().constBits(), recorder.images.first().qimage().constBits());
    EXPECT_FALSE(window->isVisible());
  }
}

// Hovering never waits for a window's image: the outline comes at once and a worker grabs
// the window; a click before the image is there waits for it and still takes the window's
// own pixels.
TEST_F(CaptureViewTest, HoveringGrabsTheWindowOnAWorkerAndAClickWaitsForIt) {
  desktop.holdWindowImages();
  // A grab on this thread would hold the test here: let go after a while and say so.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> rescued{false};
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
      rescued = true;
      desktop.releaseWindowImages();
    }
  });
  CaptureRecorder recorder(CaptureTypeArea);
  auto window = open(recorder);
  CaptureView* view = window->captureView();
  const QPointF inside(100, 200);  // the left window: frame (50, 150, 200, 100) y up
  view->mouseMoved(inside);
  EXPECT_FALSE(rescued.load());
  ASSERT_TRUE(view->activeWindowInfo());
  EXPECT_EQ(view->activeWindowInfo()->windowID(), 11u);
  EXPECT_EQ(view->selectRect(), QRectF(50, 150, 200, 100));
  QDeadlineTimer asked(10000);
  while (desktop.windowImageRequests() == 0 && !asked.hasExpired()) QThread::msleep(5);
  EXPECT_EQ(desktop.windowImageRequests(), 1);
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  desktop.releaseWindowImages();
  view->mouseDown(inside);
  view->mouseUp(inside);
  ASSERT_EQ(recorder.images.size(), 1);
  const platform::Image image = recorder.images.first();
  EXPECT_EQ(image.pixelSize(), QSize(240, 140));
  // Inside the shadow (20 points left, 12 on top).
  EXPECT_EQ(differingPixels(image.qimage().copy(20, 12, 200, 100), pattern(QSize(200, 100), 3)), 0);
  EXPECT_EQ(desktop.windowImageRequests(), 1);
}

TEST_F(CaptureViewTest, AClickTakesTheWindowWithItsShadowAtTheMainScreensScaleOrAtOneX) {
  for (bool oneX : {false, true}) {
    SCOPED_TRACE(oneX);
    Setting::sharedInstance()->setInterceptTo1X(oneX);
    desktop.setMouseLocation(QPointF(500, 150));  // on the 2x display
    CaptureRecorder recorder(CaptureTypeArea);
    auto window = open(recorder);
    CaptureView* view = window->captureView();
    const QPointF inside(480, 170);  // the right window: frame (450, 120, 100, 80) y up
    view->mouseMoved(inside);
    ASSERT_TRUE(view->activeWindowInfo());
    EXPECT_EQ(view->activeWindowInfo()->windowID(), 12u);
    view->mouseDown(inside);
    view->mouseUp(inside);
    ASSERT_EQ(recorder.images.size(), 1);
    const platform::Image image = recorder.images.first();
    const double factor = oneX ? 1 : 2;
    EXPECT_EQ(image.pixelSize(), QSize(int(140 * factor), int(120 * factor)));
    if (!oneX) {
      // Every pixel of the window as it was, inside the shadow (20 points left, 12 on top).
      const QImage window = pattern(QSize(200, 160), 4);
      EXPECT_EQ(differingPixels(image.qimage().copy(40, 24, 200, 160), window), 0);
    }
  }
}

TEST_F(CaptureViewTest, AWindowThatClosedAfterTheSnapshotGivesItsSnapshotImage) {
  desktop.addWindow(13, QRectF(100, 180, 120, 60), QStringLiteral("Gone"));
  CaptureRecorder recorder(CaptureTypeWindow);
  auto snapshot = std::make_shared<WindowSnapshot>();
  // The window goes away after the list was taken: its image can no longer be read.
  for (auto& info : snapshot->infoArray())
    if (info->windowID() == 13) info->setWindowID(0xdead);
  auto window = CaptureWindow::initWithContentRect(QRectF(0, 0, 400, 300), snapshot, &recorder);
  window->makeKeyAndOrderFront();
  window->capture();
  const QPointF inside(150, 90);  // frame (100, 60, 120, 60) y up
  window->captureView()->mouseMoved(inside);
  window->captureView()->mouseDown(inside);
  window->captureView()->mouseUp(inside);
  ASSERT_EQ(recorder.images.size(), 1);
  const platform::Image image = recorder.images.first();
  ASSERT_EQ(image.pixelSize(), QSize(160, 100));
  // The window as the frozen desktop showed it, inside the drawn shadow.
  EXPECT_EQ(differingPixels(image.qimage().copy(20, 12, 120, 60), displayA.copy(100, 180, 120, 60)), 0);
  EXPECT_GT(qAlpha(image.qimage().pixel(2, 50)), 0);
  EXPECT_LT(qAlpha(image.qimage().pixel(2, 50)), 255);
}

TEST_F(CaptureViewTest, FullScreenFinishesInsideCaptureWithTheWholeDesktopAndTheCameraSound) {
  for (bool sound : {true, false}) {
    Setting::sharedInstance()->setPlaySound(sound);
    sounds.clear();
    CaptureRecorder recorder(CaptureTypeFullScreen);
    auto window = CaptureWindow::initWithContentRect(QRectF(0, 0, 400, 300), std::make_shared<WindowSnapshot>(),
                                                     &recorder);
    window->capture();
    ASSERT_EQ(recorder.images.size(), 1);
    EXPECT_EQ(recorder.images.first().size(), QSizeF(600, 300));
    EXPECT_EQ(recorder.images.first().pixelSize(), QSize(600, 300));  // mixed scales: 1x
    EXPECT_EQ(differingPixels(recorder.images.first().qimage().copy(0, 0, 400, 300), displayA), 0);
    EXPECT_EQ(sounds, sound ? QStringList{"camera.wav"} : QStringList());
  }
}

TEST_F(CaptureViewTest, WithNothingToCaptureTheOverlayEndsAsCancelledInsteadOfStayingOnScreen) {
  desktop.setAvailable(false, QStringLiteral("no display"));
  CaptureRecorder recorder(CaptureTypeFullScreen);
  auto window = CaptureWindow::initWithContentRect(QRectF(), std::make_shared<WindowSnapshot>(), &recorder);
  window->capture();
  EXPECT_TRUE(recorder.images.isEmpty());
  EXPECT_EQ(recorder.cancels, 1);
}

TEST_F(CaptureViewTest, EscCancelsOnceHoweverOftenItArrives) {
  int scrollCancels = 0;
  auto* center = platform::NotificationCenter::defaultCenter();
  const auto token = center->addObserver(QStringLiteral("ScrollAreaCancelNotification"),
                                         [&](const platform::Notification&) { ++scrollCancels; });
  CaptureRecorder recorder(CaptureTypeArea);
  auto window = open(recorder);
  window->keyDown(49);  // space: nothing
  EXPECT_EQ(recorder.cancels, 0);
  window->keyDown(53);
  window->keyDown(53);
  window->captureView()->cancelScrollCapture();
  EXPECT_EQ(recorder.cancels, 1);
  EXPECT_TRUE(recorder.images.isEmpty());
  EXPECT_EQ(scrollCancels, 2);
  center->removeObserver(token);
}

TEST_F(CaptureViewTest, OneWindowPerDisplayTakingEventsInLogicPoints) {
  CaptureRecorder recorder(CaptureTypeWindow);
  auto window = open(recorder);
  const QList<QWidget*> displays = window->displayWindows();
  ASSERT_EQ(displays.size(), 2);
  EXPECT_EQ(displays[0]->size(), QSize(400, 300));
  EXPECT_EQ(displays[1]->size(), QSize(200, 300));
  EXPECT_TRUE(displays[0]->isVisible() && displays[1]->isVisible());
  EXPECT_TRUE(displays[1]->windowFlags() & Qt::X11BypassWindowManagerHint);
  // The right window at 450..550 x 100..180 (y down): 70, 120 inside the second display.
  QTest::mouseMove(displays[1]->windowHandle(), QPoint(70, 120));
  ASSERT_TRUE(window->captureView()->activeWindowInfo());
  EXPECT_EQ(window->captureView()->activeWindowInfo()->windowID(), 12u);
  QTest::mouseMove(displays[0]->windowHandle(), QPoint(100, 80));
  EXPECT_EQ(window->captureView()->activeWindowInfo()->windowID(), 11u);
  QTest::mouseClick(displays[0]->windowHandle(), Qt::LeftButton, {}, QPoint(100, 80));
  ASSERT_EQ(recorder.images.size(), 1);
  EXPECT_EQ(recorder.images.first().size(), QSizeF(240, 140));
}

TEST_F(CaptureViewTest, DrawsTheFrozenDesktopDimmedOutsideTheSelectionWithOutlineAndSizeLabel) {
  CaptureRecorder recorder(CaptureTypeArea);
  auto window = open(recorder);
  CaptureView* view = window->captureView();
  view->mouseDown(QPointF(100, 200));
  view->mouseDragged(QPointF(200, 120));  // 100 x 80 points, y down 100..180
  EXPECT_EQ(view->sizeString(), QStringLiteral("100, 80"));
  const QImage shown = window->displayWindows()[0]->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), QSize(400, 300));
  // Inside the selection the desktop shows through a 5 % veil; outside it is dimmed to 60 %.
  for (auto [at, kept] : {std::pair{QPoint(150, 140), 0.95}, std::pair{QPoint(30, 250), 0.6}}) {
    const QRgb was = displayA.pixel(at), now = shown.pixel(at);
    EXPECT_NEAR(qRed(now), qRed(was) * kept, 1.5);
    EXPECT_NEAR(qGreen(now), qGreen(was) * kept, 1.5);
    EXPECT_NEAR(qBlue(now), qBlue(was) * kept, 1.5);
  }
  // The outline, 4 points wide around the selection, in pink.
  const QRgb edge = shown.pixel(150, 99);
  EXPECT_GT(qRed(edge), 180);
  EXPECT_LT(qGreen(edge), 140);
  // The size label: white text below and right of the corner under the mouse.
  const QRectF label = view->sizeStringRect();
  const QRect labelPixels(int(label.x()), int(300 - label.y() - label.height()), int(label.width()),
                          int(label.height()));
  bool white = false;
  for (int y = labelPixels.top(); y <= labelPixels.bottom() && !white; ++y)
    for (int x = labelPixels.left(); x <= labelPixels.right() && !white; ++x)
      white = qGray(shown.pixel(x, y)) > 240;
  EXPECT_TRUE(white);
  EXPECT_GE(labelPixels.left(), 220);
  EXPECT_GE(labelPixels.top(), 200);
}

// A display left of and lower than the primary one (negative window-list coordinates, as when
// the primary output is not at the root's origin): a drag across both takes each part from
// its own display.
// One display at 1x or 2x, of odd sizes: the whole display is the grab itself (no new frame),
// and an area at odd places is its pixels exactly.
using CaptureViewOneDisplay = FreshSettingsTest;
TEST_F(CaptureViewOneDisplay, ShotsAreTheGrabsPixelsAtAnyScaleAndOddSizes) {
  struct Case {
    double scale;
    QRectF area;  // logic, y up
  };
  for (const Case& c : {Case{1.0, QRectF(7, 5, 33, 21)}, Case{2.0, QRectF(3, 11, 47, 19)}}) {
    SCOPED_TRACE(c.scale);
    Setting::resetSharedInstanceForTesting();
    CaptureSound::setPlayerForTesting([](const QString&) {});
    FakeDesktop desktop;
    const QSizeF points(201, 151);
    QImage pixels = pattern((points * c.scale).toSize(), 5);
    pixels.setDevicePixelRatio(c.scale);  // as the grab's image has it
    desktop.addDisplay(QRectF(QPointF(0, 0), points), c.scale, Qt::gray, pixels);
    FakeDesktop::Installed installed(desktop);

    CaptureRecorder full(CaptureTypeFullScreen);
    auto window = CaptureWindow::initWithContentRect(QRectF(QPointF(0, 0), points), nullptr, &full);
    window->capture();
    ASSERT_EQ(full.images.size(), 1);
    EXPECT_EQ(full.images.first().size(), points);
    EXPECT_EQ(full.images.first().qimage().constBits(), pixels.constBits());

    CaptureRecorder area(CaptureTypeArea);
    window = CaptureWindow::initWithContentRect(QRectF(QPointF(0, 0), points), std::make_shared<WindowSnapshot>(),
                                                &area);
    window->capture();
    CaptureView* view = window->captureView();
    const QRectF& r = c.area;
    view->mouseDown(r.topLeft());
    view->mouseDragged(QPointF(r.x() + r.width(), r.y() + r.height()));
    view->mouseUp(QPointF(r.x() + r.width(), r.y() + r.height()));
    ASSERT_EQ(area.images.size(), 1);
    const platform::Image image = area.images.first();
    EXPECT_EQ(image.size(), r.size());
    const double s = c.scale;
    const QRect source(int(r.x() * s), int((points.height() - r.y() - r.height()) * s), int(r.width() * s),
                       int(r.height() * s));
    ASSERT_EQ(image.pixelSize(), source.size());
    EXPECT_EQ(differingPixels(image.qimage(), pixels.copy(source)), 0);
    CaptureSound::setPlayerForTesting({});
  }
}

using CaptureViewLayout = FreshSettingsTest;
TEST_F(CaptureViewLayout, ADisplayLeftOfThePrimaryOne) {
  CaptureSound::setPlayerForTesting([](const QString&) {});
  Setting::resetSharedInstanceForTesting();
  const QImage primary = pattern(QSize(400, 300), 5), left = pattern(QSize(200, 200), 6);
  FakeDesktop desktop;
  desktop.addDisplay(QRectF(0, 0, 400, 300), 1.0, Qt::gray, primary);
  desktop.addDisplay(QRectF(-200, 50, 200, 200), 1.0, Qt::gray, left);  // screen (-200, 50, 200, 200)
  FakeDesktop::Installed installed(desktop);
  CaptureRecorder recorder(CaptureTypeArea);
  auto window = CaptureWindow::initWithContentRect(QRectF(0, 0, 400, 300), std::make_shared<WindowSnapshot>(), &recorder);
  window->makeKeyAndOrderFront();
  window->capture();
  ASSERT_EQ(window->displayWindows().size(), 2);
  CaptureView* view = window->captureView();
  view->mouseDown(QPointF(-150, 150));
  view->mouseDragged(QPointF(150, 100));
  view->mouseUp(QPointF(150, 100));
  ASSERT_EQ(recorder.images.size(), 1);
  const QImage image = recorder.images.first().qimage();
  ASSERT_EQ(image.size(), QSize(300, 50));
  // y up 100..150: rows 100..150 of the left display (its top is at 250), 150..200 of the primary.
  EXPECT_EQ(differingPixels(image.copy(0, 0, 150, 50), left.copy(50, 100, 150, 50)), 0);
  EXPECT_EQ(differingPixels(image.copy(150, 0, 150, 50), primary.copy(0, 150, 150, 50)), 0);
  CaptureSound::setPlayerForTesting({});
}
