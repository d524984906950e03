#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "platform/graphics/Drawing.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/UiTestSupport.h"

using namespace platform;
using uitest::RecordingView;

namespace {

const QColor kRed(255, 0, 0);

QImage grab(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// A 100 x 100 window whose content view records and draws.
struct Fixture {
  Window window{QRectF(100, 100, 100, 100)};
  RecordingView* content = new RecordingView(QRectF(0, 0, 100, 100));
  Fixture() { window.setContentView(content); }
};

}  // namespace

TEST(View, DrawsAndReceivesClicksYUp) {
  Fixture f;
  f.content->draw = [](QPainter& p) { p.fillRect(QRectF(10, 10, 5, 5), kRed); };
  uitest::show(f.window);
  const QImage img = grab(f.window);
  // y-up 10..15 is rows 85..89 from the top: the mark sits near the bottom-left corner.
  EXPECT_EQ(uitest::pixel(img, 12, 87), kRed);
  EXPECT_EQ(uitest::pixel(img, 10, 89), kRed);
  EXPECT_NE(uitest::pixel(img, 12, 12), kRed);
  EXPECT_NE(uitest::pixel(img, 12, 84), kRed);

  QTest::mouseClick(f.window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 90));
  ASSERT_EQ(f.content->names(), QStringList({"mouseDown", "mouseUp"}));
  EXPECT_EQ(f.content->last("mouseDown")->locationInWindow(), QPointF(10, 10));
  EXPECT_EQ(f.content->lastLocation("mouseDown"), QPointF(10, 10));
  EXPECT_EQ(f.content->last("mouseDown")->clickCount(), 1);
}

TEST(View, ScaledFrameOverUnscaledBoundsZoomsDrawingAndEvents) {
  Window window(QRectF(100, 100, 300, 300));
  auto* zoomed = new RecordingView(QRectF(0, 0, 200, 200));
  zoomed->setBounds(QRectF(0, 0, 100, 100));
  window.contentView()->addSubview(zoomed);
  zoomed->draw = [](QPainter& p) { p.fillRect(QRectF(10, 10, 10, 10), kRed); };
  uitest::show(window);

  const QImage img = grab(window);
  // Bounds 10..20 appear at window 20..40, i.e. rows 260..279.
  EXPECT_EQ(uitest::pixel(img, 21, 278), kRed);
  EXPECT_EQ(uitest::pixel(img, 38, 261), kRed);
  EXPECT_NE(uitest::pixel(img, 18, 270), kRed);
  EXPECT_NE(uitest::pixel(img, 30, 258), kRed);

  uitest::click(window, QPointF(40, 60));
  EXPECT_EQ(zoomed->lastLocation("mouseDown"), QPointF(20, 30));

  // A bounds origin scrolls: (50, 50) of the view now sits at the frame's corner.
  zoomed->setBounds(QRectF(50, 50, 100, 100));
  uitest::click(window, QPointF(10, 4));
  EXPECT_EQ(zoomed->lastLocation("mouseDown"), QPointF(55, 52));
  EXPECT_TRUE(pointsEqual(zoomed->convertPointToView(QPointF(50, 50), nullptr), QPointF(0, 0)));
}

TEST(View, FlippedViewsDrawAndReceiveYDown) {
  Fixture f;
  auto* flipped = new RecordingView(QRectF(0, 0, 100, 100));
  flipped->flipped = true;
  flipped->draw = [](QPainter& p) { p.fillRect(QRectF(10, 10, 5, 5), kRed); };
  f.content->addSubview(flipped);
  uitest::show(f.window);
  const QImage img = grab(f.window);
  EXPECT_EQ(uitest::pixel(img, 12, 12), kRed);
  EXPECT_NE(uitest::pixel(img, 12, 87), kRed);
  QTest::mouseClick(f.window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 20));
  EXPECT_EQ(flipped->lastLocation("mouseDown"), QPointF(10, 20));
}

