// The strip's pieces on their own: the palette file, the colour strip's layout and ring, the
// buttons' looks, and the animations under the manual clock.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "editwindow/toolstrip/SlideOutView.h"
#include "editwindow/toolstrip/Toolbar.h"
#include "editwindow/toolstrip/ToolbarButton.h"
#include "editwindow/toolstrip/ToolbarColorView.h"
#include "editwindow/toolstrip/ToolbarView.h"
#include "platform/graphics/Drawing.h"
#include "platform/ui/Animation.h"
#include "support/ManualScheduler.h"

namespace {

// What a view shows, as an image of its bounds (1 pixel per point, y down).
QImage shot(platform::View& view) {
  // The widget gets the frame's size first, so the grab covers the whole view although it was
  // never shown in a window. One fixed format lets two shots be compared with ==.
  view.resize(view.frame().size().toSize());
  return view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Every call writes the same file name and truncates what was there, so a palette has to be read
// before the next call.
QString writeFile(const QTemporaryDir& dir, const QByteArray& bytes) {
  const QString path = dir.filePath("ColorList.plist");
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
  return path;
}

}  // namespace

TEST(ToolstripPaletteTest, APropertyListArrayGivesItsColoursInOrderAndAnythingElseTheBuiltInOnes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray good =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n"
      "<string>#112233</string><string>#abcdef</string><integer>4</integer><string>#00ff00</string>\n"
      "</array>\n</plist>\n";
  // The integer among the strings is skipped and doesn't spoil the rest: four entries give three
  // colours, still in file order.
  EXPECT_EQ(Toolbar::paletteFromFile(writeFile(dir, good)),
            (QList<QColor>{QColor("#112233"), QColor("#abcdef"), QColor("#00ff00")}));

  const QList<QColor> builtIn = Toolbar::defaultPalette();
  ASSERT_EQ(builtIn.size(), 14);
  EXPECT_EQ(builtIn.first(), QColor("#2189ff"));
  EXPECT_EQ(builtIn.last(), QColor("#000000"));
  const QByteArray bad[] = {
      "<plist><dict><key>a</key><string>#112233</string></dict></plist>",  // not an array
      "<plist><array></array></plist>",                                     // no colour
      "<plist><array><string>#1122",                                        // cut short
      "\x89PNG\r\n\x1a\n",                                                  // not a property list
  };
  // The fallback is all or nothing. The file that is cut short has begun a colour, yet the result
  // must be the full built-in list and not a partial one.
  for (const QByteArray& bytes : bad) EXPECT_EQ(Toolbar::paletteFromFile(writeFile(dir, bytes)), builtIn) << bytes.data();
  EXPECT_EQ(Toolbar::paletteFromFile(dir.filePath("missing.plist")), builtIn);
}

TEST(ToolstripColorViewTest, SwatchesRunSixToARowFromTheTop) {
  // No colours, no view: the factory returns null, so a caller has to check before using the
  // result.
  EXPECT_EQ(ToolbarColorView::createWithColorArray({}), nullptr);
  std::unique_ptr<ToolbarColorView> view(ToolbarColorView::createWithColorArray(Toolbar::defaultPalette()));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->frame(), QRectF(0, 0, 208, 146));
  ASSERT_EQ(view->itemArray().size(), 14);
  // Places count from the bottom left, so the first row has the largest y. Columns and rows are
  // both 30 apart: index 13 is row 2, column 1, which gives x 16 + 30 = 46 and y 107 - 60 = 47.
  EXPECT_EQ(view->itemArray()[0]->frame(), QRectF(16, 107, 26, 26));
  EXPECT_EQ(view->itemArray()[5]->frame(), QRectF(166, 107, 26, 26));
  EXPECT_EQ(view->itemArray()[6]->frame(), QRectF(16, 77, 26, 26));
  EXPECT_EQ(view->itemArray()[13]->frame(), QRectF(46, 47, 26, 26));
  EXPECT_EQ(view->itemArray()[13]->color(), QColor("#000000"));
  EXPECT_EQ(view->showPanelButton()->frame(), QRectF(16, 19, 176, 22));

