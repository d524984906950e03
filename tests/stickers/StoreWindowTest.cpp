// The sticker store window against a sticker server on 127.0.0.1, and the side bar picking up
// what it installed; the category strip's layout and paging.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <functional>

#include "StickerFixture.h"
#include "platform/ui/Window.h"
#include "stickers/StickerImage.h"
#include "stickers/StickerPushWindowController.h"
#include "stickers/StickerSideBarView.h"
#include "stickers/StickerTitleView.h"
#include "support/ImageCompare.h"
#include "support/ManualScheduler.h"
#include "support/QueuedWork.h"

namespace {

using namespace stickertest;

// Runs the sticker store window against a local server: the window loads the published list, its
// rows start downloads, and the shared manager installs the packs where the side bar finds them on
// its next reload. Results come in while the event loop runs, so these tests wait for conditions
// rather than fixed times, and images are plain colours so that one pixel tells which is shown.
// The later tests need no server: they check the category strip's layout, paging, selection, hit
// area and artwork, and a thin scroller on a manual clock.
QColor firstPixel(const platform::Image& image) {
  return image.qimage().isNull() ? QColor() : image.qimage().pixelColor(0, 0);
}

// Publishes three packs, p1 to p3, as list version 4 before each test. Their previews are red,
// green and blue in that order, so a colour names the pack whose preview is on screen.
class StoreWindowTest : public StickerTest {
 protected:
  void SetUp() override {
    StickerTest::SetUp();
    const QJsonArray packs{packObject("p1", 100), packObject("p2", 200), packObject("p3", 300)};
    publish(4, packs);
    for (const QString id : {"p1", "p2", "p3"}) {
      server_.answer("/stickers/title/title" + id + ".pdf", makePdf(Qt::yellow));
      serveArchive(id, makeZip(packEntries(id)));
    }
    server_.answer("/stickers/preview/previewp1.pdf", makePdf(Qt::red));
    server_.answer("/stickers/preview/previewp2.pdf", makePdf(Qt::green));
    server_.answer("/stickers/preview/previewp3.pdf", makePdf(Qt::blue));
  }
  // The order matters: the store window goes first and its deferred deletions run while the server
  // and the shared manager are still there, because the base TearDown stops the one and resets the
  // other.
  void TearDown() override {
    StickerPushWindowController::releaseSharedInstance();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StickerTest::TearDown();
  }

  // Returns once no refresh is pending, so callers can read the rows at once; preview and title
  // images may still be on their way. The controller keeps the store, and the pointer is good only
  // until the window closes or the shared instance is released.
  StickerPushWindowController* openStore() {
    StickerPushWindowController::show();
    StickerPushWindowController* store = StickerPushWindowController::current();
    EXPECT_NE(store, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->refreshesPending() == 0; }, 20000));
    return store;
  }
  // With no image the colour is invalid and equals none of the tested ones, so waiting on this
  // also covers the time before anything is shown.
  static bool previewIs(StickerPushWindowController* store, const QColor& c) {
    return firstPixel(store->previewImageView()->image()) == c;
  }
};

