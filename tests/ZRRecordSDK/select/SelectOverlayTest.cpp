// The selection overlay on two offscreen screens side by side (the second at twice the
// density) over a fake desktop: one panel per display with its own window list, the gestures
// of the selection view, retiring the other display, the posted rectangle, the toolbar's
// place and count, the magnifier and the record/capture switch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <thread>

#include "Statistic/ZRStatisticManager.h"
#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRRecordStages.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Event.h"
#include "platform/ui/Screen.h"
#include "select/ZRCaptureMagnifierView.h"
#include "select/ZRCountDownWindowController.h"
#include "select/ZRSelectManager.h"
#include "select/ZRSelectionLabels.h"
#include "select/ZRSwitch.h"
#include "support/FakeDesktop.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"
#include "support/X11Driving.h"
#include "toolbar/ZRToolbar.h"

using kavro::testing::waitUntil;
using platform::Event;
using platform::EventType;

namespace {

// Counts the hand-overs, so a test can tell that none came too early and that no second one
// followed.
struct Delegate : QObject, ZRSelectManagerDelegate {
  int changes = 0;
  void changeToOtherOperation() override { ++changes; }
};

// Presses, drags and releases on a view, in its own coordinates.
void send(platform::View* view, EventType type, const QPointF& p) {
  // Points are given in the view's y-up coordinates and turned into the window's. The handler is
  // then called directly, without the event queue, so its effect can be read as soon as send
  // returns.
  const Event e = Event::mouseEvent(type, view->convertPointToWindow(p), 0, view->window()->windowHandle());
  switch (type) {
    case EventType::LeftMouseDown: view->mouseDown(e); break;
    case EventType::LeftMouseDragged: view->mouseDragged(e); break;
    case EventType::LeftMouseUp: view->mouseUp(e); break;
    case EventType::MouseMoved: view->mouseMoved(e); break;
    case EventType::MouseExited: view->mouseExited(e); break;
    // Other event types are dropped without a failure, so a test that needs one must add its case
    // above.
    default: break;
  }
}

// The view gets two reports on the way, at the middle and at the end. The outcome therefore has to
// depend on the press and the last point, not on the number of reports.
void drag(platform::View* view, QPointF from, QPointF to) {
  send(view, EventType::LeftMouseDown, from);
  send(view, EventType::LeftMouseDragged, (from + to) / 2);
  send(view, EventType::LeftMouseDragged, to);
  send(view, EventType::LeftMouseUp, to);
}

// A press and a release at one point with no drag between them, which takes the window under the
// pointer instead of drawing a rectangle.
void click(platform::View* view, QPointF at) {
  send(view, EventType::LeftMouseDown, at);
  send(view, EventType::LeftMouseUp, at);
}

class SelectOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::resetStandardUserDefaults();
    ASSERT_EQ(platform::Screen::screens().size(), 2) << "the two-screen configuration";
    // Display A 1920 x 1080 at 1x, display B 1280 x 800 at 2x to its right (tops aligned).
    desktop.addDisplay(QRectF(0, 0, 1920, 1080), 1, Qt::darkGray).name = "A";
    // The desktop counts y downwards from the top, while the panels count it upwards from A's
    // bottom. B's panel therefore starts at 1080 - 800 = 280.
    desktop.addDisplay(QRectF(1920, 0, 1280, 800), 2, Qt::darkCyan).name = "B";
    desktop.addWindow(11, QRectF(100, 100, 400, 300), "editor");          // on A
    desktop.addWindow(12, QRectF(1800, 200, 300, 200), "straddling");     // on both
    desktop.addWindow(13, QRectF(0, 0, 1920, 1080), "full screen");       // exactly A
    desktop.addWindow(14, QRectF(50, 60, 70, 80), "menu", Qt::white, 1, -1);  // below the desktop layer
    desktop.addWindow(15, QRectF(2000, 100, 200, 100), "viewer");         // on B
    // All these notifications go into one list in the order they arrive, so names() shows the
    // order as well as which were posted.
    for (const char* name : {ZRNotificationSelectDidBegin, ZRNotificationStartRecord, ZRNotificationSelectDidFinish,
                             ZRNotificationSelectCountDownFinish, ZRNotificationRecordDidStarted, ZRNotificationEndRecord,
                             ZRNotificationCancelRecord, ZRNotificationPrepareToCapture})
      tokens << platform::NotificationCenter::defaultCenter()->addObserver(
          QString::fromLatin1(name), [this](const platform::Notification& n) { posts << n; });
  }
  void TearDown() override {
    // The overlay and countdown go before the observers are removed. The observers capture this
    // fixture, so leaving one registered would let a later post write into a destroyed list.
    ZRSelectManager::forceClean();
    ZRCountDownWindowController::close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto t : tokens) platform::NotificationCenter::defaultCenter()->removeObserver(t);
    platform::UserDefaults::resetStandardUserDefaults();
  }

  // Opens the overlay and runs the loop until both panels are up.
  ZRSelectManager* open(bool withSwitch = false) {
    ZRSelectManager* m = ZRSelectManager::sharedInstance();
    m->setDelegate(&delegate);
    EXPECT_TRUE(m->startSelectWithSwitch(withSwitch));
    // The start only begins the work: the panels appear while the event loop runs, so callers may
    // index both controllers only after this wait.
    EXPECT_TRUE(waitUntil([m] { return m->windowControllers().size() == 2; }));
    return m;
  }
  QStringList names() const {
    QStringList out;
    for (const auto& n : posts) out << n.name;
    return out;
  }

  kavro::testing::IsolatedHome home;
  kavro::testing::FakeDesktop desktop;
  // Declared after the desktop it refers to and so destroyed before it, since members go in
  // reverse order.
  kavro::testing::FakeDesktop::Installed installed{desktop};
  Delegate delegate;
  QList<platform::Notification> posts;
  QList<platform::NotificationCenter::Token> tokens;
};

}  // namespace

