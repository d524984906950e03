// The status icon in a real tray host (trayer) on the test display.
#include <QProcess>
#include <algorithm>
#include <QTest>

#include "ShellFixture.h"
#include "platform/ui/StatusItem.h"
#include "shell/MenuButton.h"
#include "shell/PopWindowController.h"
#include "shell/AppDelegate.h"
#include "support/X11Driving.h"

using namespace shelltest;

namespace {

class TrayHostTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The icon exists first and is embedded when the host comes up, as at a login where the
    // panel starts after Kavro.
    Tray::sharedInstance();
    trayer_.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    ASSERT_TRUE(trayer_.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return platform::StatusItem::isStatusBarAvailable(); }, 10000));
  }
  void TearDown() override {
    ShellTest::TearDown();
    trayer_.terminate();
    trayer_.waitForFinished(5000);
  }
  QProcess trayer_;
};

// Waits until the icon is in the panel at the top of the screen (24 high): trayer shows its
// panel elsewhere first. It may still move the icon as it sizes itself to its icons: what is
// judged against the icon follows it.
bool iconInTopPanel(Tray* tray) {
  return QTest::qWaitFor([&] {
    const QRect icon = tray->statusItem()->frame();
    return !icon.isEmpty() && icon.top() >= 0 && icon.top() < 24;
  }, 10000);
}

TEST_F(TrayHostTest, IconSitsInTheTrayAndTheMenuHangsUnderIt) {
  Tray* tray = Tray::sharedInstance();
  ASSERT_TRUE(iconInTopPanel(tray)) << "not in the top panel: " << tray->statusItem()->frame().y();
  const QRect icon = tray->statusItem()->frame();
  EXPECT_EQ(tray->statusItemFrame(), icon);

  // Only the tray icon shows: a reopen counts that as no window of ours.
  EXPECT_FALSE(AppDelegate::hasVisibleWindows());

  tray->statusItem()->performClick();
  ASSERT_TRUE(tray->popWindowController());
  QWidget* menu = tray->popWindowController()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, 20000));
  // A busy host may still move the icon after a quiet moment; the open menu follows it.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return menu->frameGeometry().top() == tray->statusItem()->frame().bottom() + 1; }, 10000))
      << "menu top " << menu->frameGeometry().top() << ", icon bottom " << tray->statusItem()->frame().bottom()
      << " (first at " << icon.bottom() << ")";
  EXPECT_TRUE(AppDelegate::hasVisibleWindows() == false) << "the open menu counted as a window";
}

