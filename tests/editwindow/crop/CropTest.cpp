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
#include "editwindow/toolstrip/Toolbar.h"
#include <cmath>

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

TEST_F(CropTest, AtAFitZoomBelowHalfHandlesAndLabelsWorkInImagePoints) {
  // 4000 x 3000 points fit the window at about a fifth.
  CutView* overlay = beginCrop(QSizeF(4000, 3000));
  ASSERT_NE(overlay, nullptr);
  const double zoom = controller->scaleFactor();
  ASSERT_LT(zoom, 0.5);
  EXPECT_DOUBLE_EQ(zoom, controller->scrollView()->fitFactor());
  EXPECT_TRUE(controller->sizeLabelString().endsWith("4000 × 3000"));
  const QRectF full = overlay->cutRect();
  EXPECT_NEAR(full.width(), 4000 * zoom, 1e-6);
  // The right side's handle pulled in by 100 points: width only, held in image points.
  QWindow* w = controller->window()->windowHandle();
  const QPointF side(full.right(), full.center().y());
  QTest::mousePress(w, Qt::LeftButton, {}, qtPoint(overlay, side));
  QTest::mouseMove(w, qtPoint(overlay, side - QPointF(50, 0)));
  QTest::mouseMove(w, qtPoint(overlay, side - QPointF(100, 30)));
  EXPECT_TRUE(overlay->shouldDrawSize());
  const QRectF chosen = imageRectOfOverlay(overlay, overlay->cutRect());
  EXPECT_NEAR(chosen.width(), 4000 - 100 / zoom, 6);
  EXPECT_NEAR(chosen.height(), 3000, 1e-6);
  const QString expected = QStringLiteral("w:%1\r\nh:3000").arg(int(overlay->cutRect().width() / zoom));
  EXPECT_EQ(overlay->sizeLabelText(), expected);
  EXPECT_TRUE(controller->sizeLabelString().endsWith(QStringLiteral("%1 × 3000").arg(int(overlay->cutRect().width() / zoom))));
  // Beside the dragged edge, centred on it, away from the fixed side.
  const QRectF label = overlay->sizeLabelRect();
  EXPECT_GT(label.left(), overlay->cutRect().right());
  EXPECT_NEAR(label.center().y(), full.center().y(), 3);
  QTest::mouseRelease(w, Qt::LeftButton, {}, qtPoint(overlay, side - QPointF(100, 30)));
  EXPECT_FALSE(overlay->shouldDrawSize());

  // A double click anywhere confirms.
  QTest::mouseDClick(w, Qt::LeftButton, {}, qtPoint(overlay, QPointF(5, 5)));
  ASSERT_EQ(controller->cutView(), nullptr);
  const QRectF cut = controller->editView()->cutRect();
  EXPECT_NEAR(cut.width(), chosen.width(), 1e-6);
  EXPECT_DOUBLE_EQ(controller->scaleFactor(), controller->scrollView()->fitFactor());
  EXPECT_TRUE(controller->sizeLabelString().endsWith(QStringLiteral("%1 × 3000").arg(int(cut.width()))));
}

TEST_F(CropTest, ASecondCropIsInImagePointsAndUndoReturnsToTheFirst) {
  CutView* overlay = beginCrop(QSizeF(400, 300));
  drag(overlay, overlay->cutRect().topLeft(), overlay->cutRect().topLeft() + QPointF(100, 100));
  key(Qt::Key_Return);
  ASSERT_EQ(controller->editView()->cutRect(), QRectF(100, 100, 300, 200));
  click(strip->cutButton());
  overlay = controller->cutView();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(imageRectOfOverlay(overlay, overlay->cutRect()), QRectF(100, 100, 300, 200));
  const QRectF r = overlay->cutRect();
  drag(overlay, QPointF(r.right(), r.bottom()), QPointF(r.right(), r.bottom()) - QPointF(50, 50) * controller->scaleFactor());
  key(Qt::Key_Return);
  EXPECT_EQ(controller->editView()->cutRect(), QRectF(100, 100, 250, 150));
  controller->undo();
  EXPECT_EQ(controller->editView()->cutRect(), QRectF(100, 100, 300, 200));
}

