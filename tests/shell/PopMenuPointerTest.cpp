// The pop-up menu under a real pointer on the test display: hover, the sub-menu and clicks go
// through the menu's pointer grab.
#include <QPainterPath>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "ShellFixture.h"
#include "capture/CountDownWindowController.h"
#include "capture/SpaceToEditWindowController.h"
#include "editwindow/widgets/AlertWindowController.h"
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return sub->isVisible(); }, 10000)) << "hover did not open the sub-menu";
  EXPECT_TRUE(menu->otherFunctionButton()->isHover());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sub));

  MenuButton* window = menu->subWindowController()->windowButton();
  moveTo(window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->isHover(); }, 10000));
  callLog().clear();
  xdotool({"click", "1"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return callLog().contains("capture 1"); }, 10000))
      << callLog().join(",").toStdString();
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tray->popWindowController(); }, 10000));
  EXPECT_TRUE(menu.isNull() || !menu->isVisible());
  EXPECT_TRUE(callLog().filter("capture").isEmpty());
}

// Without a compositor a window's partly painted pixels show dark: the menu's and the
// sub-menu's rounded corners show the menu or what is behind, nothing dark, wherever the menu is
// held on the screen.
TEST_F(PopMenuPointerTest, TheMenusCornersShowNothingDark) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const uint32_t grey[4] = {0x909090, 0x909090, 0x909090, 0x909090};
  // Half way down, clear of the message windows other tests show at the top right.
  const int top = screen.top() + 400;
  kavro::testing::X11TestWindow backdrop(QRect(screen.right() - 1000, top - 40, 1000, 500), grey);
  ASSERT_TRUE(backdrop.waitManaged());
  // The pixels near a window's corners.
  const auto cornerPixels = [](const QRect& r, int radius) {
    QList<QPoint> points;
    for (const QPoint corner : {r.topLeft(), r.topRight() - QPoint(radius, 0), r.bottomLeft() - QPoint(0, radius),
                                r.bottomRight() - QPoint(radius, radius)})
      for (int y = corner.y(); y <= corner.y() + radius; ++y)
        for (int x = corner.x(); x <= corner.x() + radius; ++x) points.append(QPoint(x, y));
    return points;
  };
  const struct {
    const char* where;
    QRect icon;
  } cases[] = {
      {"middle", QRect(screen.right() - 700, top, 24, 24)},
      {"right edge", QRect(screen.right() - 23, top, 24, 24)},
      {"right edge, icon half off", QRect(screen.right() - 11, top, 24, 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    // Other tests' windows may come and go on the shared display: a round whose surroundings
    // changed meanwhile is taken again.
    for (int round = 0;; ++round) {
      ASSERT_LT(round, 3) << "the screen around the menu never held still";
      const QImage before = kavro::testing::stillScreen();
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
      const QList<QPoint> menuCorners = cornerPixels(w->geometry().adjusted(0, 10, 0, 0), 6);  // the arrow is above
      const QList<QPoint> subCorners = cornerPixels(sub->geometry(), 7);
      menu.cancelTracking();
      QPointer<QWidget> gone(w);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !gone || !gone->isVisible(); }, 5000));
      const QImage after = kavro::testing::stillScreen();
      ASSERT_FALSE(before.isNull() || shot.isNull() || after.isNull());
      bool still = true;
      for (const QPoint& p : menuCorners + subCorners) still = still && before.pixel(p) == after.pixel(p);
      if (!still) continue;
      // Shown pixels darker than both what was there and the thin grey line a light panel
      // keeps at its edge. The backdrop (or its frame's edge), not the black root, is behind:
      // black pixels of ours cannot pass for it. A compositor blends the line's antialiased
      // corner with what is behind: a few levels under either is that blend.
      const auto dark = [&](const QList<QPoint>& points) {
        QStringList out;
        for (const QPoint& p : points) {
          EXPECT_GE(qGray(before.pixel(p)), 0x40) << "not over the backdrop at " << p.x() << "," << p.y();
          if (shot.pixel(p) != before.pixel(p) && qGray(shot.pixel(p)) + 6 < std::min(0x98, qGray(before.pixel(p))))
            out << QStringLiteral("%1,%2 #%3").arg(p.x()).arg(p.y()).arg(shot.pixel(p) & 0xffffff, 6, 16, QLatin1Char('0'));
        }
        return out.join(' ').toStdString();
      };
      EXPECT_EQ(dark(menuCorners), "") << "menu";
      EXPECT_EQ(dark(subCorners), "") << "sub-menu";
      break;
    }
  }
}

}  // namespace