  QList<QColor> six = Toolbar::defaultPalette().mid(0, 6);
  std::unique_ptr<ToolbarColorView> small(ToolbarColorView::createWithColorArray(six));
  // The height follows the number of rows. Fourteen colours take three rows and 146 points; six
  // take one row, and 146 - 2 * 30 = 86.
  EXPECT_EQ(small->frame().height(), 86);

  // The swatch's colour fills it, under a faint border.
  const QImage image = shot(*view);
  // The centre of the first swatch, turned over for the image, whose y runs down: 107 + 13 = 120
  // from the bottom is row 26 from the top.
  EXPECT_EQ(image.pixelColor(16 + 13, 146 - 107 - 13), QColor("#2189ff"));
}

TEST(ToolstripButtonTest, ButtonsDrawTheirStateAndWidth) {
  // A selected strip button: the blue bottom and the white-tinted active image.
  ToolbarGraphButton graph(QRectF(0, 0, 36, 36));
  graph.setType(0);
  EXPECT_EQ(graph.toolTip(), "矩形");
  const QImage normal = shot(graph);
  graph.setIsSelected(true);
  const QImage selected = shot(graph);
  // Close to the left edge and halfway down, where the glyph doesn't reach, so the probe sees the
  // button's background alone.
  EXPECT_EQ(selected.pixelColor(3, 18), QColor("#2189ff"));
  EXPECT_NE(normal.pixelColor(3, 18), QColor("#2189ff"));
  bool whiteGlyph = false;
  // Looks across the whole of pixel row 14 for pure white, so the test needs no exact column for
  // the glyph.
  for (int x = 0; x < 36; ++x) whiteGlyph = whiteGlyph || selected.pixelColor(x, 18 - 5 + 1) == QColor(Qt::white);
  EXPECT_TRUE(whiteGlyph);
  // Pressed: the pressed bottom lies under it; a box button never looks selected.
  graph.setIsSelected(false);
  graph.setIsClicked(true);
  EXPECT_NE(shot(graph).pixelColor(3, 18), normal.pixelColor(3, 18));
  ToolBoxGraphButton boxButton;
  boxButton.setFrame(QRectF(0, 0, 34, 35));
  // The parent is the strip button that the box belongs to; it is no longer selected when the two
  // shots are taken, so only the box button's own state differs between them.
  boxButton.setParentButton(&graph);
  boxButton.setType(0);
  const QImage boxNormal = shot(boxButton);
  boxButton.setIsSelected(true);
  EXPECT_EQ(shot(boxButton), boxNormal);

  // Types outside the table have no image and no tip.
  ToolbarGraphButton none(QRectF(0, 0, 36, 36));
  // Two gaps inside the table, one number past its end and a negative one. The same button is
  // reused, so an image or tip left over from an earlier type would show as well.
  for (qint64 t : {6, 7, 23, -1}) {
    none.setType(t);
    EXPECT_TRUE(none.normalImage().isNull());
    EXPECT_TRUE(none.toolTip().isEmpty());
  }

  ToolbarStrokeWidthButton width(QRectF(0, 0, 36, 36));
  // The multiples of three have sizes of their own, up to 16. 10 is not one of them and drops to
  // the smallest size, 6, instead of borrowing the 8 of its neighbour 9, while 24.9 still gets the
  // 16 of 24.
  const std::pair<float, double> sizes[] = {{3, 6}, {6, 6}, {9, 8}, {10, 6}, {12, 10}, {15, 12},
                                            {18, 14}, {21, 16}, {24, 16}, {24.9f, 16}};
  for (const auto& [w, d] : sizes) {
    width.setStrokeWidth(w);
    EXPECT_EQ(width.sideLengthOfStrokeWidth(), d) << w;
  }

  // A disabled colour button still shows its colour, washed out.
  ToolbarColorButton color(QRectF(0, 0, 36, 36));
  color.setColor(QColor(0, 0, 200));
  EXPECT_EQ(shot(color).pixelColor(18, 18), QColor(0, 0, 200));
  color.setEnabled(false);
  const QColor washed = shot(color).pixelColor(18, 18);
  // The numbers fit white laid over the colour at 45 percent: red 0.45 * 255 = 115, and blue 0.55
  // * 200 + 115 = 225.
  EXPECT_NEAR(washed.red(), 115, 2);
  EXPECT_NEAR(washed.blue(), 225, 2);
}

