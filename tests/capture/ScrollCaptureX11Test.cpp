// Scroll capture of another program's scroll area on the test display, through the
// accessibility bus: the engine alone, the overlay driven like a user, cancelling, a click
// with no move before it, and a window that goes away mid-way. The fixture program paints a
// 3000-pixel page of distinct rows in a 500-pixel area and writes that page to a file, which
// is the judge of the stitched image.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <QMutex>
#include <atomic>

#include "CaptureRecorder.h"
#include "support/ScrollFixtureProcess.h"
#include "capture/CaptureManager.h"
#include "capture/CaptureView.h"
#include "capture/CaptureWindow.h"
#include "capture/ScrollCaptureTipWindowController.h"
#include "capture/UIElementUtilities.h"
#include "capture/WindowSnapshot.h"
#include "editor/canvas/EditView.h"
#include "editor/canvas/EditablePanel.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/main/EditWindowX11Fixture.h"
#include "platform/a11y/AXElement.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/WyWindowButton.h"
#include "settings/Setting.h"
#include "support/ImageCompare.h"
#include "support/ScreenJudge.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"

using kavro::testing::differingPixels;
using kavro::testing::ScrollFixtureProcess;
using kavro::testing::waitUntil;
using kavro::testing::xdotool;

namespace {

constexpr int kPageHeight = 3000;

// Progress as the engine reports it, from its thread.
class ProgressLog : public WindowInfoDelegate {
 public:
  void setCaptureProgress(double progress) override {
    QMutexLocker lock(&mutex_);
    values_.append(progress);
  }
  QList<double> values() const {
    QMutexLocker lock(&mutex_);
    return values_;
  }

 private:
  mutable QMutex mutex_;
  QList<double> values_;
};

class ScrollCaptureX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Setting::resetSharedInstanceForTesting();
    Setting::sharedInstance()->setPlaySound(false);
    ASSERT_TRUE(platform::a11y::isProcessTrusted()) << "no accessibility bus";
    xdotool({"mousemove", "5", "1075"});
    ASSERT_TRUE(fixture_.start(SCROLL_FIXTURE, fixturePlace(), areaHeight())) << "the fixture program did not come up";
    // The window manager lists it, and the program answers on the accessibility bus.
    ASSERT_TRUE(waitUntil([&] { return entry() != nullptr; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return entry()->updateAreaUIElementAtPosition(areaCenter()); }, 10000));
    progressToken_ = platform::NotificationCenter::defaultCenter()->addObserver(
        QStringLiteral("ScrollAreaProgressNotification"), [this](const platform::Notification&) { ++progressPosts_; });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter()->removeObserver(progressToken_);
    window_.reset();
    CaptureManager::resetSharedInstanceForTesting();
    EditWindowController::releaseSharedInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  virtual int areaHeight() const { return 500; }
  virtual QPoint fixturePlace() const { return QPoint(300, 200); }

  // The fixture's entry in a fresh window list.
  std::shared_ptr<WindowInfo> entry() {
    snapshot_ = std::make_shared<WindowSnapshot>();
    for (const auto& info : snapshot_->infoArray())
      if (info->pid() == fixture_.pid()) return info;
    return nullptr;
  }
  // Logic points are y up from the bottom of the 1080-pixel display.
  QPointF areaCenter() const { return QPointF(fixture_.area().center().x(), 1080 - fixture_.area().center().y()); }
  QStringList rootCenter() const {
    return {QString::number(fixture_.area().center().x()), QString::number(fixture_.area().center().y())};
  }

  void expectThePage(const platform::Image& image) {
    ASSERT_TRUE(image.hasRepresentation());
    // The area's width (page and bar) by the page's height, at 1x.
    EXPECT_EQ(image.pixelSize(), QSize(fixture_.area().width(), kPageHeight));
    EXPECT_EQ(image.size(), QSizeF(fixture_.area().width(), kPageHeight));
    EXPECT_EQ(differingPixels(image.qimage().copy(0, 0, fixture_.pageWidth(), kPageHeight), fixture_.page()), 0);
  }