TEST_F(SelectOverlayTest, EachDisplayGetsAPanelOverItWithItsOwnWindowList) {
  ZRSelectManager* m = open();
  EXPECT_FALSE(m->startSelectWithSwitch(false)) << "a second start while selecting";
  const QList<ZRSelectWindowController*> c = m->windowControllers();
  EXPECT_EQ(c[0]->window()->frame(), QRectF(0, 0, 1920, 1080));
  EXPECT_EQ(c[1]->window()->frame(), QRectF(1920, 280, 1280, 800));
  EXPECT_TRUE(c[0]->window()->isVisible());
  EXPECT_EQ(c[0]->displayID(), 1u);
  EXPECT_EQ(c[1]->displayID(), 2u);
  EXPECT_EQ(c[1]->scaleFactor(), 2.0);
  // The still is measured in points, so B's scale of 2 does not double its size.
  EXPECT_EQ(c[1]->screenImage().size(), QSizeF(1280, 800));

  // Writes each entry as one string, so a failed comparison prints the whole list in its order.
  auto listed = [](ZRSelectWindowController* w) {
    QStringList out;
    for (const ZRSelectWindowInfo& i : w->windowInfoArray())
      out << QStringLiteral("%1 %2,%3 %4x%5")
                 .arg(i.name)
                 .arg(i.windowFrame.x())
                 .arg(i.windowFrame.y())
                 .arg(i.windowFrame.width())
                 .arg(i.windowFrame.height());
    return out;
  };
  // Frames relative to each display's lower left; the straddling window whole on both; the
  // window exactly covering A and the one below the desktop layer left out.
  EXPECT_EQ(listed(c[0]), QStringList({"editor 100,680 400x300", "straddling 1800,680 300x200",
                                       "Desktop 0,0 1920x1080"}));
  // For B, x loses 1920 and y is turned over B's own height of 800. The viewer becomes 2000 - 1920
  // = 80 and 800 - 100 - 100 = 600; the straddling window starts at 1800 - 1920 = -120, left of
  // the display.
  EXPECT_EQ(listed(c[1]), QStringList({"straddling -120,400 300x200", "viewer 80,600 200x100",
                                       "Desktop 0,0 1280x800"}));
  // This point lies in both the editor and the Desktop entry. The window listed earlier wins, and
  // the desktop is found only where no window covers it.
  EXPECT_EQ(c[0]->windowInfoAtPostion(QPointF(150, 700))->name, "editor");
  EXPECT_TRUE(c[0]->windowInfoAtPostion(QPointF(50, 50))->isDesktop());
  EXPECT_EQ(c[1]->windowInfoArray().first().displayID, 2u);
}

TEST_F(SelectOverlayTest, WithoutADesktopToReadNothingOpensAndTheStartIsRefused) {
  desktop.setAvailable(false, "no X display");
  ZRSelectManager* m = ZRSelectManager::sharedInstance();
  EXPECT_FALSE(m->startSelectWithSwitch(true));
  EXPECT_FALSE(m->isSelecting());
  // The condition never holds, so this simply runs the event loop for 300 ms and gives a wrongly
  // scheduled panel the time to appear.
  waitUntil([] { return false; }, 300);
  EXPECT_TRUE(m->windowControllers().isEmpty());
  // All top-level widgets are looked at, not just the manager's list, so a panel it has lost track
  // of would be noticed too.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
  desktop.setAvailable(true);
  EXPECT_TRUE(m->startSelectWithSwitch(false)) << "a later start goes ahead";
}

TEST_F(SelectOverlayTest, ACancelledFlowOpensNoPanelLater) {
  ZRSelectManager* m = ZRSelectManager::sharedInstance();
  ASSERT_TRUE(m->startSelectWithSwitch(true));
  // Cancelled before the event loop has run, while the opening of the panels is still pending.
  ZRSelectManager::forceClean();
  waitUntil([] { return false; }, 400);
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
  EXPECT_FALSE(ZRSelectManager::existingInstance());
}