TEST_F(StoreWindowTest, OpeningListsThePacksSelectsTheFirstAndShowsItsPreview) {
  // p2 is installed already.
  ASSERT_TRUE(install("p2"));
  StickerPushWindowController* store = openStore();
  ASSERT_EQ(store->numberOfRows(), 3);
  // The content size and both its limits are equal, which keeps the window from being resized.
  EXPECT_EQ(store->window()->contentRect().size(), QSizeF(730, 470));
  EXPECT_EQ(store->window()->contentMinSize(), QSizeF(730, 470));
  EXPECT_EQ(store->window()->contentMaxSize(), QSizeF(730, 470));
  EXPECT_EQ(store->selectedIndex(), 0u);
  EXPECT_TRUE(store->rowViewAtRow(0, false)->isClicked());
  EXPECT_FALSE(store->rowViewAtRow(1, false)->isClicked());
  // Row 0 holds p1, row 1 p2 and row 2 p3, so only row 1, installed before the store opened, has
  // the disabled button.
  for (int row = 0; row < 3; ++row) {
    SPTableItemView* view = store->viewAtRow(row, false);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->titleLable()->text(), QStringLiteral("Pack p%1").arg(row + 1));
    EXPECT_EQ(view->descLable()->text(), QStringLiteral("about p%1").arg(row + 1));
    EXPECT_EQ(view->downloadButton()->text(), row == 1 ? "已下载" : "下载");
    EXPECT_EQ(view->downloadButton()->isEnabled(), row != 1);
  }
  // The preview of the first pack replaces the placeholder.
  EXPECT_TRUE(QTest::qWaitFor([&] { return previewIs(store, Qt::red); }, 10000));
  EXPECT_EQ(store->previewImageView()->frame(), QRectF(0, 0, 363, 363));
  EXPECT_EQ(server_.count("/stickers/preview/previewp1.pdf"), 1);
  // Title images reach their rows.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return server_.count("/stickers/title/titlep3.pdf") == 1; }, 10000));

  // A press on the third row selects it and brings its preview.
  QTest::mouseClick(store->viewAtRow(2, false), Qt::LeftButton, {}, QPoint(100, 10));
  EXPECT_EQ(store->selectedIndex(), 2u);
  EXPECT_FALSE(store->rowViewAtRow(0, false)->isClicked());
  EXPECT_TRUE(store->rowViewAtRow(2, false)->isClicked());
  EXPECT_TRUE(QTest::qWaitFor([&] { return previewIs(store, Qt::blue); }, 10000));

  // Showing again refreshes the same store.
  const int listed = server_.count("/stickers/list/4.json");
  StickerPushWindowController::show();
  EXPECT_EQ(StickerPushWindowController::current(), store);
  EXPECT_TRUE(QTest::qWaitFor([&] { return store->refreshesPending() == 0; }, 20000));
  // One more list request proves that the second opening asked the server again instead of reusing
  // the rows it had.
  EXPECT_EQ(server_.count("/stickers/list/4.json"), listed + 1);
}

TEST_F(StoreWindowTest, ADownloadedPackShowsUpInTheSideBar) {
  platform::Window host(QRectF(0, 0, 402, 500));
  auto* bar = new StickerSideBarView(QRectF(0, 0, 402, 500), QRectF(0, 0, 60, 500));
  host.contentView()->addSubview(bar);
  // These two cells belong to packs 0001 and 0002, which stay ahead of the downloaded pack in the
  // order checked below.
  EXPECT_EQ(bar->titleView()->cellArray().size(), 2);

  StickerPushWindowController* store = openStore();
  ASSERT_EQ(store->numberOfRows(), 3);
  SPTableItemView* row = store->viewAtRow(1, false);
  QTest::mouseClick(row->downloadButton(), Qt::LeftButton);
  EXPECT_FALSE(row->downloadButton()->isVisible());
  // The row changes only after the archive has been fetched and installed, so this has to run the
  // event loop; the hidden button above is immediate.
  EXPECT_TRUE(QTest::qWaitFor([&] { return row->hasDownloaded(); }, 20000));
  EXPECT_EQ(row->downloadButton()->text(), "已下载");
  EXPECT_TRUE(manager()->hasStickersDownloaded("p2"));

  // The next reload (each slide-out makes one) brings the new pack's icon and stickers.
  bar->reloadData();
  ASSERT_EQ(bar->productIDsArray(), (QStringList{"0001", "0002", "p2"}));
  const QList<TitleCellView*> cells = bar->titleView()->cellArray();
  ASSERT_EQ(cells.size(), 3);
  EXPECT_EQ(cells[2]->name(), "Pack p2");
  // Index 2 is the third cell, the new pack; selecting it switches the collection to that pack's
  // two stickers.
  bar->titleView()->onItemSelected(2);
  EXPECT_EQ(bar->selectedProductId(), "p2");
  ASSERT_EQ(bar->collectionView()->itemCount(), 2);
  // The pack's red and blue stickers, in its order.
  EXPECT_EQ(firstPixel(bar->collectionView()->itemAtIndex(0)->view()->image()), QColor(Qt::red));
  EXPECT_EQ(firstPixel(bar->collectionView()->itemAtIndex(1)->view()->image()), QColor(Qt::blue));

  // Closing releases the store.
  store->window()->close();
  EXPECT_EQ(StickerPushWindowController::current(), nullptr);
}