  // Opens the overlay for a scroll capture and points at the fixture's area.
  void openOverAndPoint(CaptureRecorder& recorder) {
    window_ = CaptureWindow::initWithContentRect(QRectF(0, 0, 1920, 1080), snapshot_, &recorder);
    ASSERT_TRUE(window_);
    window_->makeKeyAndOrderFront();
    window_->capture();
    pointAtTheArea(window_.get());
    EXPECT_EQ(window_->captureView()->selectRect(), QRectF(fixture_.area().x(), 1080 - fixture_.area().bottom() - 1,
                                                           fixture_.area().width(), fixture_.area().height()));
  }

  // Once the overlay holds the keyboard and the pointer, moves the pointer over the fixture's
  // area until the overlay has found it.
  void pointAtTheArea(CaptureWindow* overlay) {
    ASSERT_TRUE(waitUntil([&] { return overlay->hasKeyboardGrab() && overlay->hasPointerGrab(); }));
    // Qt drops a move to where it last saw the pointer (an earlier case may have left it on
    // the area): pass over the bare desktop first, seen as such before the move on.
    ASSERT_TRUE(kavro::testing::movePointerSeenByUs(1800, 40));
    xdotool(QStringList{"mousemove"} + rootCenter());
    CaptureView* view = overlay->captureView();
    ASSERT_TRUE(waitUntil([&] { return view->activeWindowInfo() && view->activeWindowInfo()->pid() == fixture_.pid(); },
                          10000));
  }

  // A scroll capture asked for as the tray does, started on the fixture's area with a click;
  // returns once the first row is being taken (the bar stands at the page's end).
  void startThroughTheCoordinator(CaptureWindow** overlay) {
    ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeScroll));
    // The overlay comes once our own windows (an earlier case's tip or toast) are off the screen.
    ASSERT_TRUE(waitUntil([] { return CaptureManager::currentInstance() && CaptureManager::currentInstance()->captureWindow(); }));
    *overlay = CaptureManager::currentInstance()->captureWindow();
    pointAtTheArea(*overlay);
    if (HasFatalFailure()) return;
    xdotool({"click", "1"});
    ASSERT_TRUE(waitUntil([&] { return progressPosts_.load() > 0; }, 15000));
  }

  ScrollFixtureProcess fixture_;
  std::shared_ptr<WindowSnapshot> snapshot_;
  std::unique_ptr<CaptureWindow> window_;
  std::atomic<int> progressPosts_{0};
  platform::NotificationCenter::Token progressToken_{};
};

}  // namespace

TEST_F(ScrollCaptureX11Test, TheEngineStitchesThePageAndPutsTheBarBack) {
  std::shared_ptr<WindowInfo> info = entry();
  ASSERT_TRUE(info->updateAreaUIElementAtPosition(areaCenter()));
  ASSERT_EQ(info->getAreaScrollType(), unsigned(ScrollTypeVertical));
  // The bar starts half-way; it must end there.
  const auto bar = UIElementUtilities::valueOfAttribute("AXVerticalScrollBar", info->areaUIElement())
                       .value<platform::a11y::Element>();
  UIElementUtilities::setStringValue("0.500000", "AXValue", bar);
  const QList<int> before = fixture_.scrollBar();
  ASSERT_EQ(before.size(), 3);
  ASSERT_EQ(before[0], before[2] / 2);

  auto progress = std::make_shared<ProgressLog>();
  info->setDelegate(progress);
  std::atomic<int> completions{0};
  auto token = platform::NotificationCenter::defaultCenter()->addObserver(
      QStringLiteral("ScrollAreaCompleteNotification"), [&](const platform::Notification&) { ++completions; });
  info->genertateAreaImage();
  platform::NotificationCenter::defaultCenter()->removeObserver(token);

  EXPECT_EQ(completions.load(), 1);
  EXPECT_TRUE(info->isAreaCaptureComplete());
  expectThePage(info->areaImage());
  EXPECT_EQ(fixture_.scrollBar(), before);
  // 3000 points in steps of 400: 8 rows, each reporting the grabs done before it out of 8.
  const QList<double> values = progress->values();
  ASSERT_EQ(values.size(), 8);
  for (int i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], i / 8.0);
}