TEST_F(SelectOverlayTest, GesturesOfTheSelectionView) {
  ZRSelectManager* m = open();
  ZRSelectView* view = m->windowControllers().first()->selectViewController()->selectView();
  // Hovering outlines the window under the pointer; a click takes it.
  send(view, EventType::MouseMoved, QPointF(150, 700));
  EXPECT_EQ(view->selectedRect(), QRectF(100, 680, 400, 300));
  EXPECT_EQ(view->cursorType(), 3u);
  // The straddling window only as far as this display goes.
  click(view, QPointF(1850, 700));
  // The window spans x 1800 to 2100, but A ends at 1920, leaving a width of 120. Its lower edge is
  // at 1080 - 200 - 200 = 680.
  EXPECT_EQ(view->selectedRect(), QRectF(1800, 680, 120, 200));
  EXPECT_EQ(view->selectedItemType(), ZRSelectView::kSelected);
  EXPECT_EQ(names().first(), QString(ZRNotificationSelectDidBegin));

  // A press outside the rectangle changes nothing.
  drag(view, QPointF(10, 10), QPointF(90, 90));
  EXPECT_EQ(view->selectedRect(), QRectF(1800, 680, 120, 200));

  // Each step starts from the rectangle the step before it left, so their order matters and a new
  // one belongs at the end.
  struct Step {
    const char* name;
    QPointF from, to;
    QRectF expected;
  };
  // Moving right by 100 would give 1900, but x stops at 1799 so that the right edge is 1919.
  // Moving down by 750 stops at 0. Moving left by 1850 - 1051 = 799 lands on exactly 1000. In the
  // flip, the right edge goes from 1120 to 900 past the fixed side at 1000, which leaves 900 to
  // 1000.
  const Step steps[] = {
      // Body pushed past the right edge: the far side ends 1 inside; past the bottom: on it.
      {"move right", {1850, 750}, {1950, 750}, {1799, 680, 120, 200}},
      {"move down", {1850, 750}, {1850, 0}, {1799, 0, 120, 200}},
      {"move flush left", {1850, 100}, {1051, 100}, {1000, 0, 120, 200}},
      // The right-middle handle dragged past the left side flips it; the left side stays.
      {"flip by the right handle", {1120, 100}, {900, 100}, {900, 0, 100, 200}},
      {"top-middle handle", {950, 200}, {950, 500}, {900, 0, 100, 500}},
      {"corner", {1000, 500}, {1100, 600}, {900, 0, 200, 600}},
  };
  for (const Step& s : steps) {
    drag(view, s.from, s.to);
    EXPECT_EQ(view->selectedRect(), s.expected) << s.name;
  }
  // The size label follows.
  EXPECT_EQ(m->windowControllers().first()->selectViewController()->sizeInfoView()->sizeText(), "200 * 600");
}

TEST_F(SelectOverlayTest, AFreshDragIsClippedToTheDisplayWhicheverWayItGoes) {
  ZRSelectManager* m = open();
  ZRSelectView* view = m->windowControllers()[1]->selectViewController()->selectView();
  // The drag leaves B on the right and at the bottom. The end point is brought back to (1280, 0),
  // so the rectangle is 1280 - 1200 = 80 wide and 700 high.
  drag(view, QPointF(1200, 700), QPointF(1500, -50));
  EXPECT_EQ(view->selectedRect(), QRectF(1200, 0, 80, 700));
}

TEST_F(SelectOverlayTest, TheFirstPressRetiresTheOtherDisplayAndStartPostsOnlyItsArea) {
  ZRSelectManager* m = open();
  ZRSelectViewController* a = m->windowControllers()[0]->selectViewController();
  ZRSelectViewController* b = m->windowControllers()[1]->selectViewController();
  EXPECT_FALSE(b->tipView()->isHidden());
  // The area on B at half points, which the start widens to whole points.
  drag(b->selectView(), QPointF(100.5, 200.5), QPointF(300.25, 400.75));
  EXPECT_TRUE(a->tipView()->isHidden());
  EXPECT_TRUE(b->tipView()->isHidden());
  // The press on B switches this flag off for A. It tells which display the later start takes its
  // area from.
  EXPECT_FALSE(a->needScreenCapture());
  EXPECT_TRUE(b->needScreenCapture());
  drag(a->selectView(), QPointF(10, 10), QPointF(200, 200));
  EXPECT_EQ(a->selectView()->selectedRect(), QRectF()) << "presses on the retired display do nothing";

  posts.clear();
  // The notification is posted by hand in place of the toolbar's button. The overlay answers
  // within the same call, so both names are in the list right after it.
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationStartRecord));
  ASSERT_EQ(names(), QStringList({ZRNotificationStartRecord, ZRNotificationSelectDidFinish}));
  const QVariantMap info = posts.last().userInfo;
  EXPECT_EQ(info.value(ZRSelectDiplayIDValue).toUInt(), 2u);
  // The edges move outwards: 100.5 to 100 and 300.25 to 301 across, 200.5 to 200 and 400.75 to 401
  // up, which makes 201 each way.
  EXPECT_EQ(info.value(ZRSelectRectValue).toRectF(), QRectF(100, 200, 201, 201));
  // Both panels let clicks through now; Esc no longer cancels.
  EXPECT_TRUE(m->windowControllers()[0]->window()->ignoresMouseEvents());
  EXPECT_TRUE(m->windowControllers()[1]->window()->ignoresMouseEvents());
  EXPECT_FALSE(m->windowControllers()[1]->window()->responseToCancel());
  // The retired display's still would go stale while recording: its panel leaves.
  EXPECT_FALSE(m->windowControllers()[0]->window()->isVisible());
  EXPECT_TRUE(m->windowControllers()[1]->window()->isVisible());
  // The countdown over the area, in screen coordinates of display B.
  ZRCountDownWindowController* countdown = ZRCountDownWindowController::existingInstance();
  ASSERT_TRUE(countdown);
  // The middle of the area, with its fraction dropped, is added to B's origin at (1920, 280).
  EXPECT_EQ(countdown->window()->frame().center(), QPointF(1920 + 200, 280 + 300));
  EXPECT_TRUE(b->selectView()->selectComfirmed());
  EXPECT_TRUE(b->selectView()->becomeTransparent());
  EXPECT_TRUE(b->sizeInfoView()->isHidden());
}

