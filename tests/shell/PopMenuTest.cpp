// The tray's pop-up menu: its rows and labels, the sub-menu, pointer tracking over both
// windows, choices and placement.
#include <QImage>
#include <algorithm>
#include <cmath>
#include <QPainter>
#include <QScreen>

#include "Base/Util/ColorHexColorAddition.h"
#include "ShellFixture.h"
#include "shell/MenuButton.h"
#include "shell/PopWindowController.h"

using namespace shelltest;

namespace {

// These tests must not grab keys on the shared test display: the hot-key centre finds no
// display in this program.
const bool kNoDisplay = (qunsetenv("DISPLAY"), true);

class RecordingMenuDelegate : public QObject, public PopWindowControllerDelegate {
 public:
  void menuDidCancelTracking() override { callLog() << "menuDidCancelTracking"; }
  void areaCaptureButtonDidClick() override { callLog() << "area"; }
  void recordButtonDidClick() override { callLog() << "record"; }
  void preferenceButtonDidClick() override { callLog() << "preferences"; }
  void aboutButtonDidClick() override { callLog() << "about"; }
  void quitButtonDidClick() override { callLog() << "quit"; }
  void windowCaptureButtonDidClick() override { callLog() << "window"; }
  void desktopCaptureButtonDidClick() override { callLog() << "desktop"; }
  void scrollCaptureButtonDidClick() override { callLog() << "scroll"; }
  void timeCaptureButtonDidClick() override { callLog() << "time"; }
};

QPoint centreOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

class PopMenuTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_TRUE(kNoDisplay);
  }
  std::unique_ptr<PopWindowController> open() {
    auto menu = std::make_unique<PopWindowController>(&delegate_);
    menu->popWithStatusButtonFrame(QRect(300, 0, 24, 24));
    return menu;
  }
  void click(PopWindowController& menu, QWidget* row) {
    menu.pointerMoved(centreOf(row));
    ASSERT_TRUE(menu.pointerPressed(centreOf(row)));
    menu.pointerReleased(centreOf(row));
  }
  RecordingMenuDelegate delegate_;
};

TEST_F(PopMenuTest, RowsShowTheirTitlesAndTheHotKeysOfTheSettings) {
  Setting::sharedInstance()->setRecordHotKeyString("⌃⌥R");
  auto menu = open();
  EXPECT_EQ(menu->window()->size(), QSize(201, 216));
  EXPECT_EQ(menu->areaCaptureButton()->text(), "区域截图");
  EXPECT_EQ(menu->areaCaptureButton()->imageName(), "capture");
  EXPECT_EQ(menu->areaCaptureButton()->hotkeyString(), "Ctrl+Shift+A");
  EXPECT_EQ(menu->recordButton()->text(), "录制屏幕");
  EXPECT_EQ(menu->recordButton()->imageName(), "record");
  EXPECT_EQ(menu->recordButton()->hotkeyString(), "Ctrl+Alt+R");
  EXPECT_EQ(menu->recordButton()->hotkeyAttributedString(), "  Ctrl+Alt+R");
  EXPECT_EQ(menu->otherFunctionButton()->text(), "高级功能");
  EXPECT_TRUE(menu->otherFunctionButton()->showSubMenu());
  EXPECT_EQ(menu->otherFunctionButton()->subMenu(), menu->subWindowController());
  EXPECT_EQ(menu->openPreferenceButton()->text(), "偏好设置");
  EXPECT_EQ(menu->aboutButton()->text(), "关于卡沃");
  EXPECT_EQ(menu->quitButton()->text(), "退出");

  auto* sub = menu->subWindowController();
  EXPECT_EQ(sub->windowButton()->text(), "窗口截图");
  EXPECT_EQ(sub->windowButton()->hotkeyString(), "Ctrl+Shift+S");
  EXPECT_EQ(sub->desktopButton()->text(), "全屏截图");
  EXPECT_EQ(sub->desktopButton()->hotkeyString(), "Ctrl+Shift+D");
  EXPECT_EQ(sub->scrollButton()->text(), "滚动截图");
  EXPECT_EQ(sub->scrollButton()->hotkeyString(), "Ctrl+Shift+G");
  EXPECT_EQ(sub->timeButton()->text(), "定时截图");
  EXPECT_EQ(sub->timeButton()->hotkeyString(), "Ctrl+Shift+F");

  // A recorded shortcut reaches the open menu's labels.
  Setting::sharedInstance()->setAreaHotKeyString("⌃⇧Q");
  Setting::sharedInstance()->setTimingHotKeyString(QString());
  menu->reloadHotkey();
  EXPECT_EQ(menu->areaCaptureButton()->hotkeyString(), "Ctrl+Shift+Q");
  EXPECT_EQ(sub->timeButton()->hotkeyString(), "");
  EXPECT_FALSE(sub->timeButton()->hotkeyString().isNull());
}