TEST_F(ScrollCaptureX11Test, AClickOnTheAreaThroughTheOverlayGivesThePage) {
  CaptureRecorder recorder(CaptureTypeScroll);
  openOverAndPoint(recorder);
  CaptureView* view = window_->captureView();
  xdotool({"click", "1"});
  // The tip floats over the area while the engine runs; the overlay ignores the mouse.
  ASSERT_TRUE(waitUntil([&] { return view->scrollCaptureTip() && view->scrollCaptureTip()->window()->isVisible(); }));
  EXPECT_TRUE(view->scrollCaptureTip()->superFrame().contains(areaCenter()));
  // And the screen shows it over the dimmed overlay: its black panel, read at its top right
  // (clear of its text and bar).
  const QPoint corner = view->scrollCaptureTip()->window()->geometry().topRight() + QPoint(-8, 4);
  bool seen = false;
  waitUntil([&] {
    const QImage at = QGuiApplication::primaryScreen()->grabWindow(0, corner.x(), corner.y(), 1, 1).toImage();
    seen = !at.isNull() && (at.pixel(0, 0) & 0xffffff) == 0;
    return seen || !recorder.images.isEmpty();
  });
  EXPECT_TRUE(seen) << "the tip never showed on the screen";
  ASSERT_TRUE(waitUntil([&] { return !recorder.images.isEmpty() || recorder.cancels > 0; }, 30000));
  ASSERT_EQ(recorder.images.size(), 1);
  EXPECT_EQ(recorder.cancels, 0);
  // Neither the dimmed overlay nor the tip is in the stitched image.
  expectThePage(recorder.images.first());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(view->scrollCaptureTip()->window()->isVisible());
  EXPECT_GT(progressPosts_.load(), 1);
}

TEST_F(ScrollCaptureX11Test, EscMidwayLeavesNoImageNoOverlayAndTheBarWhereItWas) {
  Setting::sharedInstance()->setSaveType(7);  // editor, file and clipboard: any image would show
  QDir(platform::folders::downloads()).removeRecursively();
  CaptureWindow* overlay = nullptr;
  ASSERT_NO_FATAL_FAILURE(startThroughTheCoordinator(&overlay));
  xdotool({"key", "Escape"});
  ASSERT_TRUE(waitUntil([] { return !CaptureManager::currentInstance(); }));
  ASSERT_TRUE(waitUntil([&] { return fixture_.scrollBar().value(0) == 0; }, 10000));
  // Long enough for a step the engine might still have been in to end.
  waitUntil([] { return false; }, 1500);
  EXPECT_FALSE(CaptureManager::currentInstance());
  EXPECT_FALSE(EditWindowController::exist());
  EXPECT_TRUE(QDir(platform::folders::downloads()).entryList(QDir::Files).isEmpty())
      << QDir(platform::folders::downloads()).entryList(QDir::Files).join(' ').toStdString();
  // The screen shows the page itself again: no dimming, no tip.
  const QImage screen = kavro::testing::stillScreen();
  const QPoint corner = fixture_.area().topLeft();
  EXPECT_EQ(screen.pixel(corner + QPoint(5, 5)), fixture_.page().pixel(5, 5));
  EXPECT_EQ(screen.pixel(fixture_.area().center()),
            fixture_.page().pixel(fixture_.area().center() - corner));
}