TEST_F(SelectOverlayTest, EscAndTheRightButtonCancelUntilRecordingStarts) {
  ZRSelectManager* m = open();
  ZRSelectWindow* panel = m->windowControllers()[0]->window();
  // The panel reads macOS virtual key codes, in which 53 is Esc and 36 is Return.
  const Event esc = Event::keyEvent(EventType::KeyDown, 53, 0, panel->windowHandle());
  const Event other = Event::keyEvent(EventType::KeyDown, 36, 0, panel->windowHandle());
  EXPECT_FALSE(panel->performKeyEquivalent(other));
  EXPECT_TRUE(names().isEmpty()) << "Return does nothing";
  EXPECT_TRUE(panel->performKeyEquivalent(esc));
  // The panel itself stays after posting a cancel, so the right button posts a second one. Taking
  // the overlay down is left to whoever receives the notification.
  panel->rightMouseDown(Event::mouseEvent(EventType::RightMouseDown, QPointF(5, 5), 0, panel->windowHandle()));
  ASSERT_EQ(names(), QStringList({ZRNotificationCancelRecord, ZRNotificationCancelRecord}));
  EXPECT_EQ(posts.first().object.value<QObject*>(), panel);

  posts.clear();
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationStartRecord));
  // Drops what the start itself posted, so that the list holds only what the key and the button
  // cause from here on.
  posts.clear();
  // The false result says the key was not used, so after the start Esc is no longer taken by the
  // panel.
  EXPECT_FALSE(panel->performKeyEquivalent(esc));
  panel->rightMouseDown(Event::mouseEvent(EventType::RightMouseDown, QPointF(5, 5), 0, panel->windowHandle()));
  EXPECT_TRUE(names().isEmpty());
  // An unchanged number of screens (a new resolution) cancels nothing.
  m->screenParametersDidChange();
  EXPECT_TRUE(names().isEmpty());
}

