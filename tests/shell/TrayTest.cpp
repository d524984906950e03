// The tray: menu choices run after the menu has closed, the status-icon click, the windows
// hung under the icon and their timers, the sticker offer.
#include <QTest>

#include "ShellFixture.h"
#include "platform/ui/StatusItem.h"
#include "shell/UserGuideWindowController.h"
#include "support/ManualScheduler.h"

using namespace shelltest;

namespace {

class TrayTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    qunsetenv("DISPLAY");
    scheduler_ = std::make_unique<kavro::testing::ManualScheduler>();
  }
  void TearDown() override {
    ShellTest::TearDown();
    scheduler_.reset();
  }
  Tray* tray() { return Tray::sharedInstance(); }
  // The next turns of the main loop.
  void turn() {
    scheduler_->advance(0.001);
    QCoreApplication::processEvents();
  }
  std::unique_ptr<kavro::testing::ManualScheduler> scheduler_;
};

TEST_F(TrayTest, MenuChoicesCloseTheMenuFirstAndActOnALaterTurn) {
  Setting::sharedInstance()->setScrollCaptureEnabled(false);
  struct Case {
    void (Tray::*choice)();
    QStringList calls;
  };
  const Case cases[] = {
      {&Tray::areaCaptureButtonDidClick, {"capture 0"}},
      {&Tray::windowCaptureButtonDidClick, {"capture 1"}},
      {&Tray::desktopCaptureButtonDidClick, {"capture 2"}},
      {&Tray::timeCaptureButtonDidClick, {"capture 4"}},
      {&Tray::scrollCaptureButtonDidClick, {}},  // scroll capture is off
      {&Tray::recordButtonDidClick, {"ZRStartRecord"}},
      {&Tray::preferenceButtonDidClick, {"preferences"}},
  };
  for (const Case& c : cases) {
    tray()->handleClick();
    QPointer<QWidget> menu = tray()->popWindowController()->window();
    ASSERT_TRUE(menu->isVisible());
    callLog().clear();
    (tray()->*c.choice)();
    EXPECT_FALSE(tray()->popWindowController());
    EXPECT_TRUE(!menu || !menu->isVisible());
    EXPECT_TRUE(callLog().isEmpty()) << "acted before the menu was gone";
    turn();
    EXPECT_EQ(callLog(), c.calls);
  }
  Setting::sharedInstance()->setScrollCaptureEnabled(true);
  callLog().clear();
  tray()->scrollCaptureButtonDidClick();
  turn();
  EXPECT_EQ(callLog(), QStringList{"capture 5"});

  tray()->aboutButtonDidClick();
  turn();
  EXPECT_TRUE(WyAboutWindowController::exist());
}

TEST_F(TrayTest, StatusIconClickTogglesTheMenuAndHighlightsTheIcon) {
  tray()->handleClick();
  ASSERT_TRUE(tray()->popWindowController());
  EXPECT_TRUE(tray()->statusItem()->isHighlighted());
  EXPECT_EQ(eventNames(), QStringList{"click_tray_menu"});
  tray()->handleClick();
  EXPECT_FALSE(tray()->popWindowController());
  EXPECT_FALSE(tray()->statusItem()->isHighlighted());
}

TEST_F(TrayTest, ClickWhilePromptShowsClosesItTellsTheCaptureAndOpensTheMenu) {
  QStringList notes;
  platform::NotificationCenter::defaultCenter()->addObserver(kNotToEditNotification, [&](const platform::Notification& n) {
    notes << n.name;
  });
  tray()->showSpaceToEdit();
  ASSERT_TRUE(tray()->isShowingSpaceToEdit());
  EXPECT_TRUE(handoff_.prompt->isVisible());
  callLog().clear();
  tray()->handleClick();
  EXPECT_FALSE(tray()->isShowingSpaceToEdit());
  EXPECT_TRUE(handoff_.prompt.isNull());
  EXPECT_EQ(notes, QStringList{kNotToEditNotification});
  ASSERT_TRUE(tray()->popWindowController());
  EXPECT_TRUE(tray()->popWindowController()->window()->isVisible());
  EXPECT_EQ(callLog(), QStringList({"close prompt", "event click_tray_menu"}));
  // Its timer went with it.
  scheduler_->advance(10);
  EXPECT_EQ(callLog().count("close prompt"), 1);
  platform::NotificationCenter::defaultCenter()->removeAllForTesting();
}

TEST_F(TrayTest, PromptClosesAfterFiveSecondsAndGuideAfterThree) {
  tray()->showSpaceToEdit();
  tray()->showUserGuide();
  ASSERT_TRUE(tray()->userGuideController());
  EXPECT_EQ(tray()->userGuideController()->window()->size(), QSize(314, 187));
  scheduler_->advance(2.9);
  EXPECT_TRUE(tray()->userGuideController());
  scheduler_->advance(0.2);
  EXPECT_FALSE(tray()->userGuideController());
  EXPECT_TRUE(tray()->isShowingSpaceToEdit());
  scheduler_->advance(1.8);
  EXPECT_TRUE(tray()->isShowingSpaceToEdit());
  scheduler_->advance(0.2);
  EXPECT_FALSE(tray()->isShowingSpaceToEdit());
  EXPECT_EQ(callLog().count("close prompt"), 1);
  // Closing again without a prompt does nothing.
  tray()->closeAndReleaseSpaceToEdit();
  EXPECT_EQ(callLog().count("close prompt"), 1);
}