namespace {

// With the edit window open and active, as the user has it when a capture is asked for from
// the tray or a hot key. The editor opens in the middle of the screen, clear of the fixture.
class ScrollCaptureWithEditorX11Test : public ScrollCaptureX11Test {
 protected:
  QPoint fixturePlace() const override { return QPoint(20, 200); }
  void SetUp() override {
    ScrollCaptureX11Test::SetUp();
    if (HasFatalFailure()) return;
    QImage picture(420, 300, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(30, 140, 90));
    QPainter(&picture).fillRect(40, 40, 120, 80, QColor(220, 60, 40));
    EditWindowController* editor = EditWindowController::sharedInstance();
    editor->editImageWithSaveCheck(platform::Image(picture, QSizeF(420, 300)), "before");
    ASSERT_TRUE(edittest::waitUntilSettled(editor)) << "the edit window never became active";
    ASSERT_FALSE(editorWindow()->frameGeometry().intersects(fixture_.area()));
    // A rectangle drawn on the picture.
    editor->onGraphTypeChanged(0);
    EditView* canvas = editor->editView();
    const QPoint from = edittest::onScreen(canvas, QPointF(100, 100)), mid = edittest::onScreen(canvas, QPointF(200, 150)),
                 to = edittest::onScreen(canvas, QPointF(300, 200));
    xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())});
    ASSERT_TRUE(waitUntil([&] { return QCursor::pos() == from; }));
    xdotool(QStringLiteral("mousedown 1 mousemove %1 mousemove %2 mouseup 1")
                .arg(edittest::xy(mid), edittest::xy(to))
                .split(' '));
    ASSERT_TRUE(waitUntil([&] { return canvas->panel()->itemArray().size() == 1; })) << "nothing was drawn";
    before_ = canvas->generateEditImage().qimage();
    ASSERT_GT(differingPixels(before_, picture), 0);
    beforeTitle_ = editorWindow()->windowTitle();
  }
  static QWidget* editorWindow() {
    return EditWindowController::exist() ? EditWindowController::sharedInstance()->window() : nullptr;
  }

  // A scroll capture of the fixture asked for like the tray does, cancelled by `cancel` once
  // the first row is being taken; then nothing of it may be left.
  void cancelMidway(const std::function<void(CaptureView*)>& cancel) {
    CaptureWindow* overlay = nullptr;
    ASSERT_NO_FATAL_FAILURE(startThroughTheCoordinator(&overlay));
    CaptureView* view = overlay->captureView();
    ASSERT_TRUE(view->scrollCaptureTip());
    QPointer<QWidget> tip = view->scrollCaptureTip()->window();
    // Starting the scroll capture brings the program forward, and the overlay stays its key
    // window: not the editor behind it.
    EXPECT_EQ(QGuiApplication::focusWindow(), overlay->displayWindows().first()->windowHandle());
    cancel(view);
    ASSERT_TRUE(waitUntil([] { return !CaptureManager::currentInstance(); }, 3000)) << "the capture was not cancelled";
    ASSERT_TRUE(waitUntil([&] { return fixture_.scrollBar().value(0) == 0; }, 10000));
    // Long enough for a step the engine might still have been in to end.
    waitUntil([] { return false; }, 1500);
    EXPECT_FALSE(CaptureManager::currentInstance());
    EXPECT_TRUE(!tip || !tip->isVisible());
    ASSERT_TRUE(EditWindowController::exist());
    EditView* canvas = EditWindowController::sharedInstance()->editView();
    EXPECT_EQ(canvas->panel()->itemArray().size(), 1);
    EXPECT_EQ(differingPixels(canvas->generateEditImage().qimage(), before_), 0);
    EXPECT_EQ(EditWindowController::sharedInstance()->window()->windowTitle(), beforeTitle_);
    // The screen shows the page itself again: no dimming, no tip over it.
    const QImage screen = kavro::testing::stillScreen();
    const QPoint corner = fixture_.area().topLeft();
    EXPECT_EQ(screen.pixel(corner + QPoint(5, 5)), fixture_.page().pixel(5, 5));
    EXPECT_EQ(screen.pixel(fixture_.area().center()), fixture_.page().pixel(fixture_.area().center() - corner));
  }

  QImage before_;
  QString beforeTitle_;
};

}  // namespace