TEST_F(SelectOverlayTest, ToolbarGoesBelowTheSelectionWithRoomElseInsideItsBottomEdge) {
  const QSizeF bar(210, 46);
  const QRectF display(0, 0, 1920, 1080);
  struct Case {
    const char* name;
    QRectF selection;
    QPointF origin;
    QRectF display;
  };
  // In the first case x is 400 + 500 - 210 = 690 and y is 300 - 10 - 46 = 244. A bottom edge at 46
  // is not room enough, so the bar goes inside at 46 + 10 = 56. At 47 it goes below, where 47 - 56
  // = -9 is raised to 0. At the left edge 100 - 210 = -110 becomes 0 in the same way.
  const Case cases[] = {
      {"room below: 10 under it, right edges aligned", {400, 300, 500, 200}, {690, 244}, display},
      {"narrower than the bar at the left edge", {0, 300, 100, 100}, {0, 244}, display},
      {"touching the bottom: inside it, 10 above its bottom edge", {400, 0, 500, 200}, {690, 10}, display},
      {"bottom exactly the bar's height up: inside", {400, 46, 500, 200}, {690, 56}, display},
      {"one point more: below, kept on the display", {400, 47, 500, 200}, {690, 0}, display},
      {"full height: inside, not beside it", {100, 0, 500, 1080}, {390, 10}, display},
      {"the whole display: inside its bottom edge", {0, 0, 1920, 1080}, {1710, 10}, display},
      {"a display smaller than the bar: its origin", {0, 0, 150, 40}, {0, 10}, QRectF(0, 0, 150, 40)},
      {"inside a display two points high: its last row", {0, 0, 150, 2}, {0, 1}, QRectF(0, 0, 150, 2)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZRSelectViewController::toolbarOrigin(c.selection, bar, c.display), c.origin) << c.name;
}

TEST_F(SelectOverlayTest, ConfirmedRectanglesGrowOutwardToWholePoints) {
  // The far edges are rounded up and the near ones down: 10.5 to 110.5 becomes 10 to 111, and 20.5
  // to 70.5 becomes 20 to 71. Half points are widened even at a scale of 2, where they fall on
  // whole pixels.
  EXPECT_EQ(ZRSelectViewController::confirmedRect(QRectF(10.5, 20.5, 100, 50), 2), QRectF(10, 20, 101, 51));
  // The far edges here are 10.2 + 99.6 = 109.8 and 20.7 + 49.1 = 69.8, which grow to 110 and 70.
  // Rounding the width by itself would not show that the edge is covered.
  EXPECT_EQ(ZRSelectViewController::confirmedRect(QRectF(10.2, 20.7, 99.6, 49.1), 1), QRectF(10, 20, 100, 50));
  // A rectangle already on whole points must come back unchanged.
  EXPECT_EQ(ZRSelectViewController::confirmedRect(QRectF(10, 20, 100, 50), 2), QRectF(10, 20, 100, 50));
}

TEST_F(SelectOverlayTest, TheToolbarComesAfterAGestureAndStepsAsideWhileDragging) {
  ZRSelectManager* m = open();
  ZRSelectViewController* a = m->windowControllers()[0]->selectViewController();
  // Drawn from the upper left to the lower right, this gives (400, 300, 500, 200), the first case
  // of the toolbar placement test, hence the same origin.
  drag(a->selectView(), QPointF(400, 500), QPointF(900, 300));
  ZRToolbarWindowController* t = a->toolbarWindowController();
  ASSERT_TRUE(t->window()->isVisible());
  EXPECT_EQ(t->window()->parentWindow(), m->windowControllers()[0]->window());
  EXPECT_EQ(t->window()->frame(), QRectF(690, 244, 210, 46));
  EXPECT_TRUE(a->magifierView()->isHidden());
  // This is the middle of the right edge, so the press takes the resize handle and not the body.
  send(a->selectView(), EventType::LeftMouseDown, QPointF(900, 400));
  send(a->selectView(), EventType::LeftMouseDragged, QPointF(950, 400));
  EXPECT_FALSE(t->window()->isVisible()) << "hidden while resizing";
  EXPECT_FALSE(a->magifierView()->isHidden()) << "the magnifier shows while resizing";
  send(a->selectView(), EventType::LeftMouseUp, QPointF(950, 400));
  EXPECT_TRUE(t->window()->isVisible());
  // The right edge went from 900 to 950, and the toolbar, aligned with it, moved to 950 - 210 =
  // 740.
  EXPECT_EQ(t->window()->frame(), QRectF(740, 244, 210, 46));
}

TEST_F(SelectOverlayTest, LeavingBeforeAPressDropsTheOutlineAndTheMagnifier) {
  ZRSelectManager* m = open();
  ZRSelectViewController* a = m->windowControllers()[0]->selectViewController();
  send(a->selectView(), EventType::MouseMoved, QPointF(150, 700));
  EXPECT_FALSE(a->magifierView()->isHidden());
  // A is 1920 wide, so 1925 lies just past its right edge, where a leaving pointer would be
  // reported.
  send(a->selectView(), EventType::MouseExited, QPointF(1925, 700));
  EXPECT_EQ(a->selectView()->selectedRect(), QRectF());
  EXPECT_TRUE(a->magifierView()->isHidden());
}

// A report from beyond the display before the pointer was ever over it (a grab passes them
// on) leaves the magnifier hidden rather than at the display's corner; once placed, it stays
// beside the last place it knew.
TEST_F(SelectOverlayTest, TheMagnifierShowsOnlyOnceItKnowsWhereThePointerIs) {
  ZRSelectManager* m = open();
  // Not drawn when the overlays show, on the plain display nor on the one at a scale of 2.
  for (ZRSelectWindowController* c : m->windowControllers()) {
    ASSERT_TRUE(waitUntil([c] { return c->window()->isVisible(); }));
    // Asks Qt whether the widget is really on screen. That differs from isHidden, which is also
    // false for a widget whose parent is not shown.
    EXPECT_FALSE(c->selectViewController()->magifierView()->QWidget::isVisible()) << c->scaleFactor();
  }
  ZRSelectViewController* a = m->windowControllers()[0]->selectViewController();
  ASSERT_TRUE(a->magifierView()->isHidden());
  send(a->selectView(), EventType::MouseMoved, QPointF(2100, 700));
  EXPECT_TRUE(a->magifierView()->isHidden()) << "shown before any place was known";
  send(a->selectView(), EventType::MouseMoved, QPointF(500, 500));
  EXPECT_FALSE(a->magifierView()->isHidden());
  EXPECT_TRUE(a->magifierView()->QWidget::isVisible());
  const QPointF placed = a->magifierView()->frame().topLeft();
  // The place must match the rule tested on its own in the next test, so a change to that rule
  // needs no new number here.
  EXPECT_EQ(placed, a->magifierView()->adjustFrameOriginByMouseLocation(QPointF(500, 500)));
  send(a->selectView(), EventType::MouseMoved, QPointF(2100, 700));
  EXPECT_FALSE(a->magifierView()->isHidden());
  EXPECT_EQ(a->magifierView()->frame().topLeft(), placed);
}

TEST_F(SelectOverlayTest, MagnifierPlacesItselfBesideThePointerAndReadsTheStill) {
  QImage still(200, 300, QImage::Format_RGB32);
  still.fill(Qt::black);
  // Image rows count from the top, so the point at height 40 is in row 300 - 1 - 40 = 259.
  still.setPixelColor(60, 300 - 1 - 40, QColor(255, 0, 16));  // (60, 40) in y-up points
  ZRCaptureMagnifierView m(platform::Image(still, QSizeF(200, 300)));
  m.setScreenFrame(QRectF(0, 0, 1000, 800));
  // An empty frame must not replace the good one: the places below are worked out for 1000 x 800.
  m.setScreenFrame(QRectF());  // ignored
  // The magnifier is 110 x 122 and keeps 15 from the pointer. Left and below are tried first: 500
  // - 15 - 110 = 375 and 500 - 15 - 122 = 363. From 100 both would be negative, so it changes to
  // the other side, at 100 + 15 = 115. Each direction is decided separately.
  const struct {
    QPointF mouse, origin;
  } places[] = {
      {{500, 500}, {375, 363}},  // left of and below
      {{100, 500}, {115, 363}},  // right of and below
      {{100, 100}, {115, 115}},  // right of and above
      {{950, 100}, {825, 115}},  // left of and above
  };
  for (const auto& p : places) EXPECT_EQ(m.adjustFrameOriginByMouseLocation(p.mouse), p.origin) << p.mouse.x();
  // Neither side fits here. To the left 120 - 125 = -5, to the right 135 + 110 = 245 exceeds 240;
  // below 130 - 137 = -7, above 145 + 122 = 267 exceeds 260. The pointer's own place is then
  // returned.
  m.setScreenFrame(QRectF(0, 0, 240, 260));
  EXPECT_EQ(m.adjustFrameOriginByMouseLocation(QPointF(120, 130)), QPointF(120, 130)) << "none fits";

  m.setScreenFrame(QRectF(0, 0, 200, 300));
  // Fractions are cut off, so this reads the one coloured pixel at (60, 40) set above.
  m.setMouseLocation(QPointF(60.9, 40.7));
  EXPECT_EQ(m.mouseInfoString(), QStringLiteral("坐标：(60,259)")) << "y counts down from the top";
  EXPECT_EQ(m.colorInfoString(), "RGB:#ff0010");
  EXPECT_EQ(m.colorInfo(), "#FF0010");
  m.setMouseLocation(QPointF(-5, 40));
  EXPECT_EQ(m.mouseInfoString(), QStringLiteral("坐标：(60,259)")) << "outside keeps the read-outs";
  // The top edge would be row 300 - 1 - 300 = -1, which is held at 0.
  m.setMouseLocation(QPointF(0, 300));
  EXPECT_EQ(m.mouseInfoString(), QStringLiteral("坐标：(0,0)")) << "the top edge is row 0";
  // Column 200 is one past the last, 199, and is held there, so a pointer on the far edge still
  // gets a colour.
  EXPECT_EQ(m.colorAt(QPointF(200, 0)), QColor(Qt::black)) << "the far edges read the last pixels";
}

TEST_F(SelectOverlayTest, ToolbarCountsMinutesAndSecondsAndPostsStartThenFinish) {
  kavro::testing::ManualScheduler clock;
  // The text reaches the view through the main queue.
  auto pass = [&](double seconds) {
    // Advancing the clock fires the timers, processEvents then delivers what they put on the main
    // queue, and runDue runs what that delivery scheduled for now.
    clock.advance(seconds);
    QCoreApplication::processEvents();
    clock.runDue();
  };
  ZRToolbarWindowController controller{QPointF(0, 0)};
  ZRToolbarView* v = controller.toolbarView();
  pass(0);
  EXPECT_EQ(v->timeText(), "00:00");
  ZRToolbarButton* button = v->button();
  EXPECT_EQ(button->stringText(), "开始");

  // Pressed in the button, released outside: the action still fires.
  button->mouseDown(Event());
  button->mouseUp(Event());
  EXPECT_EQ(names(), QStringList({ZRNotificationStartRecord}));
  EXPECT_TRUE(v->isRecording());
  EXPECT_EQ(button->stringText(), "完成");
  EXPECT_FALSE(v->hasTimer()) << "the time starts with the writing";
  // Both titles fit the button.
  for (const QString title : {"开始", "完成"})
    EXPECT_LE(QFontMetricsF(ZRToolbarButton::titleFont()).horizontalAdvance(title), button->bounds().width()) << title.toStdString();

  // Pressing the button only asks for a recording. The count begins with this notification, which
  // says that frames are being written.
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationRecordDidStarted));
  pass(0);
  EXPECT_EQ(v->timeText(), "00:00");
  pass(65);
  EXPECT_EQ(v->timeText(), "01:05");
  // A second start creates no second timer but counts from 00:00 again.
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationRecordDidStarted));
  pass(0);
  EXPECT_EQ(v->timeText(), "00:00");
  pass(3);
  EXPECT_EQ(v->timeText(), "00:03");
  // The first tick shows 3599 itself, as 59:59, and the second shows 3600, whose 60 minutes wrap
  // to 00.
  ZRToolbarView::setSecondsForTesting(3599);
  pass(2);
  EXPECT_EQ(v->timeText(), "00:00") << "the minutes wrap at 60";

  const int redraws = button->redrawCount();
  button->setStringText("完成");
  EXPECT_EQ(button->redrawCount(), redraws) << "an equal title draws nothing";

  posts.clear();
  button->mouseDown(Event());
  button->mouseUp(Event());
  EXPECT_EQ(names(), QStringList({ZRNotificationEndRecord}));
  EXPECT_FALSE(v->isRecording());
  EXPECT_FALSE(v->hasTimer());
  EXPECT_EQ(button->stringText(), "完成");
  // One press of each kind counts once. The second RecordDidStarted above restarted the time but
  // was not counted as another start.
  EXPECT_EQ(ZRStatisticManager::defaultStatisticManager()->unsignedIntegerStatValueForKey("ZR_Record_Toolbar_Start_Count"), 1u);
  EXPECT_EQ(ZRStatisticManager::defaultStatisticManager()->unsignedIntegerStatValueForKey("ZR_Record_toolbar_Finish_Count"), 1u);
}