// The panel moves with the menu open: the menu follows the icon.
TEST_F(TrayHostTest, TheOpenMenuFollowsTheIconWhenThePanelMoves) {
  Tray* tray = Tray::sharedInstance();
  ASSERT_TRUE(iconInTopPanel(tray));
  tray->statusItem()->performClick();
  PopWindowController* controller = tray->popWindowController();
  ASSERT_TRUE(controller);
  QWidget* menu = controller->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  // The sub-menu open: it has to come along.
  MenuButton* more = controller->otherFunctionButton();
  controller->pointerMoved(more->mapToGlobal(more->rect().center()));
  QWidget* sub = controller->subWindowController()->window();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sub->isVisible(); }, 5000));

  QProcess search;
  // The panel itself, not the unmapped leader window trayer also makes.
  search.start("xdotool", {"search", "--onlyvisible", "--class", "trayer"});
  ASSERT_TRUE(search.waitForFinished(10000));
  const QString panel = QString::fromUtf8(search.readAllStandardOutput()).section('\n', 0, 0).trimmed();
  ASSERT_FALSE(panel.isEmpty());

  // Where the menu and the sub-menu belong for the icon's frame now.
  auto placed = [&](bool below) {
    const QRect icon = tray->statusItem()->frame();
    const QRect m = menu->geometry();
    const bool menuOk = menu->isVisible() && (below ? m.top() == icon.bottom() + 1 : m.bottom() == icon.top() - 1) &&
                        (std::abs(m.center().x() - icon.center().x()) <= 1 ||
                         (m.left() >= 0 && m.left() <= PopWindowController::kSideGap));  // or held on screen
    const QPoint row = m.topLeft() + more->mapTo(menu, QPoint(0, 0));
    const QRect s = sub->geometry();
    const bool beside = s.left() == m.right() + 1 || s.right() == m.left() - 1;
    return menuOk && sub->isVisible() && beside && s.top() == row.y() - 5;
  };
  const struct {
    int x, y;
    bool below;
  } moves[] = {{900, 500, true}, {0, 1048, false}};
  for (const auto& move : moves) {
    kavro::testing::xdotool({"windowmove", panel, QString::number(move.x), QString::number(move.y)});
    // The icon in the panel (24 high) where it went.
    ASSERT_TRUE(QTest::qWaitFor([&] {
      const QRect icon = tray->statusItem()->frame();
      return icon.top() >= move.y && icon.bottom() < move.y + 24;
    }, 10000)) << "the panel did not move to " << move.x << "," << move.y << ": icon at "
               << tray->statusItem()->frame().y();
    EXPECT_TRUE(QTest::qWaitFor([&] { return placed(move.below); }, 5000))
        << "panel at " << move.x << "," << move.y << ": menu at " << menu->geometry().x() << ","
        << menu->geometry().y() << ", sub-menu at " << sub->geometry().x() << "," << sub->geometry().y();
  }

  // Above the icon the arrow is under the body, pointing down at it, and the rows stay on the
  // body: judged by the pixels drawn and by the window's shape.
  // The menu is held at the screen's left edge: the arrow's tip is at the icon's centre, not
  // in the middle.
  const QImage pixels = menu->grab().toImage();
  const int h = menu->height();
  const QRect icon = tray->statusItem()->frame();
  const int cx = std::clamp(icon.x() + icon.width() / 2 - menu->geometry().left(), 1, menu->width() - 2);
  const int beside = cx >= 20 ? cx - 20 : cx + 20;
  auto opaque = [&](int x, int y) { return qAlpha(pixels.pixel(x, y)) > 200; };
  EXPECT_TRUE(opaque(cx, h - 3)) << "no arrow tip under the body at " << cx;
  EXPECT_FALSE(opaque(beside, h - 3)) << "body drawn where the arrow belongs";
  EXPECT_TRUE(opaque(cx, 3) && opaque(beside, 3)) << "the top is still cut for an arrow";
  EXPECT_TRUE(menu->mask().contains(QPoint(cx, h - 3)));
  EXPECT_FALSE(menu->mask().contains(QPoint(beside, h - 3)));
  EXPECT_TRUE(menu->mask().contains(QPoint(beside, 3)));
  const QRect quit(controller->quitButton()->mapTo(menu, QPoint(0, 0)), controller->quitButton()->size());
  EXPECT_LE(quit.bottom(), h - 11);
}

TEST_F(TrayHostTest, ARightClickOpensTheSameMenuAsALeftClick) {
  Tray* tray = Tray::sharedInstance();
  ASSERT_TRUE(iconInTopPanel(tray));
  // The host may still be placing the icon: point at where it is now until the icon knows the
  // pointer is over it, so that a click reaches it.
  bool over = false;
  for (int attempt = 0; attempt < 10 && !over; ++attempt) {
    const QPoint centre = tray->statusItem()->frame().center();
    kavro::testing::xdotool({"mousemove", "0", "500"});
    kavro::testing::xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())});
    over = kavro::testing::waitUntil([&] { return tray->statusItem()->isUnderPointer(); }, 2000);
  }
  ASSERT_TRUE(over);
  for (const char* button : {"3", "1"}) {
    kavro::testing::xdotool({"click", button});
    ASSERT_TRUE(kavro::testing::waitUntil([&] {
      return tray->popWindowController() && tray->popWindowController()->window()->isVisible();
    })) << "button " << button;
    if (button[0] == '3') {
      // Still open once the right click's release has come and gone: all the server sent us
      // up to now has been handled.
      ASSERT_TRUE(kavro::testing::ourEventsCaughtUp(tray->popWindowController()->window()));
      ASSERT_TRUE(tray->popWindowController());
      EXPECT_TRUE(tray->popWindowController()->window()->isVisible());
    }
    if (tray->popWindowController()) tray->popWindowController()->cancelTracking();
    ASSERT_TRUE(kavro::testing::waitUntil([&] { return !tray->popWindowController(); }));
  }
}

}  // namespace
