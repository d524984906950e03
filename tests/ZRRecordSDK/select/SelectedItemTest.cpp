// The recording selection's rectangle: handles, hit tests, the delegate, the redrawn regions
// and the pixels of its border, tint and handles; the overlay's colours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include "platform/ui/View.h"
#include "select/ZRSelectTheme.h"
#include "select/ZRSelectedItem.h"

namespace {

class SelectedItemTest : public ::testing::Test {
 protected:
  void SetUp() override { ZRSelectTheme::resetSharedInstanceForTesting(); }
  void TearDown() override { ZRSelectTheme::resetSharedInstanceForTesting(); }
};

struct CountingDelegate : QObject, ZRSelectedItemDelegate {
  int changes = 0;
  void selectionDidChange() override { ++changes; }
};

// Records the area each paint was asked for, in its own (y-up) coordinates.
class DirtyView : public platform::View {
 public:
  using View::View;
  void drawRect(QPainter&, const QRectF& dirty) override { painted = painted.united(dirty); }
  QRectF painted;
};

QColor at(const QImage& image, int x, int yUp) { return image.pixelColor(x, image.height() - 1 - yUp); }

// Draws with a y-up painter over a transparent image of 100 x 100.
QImage render(const std::function<void(QPainter&)>& draw) {
  QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.translate(0, 100);
  p.scale(1, -1);
  draw(p);
  p.end();
  return image;
}

}  // namespace

TEST_F(SelectedItemTest, ANewItemHasNoHandlesUntilItsRectangleChanges) {
  ZRSelectedItem item(QRectF(0, 0, 0, 0), nullptr);
  EXPECT_TRUE(item.pointsArray().isEmpty());
  ZRControlPoint corner;
  QPointF edge;
  EXPECT_FALSE(item.mouseHitCornerResizeControlPoints(QPointF(0, 0), &corner));
  EXPECT_FALSE(item.mouseHitVerticalResizeControlPoints(QPointF(0, 0), &edge));
  EXPECT_FALSE(item.mouseHitHorizontalResizeControlPoints(QPointF(0, 0), nullptr));

  item.setSelectedRect(QRectF(100, 50, 200, 120));
  ASSERT_EQ(item.pointsArray().size(), 8);
  const QPointF expected[8] = {{100, 170}, {200, 170}, {300, 170}, {100, 110},
                               {300, 110}, {100, 50},  {200, 50},  {300, 50}};
  const quint64 fixed[8] = {7, 5, 5, 7, 5, 2, 0, 0};
  for (quint64 i = 0; i < 8; ++i) {
    EXPECT_EQ(item.pointsArray()[int(i)].type, i);
    EXPECT_EQ(item.pointsArray()[int(i)].point, expected[i]) << i;
    const std::optional<ZRControlPoint> f = item.fixedPointOfControlPoint(item.pointsArray()[int(i)]);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->type, fixed[i]) << i;
    EXPECT_EQ(f->point, expected[fixed[i]]) << i;
  }
  EXPECT_FALSE(item.fixedPointOfControlPoint({8, QPointF()}).has_value());
}

TEST_F(SelectedItemTest, EachGroupHitsItsHandlesAndGivesTheFixedPoint) {
  ZRSelectedItem item(QRectF(), nullptr);
  item.setSelectedRect(QRectF(100, 50, 200, 120));
  ZRControlPoint corner;
  QPointF edge;
  // Top-right corner, 9 points off: the fixed point is the bottom-left corner.
  ASSERT_TRUE(item.mouseHitCornerResizeControlPoints(QPointF(309, 179), &corner));
  EXPECT_EQ(corner.type, 5u);
  EXPECT_EQ(corner.point, QPointF(100, 50));
  // The zone is half-open: 10 points to the right is outside.
  EXPECT_FALSE(item.mouseHitCornerResizeControlPoints(QPointF(310, 170), nullptr));
  ASSERT_TRUE(item.mouseHitVerticalResizeControlPoints(QPointF(200, 45), &edge));  // bottom middle
  EXPECT_EQ(edge, QPointF(100, 170));
  ASSERT_TRUE(item.mouseHitHorizontalResizeControlPoints(QPointF(95, 110), &edge));  // middle left
  EXPECT_EQ(edge, QPointF(300, 50));
  EXPECT_FALSE(item.mouseHitVerticalResizeControlPoints(QPointF(95, 110), nullptr));

  // The body reaches half the border width beyond the rectangle.
  EXPECT_TRUE(item.mouseHitGraph(QPointF(99, 80)));
  EXPECT_FALSE(item.mouseHitGraph(QPointF(98, 80)));
  EXPECT_TRUE(item.mouseHitGraph(QPointF(200, 100)));

  // On a 10 x 10 rectangle the centre lies in all eight zones: the first of each group wins.
  item.setSelectedRect(QRectF(0, 0, 10, 10));
  ASSERT_TRUE(item.mouseHitCornerResizeControlPoints(QPointF(5, 5), &corner));
  EXPECT_EQ(corner.type, 7u);  // handle 0's fixed point
  ASSERT_TRUE(item.mouseHitVerticalResizeControlPoints(QPointF(5, 5), &edge));
  EXPECT_EQ(edge, QPointF(0, 0));  // handle 1's fixed point, handle 5
  ASSERT_TRUE(item.mouseHitHorizontalResizeControlPoints(QPointF(5, 5), &edge));
  EXPECT_EQ(edge, QPointF(10, 0));  // handle 3's fixed point, handle 7
}