TEST_F(ScrollCaptureWithEditorX11Test, EscMidwayLeavesTheEditorsPictureAsItWas) {
  cancelMidway([](CaptureView*) { xdotool({"key", "Escape"}); });
}

TEST_F(ScrollCaptureWithEditorX11Test, TheTipsCloseButtonMidwayLeavesTheEditorsPictureAsItWas) {
  cancelMidway([](CaptureView* view) {
    QWidget* button = view->scrollCaptureTip()->closeButton();
    const QPoint at = button->mapToGlobal(button->rect().center());
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    xdotool({"click", "1"});
  });
}

TEST_F(ScrollCaptureX11Test, AClickWithNoMoveBeforeItStillFindsTheArea) {
  CaptureRecorder recorder(CaptureTypeScroll);
  window_ = CaptureWindow::initWithContentRect(QRectF(0, 0, 1920, 1080), snapshot_, &recorder);
  ASSERT_TRUE(window_);
  CaptureView* view = window_->captureView();
  view->capture();
  view->mouseDown(areaCenter());
  view->mouseUp(areaCenter());
  EXPECT_TRUE(view->isScrollCapturing());
  ASSERT_TRUE(waitUntil([&] { return !recorder.images.isEmpty() || recorder.cancels > 0; }, 30000));
  ASSERT_EQ(recorder.images.size(), 1);
  expectThePage(recorder.images.first());
}

TEST_F(ScrollCaptureX11Test, AWindowThatGoesAwayMidwayEndsTheCapture) {
  CaptureRecorder recorder(CaptureTypeScroll);
  window_ = CaptureWindow::initWithContentRect(QRectF(0, 0, 1920, 1080), snapshot_, &recorder);
  ASSERT_TRUE(window_);
  CaptureView* view = window_->captureView();
  view->capture();
  view->mouseMoved(areaCenter());
  view->mouseDown(areaCenter());
  view->mouseUp(areaCenter());
  ASSERT_TRUE(waitUntil([&] { return progressPosts_.load() > 0; }, 15000));
  fixture_.kill();
  ASSERT_TRUE(waitUntil([&] { return !recorder.images.isEmpty() || recorder.cancels > 0; }, 30000));
  EXPECT_TRUE(recorder.images.isEmpty());
  EXPECT_EQ(recorder.cancels, 1);
  EXPECT_FALSE(view->isScrollCapturing());
}

namespace {
class LowScrollAreaX11Test : public ScrollCaptureX11Test {
 protected:
  int areaHeight() const override { return 90; }
};
}  // namespace

// Rows overlap by 100 points: an area no higher than that cannot be stepped through. It is
// taken as it shows, once, and the capture ends.
TEST_F(LowScrollAreaX11Test, AnAreaOfAHundredPointsOrLessIsTakenAsItShows) {
  std::shared_ptr<WindowInfo> info = entry();
  ASSERT_TRUE(info->updateAreaUIElementAtPosition(areaCenter()));
  ASSERT_EQ(info->getAreaScrollType(), unsigned(ScrollTypeVertical));
  info->genertateAreaImage();
  ASSERT_TRUE(info->isAreaCaptureComplete());
  const platform::Image image = info->areaImage();
  ASSERT_EQ(image.pixelSize(), QSize(fixture_.area().width(), 90));
  EXPECT_EQ(differingPixels(image.qimage().copy(0, 0, fixture_.pageWidth(), 90), fixture_.page().copy(0, 0, fixture_.pageWidth(), 90)), 0);
  EXPECT_EQ(fixture_.scrollBar().value(0), 0);
}

namespace {
class WholeStepsScrollAreaX11Test : public ScrollCaptureX11Test {
 protected:
  int areaHeight() const override { return 200; }
};
}  // namespace