TEST(View, ImagesAndTextStayUprightInAView) {
  Fixture f;
  QImage px(20, 20, QImage::Format_ARGB32_Premultiplied);
  px.fill(Qt::blue);
  QPainter(&px).fillRect(0, 0, 20, 10, kRed);  // red on top as seen on screen
  const Image image(px);
  f.content->draw = [&](QPainter& p) { drawImageUpright(p, image, QRectF(40, 40, 20, 20)); };
  uitest::show(f.window);
  const QImage img = grab(f.window);
  // Window y-up 40..60 is rows 40..59; red must be in the upper half (rows 40..49).
  EXPECT_EQ(uitest::pixel(img, 50, 42), kRed);
  EXPECT_EQ(uitest::pixel(img, 50, 57), QColor(Qt::blue));
}

TEST(View, NestedConversionsThroughFlipsAndScales) {
  Window window(QRectF(0, 0, 400, 300));
  auto* a = new RecordingView(QRectF(50, 50, 200, 200));
  auto* b = new RecordingView(QRectF(10, 20, 100, 50));
  b->flipped = true;
  b->setBounds(QRectF(0, 0, 50, 25));
  window.contentView()->addSubview(a);
  a->addSubview(b);
  // b's origin is its top-left: (10, 70) in a, (60, 120) in the window.
  EXPECT_TRUE(pointsEqual(b->convertPointToView(QPointF(0, 0), a), QPointF(10, 70)));
  EXPECT_TRUE(pointsEqual(b->convertPointToView(QPointF(0, 0), nullptr), QPointF(60, 120)));
  EXPECT_TRUE(pointsEqual(b->convertPointToView(QPointF(50, 25), nullptr), QPointF(160, 70)));
  EXPECT_TRUE(pointsEqual(a->convertPoint(QPointF(25, 12.5), b), QPointF(60, 45)));
  EXPECT_TRUE(pointsEqual(b->convertPoint(QPointF(60, 45), a), QPointF(25, 12.5)));
  EXPECT_TRUE(rectsEqual(b->convertRectToView(QRectF(0, 0, 50, 25), a), QRectF(10, 20, 100, 50)));
  EXPECT_TRUE(rectsEqual(a->convertRect(b->bounds(), b), b->frame()));
  // Points of another window go through the screen.
  Window other(QRectF(600, 0, 100, 100));
  const QPointF viaScreen = other.contentView()->convertPoint(QPointF(60, 120), window.contentView());
  EXPECT_TRUE(pointsEqual(viaScreen, QPointF(60 - 600, 120), 1e-9));
}

TEST(View, HitTestFindsTheFrontmostVisibleViewAndSkipsPassThrough) {
  Fixture f;
  auto* back = new RecordingView(QRectF(0, 0, 100, 100));
  auto* front = new RecordingView(QRectF(20, 20, 40, 40));
  auto* hiddenTop = new RecordingView(QRectF(20, 20, 40, 40));
  f.content->addSubview(back);
  f.content->addSubview(front);
  f.content->addSubview(hiddenTop);
  hiddenTop->setHidden(true);
  EXPECT_EQ(f.content->hitTest(QPointF(30, 30)), front);
  EXPECT_EQ(f.content->hitTest(QPointF(10, 10)), back);
  EXPECT_EQ(f.content->hitTest(QPointF(20, 60)), front);   // the top edge belongs to the view
  EXPECT_EQ(f.content->hitTest(QPointF(20, 20)), back);    // the bottom edge does not
  EXPECT_EQ(f.content->hitTest(QPointF(150, 10)), nullptr);
  front->passThrough = true;
  uitest::show(f.window);
  uitest::click(f.window, QPointF(30, 30));
  EXPECT_TRUE(front->log.isEmpty());
  EXPECT_EQ(back->names(), QStringList({"mouseDown", "mouseUp"}));
  // Subviews run back to front; insertion below another view.
  auto* bottom = new RecordingView(QRectF(0, 0, 10, 10));
  f.content->addSubview(bottom, View::Ordering::Below, back);
  EXPECT_EQ(f.content->subviews(), QList<View*>({bottom, back, front, hiddenTop}));
  front->removeFromSuperview();
  EXPECT_EQ(front->superview(), nullptr);
  EXPECT_EQ(f.content->subviews().size(), 3);
  delete front;
}