TEST_F(CropTest, MovingStopsFlushAtAnEdgeWhileTheOtherAxisFollows) {
  CutView* overlay = beginCrop(QSizeF(400, 300));
  const QRectF full = overlay->cutRect();
  // Make a smaller rectangle first: the upper-right corner pulled in.
  drag(overlay, QPointF(full.right(), full.bottom()), QPointF(full.right() - 200, full.bottom() - 150));
  const QRectF small = overlay->cutRect();
  ASSERT_EQ(small.size(), QSizeF(200, 150));
  // Dragged by its middle far to the left and up by 20: flush left, 20 up.
  drag(overlay, small.center(), small.center() + QPointF(-500, 20));
  EXPECT_EQ(overlay->cutRect().left(), full.left());
  EXPECT_EQ(overlay->cutRect().top(), small.top() + 20);
  // Only later motion moves it back: the overshoot is not remembered.
  const QRectF before = overlay->cutRect();
  drag(overlay, before.center(), before.center() + QPointF(30, 0));
  EXPECT_EQ(overlay->cutRect().left(), full.left() + 30);
  // A press outside the rectangle and its handles starts nothing.
  const QRectF now = overlay->cutRect();
  drag(overlay, QPointF(full.right() - 5, full.top() + 60), QPointF(full.right() - 80, full.top() + 90));
  EXPECT_EQ(overlay->cutRect(), now);
}

TEST_F(CropTest, HandlesClampFlipAndKeepTheMinimumInsideTheImage) {
  CutView* overlay = beginCrop(QSizeF(400, 300));
  const QRectF full = overlay->cutRect();
  const QPointF topRight(full.right(), full.bottom());
  // Outward past the image: stops at its edge.
  drag(overlay, topRight, topRight + QPointF(80, 80));
  EXPECT_EQ(overlay->cutRect(), full);
  // Back past the fixed corner: flips to its other side, clamped to the image.
  drag(overlay, topRight, full.topLeft() - QPointF(50, 50));
  EXPECT_EQ(overlay->cutRect().topLeft(), full.topLeft());
  EXPECT_EQ(overlay->cutRect().size(), QSizeF(10, 10));
  // The top side's handle changes only the height; down to the minimum, kept inside.
  click(strip->cutButton());
  click(strip->cutButton());
  overlay = controller->cutView();
  ASSERT_NE(overlay, nullptr);
  const QPointF top(full.center().x(), full.bottom());
  drag(overlay, top, QPointF(full.center().x() + 40, full.bottom() - 297));
  EXPECT_EQ(overlay->cutRect().width(), full.width());
  EXPECT_EQ(overlay->cutRect().height(), 10);
  EXPECT_EQ(overlay->cutRect().top(), full.top());
}

TEST_F(CropTest, APictureSmallerThanTheMinimumIsNeverLeft) {
  // 6 x 4 points at zoom 1: any handle drag keeps the crop on the picture.
  CutView* overlay = beginCrop(QSizeF(6, 4));
  ASSERT_NE(overlay, nullptr);
  const QRectF full = overlay->cutRect();
  ASSERT_EQ(full.size(), QSizeF(6, 4));
  for (const QPointF& to : {full.center(), full.topLeft() - QPointF(30, 30), full.center() + QPointF(40, 2)}) {
    drag(overlay, QPointF(full.right(), full.bottom()), to);
    EXPECT_EQ(overlay->cutRect(), full) << to.x() << "," << to.y();
  }
}

TEST_F(CropTest, EscapeCancelsWithoutAChangeAndTheStripTakesBackItsTool) {
  int cutEnds = 0;
  QObject owner;
  platform::NotificationCenter::defaultCenter()->addObserver(&owner, Toolbar::CutEndNotification,
                                                             [&](const platform::Notification&) { ++cutEnds; });
  const qint64 tool = panel->graphType();
  CutView* overlay = beginCrop(QSizeF(400, 300));
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(strip->cutButton()->isSelected());
  drag(overlay, overlay->cutRect().topLeft(), overlay->cutRect().topLeft() + QPointF(50, 40));
  // Other keys pass through the overlay.
  key(Qt::Key_A);
  EXPECT_NE(controller->cutView(), nullptr);
  key(Qt::Key_Escape);
  EXPECT_EQ(controller->cutView(), nullptr);
  EXPECT_EQ(controller->editView()->cutRect(), QRectF(0, 0, 400, 300));
  EXPECT_EQ(cutEnds, 1);
  EXPECT_FALSE(strip->cutButton()->isSelected());
  EXPECT_EQ(panel->graphType(), tool);
  EXPECT_TRUE(controller->saveButton()->isEnabled());
  EXPECT_FALSE(controller->undoButton()->isEnabled());
  EXPECT_EQ(controller->window()->firstResponder(), panel);
  EXPECT_TRUE(controller->sizeLabelString().endsWith("400 × 300"));
  // Ending or cancelling with no crop open changes nothing.
  controller->onEndCut();
  controller->onCancelCut();
  EXPECT_EQ(cutEnds, 1);
}

