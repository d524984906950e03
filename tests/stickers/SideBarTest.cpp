// The sticker side bar in a real edit window, offscreen, with the built-in packs: clicks go
// through the window system path and the manual clock runs the slides.
#include <gtest/gtest.h>

#include <QTest>

#include "editor/canvas/Cursor.h"
#include "editor/items/StickerItem.h"
#include "editwindow/main/EditWindowFixture.h"
#include "editwindow/toolstrip/Toolbar.h"
#include "platform/foundation/NotificationCenter.h"
#include "stickers/SPManager.h"
#include "stickers/StickerPushWindowController.h"
#include "stickers/StickerSideBarView.h"
#include "support/ImageCompare.h"

namespace {

// Drives the sticker side bar of an open edit window and checks the bar, the grid and the canvas
// as it goes. SetUp opens a 400 x 300 picture, keeps pointers to the strip, the bar and the panel,
// and counts the bar's closing notification in closedPosts. The tests send mouse events, advance
// the clock past the slide or delayed close these started, then compare state. openBar() is the
// usual starting point, and click() goes through qtPoint() to turn view coordinates into window
// ones.
class SideBarTest : public edittest::EditWindowTest {
 protected:
  void SetUp() override {
    EditWindowTest::SetUp();
    SPManager::resetSharedInstanceForTesting();
    controller = open(edittest::testImage(QSizeF(400, 300)));
    strip = controller->toolbar();
    ASSERT_NE(strip, nullptr);
    bar = strip->stikcerSideBar();
    ASSERT_NE(bar, nullptr);
    panel = controller->editView()->panel();
    (void)QTest::qWaitForWindowExposed(controller->window());
    platform::NotificationCenter::defaultCenter()->addObserver(
        &observer, StickerSideBarView::ClosedNotification, [this](const platform::Notification&) { ++closedPosts; });
  }
  void TearDown() override {
    // The observer's callback captures this, so it is removed before the fixture goes; doing it
    // first also keeps the base teardown from adding to the count.
    platform::NotificationCenter::defaultCenter()->removeObservers(&observer);
    EditWindowTest::TearDown();
    SPManager::resetSharedInstanceForTesting();
  }

  // Views measure y upwards from the bottom of the window and Qt downwards from the top, so y is
  // flipped: in a window 600 high, a point at y = 100 becomes 500.
  QPoint qtPoint(const platform::View* view, const QPointF& local) const {
    const QPointF w = view->convertPointToView(local, nullptr);
    return QPoint(qRound(w.x()), qRound(controller->window()->height() - w.y()));
  }
  QWindow* handle() const { return controller->window()->windowHandle(); }
  // A negative x, the default, means the middle of the view. The events go to the window's handle
  // rather than to the view itself, so whatever lies on top at that point takes the click.
  void click(const platform::View* view, QPointF at = QPointF(-1, -1)) {
    const QPoint p = qtPoint(view, at.x() < 0 ? view->bounds().center() : at);
    QTest::mousePress(handle(), Qt::LeftButton, {}, p);
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, p);
  }
  CollectionItemView* cell(qsizetype i) const {
    StickerCollectionViewItem* item = bar->collectionView()->itemAtIndex(i);
    return item ? item->view() : nullptr;
  }
  QList<StickerItem*> stickers() const {
    QList<StickerItem*> out;
    for (const auto& item : panel->itemArray())
      if (auto* s = dynamic_cast<StickerItem*>(item.get())) out << s;
    return out;
  }
  platform::Image stickerImage(qsizetype i) const {
    return bar->stickersArray().value(i).value("image").value<platform::Image>();
  }
  // The button toggles, so the bar must be hidden or sliding back when this is called. The 0.5 s
  // outlasts the slide. A failed assertion returns from this helper only, not from the test that
  // called it.
  void openBar() {
    click(strip->stickerButton());
    clock.advance(0.5);
    ASSERT_TRUE(bar->isStickerShow());
  }

  EditWindowController* controller = nullptr;
  Toolbar* strip = nullptr;
  StickerSideBarView* bar = nullptr;
  EditablePanel* panel = nullptr;
  int closedPosts = 0;
  QObject observer;
};