// Hidden before it had a superview, a view stays hidden when its window first shows, and shows
// when it is told to; added before or after the window shows.
TEST(View, AViewHiddenBeforeItIsAddedStaysHiddenWhenItsWindowShows) {
  for (const bool addAfterShowing : {false, true}) {
    Fixture f;
    auto* early = new RecordingView(QRectF(0, 0, 40, 40));
    early->draw = [](QPainter& p) { p.fillRect(QRectF(0, 0, 40, 40), kRed); };
    early->setHidden(true);
    if (addAfterShowing) uitest::show(f.window);
    f.content->addSubview(early);
    if (!addAfterShowing) uitest::show(f.window);
    EXPECT_FALSE(early->QWidget::isVisible()) << addAfterShowing;
    EXPECT_NE(uitest::pixel(grab(f.window), 10, 90), kRed) << addAfterShowing;
    early->setHidden(false);
    EXPECT_TRUE(early->QWidget::isVisible()) << addAfterShowing;
    EXPECT_EQ(uitest::pixel(grab(f.window), 10, 90), kRed) << addAfterShowing;
  }
}

TEST(View, AutoresizingFollowsTheSuperviewAndFrameSizeKeepsTheBoundsScale) {
  Window window(QRectF(0, 0, 200, 100));
  View* content = window.contentView();
  auto* wide = new View(QRectF(10, 10, 80, 20));
  wide->setAutoresizingMask(Autoresizing::WidthSizable);
  auto* right = new View(QRectF(150, 10, 40, 20));
  right->setAutoresizingMask(Autoresizing::MinXMargin | Autoresizing::MinYMargin);
  auto* fixed = new View(QRectF(10, 50, 20, 20));
  content->addSubview(wide);
  content->addSubview(right);
  content->addSubview(fixed);
  window.setContentSize(QSizeF(300, 150));
  EXPECT_EQ(content->frame(), QRectF(0, 0, 300, 150));
  EXPECT_EQ(wide->frame(), QRectF(10, 10, 180, 20));
  EXPECT_EQ(right->frame(), QRectF(250, 60, 40, 20));
  EXPECT_EQ(fixed->frame(), QRectF(10, 50, 20, 20));  // keeps its distance from the bottom
  EXPECT_EQ(fixed->geometry(), QRect(10, 80, 20, 20));

  auto* zoomed = new View(QRectF(0, 0, 200, 200));
  zoomed->setBounds(QRectF(0, 0, 100, 100));
  zoomed->setFrameSize(QSizeF(100, 50));
  EXPECT_EQ(zoomed->bounds(), QRectF(0, 0, 50, 25));
  delete zoomed;
}

TEST(View, ViewInAQtLayoutTakesItsFrameFromTheLayout) {
  QWidget host;
  host.resize(200, 100);
  auto* v = new View(QRectF(0, 0, 10, 10));
  v->setParent(&host);
  host.show();
  v->setGeometry(20, 30, 50, 40);  // what a layout does
  // The parent is an unflipped space of its size: top 30 + 40 = 70 from the top, 30 from the bottom.
  EXPECT_EQ(v->frame(), QRectF(20, 30, 50, 40));
  EXPECT_EQ(v->bounds(), QRectF(0, 0, 50, 40));
}

TEST(View, VisibleRectIsClippedByAncestors) {
  Window window(QRectF(0, 0, 100, 100));
  auto* clip = new View(QRectF(10, 10, 50, 50));
  auto* big = new View(QRectF(-20, -20, 200, 200));
  window.contentView()->addSubview(clip);
  clip->addSubview(big);
  EXPECT_TRUE(rectsEqual(big->visibleRect(), QRectF(20, 20, 50, 50)));
}