namespace {

// The pixels of a window's corners that its rounded shape leaves out (their centres outside the
// path), in root pixels.
QList<QPoint> outsideCorners(const QWidget* w, const QPainterPath& shape, int radius) {
  QList<QPoint> points;
  const QRect r(QPoint(0, 0), w->size());
  for (const QPoint corner : {r.topLeft(), r.topRight() - QPoint(radius, 0), r.bottomLeft() - QPoint(0, radius),
                              r.bottomRight() - QPoint(radius, radius)})
    for (int y = corner.y(); y <= corner.y() + radius; ++y)
      for (int x = corner.x(); x <= corner.x() + radius; ++x)
        if (!shape.contains(QPointF(x + 0.5, y + 0.5))) points.append(w->mapToGlobal(QPoint(x, y)));
  return points;
}

}  // namespace

// Without a compositor the toast, the space prompt and the countdown keep their rounded
// corners: what shows there is what was behind, not the black of their dropped alpha.
TEST_F(PopMenuPointerTest, TheToastThePromptAndTheCountdownHaveRoundCornersWithoutACompositor) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const uint32_t grey[4] = {0x909090, 0x909090, 0x909090, 0x909090};
  const QRect area(screen.center().x() - 300, screen.center().y() - 200, 600, 400);
  kavro::testing::X11TestWindow backdrop(area, grey);
  ASSERT_TRUE(backdrop.waitManaged());
  // Above any window an earlier case left, and shown as such.
  ASSERT_TRUE(backdrop.activate());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QImage now = kavro::testing::readScreen();
        return !now.isNull() && (now.pixel(area.topLeft() + QPoint(10, 10)) & 0xffffff) == 0x909090 &&
               (now.pixel(area.center()) & 0xffffff) == 0x909090;
      },
      15000))
      << "the backdrop never showed";
  const QPoint at = area.topLeft() + QPoint(100, 100);
  const auto rounded = [](QSize size, double radius, double inset) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size).adjusted(inset, inset, -inset, -inset), radius, radius);
    return path;
  };
  struct Case {
    const char* name;
    std::function<QWidget*()> show;
    double radius, inset;
  };
  std::unique_ptr<SpaceToEditWindowController> prompt;
  const Case cases[] = {
      {"toast",
       [] {
         AlertWindowController::popUpInWindow(nullptr, QStringLiteral("保存文件到Downloads"), 2, true, 0);
         return AlertWindowController::existingInstance()->window();
       },
       15, 0},
      {"prompt",
       [&] {
         prompt = std::make_unique<SpaceToEditWindowController>();
         return prompt->window();
       },
       8, 0.5},
      {"countdown", [] { return CountDownWindowController::sharedInstance()->window(); }, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* w = c.show();
    ASSERT_TRUE(w);
    w->move(at);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Judged once the screen shows the window's own painting, not the backdrop still there.
    const QPoint middle = w->mapToGlobal(w->rect().center());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const QImage now = kavro::testing::readScreen();
          return !now.isNull() && (now.pixel(middle) & 0xffffff) != 0x909090;
        },
        15000))
        << "the window never showed";
    const QImage shot = kavro::testing::stillScreen();
    ASSERT_FALSE(shot.isNull());
    QStringList dark;
    for (const QPoint& p : outsideCorners(w, rounded(w->size(), c.radius, c.inset), int(c.radius)))
      if ((shot.pixel(p) & 0xffffff) != 0x909090)
        dark << QStringLiteral("%1,%2 #%3").arg(p.x()).arg(p.y()).arg(shot.pixel(p) & 0xffffff, 6, 16, QLatin1Char('0'));
    EXPECT_TRUE(dark.isEmpty()) << dark.join(' ').toStdString();
    w->hide();
  }
  AlertWindowController::releaseSharedInstance();
  CountDownWindowController::resetForTesting();
  prompt.reset();
}