TEST_F(SideBarTest, TheStickerButtonSlidesTheBarOutBesideTheStripAndBackUnderIt) {
  const platform::View* content = strip->view()->superview();
  const double W = content->frame().width(), H = content->frame().height();
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(bar->superview(), content);
  EXPECT_EQ(bar->frame().topLeft(), QPointF(W - Toolbar::kWidth, 0));
  EXPECT_EQ(bar->frame().width(), 402);
  // Under the strip.
  EXPECT_LT(content->subviews().indexOf(bar), content->subviews().indexOf(strip->view()));

  click(strip->stickerButton());
  EXPECT_TRUE(bar->isStickerShow());
  EXPECT_FALSE(bar->isHidden());
  // The flag is set by the click itself, while the frame follows the clock: not there yet at 0.24
  // s, in place at 0.29 s.
  clock.advance(0.24);
  EXPECT_GT(bar->frame().x(), W - Toolbar::kWidth - 402);
  clock.advance(0.05);
  EXPECT_EQ(bar->frame(), QRectF(W - Toolbar::kWidth - 402, 0, 402, H));
  // The bar hides the picture under a light backdrop.
  const QColor backdrop = controller->window()->grab().toImage().pixelColor(qtPoint(bar, QPointF(200, H - 300)));
  EXPECT_GT(backdrop.red(), 220);
  EXPECT_GT(backdrop.blue(), 220);
  EXPECT_NEAR(backdrop.red(), backdrop.blue(), 4);
  // Choosing the tool handed the first sticker of the first pack to the canvas.
  EXPECT_EQ(strip->selectedGraphType(), GraphTypeSticker);
  EXPECT_EQ(panel->graphType(), GraphTypeSticker);
  ASSERT_FALSE(bar->stickersArray().isEmpty());
  EXPECT_TRUE(0 == kavro::testing::differingPixels(panel->stickerImage().qimage(), stickerImage(0).qimage()));
  EXPECT_TRUE(cell(0)->isSelected());

  click(strip->stickerButton());
  EXPECT_FALSE(bar->isStickerShow());
  // The way back is quicker, ending between 0.14 s and 0.19 s. The bar is hidden and the
  // notification posted at the end of the slide, although isStickerShow() turned false at the
  // click.
  clock.advance(0.14);
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(closedPosts, 0);
  clock.advance(0.05);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(bar->frame(), QRectF(W - Toolbar::kWidth, 0, 402, H));
  EXPECT_EQ(closedPosts, 1);

  // Hiding a hidden bar slides it back once more and tells again.
  bar->hideStickerSideBar();
  clock.advance(0.2);
  EXPECT_EQ(closedPosts, 2);
}

TEST_F(SideBarTest, ThePacksIconsChooseTheGridsStickers) {
  openBar();
  const QStringList ids = SPManager::sharedInstance()->stickerIdArrayAll();
  ASSERT_EQ(ids, (QStringList{"0001", "0002"}));
  const QList<TitleCellView*> cells = bar->titleView()->cellArray();
  ASSERT_EQ(cells.size(), 2);
  EXPECT_TRUE(cells[0]->isSelected());
  EXPECT_EQ(bar->collectionView()->itemCount(), 3);

  click(cells[1]);
  // A click that closes the bar needs about 0.3 s, a delay of 0.1 s and then the slide, so 0.5 s
  // is long enough to show that this one does not.
  clock.advance(0.5);
  EXPECT_TRUE(bar->isStickerShow()) << "a click in the strip keeps the bar";
  EXPECT_EQ(bar->titleViewSelectedIndex(), 1);
  EXPECT_EQ(bar->selectedProductId(), "0002");
  EXPECT_FALSE(cells[0]->isSelected());
  EXPECT_TRUE(cells[1]->isSelected());
  const QList<QVariantMap> marks = SPManager::sharedInstance()->stickersWithProductID("0002");
  ASSERT_EQ(bar->collectionView()->itemCount(), 4);
  for (qsizetype i = 0; i < 4; ++i) {
    EXPECT_TRUE(0 == kavro::testing::differingPixels(cell(i)->image().qimage(),
                                          marks[i].value("image").value<platform::Image>().qimage()));
    // Three columns of 125 fill 375 of the bar's 402 points. The fourth sticker, i = 3, has column
    // 3 % 3 = 0 and row 3 / 3 = 1, so it sits at (0, 125).
    EXPECT_EQ(cell(i)->frame(), QRectF(double(i % 3) * 125, double(i / 3) * 125, 125, 125));
  }

  // All stickers: both packs; the button stays lit.
  click(bar->titleView()->allButton());
  clock.advance(0.5);
  // -1 stands for no single pack; the seven stickers are 3 + 4 from the two.
  EXPECT_EQ(bar->titleViewSelectedIndex(), -1);
  EXPECT_TRUE(bar->titleView()->allButton()->isSelected());
  EXPECT_FALSE(cells[1]->isSelected());
  EXPECT_EQ(bar->collectionView()->itemCount(), 7);
  EXPECT_TRUE(bar->isStickerShow());
}

TEST_F(SideBarTest, AClickOnAStickerDropsItInTheMiddleAndTheBarSlidesBack) {
  openBar();
  click(bar->titleView()->cellArray()[1]);
  clock.advance(0.5);
  events.clear();
  const platform::Image chosen = stickerImage(2);
  click(cell(2), QPointF(60, 60));
  // The click is handled first; the bar goes a tenth of a second later.
  ASSERT_EQ(stickers().size(), 1);
  StickerItem* item = stickers().first();
  EXPECT_TRUE(0 == kavro::testing::differingPixels(item->image().qimage(), chosen.qimage()));
  // The middle of the 400 x 300 picture, not the place that was clicked.
  EXPECT_EQ(item->center(), QPointF(200, 150));
  EXPECT_EQ(strip->selectedGraphType(), GraphTypeSticker);
  EXPECT_TRUE(0 == kavro::testing::differingPixels(panel->stickerImage().qimage(), chosen.qimage()));
  EXPECT_TRUE(cell(2)->isSelected());
  EXPECT_TRUE(bar->isStickerShow());
  clock.advance(0.1);
  EXPECT_FALSE(bar->isStickerShow());
  clock.advance(0.2);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(closedPosts, 1);
  // The canvas has the keyboard again.
  EXPECT_EQ(controller->window()->firstResponder(), static_cast<platform::Responder*>(panel));
}