TEST_F(StoreWindowTest, TwoDownloadsRunTogetherAndClosingTheStoreLetsThemFinish) {
  StickerPushWindowController* store = openStore();
  ASSERT_EQ(store->numberOfRows(), 3);
  QPointer<SPTableItemView> first = store->viewAtRow(0, false);
  QPointer<SPTableItemView> third = store->viewAtRow(2, false);
  QTest::mouseClick(first->downloadButton(), Qt::LeftButton);
  QTest::mouseClick(third->downloadButton(), Qt::LeftButton);
  EXPECT_FALSE(first->downloadButton()->isVisible());
  EXPECT_FALSE(third->downloadButton()->isVisible());
  // Closed at once: the rows go, the packs still arrive.
  store->window()->close();
  EXPECT_EQ(StickerPushWindowController::current(), nullptr);
  // Destroys the closed window's objects now, so the downloads still running have to finish
  // without their rows.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return manager()->hasStickersDownloaded("p1") && manager()->hasStickersDownloaded("p3"); }, 20000));
  EXPECT_FALSE(manager()->hasStickersDownloaded("p2"));
  // One request for each archive shows that closing the store did not make a download start over.
  EXPECT_EQ(server_.count("/stickers/item/p1.zip"), 1);
  EXPECT_EQ(server_.count("/stickers/item/p3.zip"), 1);
}

TEST_F(StoreWindowTest, AFailedDownloadGivesTheButtonBack) {
  // Takes the place of the archive that SetUp serves at this path, so it must be set before the
  // press.
  server_.answer("/stickers/item/p3.zip", QByteArray("not here"), 404);
  StickerPushWindowController* store = openStore();
  ASSERT_EQ(store->numberOfRows(), 3);
  SPTableItemView* row = store->viewAtRow(2, false);
  QTest::mouseClick(row->downloadButton(), Qt::LeftButton);
  // The press hides the button, so its return is the sign that the failure has reached the row.
  EXPECT_TRUE(QTest::qWaitFor([&] { return row->downloadButton()->isVisible(); }, 20000));
  EXPECT_EQ(row->loadingView(), nullptr);
  EXPECT_EQ(row->downloadButton()->text(), "下载");
  EXPECT_TRUE(row->downloadButton()->isEnabled());
  EXPECT_FALSE(manager()->hasStickersDownloaded("p3"));
  // The row keeps the reason, and the description's tooltip repeats it; the button text goes back
  // to the plain offer, so the user can try again.
  EXPECT_EQ(row->failure(), "下载失败：服务器上没有这个贴纸包");
  EXPECT_EQ(row->descLable()->toolTip(), row->failure());
}

TEST_F(StoreWindowTest, ALatePreviewOfAnEarlierSelectionIsNotShown) {
  // p1's preview waits until the test lets it go.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // The path slowp1.pdf has no fixed answer, so its request lands here and is held, while p2's
  // preview is answered as usual.
  server_.setFallback([&](const kavro::testing::TestHttpServer::Seen& seen) {
    if (seen.path != "/stickers/preview/slowp1.pdf") return kavro::testing::TestHttpServer::Answer(404);
    std::unique_lock l(m);
    // The time limit ends the wait even if the release never comes, so a failing test cannot block
    // the server for good.
    cv.wait_for(l, std::chrono::seconds(20), [&] { return release; });
    return kavro::testing::TestHttpServer::Answer(200, makePdf(Qt::red));
  });
  QJsonObject slow = packObject("p1", 100);
  slow["md5OfPreviewImage"] = "slowp1";
  // Replaces the list from SetUp under the same version number, and must come before the store
  // opens and reads it.
  publish(4, QJsonArray{slow, packObject("p2", 200)});
  StickerPushWindowController* store = openStore();
  ASSERT_EQ(store->numberOfRows(), 2);
  // Selects p2 while p1's request is still held, so the green preview arrives first and the red
  // one, asked for earlier, comes last.
  store->setSelectedIndex(1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return previewIs(store, Qt::green); }, 10000));
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(QTest::qWaitFor([&] { return server_.count("/stickers/preview/slowp1.pdf") == 1; }, 10000));
  // The late answer has been read and handed to the window.
  ASSERT_TRUE(kavro::testing::waitForQueuedWork());
  // A window that simply showed whatever arrived last would have turned red by now.
  EXPECT_TRUE(previewIs(store, Qt::green));
}