TEST_F(PopMenuTest, SubMenuHasThreeRowsWithoutScrollCaptureAndFourWithIt) {
  struct Case {
    bool scroll;
    int height;
    QList<int> tops;  // window, full screen, scroll (-1 hidden), timed
  };
  for (const Case& c : {Case{false, 67, {5, 24, -1, 43}}, Case{true, 86, {5, 24, 43, 62}}}) {
    Setting::sharedInstance()->setScrollCaptureEnabled(c.scroll);
    auto menu = open();
    auto* sub = menu->subWindowController();
    EXPECT_GE(sub->window()->width(), 149) << c.scroll;
    EXPECT_EQ(sub->window()->height(), c.height) << c.scroll;
    const int width = sub->window()->width();
    const QList<MenuButton*> rows = sub->rows();
    for (int i = 0; i < 4; ++i) {
      if (c.tops[i] < 0) {
        EXPECT_TRUE(rows[i]->isHidden());
        continue;
      }
      EXPECT_FALSE(rows[i]->isHidden()) << i;
      EXPECT_EQ(rows[i]->geometry(), QRect(0, c.tops[i], width, 19)) << c.scroll << " row " << i;
    }
  }
}

// Every row shows its title and its hot key whole and apart, whatever the hot keys: the rows
// are drawn, and the columns between the two texts must hold no ink.
TEST_F(PopMenuTest, TitlesAndHotKeysNeverOverlap) {
  Setting::sharedInstance()->setScrollCaptureEnabled(true);
  for (const char* keys : {"⌃⇧S", "⌃⌥⇧⌘S"}) {
    SCOPED_TRACE(keys);
    Setting* s = Setting::sharedInstance();
    s->setWindowHotKeyString(QString::fromUtf8(keys));
    s->setDesktopHotKeyString(QString::fromUtf8(keys));
    s->setScrollHotKeyString(QString::fromUtf8(keys));
    s->setTimingHotKeyString(QString::fromUtf8(keys));
    auto menu = open();
    for (MenuButton* row : menu->subWindowController()->rows()) {
      ASSERT_FALSE(row->isHidden());
      SCOPED_TRACE(row->text().toStdString());
      const QRectF title = row->titleRect(), key = row->hotkeyRect();
      ASSERT_FALSE(title.isEmpty());
      ASSERT_FALSE(key.isEmpty());
      EXPECT_FALSE(title.intersects(key));
      EXPECT_TRUE(QRectF(row->rect()).contains(title.united(key)));
      EXPECT_EQ(row->width(), menu->subWindowController()->window()->width());

      QImage image(row->size(), QImage::Format_ARGB32);
      image.fill(Qt::white);
      row->render(&image);
      auto inkIn = [&](int from, int to) {
        int ink = 0;
        for (int x = std::max(0, from); x < std::min(image.width(), to); ++x)
          for (int y = 0; y < image.height(); ++y) ink += qGray(image.pixel(x, y)) < 200;
        return ink;
      };
      EXPECT_GT(inkIn(int(title.left()), int(title.right())), 0);
      EXPECT_GT(inkIn(int(key.left()), int(key.right())), 0);
      EXPECT_EQ(inkIn(int(std::ceil(title.right())) + 1, int(key.left()) - 1), 0) << "the texts run into each other";
    }
  }
}