TEST_F(CropTest, ThePressedCropButtonCancelsAndAnotherImageClosesTheOverlay) {
  beginCrop(QSizeF(400, 300));
  click(strip->cutButton());
  EXPECT_EQ(controller->cutView(), nullptr);
  beginCrop(QSizeF(400, 300));
  ASSERT_NE(controller->cutView(), nullptr);
  controller->editImageWithSaveCheck(edittest::testImage(QSizeF(200, 100)), "next.png");
  EXPECT_EQ(controller->cutView(), nullptr);
  EXPECT_EQ(controller->editView()->cutRect(), QRectF(0, 0, 200, 100));
}

TEST_F(CropTest, WhileCroppingBecomingKeyKeepsTheTitleBarGreyed) {
  beginCrop(QSizeF(400, 300));
  auto* center = platform::NotificationCenter::defaultCenter();
  center->post(platform::WindowDidResignKeyNotification, QVariant::fromValue<QObject*>(controller->window()));
  center->post(platform::WindowDidBecomeKeyNotification, QVariant::fromValue<QObject*>(controller->window()));
  EXPECT_FALSE(controller->saveButton()->isEnabled());
  key(Qt::Key_Escape);
  center->post(platform::WindowDidResignKeyNotification, QVariant::fromValue<QObject*>(controller->window()));
  EXPECT_FALSE(controller->saveButton()->isEnabled());
  center->post(platform::WindowDidBecomeKeyNotification, QVariant::fromValue<QObject*>(controller->window()));
  EXPECT_TRUE(controller->saveButton()->isEnabled());
}

TEST_F(CropTest, AWindowResizeKeepsTheCropOnTheSameImageArea) {
  CutView* overlay = beginCrop(QSizeF(4000, 3000));
  const double zoom = controller->scaleFactor();
  ASSERT_LT(zoom, 0.5);
  const QRectF full = overlay->cutRect();
  drag(overlay, full.topLeft(), full.topLeft() + QPointF(40, 30));
  const QRectF chosen = imageRectOfOverlay(overlay, overlay->cutRect());
  controller->window()->setContentSize(controller->window()->contentRect().size() + QSizeF(300, 120));
  controller->windowDidResize(controller->window());
  EXPECT_DOUBLE_EQ(controller->scaleFactor(), zoom);
  EXPECT_EQ(overlay->maxCutRect(), overlay->convertRect(controller->editView()->bounds(), controller->editView()));
  const QRectF after = imageRectOfOverlay(overlay, overlay->cutRect());
  EXPECT_NEAR(after.x(), chosen.x(), 1e-6);
  EXPECT_NEAR(after.y(), chosen.y(), 1e-6);
  EXPECT_NEAR(after.width(), chosen.width(), 1e-6);
}

TEST_F(CropTest, HoverShowsTheMoveCursorInsideAndAResizeCursorOverAHandle) {
  CutView* overlay = beginCrop(QSizeF(400, 300));
  const QRectF full = overlay->cutRect();
  QWindow* w = controller->window()->windowHandle();
  struct Case {
    QPointF at;
    quint64 style;
  };
  // On a wide rectangle the corner's direction from the centre is nearly horizontal.
  for (const Case& c : {Case{full.center(), CursorStyleMove}, Case{QPointF(full.right() - 3, full.center().y()), 5},
                        Case{QPointF(full.center().x(), full.bottom() - 3), 7}, Case{full.topLeft() + QPointF(3, 3), 6}}) {
    QTest::mouseMove(w, qtPoint(overlay, c.at));
    EXPECT_EQ(Cursor::sharedInstance()->cursorStyle(), c.style) << c.at.x() << "," << c.at.y();
  }
}

