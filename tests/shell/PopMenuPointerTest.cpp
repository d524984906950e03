// The pop-up menu under a real pointer on the test display: hover, the sub-menu and clicks go
// through the menu's pointer grab.
#include <QTest>

#include "ShellFixture.h"
#include "shell/MenuButton.h"
#include "support/ScreenJudge.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"

using namespace shelltest;
using kavro::testing::xdotool;

namespace {

void moveTo(QWidget* w) {
  const QPoint c = w->mapToGlobal(w->rect().center());
  xdotool({"mousemove", QString::number(c.x()), QString::number(c.y())});
}

using PopMenuPointerTest = ShellTest;

TEST_F(PopMenuPointerTest, HoverOpensTheSubMenuAndAClickInItChoosesACapture) {
  Tray* tray = Tray::sharedInstance();
  tray->handleClick();
  PopWindowController* menu = tray->popWindowController();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu->window()));

  moveTo(menu->otherFunctionButton());
  QWidget* sub = menu->subWindowController()->window();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sub->isVisible(); }, 3000)) << "hover did not open the sub-menu";
  EXPECT_TRUE(menu->otherFunctionButton()->isHover());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sub));

  MenuButton* window = menu->subWindowController()->windowButton();
  moveTo(window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->isHover(); }, 3000));
  callLog().clear();
  xdotool({"click", "1"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return callLog().contains("capture 1"); }, 3000)) << callLog().join(",").toStdString();
  EXPECT_EQ(callLog(), QStringList({"event click_tray_menu_windowcap", "capture 1"}));
  EXPECT_FALSE(tray->popWindowController());
}

TEST_F(PopMenuPointerTest, ClickOutsideClosesTheMenu) {
  Tray* tray = Tray::sharedInstance();
  tray->handleClick();
  QPointer<QWidget> menu = tray->popWindowController()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  callLog().clear();
  xdotool({"mousemove", "20", "900", "click", "1"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tray->popWindowController(); }, 3000));
  EXPECT_TRUE(menu.isNull() || !menu->isVisible());
  EXPECT_TRUE(callLog().filter("capture").isEmpty());
}

// Without a compositor a window's partly painted pixels show dark: the menu's and the
// sub-menu's rounded corners show the menu or what is behind, nothing dark, wherever the menu is
// held on the screen.
TEST_F(PopMenuPointerTest, TheMenusCornersShowNothingDark) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const uint32_t grey[4] = {0x909090, 0x909090, 0x909090, 0x909090};
  kavro::testing::X11TestWindow backdrop(QRect(screen.right() - 1000, screen.top() + 40, 1000, 600), grey);
  ASSERT_TRUE(backdrop.waitManaged());
  const QImage before = kavro::testing::stillScreen();
  // Shown pixels near a window's corners that are neither what was there nor light.
  const auto darkAtCorners = [&](const QImage& shot, const QRect& r, int radius) {
    QStringList dark;
    for (const QPoint corner : {r.topLeft(), r.topRight() - QPoint(radius, 0), r.bottomLeft() - QPoint(0, radius),
                                r.bottomRight() - QPoint(radius, radius)})
      for (int y = corner.y(); y <= corner.y() + radius; ++y)
        for (int x = corner.x(); x <= corner.x() + radius; ++x)
          if (shot.pixel(x, y) != before.pixel(x, y) && qGray(shot.pixel(x, y)) < 0xc0)
            dark << QStringLiteral("%1,%2 #%3").arg(x).arg(y).arg(shot.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'));
    return dark.join(' ').toStdString();
  };
  const struct {
    const char* where;
    QRect icon;
  } cases[] = {
      {"middle", QRect(screen.right() - 700, screen.top() + 60, 24, 24)},
      {"right edge", QRect(screen.right() - 23, screen.top() + 60, 24, 24)},
      {"right edge, icon half off", QRect(screen.right() - 11, screen.top() + 60, 24, 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    PopWindowController menu(Tray::sharedInstance());
    menu.popWithStatusButtonFrame(c.icon);
    QWidget* w = menu.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    MenuButton* more = menu.otherFunctionButton();
    menu.pointerMoved(more->mapToGlobal(more->rect().center()));
    QWidget* sub = menu.subWindowController()->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sub->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sub));
    const QImage shot = kavro::testing::stillScreen();
    ASSERT_FALSE(shot.isNull());
    // The backdrop (or its frame's edge), not the black root, is behind both: black pixels of
    // ours cannot pass for it.
    for (const QRect& r : {w->geometry(), sub->geometry()})
      for (const QPoint p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
        ASSERT_GE(qGray(before.pixel(p)), 0x40) << p.x() << "," << p.y();
    EXPECT_EQ(darkAtCorners(shot, w->geometry().adjusted(0, 10, 0, 0), 6), "") << "menu";  // the arrow is above
    EXPECT_EQ(darkAtCorners(shot, sub->geometry(), 7), "") << "sub-menu";
    menu.cancelTracking();
    ASSERT_TRUE(QTest::qWaitFor([&] { return kavro::testing::readScreen() == before; }, 5000));
  }
}

}  // namespace