TEST_F(SelectedItemTest, OnlyANewRectangleTellsTheDelegateAndRedrawsAroundBoth) {
  DirtyView view(QRectF(0, 0, 400, 300));
  view.show();
  QApplication::processEvents();
  CountingDelegate delegate;
  ZRSelectedItem item(QRectF(), &view);
  item.setDelegate(&delegate);
  view.painted = QRectF();
  item.setSelectedRect(QRectF(50, 40, 30, 20));
  item.setSelectedRect(QRectF(50, 40, 30, 20));
  EXPECT_EQ(delegate.changes, 1);
  QApplication::processEvents();
  view.painted = QRectF();

  item.move(QPointF(100, 100));
  EXPECT_EQ(item.selectedRect(), QRectF(150, 140, 30, 20));
  EXPECT_EQ(delegate.changes, 2);
  QApplication::processEvents();
  // The border and the handle circles of both rectangles lie within 10 points of them.
  EXPECT_TRUE(view.painted.contains(QRectF(40, 30, 50, 40))) << view.painted.x() << "," << view.painted.y();
  EXPECT_TRUE(view.painted.contains(QRectF(140, 130, 50, 40)));
  EXPECT_FALSE(view.painted.contains(QRectF(0, 0, 400, 300)));
}

TEST_F(SelectedItemTest, TheBorderLiesOutsideTheTintInsideAndHandlesAreWhiteCirclesRingedInBlue) {
  ZRSelectedItem item(QRectF(), nullptr);
  item.setSelectedRect(QRectF(20, 30, 40, 30));
  const QColor blue(0x12, 0xb7, 0xf5);
  const QImage drawn = render([&](QPainter& p) { item.draw(p); });
  EXPECT_EQ(at(drawn, 19, 45), blue);  // left border, 1 to 2 points outside
  EXPECT_EQ(at(drawn, 18, 45), blue);
  EXPECT_EQ(at(drawn, 17, 45).alpha(), 0);
  EXPECT_EQ(at(drawn, 40, 60), blue);  // top border, just above y + h
  EXPECT_EQ(at(drawn, 40, 62).alpha(), 0);
  // The tint: light grey at 0.1.
  const QColor tint = at(drawn, 40, 45);
  EXPECT_NEAR(tint.alpha(), 26, 1);
  EXPECT_NEAR(tint.red(), 170, 3);

  const QImage handles = render([&](QPainter& p) { item.drawControlPoints(p); });
  EXPECT_EQ(at(handles, 40, 45).alpha(), 0);  // nothing between the handles
  EXPECT_EQ(at(handles, 20, 30), QColor(Qt::white));  // the bottom-left handle's centre
  EXPECT_EQ(at(handles, 40, 30), QColor(Qt::white));  // bottom middle
  EXPECT_EQ(at(handles, 20, 25), blue);  // its ring, 5 points below the centre
}

TEST_F(SelectedItemTest, ThemeColoursHaveDefaultsAndKeepWhatIsSet) {
  ZRSelectTheme* theme = ZRSelectTheme::sharedInstance();
  EXPECT_EQ(theme, ZRSelectTheme::sharedInstance());
  EXPECT_EQ(theme->selectedItemStrokeColor(), QColor(0x12, 0xb7, 0xf5));
  EXPECT_EQ(theme->selectedItemControlPointStrokeColor(), QColor(0x12, 0xb7, 0xf5));
  EXPECT_EQ(theme->toolbarTimeFontColor(), QColor(0x65, 0x65, 0x65));
  EXPECT_EQ(theme->toolbarBackgroundColor(), QColor(Qt::white));
  EXPECT_NEAR(theme->selectedItemBackgroundColor().alphaF(), 0.15, 1e-3);
  EXPECT_EQ(theme->selectedItemBackgroundColor().rgb(), qRgb(0, 0, 0));
  EXPECT_NEAR(theme->selectedItemInnerFillColor().alphaF(), 0.1, 1e-3);
  EXPECT_EQ(theme->magnifierCrossColor(), QColor(117, 212, 247));
  theme->setSelectedItemStrokeColor(Qt::red);
  EXPECT_EQ(theme->selectedItemStrokeColor(), QColor(Qt::red));
  // A new item takes the theme's colours as they are.
  ZRSelectedItem item(QRectF(), nullptr);
  EXPECT_EQ(item.borderColor(), QColor(Qt::red));
  EXPECT_EQ(item.borderWidth(), 2.0);
  EXPECT_EQ(item.controlPointStrokeWidth(), 2.0);
  EXPECT_EQ(item.controlPointFillColor(), QColor(Qt::white));
}
