// The crop overlay in a real edit window, offscreen: the pointer through the window, the keys
// through the application, at zoom 1 and at a fit zoom below the zoom control's range.
#include <QTest>

#include "editwindow/EditScrollView.h"
#include "editwindow/crop/CutView.h"
#include "editwindow/titlebar/CaptureButton.h"
#include "editwindow/titlebar/ScaleSlider.h"
#include "editwindow/toolstrip/StripFixture.h"
#include "editwindow/toolstrip/ToolbarButton.h"
#include "editor/canvas/Cursor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/KeyCodes.h"
#include "support/NotificationRecorder.h"

namespace {

using striptest::StripTest;

class CropTest : public StripTest {
 protected:
  void TearDown() override {
    Cursor::resetSharedInstanceForTesting();
    StripTest::TearDown();
  }
  // Opens a picture of that size and starts a crop with the strip's button.
  CutView* beginCrop(const QSizeF& picture) {
    controller->editImageWithSaveCheck(edittest::testImage(picture), "crop.png");
    panel = controller->editView()->panel();
    click(strip->cutButton());
    return controller->cutView();
  }
  // A drag of the overlay through the window, in overlay coordinates.
  void drag(CutView* overlay, QPointF from, QPointF to, int steps = 4) {
    QWindow* w = controller->window()->windowHandle();
    QTest::mousePress(w, Qt::LeftButton, {}, qtPoint(overlay, from));
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(w, qtPoint(overlay, from + (to - from) * (double(i) / steps)));
    QTest::mouseRelease(w, Qt::LeftButton, {}, qtPoint(overlay, to));
  }
  void key(Qt::Key k) { QTest::keyClick(controller->window()->windowHandle(), k); }
  void drawRectangle(QPointF from) {
    panel->mouseDownAt(from, 1);
    panel->mouseDraggedAt(from + QPointF(40, 30));
    panel->mouseUpAt(from + QPointF(40, 30));
    clock.advance(0.01);
    QCoreApplication::processEvents();
  }
  QRectF imageRectOfOverlay(CutView* overlay, const QRectF& r) const {
    return controller->editView()->panel()->convertRect(r, overlay);
  }
};

TEST_F(CropTest, BeginningCoversThePictureGreysTheTitleBarAndShowsTheImageSize) {
  CutView* overlay = beginCrop(QSizeF(400, 300));
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->frame(), controller->scrollView()->frame());
  EXPECT_EQ(overlay->autoresizingMask(), controller->scrollView()->autoresizingMask());
  EXPECT_EQ(imageRectOfOverlay(overlay, overlay->cutRect()), QRectF(0, 0, 400, 300));
  EXPECT_EQ(overlay->maxCutRect(), overlay->cutRect());
  EXPECT_EQ(controller->window()->firstResponder(), overlay);
  EXPECT_FALSE(controller->saveButton()->isEnabled());
  EXPECT_FALSE(controller->scaleSlider()->isEnable());
  EXPECT_FALSE(controller->captureButton()->areaCaptureButton()->enable());
  EXPECT_TRUE(controller->sizeLabelString().endsWith("400 × 300"));
  // A second start changes nothing.
  controller->onBeginCut();
  EXPECT_EQ(controller->cutView(), overlay);
}

TEST_F(CropTest, AHandleDragAtZoomOneCropsAndUndoRedoReplayIt) {
  CutView* overlay = beginCrop(QSizeF(400, 300));
  ASSERT_NE(overlay, nullptr);
  drawRectangle(QPointF(300, 200));
  const QRectF full = overlay->cutRect();
  // The lower-left corner handle dragged in by (50, 40).
  drag(overlay, full.topLeft(), full.topLeft() + QPointF(50, 40));
  EXPECT_EQ(imageRectOfOverlay(overlay, overlay->cutRect()), QRectF(50, 40, 350, 260));
  EXPECT_TRUE(controller->sizeLabelString().endsWith("350 × 260"));
  key(Qt::Key_Return);
  EXPECT_EQ(controller->cutView(), nullptr);
  EXPECT_EQ(controller->editView()->cutRect(), QRectF(50, 40, 350, 260));
  EXPECT_TRUE(controller->saveButton()->isEnabled());
  EXPECT_FALSE(strip->cutButton()->isSelected());
  EXPECT_TRUE(controller->undoButton()->isEnabled());
  // The crop is one step of the canvas's history; the drawing is another.
  controller->undo();
  EXPECT_EQ(controller->editView()->cutRect(), QRectF(0, 0, 400, 300));
  EXPECT_EQ(panel->itemArray().size(), 1);
  controller->redo();
  EXPECT_EQ(controller->editView()->cutRect(), QRectF(50, 40, 350, 260));
  controller->undo();
  controller->undo();
  EXPECT_EQ(panel->itemArray().size(), 0);
  controller->redo();
  controller->redo();
  EXPECT_EQ(controller->editView()->cutRect(), QRectF(50, 40, 350, 260));
  EXPECT_EQ(panel->itemArray().size(), 1);
  EXPECT_EQ(controller->editView()->generateCutEditImage().size(), QSizeF(350, 260));
}

}  // namespace