TEST(ToolstripButtonTest, TheStripBackgroundIsTheLightMaterialUnderAWhiteMask) {
  ToolbarView view(QRectF(0, 0, 60, 100));
  EXPECT_EQ(view.maskView()->backgroundColor(), QColor::fromRgbF(1, 1, 1, 0.6f));
  EXPECT_EQ(view.subviews().first(), view.maskView());
  const QColor seen = shot(view).pixelColor(30, 50);
  const QColor m = ToolbarView::materialColor();
  // White at 60 percent over the material: a material red of 200, say, would be seen as 200 * 0.4
  // + 153 = 233. The tolerance of 2 allows for rounding while painting.
  EXPECT_NEAR(seen.red(), qRound(m.red() * 0.4 + 255 * 0.6), 2);
}

TEST(ToolstripAnimationTest, AViewAnimationMovesAlongItsCurveAndEndsOnce) {
  // Declared before the animation, so it is in place when the animation starts and is destroyed
  // after it.
  kavro::testing::ManualScheduler clock;
  platform::View view(QRectF(0, 0, 10, 10));
  auto animation = platform::ViewAnimation::create({{&view, QRectF(100, 0, 10, 10), {}}}, 0.2);
  int ends = 0;
  animation->didEnd = [&](platform::Animation&) { ++ends; };
  animation->start();
  EXPECT_TRUE(animation->isAnimating());
  clock.advance(0.1);
  // Half the time should give about half the way. The margin of 5 leaves room for the curve and
  // for the size of a clock step.
  EXPECT_NEAR(view.frame().x(), 50, 5);
  // Runs to 0.3 seconds in all, past the 0.2 that were asked for: the view must stop exactly at
  // its target, and the overrun must not cause a second end.
  clock.advance(0.2);
  EXPECT_EQ(view.frame().x(), 100);
  EXPECT_FALSE(animation->isAnimating());
  EXPECT_EQ(ends, 1);

  // Stopped: it stays where it is, and does not end.
  auto back = platform::ViewAnimation::create({{&view, QRectF(0, 0, 10, 10), {}}}, 0.2);
  int stops = 0;
  back->didStop = [&](platform::Animation&) { ++stops; };
  back->start();
  clock.advance(0.05);
  back->stop();
  // The place is noted right after the stop, and a whole second then passes. A step still
  // scheduled would move the view on towards 0.
  const double x = view.frame().x();
  clock.advance(1);
  EXPECT_EQ(view.frame().x(), x);
  EXPECT_EQ(stops, 1);
  EXPECT_GT(x, 0);
  EXPECT_LT(x, 100);
}

TEST(ToolstripAnimationTest, AnAnimationDroppedInItsOwnEndCallbackEndsCleanly) {
  kavro::testing::ManualScheduler clock;
  auto animation = platform::Animation::create(0.1);
  std::weak_ptr<platform::Animation> weak = animation;
  // Drops the only outside owner while the animation is still inside its own code. It has to keep
  // itself alive until the callback has returned.
  animation->didEnd = [&](platform::Animation&) { animation.reset(); };
  animation->start();
  clock.advance(0.2);
  // Nothing may hold on to the animation afterwards, neither itself nor the clock, which must have
  // no step left waiting.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(clock.pendingCount(), 0);
}
