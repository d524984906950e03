// The frozen window list and desktop image on a fake desktop of several displays.
#include <gtest/gtest.h>

#include <unistd.h>

#include "capture/CLogicCoordinate.h"
#include "capture/SpecialWindowInfo.h"
#include "capture/WindowSnapshot.h"
#include "platform/foundation/AppInfo.h"
#include "support/FakeDesktop.h"
#include "support/ImageCompare.h"

using kavro::testing::differingPixels;
using kavro::testing::FakeDesktop;

namespace {

// A y-up bitmap of rect's size at factor, drawn from the composite as a crop does.
QImage crop(const CCompatibleHighQualityImage& desktop, const QRectF& rect, double factor) {
  // The sides are cut down to whole pixels by int(), so a rect and factor whose product is whole
  // are needed for an exact pixel comparison.
  QImage out(int(rect.width() * factor), int(rect.height() * factor), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  // Moves the origin to the bottom edge and turns y upward, so drawInRect draws in the same y-up
  // points the rects are given in. That is why rect.topLeft(), the corner with the smallest y, is
  // the lower left corner of the crop: for QRectF(300, 200, 200, 100) it is (300, 200), and the
  // crop covers y 200 to 300.
  p.translate(0, out.height());
  p.scale(factor, -factor);
  desktop.drawInRect(p, QRectF(QPointF(0, 0), rect.size()), rect.topLeft(), QPainter::CompositionMode_Source, 1.0);
  return out;
}

QImage solid(QSize size, QColor c) {
  QImage i(size, QImage::Format_RGB32);
  i.fill(c);
  return i;
}

}  // namespace

// Checks that displays of unlike scale stay separate pieces, each with its own factor and origin,
// and that a crop takes its pixels from whichever pieces it covers. The halves are painted in
// image rows, which run downward, while the crops are asked for in y-up points, so a missed flip
// shows up as the dark colour in place of the bright one.
TEST(DesktopImage, TwoDisplaysOfDifferentScaleArePiecesDrawnOneByOne) {
  FakeDesktop desktop;
  // A 1x display of 400x300 points, a 2x display of 200x300 points to its right. Each display
  // image has a top half and a bottom half in different colours.
  QImage left(400, 300, QImage::Format_RGB32);
  left.fill(Qt::red);
  QPainter(&left).fillRect(0, 150, 400, 150, Qt::darkRed);
  QImage right(400, 600, QImage::Format_RGB32);
  right.fill(Qt::blue);
  QPainter(&right).fillRect(0, 300, 400, 300, Qt::darkBlue);
  desktop.addDisplay(QRectF(0, 0, 400, 300), 1.0, Qt::gray, left);
  desktop.addDisplay(QRectF(400, 0, 200, 300), 2.0, Qt::gray, right);
  // Declared after desktop, so it is destroyed before the desktop it refers to.
  FakeDesktop::Installed installed(desktop);

  EXPECT_EQ(WindowSnapshot::desktopFrame(), QRectF(0, 0, 600, 300));
  EXPECT_EQ(WindowSnapshot::getDisplayBounds(), QRectF(0, 0, 600, 300));
  const CCompatibleHighQualityImage image = WindowSnapshot::desktopWindowImage();
  ASSERT_EQ(image.images().size(), 2);
  EXPECT_DOUBLE_EQ(image.images()[0].scaleFactor(), 1.0);
  EXPECT_DOUBLE_EQ(image.images()[1].scaleFactor(), 2.0);
  EXPECT_EQ(image.images()[1].displayOrigin(), QPointF(400, 0));
  EXPECT_EQ(image.images()[1].displaySize(), QSizeF(200, 300));
  // The two pieces have factors 1 and 2, so no single factor holds for the whole image and -1 is
  // reported in its place.
  EXPECT_DOUBLE_EQ(image.scaleFactor(), -1);
  EXPECT_EQ(image.size(), QSizeF(600, 300));

  // A crop across both displays, upper part (y up: 200..300), at 1x: each half from its piece.
  const QImage across = crop(image, QRectF(300, 200, 200, 100), 1.0);
  // The crop spans x 300 to 500: its first 100 columns come from the left display and the rest
  // from the right one, whose pixels are halved for 1x. Both lie above the colour change at y 150,
  // hence the bright colours.
  EXPECT_EQ(differingPixels(across.copy(0, 0, 100, 100), solid({100, 100}, Qt::red)), 0);
  EXPECT_EQ(differingPixels(across.copy(100, 0, 100, 100), solid({100, 100}, Qt::blue)), 0);
  // The lower part of the 2x display at 2x keeps every pixel.
  const QImage lower = crop(image, QRectF(400, 0, 200, 150), 2.0);
  // 200x150 points at factor 2 make 400x300 pixels, which are rows 300 to 599 of the right
  // display's picture, unscaled.
  EXPECT_EQ(differingPixels(lower, right.copy(0, 300, 400, 300)), 0);
}

TEST(DesktopImage, PieceFactors) {
  CCompatibleHighQualityImage image;
  image.addNSImage(platform::Image(solid({100, 50}, Qt::red)), QRectF(0, 0, 100, 50));
  image.addNSImage(platform::Image(solid({200, 100}, Qt::red)), QRectF(100, 0, 100, 50));
  // The width gives exactly 1 but the height gives 51/50, so this piece tells whether a factor
  // looks at both sides.
  image.addNSImage(platform::Image(solid({100, 51}, Qt::red)), QRectF(200, 0, 100, 50));
  image.addNSImage(platform::Image(), QRectF(0, 0, 10, 10));  // ignored
  ASSERT_EQ(image.images().size(), 3);
  EXPECT_DOUBLE_EQ(image.images()[0].scaleFactor(), 1.0);
  EXPECT_DOUBLE_EQ(image.images()[1].scaleFactor(), 2.0);
  EXPECT_GT(image.images()[2].scaleFactor(), 1.0);  // any excess is more than 1x
}

TEST(DesktopImage, FractionalDisplayCropsTheRightPixels) {
  // A 1.5x display: 300x150 pixels for 200x100 points, left half green, right half yellow.
  QImage pixels(300, 150, QImage::Format_RGB32);
  pixels.fill(Qt::green);
  QPainter(&pixels).fillRect(150, 0, 150, 150, Qt::yellow);
  CCompatibleHighQualityImage image(platform::Image(pixels), QSizeF(200, 100));
  EXPECT_DOUBLE_EQ(image.images()[0].scaleFactor(), 1.5);
  // Points 100 to 200 are pixel columns 150 to 300, exactly the yellow half. Reading the source as
  // if it were 1x would start at column 100 and bring in green.
  const QImage right = crop(image, QRectF(100, 0, 100, 100), 1.0);
  EXPECT_EQ(differingPixels(right, solid({100, 100}, Qt::yellow)), 0);
}

TEST(DesktopImage, FailingDisplays) {
  FakeDesktop desktop;
  desktop.addDisplay(QRectF(0, 0, 100, 100), 1.0, Qt::red);
  desktop.addDisplay(QRectF(100, 0, 100, 100), 1.0, Qt::blue);
  desktop.addDisplay(QRectF(200, 0, 100, 100), 1.0, Qt::green);
  FakeDesktop::Installed installed(desktop);
  // The middle display drops out alone; the third keeps its origin at x 200, so the gap is not
  // closed up.
  desktop.failDisplayImage(1);
  const CCompatibleHighQualityImage skipped = WindowSnapshot::desktopWindowImage();
  ASSERT_EQ(skipped.images().size(), 2);
  EXPECT_EQ(skipped.images()[1].displayOrigin(), QPointF(200, 0));
  // Failure of the first display empties the whole image, even though the third was never told to
  // fail.
  desktop.failDisplayImage(0);
  EXPECT_TRUE(WindowSnapshot::desktopWindowImage().isEmpty());
  desktop.setAvailable(false, "no display");
  EXPECT_TRUE(WindowSnapshot::desktopWindowImage().isEmpty());
}

TEST(DesktopImage, CopyWithDisplayRectKeepsThePartsInside) {
  CCompatibleHighQualityImage image;
  image.addNSImage(platform::Image(solid({100, 100}, Qt::red)), QRectF(0, 0, 100, 100));
  image.addNSImage(platform::Image(solid({100, 100}, Qt::blue)), QRectF(100, 0, 100, 100));
  // The rect takes the right half of the red piece and the left half of the blue one. Origins in
  // the copy count from the rect's corner, so blue moves from x 100 to 100 - 50 = 50.
  const CCompatibleHighQualityImage part = image.copyWithDisplayRect(QRectF(50, 0, 100, 100));
  ASSERT_EQ(part.images().size(), 2);
  EXPECT_EQ(part.images()[0].displaySize(), QSizeF(50, 100));
  EXPECT_EQ(part.images()[1].displayOrigin(), QPointF(50, 0));
  const platform::Image flat = part.image();
  EXPECT_EQ(differingPixels(flat.qimage().copy(0, 0, 50, 100), solid({50, 100}, Qt::red)), 0);
  EXPECT_EQ(differingPixels(flat.qimage().copy(50, 0, 50, 100), solid({50, 100}, Qt::blue)), 0);
}

// Gives each test a fresh desktop of two displays, 1600x800 points together, on which the tests
// place windows before they build a WindowSnapshot. Window rects go in with y downward and come
// out y-up, flipped on the height of 800. The desktop member must stay declared ahead of the
// installer, which is initialised from it and destroyed first.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::appinfo::resetForTesting();
    desktop_.addDisplay(QRectF(0, 0, 1000, 800), 1.0);
    desktop_.addDisplay(QRectF(1000, 0, 600, 800), 2.0);
  }
  FakeDesktop desktop_;
  FakeDesktop::Installed installed_{desktop_};
};

