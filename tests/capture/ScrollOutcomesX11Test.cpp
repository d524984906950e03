// What a scroll capture gives, case by case, asked for as the tray asks and clicked as a user
// clicks: a picture wherever there is one to give (one grab of an area whose page fits, an
// area capture of the selection where nothing scrolls), and a message with no picture only
// where the area goes on beyond what shows but cannot be scrolled. Pictures are judged
// against ImageMagick's reading of the screen before the capture, or the page's known
// content; messages by the screen given back as it was.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <atomic>
#include <memory>

#include "CaptureRecorder.h"
#include "ChromiumPage.h"
#include "capture/CaptureManager.h"
#include "capture/CaptureView.h"
#include "capture/CaptureWindow.h"
#include "capture/DevToolsPage.h"
#include "capture/SpecialWindowInfo.h"
#include "capture/UIElementUtilities.h"
#include "capture/WindowSnapshot.h"
#include "platform/a11y/AXElement.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/x11/WheelInput.h"
#include "settings/Setting.h"
#include "support/ImageCompare.h"
#include "support/ScreenJudge.h"
#include "support/ScrollFixtureProcess.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"

using kavro::testing::differingPixels;
using kavro::testing::waitUntil;
using kavro::testing::xdotool;

namespace {

enum class Scene {
  PlainWindow,     // a window with nothing to scroll, beside the fixture's area
  Area,            // the fixture's area of the case's kind
  Browser,         // chromium with its debugging port, on a page that fits its window
  BrowserNoPort,   // chromium started without the port
  QtWidget,        // the widget program's widget of the case's kind
};
enum class Outcome { TheDesktop, TheAreaAsShown, TheBrowserPage, TheWholeContent, Message };

struct ScrollCase {
  const char* name;
  Scene scene;
  const char* kind;     // the fixture's area
  bool pointAtAreaFirst;  // the pointer rests on the fixture's area before it goes to click
  Outcome outcome;
  const char* message;
};

void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }

const ScrollCase kCases[] = {
    {"AClickOffAnyAreaTakesTheWholeDesktop", Scene::PlainWindow, "page", false, Outcome::TheDesktop, nullptr},
    {"AClickOffTheAreaTakesTheAreaLastPointedAt", Scene::PlainWindow, "page", true, Outcome::TheAreaAsShown, nullptr},
    {"AnAreaWhosePageFitsIsTakenOnce", Scene::Area, "short", true, Outcome::TheAreaAsShown, nullptr},
    {"ABarSwitchedOffOverALongerPageSaysSo", Scene::Area, "disabled", true, Outcome::Message, kBarCannotMoveText},
    {"ABarThatMovesNothingSaysSo", Scene::Area, "still", true, Outcome::Message, kBarCannotMoveText},
    {"APageThatChangesAsItMovesSaysSo", Scene::Area, "changing", true, Outcome::Message, kContentNotInStepText},
    // Qt's item views: the wheel that finds their bar must reach them through the overlay
    // and the tip over them.
    {"AQtListIsStitchedWhole", Scene::QtWidget, "list", true, Outcome::TheWholeContent, nullptr},
    // One that shows all its rows is no scrolling area: a click on it is an ordinary capture.
    {"AClickOnAQtListThatFitsTakesTheWholeDesktop", Scene::QtWidget, "shortlist", false, Outcome::TheDesktop, nullptr},
    {"ASwitchedOffQtListOverMoreRowsSaysSo", Scene::QtWidget, "disabledlist", true, Outcome::Message,
     kBarCannotMoveText},
    {"ABrowserPageThatFitsIsTakenOnce", Scene::Browser, "page", false, Outcome::TheBrowserPage, nullptr},
    {"ABrowserWithoutItsDebuggingPortSaysSo", Scene::BrowserNoPort, "page", false, Outcome::Message,
     kBrowserNotScrolledText},
};

constexpr QRgb kBand = 0x336699;
// One band of 100 pixels on white: the page fits a 640-pixel window.
const char* const kFittingPage =
    "<!doctype html><html><head><style>html,body{margin:0;padding:0;background:#fff}"
    "div{height:100px;width:100%}</style></head><body><div style=\"background:#336699\"></div></body></html>";

const QRect kPlainWindow(1100, 300, 400, 300);