// No list leaves the store empty, saying so in a line of its own rather than showing a blank
// window; opening it again asks again, and a list that comes then replaces the line.
TEST_F(StoreWindowTest, NoListLeavesTheStoreEmptyWithTheReasonUntilAnOpeningBringsOne) {
  const struct {
    const char* server;
    std::function<void(kavro::testing::TestHttpServer&)> breakIt;
  } cases[] = {
      {"answers no list", [](kavro::testing::TestHttpServer& s) { s.answer("/stickers/version.json", QByteArray("<html>")); }},
      {"is not there", [](kavro::testing::TestHttpServer& s) { s.stop(); }},
  };
  // The order of the cases matters: a stopped server stays stopped, so the unreadable version file
  // comes first, and the opening after the loop finds no server either.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    c.breakIt(server_);
    StickerPushWindowController* store = openStore();
    EXPECT_EQ(store->numberOfRows(), 0);
    EXPECT_TRUE(store->previewImageView()->image().isNull());
    EXPECT_TRUE(store->showsUnreachable());
    EXPECT_EQ(store->unreachableLabel()->text(), QStringLiteral("无法连接贴纸商店，请检查网络后重新打开"));
    EXPECT_TRUE(store->seperateView()->isHidden()) << "a line through the text";
    // Without the release, the next opening would refresh this same window instead of starting
    // with a new one.
    StickerPushWindowController::releaseSharedInstance();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Opened while the server is away, then again once it is back (on a new port) with its list.
  StickerPushWindowController* store = openStore();
  EXPECT_TRUE(store->showsUnreachable());
  kavro::testing::TestHttpServer again;
  ASSERT_TRUE(again.isRunning());
  // Moves the service address to the new port and resets the shared manager while the store window
  // stays open, so the refresh below has to work with both replaced.
  configure(again.baseUrl() + "/stickers/");
  again.answer("/stickers/version.json", QJsonDocument(QJsonObject{{"version", 4}}).toJson());
  again.answer("/stickers/list/4.json", QJsonDocument(QJsonObject{{"More", QJsonArray{packObject("p1", 100)}}}).toJson());
  StickerPushWindowController::show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return store->refreshesPending() == 0; }, 20000));
  EXPECT_EQ(store->numberOfRows(), 1);
  EXPECT_FALSE(store->showsUnreachable());
  EXPECT_FALSE(store->seperateView()->isHidden());
}

// --- the category strip --------------------------------------------------------------------------------

QList<QVariantMap> icons(int n) {
  // Names and ids are just the index and all icons share one picture, as the strip tests look at
  // positions and selection, not at the artwork of a cell.
  QList<QVariantMap> out;
  for (int i = 0; i < n; ++i)
    out << QVariantMap{{"name", QString::number(i)}, {"productId", QString::number(i)},
                       {"image", QVariant::fromValue(stickers::namedImage("sticker_face_icon"))}};
  return out;
}

// Expected geometry for a number of icons; the frames are in the strip's own coordinates.
struct Layout {
  int icons;
  double cellWidth;
  QRectF add, all, scroll;
  bool pageButtons;
};

// The strip is 399 wide. Up to five icons, everything is 57 wide: two buttons and five cells make
// 7 x 57 = 399. From six on, 44 + 52 for the buttons, 5 x 51 = 255 for the visible cells and 2 x
// 24 for the page buttons again make 399.
TEST(TitleStripTest, FiveIconsOrFewerFitSixOrMorePage) {
  const Layout layouts[] = {
      {1, 57, {0, 1, 57, 30}, {57, 1, 57, 30}, {114, 1, 399, 30}, false},
      {5, 57, {0, 1, 57, 30}, {57, 1, 57, 30}, {114, 1, 399, 30}, false},
      {6, 51, {0, 1, 44, 30}, {44, 1, 52, 30}, {96, 1, 255, 30}, true},
      {8, 51, {0, 1, 44, 30}, {44, 1, 52, 30}, {96, 1, 255, 30}, true},
  };
  for (const Layout& l : layouts) {
    StickerTitleView strip(QRectF(3, 470, 399, 31));
    strip.setIconsArray(icons(l.icons));
    SCOPED_TRACE(l.icons);
    EXPECT_EQ(strip.cellSize(), QSizeF(l.cellWidth, 30));
    EXPECT_EQ(strip.addButton()->frame(), l.add);
    EXPECT_EQ(strip.allButton()->frame(), l.all);
    EXPECT_EQ(strip.scrollView()->frame(), l.scroll);
    EXPECT_EQ(strip.cellArray().size(), l.icons);
    if (l.icons > 0) {
      // Cells are laid out in one line even past the visible part: with eight icons the last
      // starts at 7 x 51 = 357, while the scroll view shows 255.
      EXPECT_EQ(strip.cellArray().last()->frame(), QRectF((l.icons - 1) * l.cellWidth, 0, l.cellWidth, 30));
    }
    EXPECT_EQ(strip.lastButton() != nullptr, l.pageButtons);
    if (l.pageButtons) {
      EXPECT_EQ(strip.lastButton()->frame(), QRectF(351, 1, 24, 30));
      EXPECT_EQ(strip.nextButton()->frame(), QRectF(375, 1, 24, 30));
    }
  }
}