TEST_F(SelectOverlayTest, ToolbarTimerStopsWhenAnyCaptureSessionStopsOnAnyThread) {
  kavro::testing::ManualScheduler clock;
  ZRToolbarWindowController controller{QPointF(0, 0)};
  ZRToolbarView* v = controller.toolbarView();
  v->button()->mouseDown(Event());
  v->button()->mouseUp(Event());
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationRecordDidStarted));
  clock.advance(4);
  QCoreApplication::processEvents();
  clock.runDue();
  ASSERT_TRUE(v->hasTimer());
  // Makes sure there is a count to clear, as the check for 0 at the end would otherwise prove
  // nothing.
  ASSERT_GT(ZRToolbarView::seconds(), 0);
  // Sessions stop on the capture queue, not the main thread.
  std::thread([] { platform::NotificationCenter::defaultCenter()->post(zr::kCaptureSessionDidStopRunningNotification); })
      .join();
  // The thread has been joined, so the post is over, yet the timer is still there. The stop waits
  // in the main queue until processEvents runs it.
  EXPECT_TRUE(v->hasTimer()) << "the timer is only touched on the main thread";
  QCoreApplication::processEvents();
  EXPECT_FALSE(v->hasTimer());
  EXPECT_FALSE(v->isRecording());
  EXPECT_EQ(ZRToolbarView::seconds(), 0);
}