class ScrollOutcomesX11Test : public ::testing::TestWithParam<ScrollCase> {
 protected:
  void SetUp() override {
    Setting::resetSharedInstanceForTesting();
    Setting::sharedInstance()->setPlaySound(false);
    Setting::sharedInstance()->setSaveType(4);  // the picture goes to the editor alone
    ASSERT_TRUE(platform::a11y::isProcessTrusted()) << "no accessibility bus";
    installed_ = CaptureEnds::current();
    CaptureEnds::install(&ends_);
    completions_ = platform::NotificationCenter::defaultCenter()->addObserver(
        QStringLiteral("ScrollAreaCompleteNotification"), [this](const platform::Notification&) { ++completed_; });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter()->removeObserver(completions_);
    CaptureManager::resetSharedInstanceForTesting();
    CaptureEnds::install(installed_);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The window-list entry of a process, in a fresh list.
  static std::shared_ptr<WindowInfo> entryOf(qint32 pid) {
    const auto snapshot = std::make_shared<WindowSnapshot>();
    for (const auto& info : snapshot->infoArray())
      if (info->pid() == pid) return info;
    return nullptr;
  }

  // Moves the pointer where the overlay sees it, by way of the bare desktop: Qt drops a move to
  // where it last saw the pointer.
  static void pointAt(QPoint at) {
    ASSERT_TRUE(kavro::testing::movePointerSeenByUs(1800, 40));
    ASSERT_TRUE(kavro::testing::movePointerSeenByUs(at.x(), at.y()));
  }

  ToastLog ends_;
  CaptureEnds* installed_ = nullptr;
  std::atomic<int> completed_{0};
  platform::NotificationCenter::Token completions_{};
};

TEST_P(ScrollOutcomesX11Test, GivesItsPictureOrSaysWhy) {
  const ScrollCase& c = GetParam();
  // Every scene has a program on the accessibility bus: the fixture, with its area (clear of
  // the browser's window).
  const bool browserScene = c.scene == Scene::Browser || c.scene == Scene::BrowserNoPort;
  kavro::testing::ScrollFixtureProcess fixture;
  if (c.scene == Scene::QtWidget)
    ASSERT_TRUE(fixture.startWidget(WIDGET_SCROLL_FIXTURE, QPoint(300, 200), c.kind)) << "the widget program did not come up";
  else
    ASSERT_TRUE(fixture.start(SCROLL_FIXTURE, browserScene ? QPoint(1200, 200) : QPoint(300, 200), 500, c.kind))
        << "the fixture program did not come up";
  ASSERT_TRUE(waitUntil([&] { return entryOf(fixture.pid()) != nullptr; }, 10000));
  const QRect area = fixture.area();
  QPoint click = area.center();

  std::unique_ptr<kavro::testing::X11TestWindow> plain;
  kavro::testing::ChromiumPage browser;
  qint32 browserPid = 0;
  if (c.scene == Scene::PlainWindow) {
    const uint32_t colors[4] = {0x336699, 0x993366, 0x669933, 0x996633};
    plain = std::make_unique<kavro::testing::X11TestWindow>(kPlainWindow, colors);
    ASSERT_TRUE(plain->waitManaged());
    click = kPlainWindow.center();
  } else if (browserScene) {
    ASSERT_TRUE(browser.start(kFittingPage, c.scene == Scene::Browser)) << "chromium did not come up";
    browserPid = browser.pid();
    ASSERT_TRUE(waitUntil([&] { return std::dynamic_pointer_cast<SpecialWindowInfo>(entryOf(browserPid)) != nullptr; },
                          20000))
        << "no chromium window of ours in the list";
    if (c.scene == Scene::Browser) {
      ASSERT_EQ(DevToolsPage::evaluate(browser.port(), "String(document.documentElement.scrollHeight > innerHeight)"),
                QString("false"));
    }
    // Low in the window, on the page (window-list points are root pixels here).
    const QRectF window = entryOf(browserPid)->windowFrame();
    click = QPoint(int(window.center().x()), 1080 - int(window.y()) - 200);
  }
  // The bar of the fixture's area half-way, where a refusal must leave it.
  if (c.outcome == Outcome::Message && c.scene == Scene::Area) {
    const std::shared_ptr<WindowInfo> info = entryOf(fixture.pid());
    ASSERT_TRUE(info->updateAreaUIElementAtPosition(QPointF(area.center().x(), 1080 - area.center().y())));
    const auto bar = UIElementUtilities::valueOfAttribute("AXVerticalScrollBar", info->areaUIElement())
                         .value<platform::a11y::Element>();
    UIElementUtilities::setStringValue("0.500000", "AXValue", bar);
  }
  const QList<int> barBefore = fixture.scrollBar();
  const QString itemsBefore = fixture.itemState();
  const QImage before = kavro::testing::stillScreen();
  ASSERT_FALSE(before.isNull());

  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeScroll));
  ASSERT_TRUE(waitUntil([] { return CaptureManager::currentInstance() && CaptureManager::currentInstance()->captureWindow(); }));
  CaptureWindow* overlay = CaptureManager::currentInstance()->captureWindow();
  ASSERT_TRUE(waitUntil([&] { return overlay->hasKeyboardGrab() && overlay->hasPointerGrab(); }));
  CaptureView* view = overlay->captureView();
  if (c.pointAtAreaFirst) {
    ASSERT_NO_FATAL_FAILURE(pointAt(area.center()));
    ASSERT_TRUE(waitUntil([&] { return view->activeWindowInfo() && view->activeWindowInfo()->pid() == fixture.pid(); },
                          10000))
        << "the overlay did not find the area";
  }
  if (!c.pointAtAreaFirst || click != area.center()) {
    ASSERT_NO_FATAL_FAILURE(pointAt(click));
  }
  xdotool({"click", "1"});
  const std::optional<QPoint> pointer = platform::x11::pointerPosition();
  ASSERT_TRUE(waitUntil([&] { return !CaptureManager::currentInstance() && (!ends_.edited.isEmpty() || !ends_.toasts.isEmpty()); },
                        30000))
      << "the capture did not end";

  if (c.outcome == Outcome::Message) {
    EXPECT_EQ(ends_.toasts, QStringList{QStringLiteral("0 ") + QString::fromUtf8(c.message)});
    EXPECT_TRUE(ends_.edited.isEmpty());
    EXPECT_EQ(completed_.load(), 0);
    EXPECT_EQ(fixture.scrollBar(), barBefore);
    EXPECT_EQ(fixture.itemState(), itemsBefore);
    EXPECT_EQ(platform::x11::pointerPosition(), pointer);
    // The screen is given back as it was where the user clicked: no dimming, no tip.
    const QRect around = QRect(click - QPoint(100, 60), QSize(200, 120));
    EXPECT_TRUE(waitUntil([&] { return differingPixels(kavro::testing::readScreen().copy(around), before.copy(around)) == 0; },
                          10000))
        << "the screen stays dimmed";
    return;
  }
  ASSERT_EQ(ends_.edited.size(), 1) << ends_.toasts.join(" | ").toStdString();
  EXPECT_TRUE(ends_.toasts.isEmpty()) << ends_.toasts.join(" | ").toStdString();
  const QImage picture = ends_.edited.first().qimage().convertToFormat(QImage::Format_RGB32);
  switch (c.outcome) {
    case Outcome::TheDesktop:
      ASSERT_EQ(picture.size(), QSize(1920, 1080));
      EXPECT_EQ(differingPixels(picture, before), 0);
      EXPECT_EQ(completed_.load(), 0);
      break;
    case Outcome::TheAreaAsShown:
      ASSERT_EQ(picture.size(), area.size());
      EXPECT_EQ(differingPixels(picture, before.copy(area)), 0);
      // An area that scrolls nothing is taken by the engine in one grab, which it completes.
      EXPECT_EQ(completed_.load(), c.scene == Scene::Area ? 1 : 0);
      break;
    case Outcome::TheBrowserPage: {
      const auto text = DevToolsPage::evaluate(browser.port(), SpecialWindowInfo::metricsScript());
      ASSERT_TRUE(text.has_value());
      const auto m = SpecialWindowInfo::parseMetrics(*text);
      ASSERT_TRUE(m.has_value());
      // The viewport, once: the band at its top, white to its bottom, edge to edge.
      ASSERT_EQ(picture.size(), QSize(m->innerWidth, m->innerHeight));
      for (int y : {0, 50, 99, 100, 300, m->innerHeight - 1})
        for (int x : {0, m->innerWidth / 2, m->innerWidth - 1})
          EXPECT_EQ(picture.pixel(x, y) & 0xffffff, y < 100 ? kBand : 0xffffffu) << x << "," << y;
      EXPECT_EQ(completed_.load(), 1);
      break;
    }
    case Outcome::TheWholeContent: {
      // As the widget draws all of it, down to its last row, below which only the frame and
      // what is left of the last page show.
      const QImage& page = fixture.page();
      ASSERT_EQ(picture.width(), area.width());
      EXPECT_GE(picture.height(), page.height());
      EXPECT_LE(picture.height(), page.height() + 8 + 24);
      EXPECT_EQ(differingPixels(picture.copy(0, 0, page.width(), page.height()), page.convertToFormat(QImage::Format_RGB32)), 0);
      EXPECT_EQ(completed_.load(), 1);
      EXPECT_EQ(fixture.scrollBar(), barBefore);
      EXPECT_EQ(fixture.itemState(), itemsBefore);
      EXPECT_EQ(platform::x11::pointerPosition(), pointer);
      break;
    }
    case Outcome::Message:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(, ScrollOutcomesX11Test, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScrollCase>& info) { return std::string(info.param.name); });

}  // namespace