TEST_F(TrayTest, WindowsHangUnderTheStatusIcon) {
  const QRect icon(1000, 0, 24, 24), screen(0, 0, 1920, 1080);
  // Turned above the icon, a window with no arrow keeps the side's gap from it.
  const int gap = PopWindowController::kSideGap;
  struct Case {
    const char* window;
    QSize size;
    int leftOfCentre, bottomBelow;
    QPoint origin;
  };
  const Case cases[] = {
      {"prompt", QSize(148, 40), 74, 0, QPoint(938, 24)},
      {"sticker offer", QSize(266, 300), 133, 0, QPoint(879, 24)},
      {"guide", QSize(314, 187), 157, 187, QPoint(855, 24)},
      {"short guide", QSize(314, 150), 157, 187, QPoint(855, 61)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tray::originUnderFrame(icon, c.size, c.leftOfCentre, c.bottomBelow, screen), c.origin) << c.window;
  // Near a side of the screen: held on it, the pop-over's small gap from that side.
  const struct {
    const char* where;
    QRect icon;
    QSize size;
    int leftOfCentre;
    int x;
  } sides[] = {
      {"sticker offer, right edge", QRect(1896, 0, 24, 24), QSize(266, 300), 133, 1920 - 266 - gap},
      {"prompt, right edge", QRect(1900, 0, 20, 24), QSize(148, 40), 74, 1920 - 148 - gap},
      {"prompt, left edge", QRect(0, 0, 24, 24), QSize(148, 40), 74, gap},
      {"too wide for a gap", QRect(1000, 0, 24, 24), QSize(1916, 40), 958, 2},
  };
  for (const auto& side : sides)
    EXPECT_EQ(Tray::originUnderFrame(side.icon, side.size, side.leftOfCentre, 0, screen).x(), side.x) << side.where;
  // A tray at the bottom of the screen: above the icon, off the panel. The small icon of a
  // panel at 2x scale, a point inside the panel's top edge (1064), at the screen's right end.
  EXPECT_EQ(Tray::originUnderFrame(QRect(1000, 1056, 24, 24), QSize(148, 40), 74, 0, screen),
            QPoint(938, 1016 - gap));
  const QRect offer(Tray::originUnderFrame(QRect(1909, 1065, 11, 14), QSize(266, 300), 133, 0, screen),
                    QSize(266, 300));
  EXPECT_LE(offer.bottom(), 1064 - gap) << "the sticker offer on the panel";
  EXPECT_EQ(offer.right(), 1919 - gap);
  // A tray that does not tell where its icon is: the right end of the panel's edge, and the
  // prompt off the panel, on the screen.
  struct Panel {
    const char* desktop;
    QRect screen, available;
    int promptEdge;  // the prompt's top (panel above) or bottom (panel below)
    bool above;
  };
  const Panel panels[] = {
      {"top panel", QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1050), 30, true},
      {"bottom panel", QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1039 - gap, false},
      {"no panel", QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), 1, true},
      {"screen to the right, bottom panel", QRect(1920, 0, 1280, 800), QRect(1920, 0, 1280, 770), 769 - gap, false},
      {"screen below, top panel", QRect(0, 1080, 1280, 800), QRect(0, 1110, 1280, 770), 1110, true},
  };
  for (const Panel& p : panels) {
    const QRect frame = Tray::panelTrayFrame(p.screen, p.available);
    EXPECT_FALSE(frame.isEmpty()) << p.desktop;
    EXPECT_TRUE(p.screen.contains(frame)) << p.desktop;
    EXPECT_GT(frame.center().x(), p.screen.center().x()) << p.desktop;
    const QRect prompt(Tray::originUnderFrame(frame, QSize(148, 40), 74, 0, p.available), QSize(148, 40));
    EXPECT_TRUE(p.available.contains(prompt)) << p.desktop;
    EXPECT_EQ(p.above ? prompt.top() : prompt.bottom(), p.promptEdge) << p.desktop;
  }
  // And the program's own fallback lands on the screen.
  const QRect fallback = tray()->statusItemFrame();
  EXPECT_FALSE(fallback.isEmpty());
  tray()->showSpaceToEdit();
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(avail.contains(handoff_.prompt->frameGeometry())) << "prompt off the screen";
}

TEST_F(TrayTest, StickerOfferOnlyWithAPackToOffer) {
  bool unconfiguredDone = false;
  tray()->showSPPopWindow([&] { unconfiguredDone = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return unconfiguredDone; }, 20000));
  EXPECT_FALSE(callLog().join(",").contains("offer"));
  platform::services::setForTesting({{"stickers", QVariantMap{{"baseUrl", "http://127.0.0.1:9/stickers/"}}}});
  SPManager::resetSharedInstanceForTesting();
  bool finished = false;
  tray()->showSPPopWindow([&] { finished = true; });
  // Nobody listens there: the check fails, records nothing and offers nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
  EXPECT_EQ(Setting::sharedInstance()->synchronizedUnixTimeStamp(), 0);
  EXPECT_FALSE(callLog().join(",").contains("offer"));
}

TEST_F(TrayTest, OpenImageDialogIsOneAtATime) {
  Tray::openImageFile();
  ASSERT_TRUE(Tray::isOpenImageFileShowing());
  const int dialogs = QApplication::topLevelWidgets().size();
  Tray::openImageFile();
  EXPECT_EQ(QApplication::topLevelWidgets().size(), dialogs);
}

}  // namespace