TEST_F(PopMenuTest, HoveringMoreFunctionsOpensTheSubMenuBesideItAndOtherRowsCloseIt) {
  auto menu = open();
  MenuButton* more = menu->otherFunctionButton();
  QWidget* subWindow = menu->subWindowController()->window();
  EXPECT_FALSE(subWindow->isVisible());

  menu->pointerMoved(centreOf(more));
  EXPECT_TRUE(more->isHover());
  ASSERT_TRUE(subWindow->isVisible());
  const QRect row(more->mapToGlobal(QPoint(0, 0)), more->size());
  EXPECT_EQ(subWindow->pos(), QPoint(row.x() + row.width(), row.y() - 5));

  // Into the sub-menu: the row keeps its hover, the sub-menu row lights up.
  MenuButton* window = menu->subWindowController()->windowButton();
  menu->pointerMoved(centreOf(window));
  EXPECT_TRUE(more->isHover());
  EXPECT_TRUE(window->isHover());
  EXPECT_TRUE(subWindow->isVisible());

  // Another row of the menu closes it.
  menu->pointerMoved(centreOf(menu->aboutButton()));
  EXPECT_TRUE(menu->aboutButton()->isHover());
  EXPECT_FALSE(more->isHover());
  EXPECT_FALSE(subWindow->isVisible());
  EXPECT_FALSE(window->isHover());

  // A big button has no hover background but still closes an open sub-menu.
  menu->pointerMoved(centreOf(more));
  ASSERT_TRUE(subWindow->isVisible());
  menu->pointerMoved(centreOf(menu->recordButton()));
  EXPECT_FALSE(subWindow->isVisible());
  EXPECT_FALSE(more->isHover());

  // Near the right edge of the screen the sub-menu opens on the menu's left.
  auto right = std::make_unique<PopWindowController>(&delegate_);
  right->popWithStatusButtonFrame(QRect(780, 0, 20, 24));
  right->pointerMoved(centreOf(right->otherFunctionButton()));
  EXPECT_EQ(right->subWindowController()->window()->frameGeometry().right() + 1,
            right->window()->frameGeometry().left());
  right.reset();

  // Leaving the row for anywhere but the sub-menu closes it as well.
  menu->pointerMoved(centreOf(more));
  menu->pointerMoved(menu->window()->mapToGlobal(QPoint(100, 114)));
  EXPECT_FALSE(subWindow->isVisible());
  EXPECT_FALSE(more->isHover());
}

TEST_F(PopMenuTest, ChoicesSendTheirEventAndReachTheDelegate) {
  struct Case {
    QWidget* (*row)(PopWindowController&);
    const char* call;
    const char* event;  // empty: none
  };
  const Case cases[] = {
      {[](PopWindowController& m) -> QWidget* { return m.areaCaptureButton(); }, "area", "click_tray_menu_areacap"},
      {[](PopWindowController& m) -> QWidget* { return m.recordButton(); }, "record", "click_tray_menu_record"},
      {[](PopWindowController& m) -> QWidget* { return m.openPreferenceButton(); }, "preferences",
       "click_tray_menu_preferences"},
      {[](PopWindowController& m) -> QWidget* { return m.aboutButton(); }, "about", "click_tray_menu_about"},
      {[](PopWindowController& m) -> QWidget* { return m.quitButton(); }, "quit", "click_tray_menu_quit"},
  };
  for (const Case& c : cases) {
    callLog().clear();
    auto menu = open();
    click(*menu, c.row(*menu));
    EXPECT_EQ(callLog(), QStringList({QString("event ") + c.event, c.call}));
  }

  // The sub-menu's rows, clicked inside the sub-menu: the press does not close the menu.
  Setting::sharedInstance()->setScrollCaptureEnabled(true);
  const QList<QPair<QString, QString>> subCases = {
      {"window", "click_tray_menu_windowcap"},
      {"desktop", "click_tray_menu_fullscreencap"},
      {"scroll", "click_tray_menu_scrollcap"},
      {"time", "click_tray_menu_timercap"}};
  for (int i = 0; i < subCases.size(); ++i) {
    auto menu = open();
    menu->pointerMoved(centreOf(menu->otherFunctionButton()));
    callLog().clear();
    click(*menu, menu->subWindowController()->rows()[i]);
    EXPECT_TRUE(menu->window()->isVisible());
    EXPECT_EQ(callLog(), QStringList({"event " + subCases[i].second, subCases[i].first}));
  }

  // The row for more functions sends nothing and shows the sub-menu.
  auto menu = open();
  callLog().clear();
  click(*menu, menu->otherFunctionButton());
  EXPECT_TRUE(callLog().isEmpty()) << callLog().join(", ").toStdString();
  EXPECT_TRUE(menu->subWindowController()->window()->isVisible());
}

TEST_F(PopMenuTest, PressOutsideBothWindowsClosesTheMenu) {
  auto menu = open();
  menu->pointerMoved(centreOf(menu->otherFunctionButton()));
  callLog().clear();
  // A press that starts on a row and ends elsewhere chooses nothing.
  ASSERT_TRUE(menu->pointerPressed(centreOf(menu->aboutButton())));
  menu->pointerReleased(centreOf(menu->quitButton()));
  EXPECT_TRUE(callLog().isEmpty());

  EXPECT_FALSE(menu->pointerPressed(QPoint(5, 700)));
  EXPECT_FALSE(menu->window()->isVisible());
  EXPECT_FALSE(menu->subWindowController()->window()->isVisible());
  EXPECT_FALSE(menu->isTracking());
  EXPECT_EQ(callLog(), QStringList{"menuDidCancelTracking"});
}