TEST_F(SelectOverlayTest, ToolbarDrawsItsCardTimeAndButton) {
  ZRToolbarWindowController controller{QPointF(0, 0)};
  ZRToolbarView* v = controller.toolbarView();
  // A fixed text, so the pixels counted below don't depend on a running timer.
  v->setTimeText("00:00");
  QImage image(210, 46, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  v->render(&image);
  EXPECT_EQ(image.pixelColor(5, 23), QColor(Qt::white)) << "the white card";
  EXPECT_EQ(image.pixelColor(130, 10), QColor("#12b7f5")) << "the start button's picture";
  int timePixels = 0;
  // This area holds only the time on the white card, so whatever isn't white there belongs to the
  // digits, their soft edges included.
  for (int y = 10; y < 36; ++y)
    for (int x = 40; x < 120; ++x) timePixels += image.pixelColor(x, y) != QColor(Qt::white);
  EXPECT_GT(timePixels, 30) << "the time text";
}

TEST_F(SelectOverlayTest, TheSwitchShowsOnEveryDisplayAndHandsOverOnce) {
  ZRSelectManager* m = open(true);
  ZRSwitchMangager* s = m->switchManager();
  ASSERT_TRUE(s);
  const QList<ZRSwitchPanel*> panels = s->panels();
  ASSERT_EQ(panels.size(), 2);
  // Centred across and 40 below the top: (1920 - 436) / 2 = 742 and 1080 - 72 - 40 = 968. On B the
  // same rule gives 422 and 688, added to its origin.
  EXPECT_EQ(panels[0]->frame(), QRectF(742, 968, 436, 72));
  EXPECT_EQ(panels[1]->frame(), QRectF(1920 + 422, 280 + 688, 436, 72));
  ASSERT_TRUE(waitUntil([&] { return panels[0]->isVisible() && panels[1]->isVisible(); }));

  // The manual clock is set up only after the panels are on screen, so the opening runs on
  // ordinary time and just the animation is stepped by hand.
  kavro::testing::ManualScheduler clock;
  ZRSwitchButton* button = panels[1]->button();
  const int frames = button->frameCount();
  EXPECT_GE(frames, 2);
  // The second press falls into the running animation and must be ignored: one count, one
  // notification and later one hand-over.
  button->mouseDown(Event());
  button->mouseDown(Event());
  EXPECT_EQ(ZRStatisticManager::defaultStatisticManager()->unsignedIntegerStatValueForKey("ZR_Record_Switch_Count"), 1u);
  EXPECT_EQ(names(), QStringList({ZRNotificationPrepareToCapture}));
  for (ZRSelectWindowController* c : m->windowControllers())
    EXPECT_FALSE(c->selectViewController()->selectView()->needScreenCapture());
  EXPECT_EQ(button->currentFrame(), frames - 1) << "the last frame first";
  EXPECT_EQ(delegate.changes, 0) << "the flow ends when the animation does";
  // The frames run backwards, one every 0.025 s. From the last frame it takes frames - 1 steps to
  // reach 0, and one more step ends the animation and calls the delegate.
  clock.advance(0.025 * (frames - 1));
  EXPECT_EQ(button->currentFrame(), 0);
  EXPECT_EQ(delegate.changes, 0);
  clock.advance(0.025);
  EXPECT_EQ(delegate.changes, 1);
  // The press was on B's panel, but A's has to leave as well. The QPointer allows for its being
  // deleted and not just hidden.
  QPointer<ZRSwitchPanel> first = panels[0];
  EXPECT_TRUE(waitUntil([&] { return !first || !first->isVisible(); }));
}

TEST_F(SelectOverlayTest, StartingASelectionClosesTheSwitchPanels) {
  ZRSelectManager* m = open(true);
  const QList<ZRSwitchPanel*> panels = m->switchManager()->panels();
  ASSERT_TRUE(waitUntil([&] { return panels[0]->isVisible(); }));
  // Guarded pointers, because the press below may delete the panels while the plain list still
  // holds their addresses.
  QList<QPointer<ZRSwitchPanel>> watched;
  for (ZRSwitchPanel* p : panels) watched << p;
  send(m->windowControllers()[0]->selectViewController()->selectView(), EventType::LeftMouseDown, QPointF(5, 5));
  // The manager forgets the panels at once, although the windows may take a little longer to
  // disappear, which is why the wait follows.
  EXPECT_TRUE(m->switchManager()->panels().isEmpty());
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& p : watched)
      if (p && p->isVisible()) return false;
    return true;
  }));
}

TEST_F(SelectOverlayTest, OverlayPaintsTheDimmedStillAndLeavesTheRecordedAreaOut) {
  ZRSelectManager* m = open();
  ZRSelectView* view = m->windowControllers()[0]->selectViewController()->selectView();
  ZRSelectWindow* panel = m->windowControllers()[0]->window();
  ASSERT_FALSE(view->screenStill().isNull()) << "offscreen windows are not blended";
  drag(view, QPointF(100, 100), QPointF(300, 300));
  // The image starts transparent, so an alpha of 0 afterwards means that the view left that pixel
  // unpainted.
  auto paint = [&] {
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view->render(&image);
    return image;
  };
  // Rows count from the top: y-up 500 is row 579.
  QImage image = paint();
  const QColor outside = image.pixelColor(1000, 579), inside = image.pixelColor(200, 879);
  // The fake display is dark grey, 0x80. The dimming keeps 0.85 of it, about 108.
  EXPECT_NEAR(outside.red(), int(0x80 * 0.85), 2) << "the still, darkened";
  EXPECT_GT(inside.red(), 0x80) << "the still under the light tint";
  EXPECT_EQ(image.pixelColor(99, 929), QColor("#12b7f5")) << "the border just outside";

  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationStartRecord));
  image = paint();
  EXPECT_EQ(image.pixelColor(200, 879).alpha(), 0) << "the inside is cleared";
  EXPECT_EQ(image.pixelColor(99, 929), QColor("#12b7f5")) << "the border stays";
  // The panel's shape leaves the area to the desktop itself and, as its still would go
  // stale, keeps only the border around it.
  const QRegion shape = panel->mask();
  // The area from 100 to 300 upwards covers rows 1080 - 300 = 780 to 979. These two checks are its
  // opposite corners; the next three lie directly outside it, and column 303 is already past the
  // border.
  EXPECT_FALSE(shape.contains(QPoint(100, 780)));
  EXPECT_FALSE(shape.contains(QPoint(299, 979)));
  EXPECT_TRUE(shape.contains(QPoint(100, 779)));
  EXPECT_TRUE(shape.contains(QPoint(99, 879)));
  EXPECT_TRUE(shape.contains(QPoint(300, 879)));
  EXPECT_FALSE(shape.contains(QPoint(303, 879)));
  EXPECT_FALSE(shape.contains(QPoint(1000, 579)));
  EXPECT_TRUE(panel->isVisible());
}