// A 200-point area steps by 100 over a 2800-point travel: the last step lands exactly on the
// page's top, which is taken whole.
TEST_F(WholeStepsScrollAreaX11Test, ATravelOfWholeStepsStillGivesThePagesTop) {
  std::shared_ptr<WindowInfo> info = entry();
  ASSERT_TRUE(info->updateAreaUIElementAtPosition(areaCenter()));
  ASSERT_EQ(info->getAreaScrollType(), unsigned(ScrollTypeVertical));
  auto progress = std::make_shared<ProgressLog>();
  info->setDelegate(progress);
  info->genertateAreaImage();
  ASSERT_TRUE(info->isAreaCaptureComplete());
  expectThePage(info->areaImage());
  // 29 rows: the progress counts them all, it does not reach its end after the first 15.
  const QList<double> values = progress->values();
  ASSERT_EQ(values.size(), 29);
  EXPECT_DOUBLE_EQ(values.last(), 28 / 29.0);
}

// The session's accessibility switch (org.a11y.Status IsEnabled), set as the desktop's
// settings set it.
static void setAccessibilitySwitch(bool on) {
  QDBusMessage set = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
  set << QString("org.a11y.Status") << QString("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
  const QDBusMessage reply = QDBusConnection::sessionBus().call(set);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  ASSERT_EQ(platform::a11y::isAPIEnabled(), on);
}

// A session bus that started an accessibility bus on demand, where no program has switched
// its accessibility on: nothing can be found there, nor scrolled. Rather than a dimmed screen
// until a click, the capture ends at once with the accessibility message and the screen comes
// back. With the switch on, programs join as they start: the capture goes on (a click where
// nothing scrolls takes the selection).
TEST(ScrollCaptureAloneOnTheBusX11Test, ABusWithTheSwitchOffAndNobodyOnItSaysWhyAtOnceAndGivesTheScreenBack) {
  Setting::resetSharedInstanceForTesting();
  Setting::sharedInstance()->setPlaySound(false);
  ASSERT_TRUE(platform::a11y::isProcessTrusted()) << "no accessibility bus";
  // The switch as it was for the cases after this one.
  struct SwitchBack {
    bool on = platform::a11y::isAPIEnabled();
    ~SwitchBack() { setAccessibilitySwitch(on); }
  } switchBack;
  ASSERT_NO_FATAL_FAILURE(setAccessibilitySwitch(false));
  // An earlier case's program may still be leaving the bus.
  ASSERT_TRUE(waitUntil([] { return !platform::a11y::hasOtherApplications(); }, 15000))
      << "another program stays on the accessibility bus";
  const uint32_t green[4] = {0x20a040, 0x20a040, 0x20a040, 0x20a040};
  kavro::testing::X11TestWindow window(QRect(300, 200, 400, 300), green);
  ASSERT_TRUE(window.waitManaged());
  ToastLog ends;
  CaptureEnds* installed = CaptureEnds::current();
  CaptureEnds::install(&ends);
  const bool started = CaptureManager::sharedInstance()->captureWithType(CaptureTypeScroll);
  // No click: the overlay must go by itself.
  const bool ended = started && waitUntil([] { return !CaptureManager::currentInstance(); }, 15000);
  CaptureEnds::install(installed);
  CaptureManager::resetSharedInstanceForTesting();
  ASSERT_TRUE(started);
  ASSERT_TRUE(ended) << "the overlay stayed";
  // (An earlier case's save may report meanwhile.)
  EXPECT_EQ(ends.toasts.count(QStringLiteral("0 ") + QString::fromUtf8(kNoAccessibilityBusText)), 1)
      << ends.toasts.join(" | ").toStdString();
  // The window again, not dimmed.
  EXPECT_TRUE(waitUntil([] { return kavro::testing::stillScreen().pixel(500, 350) == 0xff20a040u; }))
      << "the screen stays dimmed";

  ASSERT_NO_FATAL_FAILURE(setAccessibilitySwitch(true));
  EXPECT_EQ(CaptureView::whyScrollCaptureCannotStart(), QString());
}