TEST_F(PopMenuTest, MenuHangsCentredUnderTheStatusIconAndStaysOnTheScreen) {
  const QSize size(201, 216);
  const QRect screen(0, 0, 1920, 1080);
  // Under the icon, centred, its top edge on the icon's bottom.
  EXPECT_EQ(PopWindowController::originForStatusButtonFrame(QRect(900, 0, 24, 24), size, screen), QPoint(812, 24));
  // A panel at the bottom: above the icon.
  EXPECT_EQ(PopWindowController::originForStatusButtonFrame(QRect(900, 1056, 24, 24), size, screen),
            QPoint(812, 840));
  // Near a side: pulled back onto the screen with a gap from its side.
  EXPECT_EQ(PopWindowController::originForStatusButtonFrame(QRect(1860, 0, 24, 24), size, screen),
            QPoint(1919 - PopWindowController::kSideGap - 200, 24));
  EXPECT_EQ(PopWindowController::originForStatusButtonFrame(QRect(20, 0, 24, 24), size, screen),
            QPoint(PopWindowController::kSideGap, 24));
  // At a side: the gap holds and the arrow leans to the icon.
  EXPECT_EQ(PopWindowController::originForStatusButtonFrame(QRect(1900, 0, 20, 24), size, screen),
            QPoint(1919 - PopWindowController::kSideGap - 200, 24));
  EXPECT_EQ(PopWindowController::originForStatusButtonFrame(QRect(0, 0, 20, 24), size, screen),
            QPoint(PopWindowController::kSideGap, 24));
  // A screen narrower than the menu: at its left.
  EXPECT_EQ(PopWindowController::originForStatusButtonFrame(QRect(0, 0, 20, 24), size, QRect(0, 0, 200, 1080)),
            QPoint(0, 24));
}

QImage render(QWidget* w) {
  QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // render() puts the top left of the window's shape, when it has one, at the offset: the
  // pixels are then the window's own.
  const QPoint offset = w->mask().isEmpty() ? QPoint() : w->mask().boundingRect().topLeft();
  w->render(&image, offset, QRegion(), QWidget::DrawChildren);
  return image;
}

// The menu held on the screen at its edges still points at the icon's centre, with the
// arrow's foot on the body's straight edge (leaning where the icon is further out than the
// foot can go, as a small icon at the screen's very corner), and keeps a gap from the
// screen's side where the arrow allows: judged by the pixels drawn and by the window's shape.
TEST_F(PopMenuTest, TheArrowPointsAtTheIconWhereverTheMenuIsHeld) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* where;
    QRect icon;
    int arrowX;  // the tip's x in the menu
    int gap;     // at least this far from the screen's nearer side
  } cases[] = {
      {"middle", QRect(screen.center().x() - 12, screen.top(), 24, 24), 100, PopWindowController::kSideGap},
      {"near the right edge", QRect(screen.right() - 59, screen.top(), 24, 24), 159, PopWindowController::kSideGap},
      {"right edge", QRect(screen.right() - 29, screen.top(), 20, 24), 187, PopWindowController::kSideGap},
      {"right edge, a wide icon", QRect(screen.right() - 23, screen.top(), 24, 24), 195, PopWindowController::kSideGap},
      {"left edge", QRect(screen.left() + 5, screen.top(), 20, 24), 9, PopWindowController::kSideGap},
      {"far right corner", QRect(screen.right() - 5, screen.top(), 6, 24), 198, 0},  // the arrow leans
      {"far left corner", QRect(screen.left(), screen.top(), 4, 24), 2, 0},
      // At 2x scale the tray host's 22-pixel icon is 11 points: the gap is as large as the
      // tip allows, not none.
      {"2x scale, a small icon at the right end", QRect(screen.right() - 10, screen.top(), 11, 24), 197, 2},
      {"right edge, panel at the bottom", QRect(screen.right() - 29, screen.bottom() - 23, 20, 24), 187, PopWindowController::kSideGap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    PopWindowController menu(&delegate_);
    menu.popWithStatusButtonFrame(c.icon);
    QWidget* w = menu.window();
    const QRect at = w->geometry();
    EXPECT_GE(std::min(at.left() - screen.left(), screen.right() - at.right()), c.gap);
    // The tip on the icon's centre.
    EXPECT_NEAR(at.left() + c.arrowX, c.icon.left() + c.icon.width() / 2.0, 1.0);
    const bool below = at.top() > c.icon.top();
    const int h = w->height(), tipY = below ? 3 : h - 4;
    const QImage pixels = render(w);
    auto opaque = [&](int x) { return qAlpha(pixels.pixel(x, tipY)) > 200; };
    // Three rows from the tip the arrow is a few pixels wide, drawn and in the shape, and
    // reaches the icon's centre (a leaning arrow with the pixels beside its tip).
    int nearest = w->width();
    for (int x = 0; x < w->width(); ++x) {
      if (!w->mask().contains(QPoint(x, tipY))) continue;
      EXPECT_GT(qAlpha(pixels.pixel(x, tipY)), 128) << "in the shape but not drawn at " << x;
      EXPECT_LE(std::abs(x - c.arrowX), 8) << "arrow at " << x;
      nearest = std::min(nearest, std::abs(x - c.arrowX));
    }
    EXPECT_LE(nearest, 2) << "the arrow misses " << c.arrowX;
    for (const int away : {c.arrowX - 14, c.arrowX + 14}) {
      if (away < 0 || away >= w->width()) continue;
      EXPECT_FALSE(opaque(away)) << "arrow drawn wider than its base at " << away;
      EXPECT_FALSE(w->mask().contains(QPoint(away, tipY)));
    }
    if (std::abs(c.arrowX - 100) > 14) {
      EXPECT_FALSE(opaque(100)) << "a second arrow in the middle";
      EXPECT_FALSE(w->mask().contains(QPoint(100, tipY)));
    }
  }
}