TEST_F(SelectOverlayTest, TheStillsGoOnceRecordingStartsUnlessTheBorderShowsOne) {
  // Display A chosen whole (a click on its bare desktop) or an area of it; B retired by the press.
  const struct {
    const char* name;
    bool whole;
  } cases[] = {{"the whole display", true}, {"an area", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZRSelectManager* m = open();
    ZRSelectWindowController* a = m->windowControllers()[0];
    ZRSelectWindowController* b = m->windowControllers()[1];
    ZRSelectView* view = a->selectViewController()->selectView();
    if (c.whole)
      click(view, QPointF(1000, 300));
    else
      drag(view, QPointF(100, 100), QPointF(300, 300));
    // No window lies at (1000, 300), so the click takes the Desktop entry, which is as large as
    // the display.
    ASSERT_EQ(view->selectedRect(), c.whole ? QRectF(0, 0, 1920, 1080) : QRectF(100, 100, 200, 200));
    // All three holders of a still are checked as filled first, so that finding them empty after
    // the start proves that they were let go.
    for (ZRSelectWindowController* w : {a, b}) {
      ASSERT_FALSE(w->screenImage().isNull());
      ASSERT_FALSE(w->selectViewController()->magifierView()->screenImage().isNull());
      ASSERT_FALSE(w->selectViewController()->selectView()->screenStill().isNull()) << "offscreen is not blended";
    }
    // The desktop counts over both cases, so the check is made against the number before this
    // start. One release covers both displays.
    const int releases = desktop.displayImageReleases();

    platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationStartRecord));
    EXPECT_EQ(desktop.displayImageReleases(), releases + 1) << "the memory the stills were grabbed into";
    for (ZRSelectWindowController* w : {a, b}) {
      EXPECT_TRUE(w->screenImage().isNull()) << w->displayID();
      EXPECT_TRUE(w->selectViewController()->magifierView()->screenImage().isNull()) << w->displayID();
    }
    EXPECT_TRUE(b->selectViewController()->selectView()->screenStill().isNull()) << "its panel has left";
    if (c.whole) {
      EXPECT_TRUE(view->screenStill().isNull());
      // The border is drawn just outside the area, so with the whole display chosen it falls off
      // the screen and no still is needed for it.
      EXPECT_TRUE(a->window()->mask().intersected(QRect(0, 0, 1920, 1080)).isEmpty()) << "nothing of it shows";
    } else {
      EXPECT_FALSE(view->screenStill().isNull()) << "the panel still shows the border around the area";
    }
    // The manager is shared and refuses a second start while it is selecting, so it has to be gone
    // before the next case opens it again.
    ZRSelectManager::forceClean();
    ZRCountDownWindowController::close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(SelectOverlayTest, MagnifierShowsTheStillFiveTimesLargerUnderItsCrossHair) {
  // Red left of x = 60 (points, y up), blue from there on.
  QImage still(200, 300, QImage::Format_RGB32);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 200; ++x) still.setPixelColor(x, y, x < 60 ? Qt::red : Qt::blue);
  ZRCaptureMagnifierView m(platform::Image(still, QSizeF(200, 300)));
  m.setScreenFrame(QRectF(0, 0, 200, 300));
  m.setMouseLocation(QPointF(60, 40));
  QImage image(110, 122, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  m.render(&image);
  // Takes the height from the bottom, like the views, and turns it into an image row: the picture
  // is 122 high, so height 0 is row 121.
  auto at = [&](int x, int yUp) { return image.pixelColor(x, 121 - yUp); };
  // The 20.4 x 16.4 points from (49, 31) fill 102 x 82: x 30 shows 54.2, x 80 shows 64.2.
  EXPECT_EQ(at(30, 100), QColor(Qt::red));
  // The enlarged picture begins 4 in from the left. At x 30 it shows 49 + 26 / 5 = 54.2, left of
  // the change at 60, and at x 80 it shows 49 + 76 / 5 = 64.2, right of it.
  EXPECT_EQ(at(80, 100), QColor(Qt::blue));
  EXPECT_EQ(at(20, 76), QColor(117, 212, 247)) << "the horizontal cross-hair";
  // The vertical line lies on x = 55, half over each of the two pixel columns beside it.
  EXPECT_GT(at(54, 110).green(), 90) << "the vertical cross-hair over red";
  EXPECT_GT(at(55, 110).green(), 90) << "the vertical cross-hair over red";
  // Plain red has no green in it, so any green in columns 54 and 55 comes from the line. This
  // column shows that the line spreads no further.
  EXPECT_EQ(at(53, 110), QColor(Qt::red));
  const QColor band = at(6, 30);
  EXPECT_NEAR(band.red(), 79, 2) << "the dark read-out band over the white card";
  // The band's own red is about 79, so pixels above 140 can only belong to the light text on it.
  int light = 0;
  for (int y = 4; y < 35; ++y)
    for (int x = 4; x < 106; ++x) light += at(x, y).red() > 140;
  EXPECT_GT(light, 40) << "the two read-out lines";
}
