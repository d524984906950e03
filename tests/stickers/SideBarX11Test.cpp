// A sticker dragged out of the side bar's grid onto the picture, with the pointer moved through
// the X server, so the window system's own drag and drop carries it.
#include <gtest/gtest.h>

#include <QCursor>
#include <QProcess>

#include "editor/canvas/EditView.h"
#include "editor/canvas/EditablePanel.h"
#include "editor/items/StickerItem.h"
#include "editwindow/main/EditWindowX11Fixture.h"
#include "editwindow/toolstrip/Toolbar.h"
#include "stickers/SPManager.h"
#include "stickers/StickerSideBarView.h"
#include "support/X11Driving.h"

using edittest::onScreen;
using edittest::xy;
using kavro::testing::waitUntil;
using kavro::testing::xdotool;

namespace {

// Drags the second sticker of the grid onto a 500 x 400 picture with real pointer input, then
// checks where the stickers landed and what they show. The bar has to be fully open before cell
// positions are turned into screen points. The gesture runs in a separate process while the test
// waits for stickersOn() to find two stickers on the panel.
QList<StickerItem*> stickersOn(EditablePanel* panel) {
  QList<StickerItem*> out;
  for (const auto& item : panel->itemArray())
    if (auto* s = dynamic_cast<StickerItem*>(item.get())) out << s;
  return out;
}

class SideBarX11Test : public edittest::EditWindowX11Fixture {
 protected:
  void TearDown() override {
    EditWindowX11Fixture::TearDown();
    SPManager::resetSharedInstanceForTesting();
  }
};

TEST_F(SideBarX11Test, AStickerDraggedOntoThePictureIsPlacedWhereItIsDropped) {
  QImage pixels(500, 400, QImage::Format_ARGB32_Premultiplied);
  pixels.fill(QColor(200, 200, 200));
  EditWindowController* c = open(platform::Image(pixels, 1.0), "drop.png");
  Toolbar* strip = c->toolbar();
  StickerSideBarView* bar = strip->stikcerSideBar();
  EditablePanel* panel = c->editView()->panel();

  const QPoint button = onScreen(strip->stickerButton(), strip->stickerButton()->bounds().center());
  xdotool(QStringLiteral("mousemove %1 click 1").arg(xy(button)).split(' '));
  // isStickerShow() turns true as soon as the button is pressed, so the animation is checked too;
  // a cell still sliding would give the wrong screen point.
  ASSERT_TRUE(waitUntil([&] { return bar->isStickerShow() && bar->showSickerSideBarAnimation() &&
                                     !bar->showSickerSideBarAnimation()->isAnimating(); }));
  ASSERT_GE(bar->collectionView()->itemCount(), 2);
  const platform::Image chosen = bar->stickersArray()[1].value("image").value<platform::Image>();

  CollectionItemView* cell = bar->collectionView()->itemAtIndex(1)->view();
  const QPoint from = onScreen(cell, QPointF(60, 60));
  const QPointF dropInCanvas(120, 100);
  const QPoint to = onScreen(c->editView(), dropInCanvas);
  // One run of xdotool: the drag's own loop takes the later moves and the release.
  QProcess drag;
  // The first two relative moves, 24 pixels in all, pull away from the press so that it becomes a
  // drag. At the target, one pixel right and one back give more motion and leave the pointer on
  // the exact spot. The "--" keeps -1 from being read as an option.
  drag.start("xdotool", QStringLiteral("mousemove %1 mousedown 1 sleep 0.03 mousemove_relative 8 0 sleep 0.03 "
                                       "mousemove_relative 16 0 sleep 0.3 mousemove %2 sleep 0.3 mousemove_relative 1 0 "
                                       "sleep 0.3 mousemove_relative -- -1 0 sleep 0.3 mouseup 1")
                                .arg(xy(from), xy(to))
                                .split(' '));
  ASSERT_TRUE(drag.waitForStarted());
  // The process may end before the window has handled the drop, so both conditions are needed.
  ASSERT_TRUE(waitUntil([&] { return drag.state() == QProcess::NotRunning && stickersOn(panel).size() >= 2; }, 15000))
      << "stickers: " << stickersOn(panel).size() << " " << drag.readAllStandardError().toStdString();

  // The press dropped one in the middle; the drop placed the second under the pointer.
  const QList<StickerItem*> stickers = stickersOn(panel);
  ASSERT_EQ(stickers.size(), 2);
  // The order of the two in the item list is not relied on: the one at the middle, (250, 200), is
  // taken as the pressed one.
  const bool middleFirst = stickers[0]->center() == QPointF(250, 200);
  EXPECT_EQ(stickers[middleFirst ? 0 : 1]->center(), QPointF(250, 200));
  StickerItem* dropped = stickers[middleFirst ? 1 : 0];
  // QImage comparison also looks at the format, so both are brought to one first.
  EXPECT_EQ(dropped->image().qimage().convertToFormat(QImage::Format_ARGB32),
            chosen.qimage().convertToFormat(QImage::Format_ARGB32));
  // The drop point goes from the canvas through window coordinates to the panel's own; the 2
  // points below leave room for rounding to whole screen pixels.
  const QPointF expected = panel->convertPoint(c->editView()->convertPointToView(dropInCanvas, nullptr), nullptr);
  EXPECT_NEAR(dropped->center().x(), expected.x(), 2);
  EXPECT_NEAR(dropped->center().y(), expected.y(), 2);
}

}  // namespace