TEST(TitleStripTest, SixToFiveHidesThePageButtonsAndBackMakesOneNewPair) {
  StickerTitleView strip(QRectF(3, 470, 399, 31));
  strip.setIconsArray(icons(6));
  // A guarded pointer, since the test needs to see when this button is destroyed.
  QPointer<TitleButton> first = strip.nextButton();
  strip.setIconsArray(icons(5));
  ASSERT_TRUE(first);
  // Going down to five icons only hides the pair; it is replaced when six icons come back.
  EXPECT_TRUE(first->isHidden());
  strip.setIconsArray(icons(6));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first) << "the old pair is replaced";
  int pageButtons = 0;
  // Counts the views themselves, because nextButton() and lastButton() would not reveal an old
  // pair left in the strip. The page buttons' types are those from Last upwards.
  for (platform::View* v : strip.subviews())
    if (auto* b = qobject_cast<TitleButton*>(v); b && b->type() >= TitleButton::Last) ++pageButtons;
  EXPECT_EQ(pageButtons, 2);
  EXPECT_FALSE(strip.nextButton()->isHidden());
  EXPECT_FALSE(strip.nextButton()->isDisabled());
}

TEST(TitleStripTest, EightIconsPageOneIconAtATime) {
  StickerTitleView strip(QRectF(3, 470, 399, 31));
  strip.setIconsArray(icons(8));
  QList<quint64> firsts;
  for (int i = 0; i < 5; ++i) {
    strip.onButtonSelected(TitleButton::Next);
    firsts << strip.firstIndexShowed();
  }
  // Five of the eight icons fit, so the first one shown can be at most 8 - 5 = 3, and further
  // presses change nothing.
  EXPECT_EQ(firsts, (QList<quint64>{1, 2, 3, 3, 3}));
  EXPECT_EQ(strip.scrollView()->bounds().x(), 3 * 51);
  EXPECT_EQ(strip.nextButton()->currentImageName(), "nextButton_disable");
  EXPECT_EQ(strip.lastButton()->currentImageName(), "lastButton_normal");
  firsts.clear();
  for (int i = 0; i < 4; ++i) {
    strip.onButtonSelected(TitleButton::Last);
    firsts << strip.firstIndexShowed();
  }
  // Four presses back from 3 stop at 0 in the same way.
  EXPECT_EQ(firsts, (QList<quint64>{2, 1, 0, 0}));
  EXPECT_EQ(strip.lastButton()->currentImageName(), "lastButton_disable");
  EXPECT_EQ(strip.nextButton()->currentImageName(), "nextButton_normal");
}

TEST(TitleStripTest, SelectionLightsOneThing) {
  StickerTitleView strip(QRectF(3, 470, 399, 31));
  strip.setIconsArray(icons(3));
  strip.setSelectedIndex(1);
  EXPECT_TRUE(strip.cellArray()[1]->isSelected());
  // An index of -1 stands for the All button, so the cell's light goes out and that button's comes
  // on.
  strip.setSelectedIndex(-1);
  EXPECT_FALSE(strip.cellArray()[1]->isSelected());
  EXPECT_TRUE(strip.allButton()->isSelected());
  // Past the end of the three icons: nothing is lit, and the index must not be used to reach into
  // the cells.
  strip.setSelectedIndex(9);
  EXPECT_FALSE(strip.allButton()->isSelected());
  for (TitleCellView* c : strip.cellArray()) EXPECT_FALSE(c->isSelected());
}