TEST_F(SnapshotTest, EntriesFrontToBackEndingWithTheDesktop) {
  const qint32 self = qint32(getpid());
  // Shares its pid and name with window 5 but sits on layer 1000, so the pair shows that being
  // ours is not enough to be left out.
  desktop_.addWindow(1, QRectF(0, 0, 1600, 800), platform::appinfo::displayName(), Qt::black, self, 1000);
  desktop_.addWindow(2, QRectF(100, 100, 300, 200), "Editor", Qt::white, 11);
  desktop_.addWindow(3, QRectF(0, 760, 1000, 40), "Dock", Qt::gray, 12, platform::WindowLayer::Dock);
  desktop_.addWindow(4, QRectF(1100, 50, 400, 300), "Google Chrome", Qt::green, 13);
  desktop_.addWindow(5, QRectF(50, 50, 600, 500), platform::appinfo::displayName(), Qt::red, self);
  WindowSnapshot snapshot;
  ASSERT_TRUE(snapshot.hasInfoArray());
  const auto& infos = snapshot.infoArray();
  ASSERT_EQ(infos.size(), 4);  // own overlay and the Dock left out
  EXPECT_EQ(infos[0]->windowID(), 2u);
  EXPECT_EQ(infos[1]->windowID(), 4u);
  EXPECT_EQ(infos[2]->windowID(), 5u);  // our own ordinary window stays
  // The new y is 800 - 100 - 200 = 500, the window's lower edge measured from the bottom.
  EXPECT_EQ(infos[0]->windowFrame(), QRectF(100, 500, 300, 200));  // flipped on 800
  EXPECT_EQ(infos[0]->name(), "Editor");
  EXPECT_EQ(infos[0]->pid(), 11);
  EXPECT_EQ(infos[0]->level(), 0);
  EXPECT_FALSE(infos[0]->windowUIElement().isNull());
  // The browser's window gets the special entry type, while the editor's stays an ordinary one.
  EXPECT_NE(dynamic_cast<SpecialWindowInfo*>(infos[1].get()), nullptr);
  EXPECT_EQ(dynamic_cast<SpecialWindowInfo*>(infos[0].get()), nullptr);

  // The desktop entry closes the list and spans both displays; it carries no element or image of
  // its own.
  const auto desktop = snapshot.desktopInfo();
  ASSERT_EQ(desktop, infos.last());
  EXPECT_TRUE(desktop->isDesktopInfo());
  EXPECT_EQ(desktop->name(), "Desktop");
  EXPECT_EQ(desktop->windowID(), 0xffffffffu);
  EXPECT_EQ(desktop->windowFrame(), QRectF(0, 0, 1600, 800));
  EXPECT_TRUE(desktop->windowUIElement().isNull());
  EXPECT_TRUE(desktop->windowImage().isNull());
}