TEST_F(SideBarTest, ADoubleClickDropsTwoAndABorderClickNone) {
  openBar();
  const QPoint p = qtPoint(cell(1), QPointF(60, 60));
  // A double click holds two presses, and each drops a sticker. The clock stands still between
  // them, so the delayed close has not begun and the second press still meets the cell.
  QTest::mouseDClick(handle(), Qt::LeftButton, {}, p);
  EXPECT_EQ(stickers().size(), 2);
  // Lets the bar slide away completely; otherwise the button press in openBar() would close it
  // instead of opening it.
  clock.advance(0.5);
  openBar();
  // The 13-point border around the picture is no sticker.
  click(cell(0), QPointF(6, 60));
  EXPECT_EQ(stickers().size(), 2);
  EXPECT_TRUE(cell(0)->isSelected()) << "the grid still selects it";
}

TEST_F(SideBarTest, AnEmptyPackGivesNoStickerAndTheToolKeepsItsImage) {
  // A place in the strip with no pack behind it: nothing to show, nothing to hand out.
  bar->setTitleViewSelectedIndex(7);
  EXPECT_EQ(bar->collectionView()->itemCount(), 0);
  EXPECT_TRUE(bar->defaultStickerImage().isNull());
  bar->setProductIDsArray({});
  bar->setIconsArray({});
  EXPECT_TRUE(bar->titleView()->cellArray().isEmpty());
  EXPECT_TRUE(bar->defaultStickerImage().isNull());
  // Puts the canvas on the line tool first, so the checks below can tell whether the sticker tool
  // was handed over.
  click(strip->lineTypeButton());
  click(strip->stickerButton());
  clock.advance(0.5);
  EXPECT_EQ(strip->selectedGraphType(), GraphTypeSticker);
  // Strip and canvas differ here: the button is selected, but with no sticker image to hand over
  // the canvas stays on lines. The packs come back only with the slide-out, too late for this
  // choice.
  EXPECT_EQ(panel->graphType(), GraphTypeLine);
  EXPECT_TRUE(stickers().isEmpty());
  // The slide-out reloads the packs.
  EXPECT_TRUE(bar->isStickerShow());
  EXPECT_EQ(bar->titleView()->cellArray().size(), 2);
  EXPECT_EQ(bar->titleViewSelectedIndex(), 0);
  EXPECT_EQ(bar->collectionView()->itemCount(), 3);
}

TEST_F(SideBarTest, ShowingWhileTheSlideBackRunsEndsShown) {
  openBar();
  bar->hideStickerSideBar();
  // Stops partway through the slide back, which needs at least 0.14 s. The bar already counts as
  // not shown, so the button opens it again, and the cut-off slide posts no notification.
  clock.advance(0.05);
  click(strip->stickerButton());
  clock.advance(0.5);
  EXPECT_TRUE(bar->isStickerShow());
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(closedPosts, 0);
}

TEST_F(SideBarTest, ThePointerOverTheShownBarIsInFrontOfTheCanvas) {
  openBar();
  const QPoint over = qtPoint(bar, QPointF(200, 100));
  QTest::mouseMove(handle(), over);
  EXPECT_TRUE(Cursor::sharedInstance()->inForegroundView());
  QTest::mouseMove(handle(), qtPoint(controller->editView(), QPointF(20, 20)));
  EXPECT_FALSE(Cursor::sharedInstance()->inForegroundView());
}

TEST_F(SideBarTest, TheStoreButtonOpensTheStore) {
  openBar();
  click(bar->titleView()->addButton());
  ASSERT_TRUE(QTest::qWaitFor([&] { return StickerPushWindowController::current() != nullptr; }, 5000));
  StickerPushWindowController* store = StickerPushWindowController::current();
  EXPECT_TRUE(store->window()->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return store->refreshesPending() == 0; }, 20000));
  store->window()->close();
  // close() has to clear current() at once: no event loop is run between it and this check.
  EXPECT_EQ(StickerPushWindowController::current(), nullptr);
}

TEST_F(SideBarTest, TheStoreButtonWithoutNetworkOnlyShowsTheToast) {
  // The check is static, so it would outlive this test unless cleared; the wait below uses EXPECT
  // so that a timeout still reaches the line that does so.
  StickerSideBarView::setNetworkReachabilityCheck([] { return false; });
  openBar();
  click(bar->titleView()->addButton());
  EXPECT_TRUE(QTest::qWaitFor([&] { return toastText() == "失去网络连接"; }, 5000));
  EXPECT_EQ(StickerPushWindowController::current(), nullptr);
  StickerSideBarView::setNetworkReachabilityCheck({});
  // The store button lies left of the icons: a click there slides the bar back.
  clock.advance(0.1);
  EXPECT_FALSE(bar->isStickerShow());
}

}  // namespace