TEST(TitleStripTest, OnlyThePartRightOfTheFirstCellWidthCountsAsTheStrip) {
  platform::Window window(QRectF(0, 0, 402, 501));
  auto* strip = new StickerTitleView(QRectF(3, 470, 399, 31));
  window.contentView()->addSubview(strip);
  // Before the first layout the whole strip counts.
  EXPECT_TRUE(strip->isMouseInTitle(QPointF(4, 480)));
  struct Case {
    int icons;
    QPointF point;  // window coordinates
    bool in;
  };
  // The strip starts at x = 3 and spans y from 470 to 501. With two icons the first 57 points do
  // not count, so 59 is out and 60 is in; with six the cell width is 51, so 50 is out and 54 is
  // in.
  const Case cases[] = {
      {2, {3 + 56, 480}, false}, {2, {3 + 57, 480}, true},   {2, {3 + 398, 500}, true},
      {2, {3 + 100, 470.5}, true}, {2, {3 + 100, 469}, false}, {2, {3 + 100, 501.5}, false},
      {6, {3 + 47, 480}, false}, {6, {3 + 51, 480}, true},   {6, {1, 480}, false},
  };
  // One strip serves all cases, so the border has to follow the cell width whenever the icons
  // change.
  for (const Case& c : cases) {
    strip->setIconsArray(icons(c.icons));
    EXPECT_EQ(strip->isMouseInTitle(c.point), c.in) << c.icons << " " << c.point.x() << "," << c.point.y();
  }
}

TEST(TitleStripTest, ButtonsDrawTheirStatesArtwork) {
  TitleButton add;
  add.setType(TitleButton::Add);
  add.setImageName("add");
  EXPECT_EQ(add.currentImageName(), "add_normal");
  add.setSelected(true);
  EXPECT_EQ(add.currentImageName(), "add_active");
  TitleButton all;
  all.setType(TitleButton::All);
  all.setImageName("all");
  all.setSelected(true);
  // Unlike Add, a selected All button uses the bare image name with no state suffix.
  EXPECT_EQ(all.currentImageName(), "all");
  for (const QString name : {"add_normal", "add_active", "all", "lastButton_normal", "lastButton_active",
                              "lastButton_disable", "nextButton_normal", "nextButton_active", "nextButton_disable",
                              "stickershadow", "placeholderimage", "previewholderImage"})
    EXPECT_FALSE(stickers::namedImage(name).isNull()) << name.toStdString();
}

// --- the thin scroller --------------------------------------------------------------------------------------

TEST(StickerScrollerTest, ScrollingShowsTheKnobWhichFadesAfterTheLastScroll) {
  // Declared before the scroll view, so it is destroyed after it and outlives the view's
  // animations.
  kavro::testing::ManualScheduler clock;
  StickerScrollView scroll(QRectF(0, 0, 387, 300));
  scroll.setDocumentView(new platform::View(QRectF(0, 0, 375, 900)));
  StickerViewScroller* scroller = scroll.verticalScroller();
  // The scroller takes the last 8 of 387 points and the content keeps its full width, so the two
  // overlap and the scroller has to be the last subview.
  EXPECT_EQ(scroller->frame(), QRectF(379, 0, 8, 300));
  EXPECT_EQ(scroll.contentView()->frame(), QRectF(0, 0, 387, 300));
  EXPECT_EQ(scroll.subviews().last(), scroller) << "drawn over the content";
  scroll.scrollToOffset(100);
  EXPECT_EQ(scroller->alphaValue(), 1.0);
  clock.advance(0.7);
  scroll.scrollToOffset(200);
  clock.advance(0.7);
  // By now 1.4 seconds have passed since the first scroll but only 0.7 since the second, and the
  // knob is still fully opaque.
  EXPECT_EQ(scroller->alphaValue(), 1.0) << "each scroll puts the fade off";
  clock.advance(0.2);
  clock.advance(0.35);
  // This is 0.9 + 0.35 = 1.25 seconds after the last scroll; the knob has dimmed to 0.2 rather
  // than vanished.
  EXPECT_NEAR(scroller->alphaValue(), 0.2, 1e-6);
  // The knob: a third of the height, two thirds of the way down at offset 200 of 600.
  EXPECT_NEAR(scroller->knobRect().height(), 100, 1e-9);
  // The knob is 300 x 300 / 900 = 100 high and has 200 to travel. Its y falls as the offset grows:
  // 200 at offset 0, about 133.3 here and 0 at the end.
  EXPECT_NEAR(scroller->knobRect().y(), 300 - 100 - (200.0 / 600.0) * 200, 1e-9);
  scroll.scrollToOffset(5000);
  // Offsets are held to the document height less the visible height, 900 - 300 = 600.
  EXPECT_EQ(scroll.scrollOffset(), 600);
}

}  // namespace