TEST_F(CropTest, ACropAtAFractionLeavesNoSeamAcrossANote) {
  // A crop moves the canvas by any fraction of a pixel; the note's paper must stay one piece.
  const QRectF crops[] = {QRectF(50.5, 40.5, 340, 250), QRectF(33.25, 20.75, 350, 270)};
  for (const QRectF& crop : crops) {
    controller->editImageWithSaveCheck(edittest::testImage(QSizeF(400, 300)), "note.png");
    panel = controller->editView()->panel();
    panel->setGraphType(GraphTypeNote);
    panel->mouseDownAt(QPointF(200, 150), 1);
    panel->mouseUpAt(QPointF(200, 150));
    panel->unfocus();
    controller->cut(crop);
    QCoreApplication::processEvents();
    const QImage shown = controller->editView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The paper's pixels (the picture is blue and red): one line through its middle each way.
    auto paper = [&](int x, int y) {
      const QColor c = shown.pixelColor(x, y);
      return c.red() > 200 && c.green() > 200 && c.blue() < 190;
    };
    QRect box;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        if (paper(x, y)) box |= QRect(x, y, 1, 1);
    ASSERT_GT(box.width(), 200) << crop.x();
    const QPoint mid = box.center();
    const QRgb inside = shown.pixel(mid);
    int seams = 0;
    // The outer edge pixels may blend with the picture; nothing between them may.
    for (int x = box.left() + 2; x <= box.right() - 2; ++x) seams += shown.pixel(x, mid.y()) != inside;
    for (int y = box.top() + 2; y <= box.bottom() - 2; ++y) seams += shown.pixel(mid.x(), y) != inside;
    EXPECT_EQ(seams, 0) << "crop at " << crop.x() << ", " << crop.y();
  }
}

TEST(CutViewTest, EveryDirectionFallsInOneSectorAndOppositeSectorsShareTheCursor) {
  struct Case {
    double degrees;
    quint64 style;
  };
  for (const Case& c : {Case{0, 5}, Case{22.4, 5}, Case{22.6, 6}, Case{45, 6}, Case{67.4, 6}, Case{67.6, 7},
                        Case{90, 7}, Case{135, 8}, Case{157.4, 8}, Case{157.6, 5}, Case{180, 5}, Case{-180, 5},
                        Case{225, 6}, Case{-90, 7}, Case{-45, 8}, Case{-22.6, 8}, Case{-22.4, 5}}) {
    const double r = c.degrees * M_PI / 180;
    EXPECT_EQ(CutView::resizeCursorStyleOfDirection(QPointF(std::cos(r), std::sin(r))), c.style) << c.degrees;
  }
}

TEST(CutViewTest, ANewOverlaySelectsItsFrameAndTellsItsDelegateTheSize) {
  struct Delegate : QObject, CutViewDelegate {
    void onCutSizeChanged(const QSizeF& s) override { sizes << s; }
    void onEndCut() override { ++ended; }
    QList<QSizeF> sizes;
    int ended = 0;
  } delegate;
  CutView overlay(QRectF(0, 0, 300, 200));
  EXPECT_EQ(overlay.cutRect(), QRectF(0, 0, 300, 200));
  EXPECT_TRUE(overlay.maxCutRect().isNull());
  EXPECT_TRUE(overlay.hasEventMonitor());
  overlay.setDelegate(&delegate);
  overlay.setCutRect(QRectF(20, 30, 100, 50));
  EXPECT_EQ(overlay.cutRect(), QRectF(20, 30, 100, 50));
  EXPECT_EQ(overlay.maxCutRect(), QRectF(0, 0, 300, 200));
  EXPECT_EQ(delegate.sizes, QList<QSizeF>({QSizeF(100, 50)}));
  // The window's limit moves: the crop moves with it, its size kept.
  overlay.updateMaxCutRect(QRectF(10, 5, 300, 200));
  EXPECT_EQ(overlay.cutRect(), QRectF(30, 35, 100, 50));
  overlay.endCut();
  EXPECT_EQ(delegate.ended, 1);
  EXPECT_FALSE(overlay.hasEventMonitor());
}

}  // namespace