TEST_F(SnapshotTest, WindowUnderAPoint) {
  desktop_.addWindow(1, QRectF(100, 100, 300, 200), "Front");  // screen (100, 500, 300, 200)
  desktop_.addWindow(2, QRectF(200, 150, 400, 400), "Back");   // screen (200, 250, 400, 400)
  WindowSnapshot snapshot;
  // On screen the windows overlap over x 200 to 400 and y 500 to 650, where (300, 550) must go to
  // the front one. (100, 500) is the front window's lowest corner and counts as inside. (5000,
  // 5000) lies outside the displays too, so the desktop entry is the answer for whatever no window
  // holds.
  struct { QPointF p; quint32 id; } cases[] = {
      {{150, 600}, 1}, {{300, 550}, 1}, {{300, 300}, 2}, {{100, 500}, 1},
      {{400, 600}, 2},                     // the front window's far edge is outside it
      {{50, 50}, 0xffffffffu}, {{5000, 5000}, 0xffffffffu}};
  for (const auto& c : cases)
    EXPECT_EQ(snapshot.windowInfoAtPosition(c.p, false)->windowID(), c.id) << c.p.x() << "," << c.p.y();
}

TEST_F(SnapshotTest, FrontApplicationsFirstWindowIsGrabbedOnce) {
  desktop_.addWindow(1, QRectF(0, 0, 100, 100), "Other");
  desktop_.addWindow(2, QRectF(10, 10, 100, 100), "Front");
  desktop_.addWindow(3, QRectF(20, 20, 100, 100), "Front");
  desktop_.setFrontProcessName("Front");
  WindowSnapshot snapshot;
  // Counted before any entry is asked for its image, so the one request comes from building the
  // snapshot. Window 3 belongs to the same application yet stays without an image.
  EXPECT_EQ(desktop_.windowImageRequests(), 1);
  EXPECT_FALSE(snapshot.infoArray()[1]->windowImageWithShadow().isNull());
  EXPECT_TRUE(snapshot.infoArray()[2]->windowImageWithShadow().isNull());
  EXPECT_EQ(snapshot.getFirstActiveWindowName(), "Front");
}

// With the desktop unavailable, the window added earlier is not listed and there is no desktop
// entry to fall back on, so lookups give null and callers must check for it.
TEST_F(SnapshotTest, NoDesktopMeansNoEntriesAtAll) {
  desktop_.addWindow(1, QRectF(0, 0, 100, 100), "Other");
  desktop_.setAvailable(false, "no display");
  WindowSnapshot snapshot;
  EXPECT_FALSE(snapshot.hasInfoArray());
  EXPECT_TRUE(snapshot.infoArray().isEmpty());
  EXPECT_EQ(snapshot.windowInfoAtPosition(QPointF(10, 10), false), nullptr);
  EXPECT_EQ(snapshot.desktopInfo(), nullptr);
}