// Without a compositor the light menu keeps a thin line just inside its outline: along the
// body's sides and the arrow's, never across the arrow's foot, where body and arrow are one.
TEST_F(PopMenuTest, TheEdgeLineFollowsTheArrowAndLeavesItsFootOpen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* where;
    QRect icon;
  } cases[] = {
      {"arrow on top", QRect(screen.center().x() - 12, screen.top(), 24, 24)},
      {"arrow below", QRect(screen.center().x() - 12, screen.bottom() - 23, 24, 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    PopWindowController menu(&delegate_);
    menu.popWithStatusButtonFrame(c.icon);
    QWidget* w = menu.window();
    ASSERT_FALSE(w->mask().isEmpty()) << "no shape: the line is only drawn without a compositor";
    // render() puts the shape's top left at the offset: the pixels are then the window's own.
    QImage pixels(w->size(), QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    w->render(&pixels, w->mask().boundingRect().topLeft(), QRegion(), QWidget::DrawChildren);
    const bool top = w->geometry().top() > c.icon.top();
    const int h = w->height(), tipX = c.icon.center().x() - w->geometry().left() + 1;
    // y counted from the arrow's tip into the window.
    const auto grey = [&](int x, int fromTip) { return qGray(pixels.pixel(x, top ? fromTip : h - 1 - fromTip)); };
    EXPECT_LT(grey(0, h / 2), 0xe0) << "no line along the body's side";
    int darkest = 0xff;
    for (int x = tipX - 7; x <= tipX; ++x) darkest = std::min(darkest, grey(x, 5));
    EXPECT_LT(darkest, 0xe0) << "no line along the arrow's side";
    for (const int fromTip : {9, 10, 11, 12})
      for (const int dx : {-3, 0, 3})
        EXPECT_GE(grey(tipX + dx, fromTip), 0xe8) << "a line across the arrow's foot at " << dx << "," << fromTip;
  }
}

TEST_F(PopMenuTest, RowsDrawTheirHoverAndNoHotKeyForAnEmptyString) {
  QWidget parent;
  MenuButton row(QRect(0, 0, 201, 19), &parent);
  row.setText("偏好设置");
  const QImage plain = render(&row);
  row.setHotkeyString(QString());
  EXPECT_EQ(row.hotkeyString(), "");
  EXPECT_EQ(render(&row), plain);
  row.setHotkeyString("⌃⇧A");
  const QImage withHotKey = render(&row);
  EXPECT_NE(withHotKey, plain);
  // "Ctrl+Shift+A" is wider than the glyphs were, and still clear of the title.
  EXPECT_EQ(withHotKey.copy(0, 0, 100, 19), plain.copy(0, 0, 100, 19)) << "the hot key sits at the right edge";

  row.setIsHover(true);
  const QImage hovered = render(&row);
  EXPECT_EQ(QColor(hovered.pixel(5, 10)), ColorHexColorAddition::hx_colorWithHexString("1a7bef"));
  EXPECT_EQ(qAlpha(plain.pixel(5, 10)), 0);
}

}  // namespace
