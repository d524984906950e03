#include "CanvasFixture.h"
#include "editor/items/LineItem.h"

namespace canvastest {
namespace {

TEST_F(CanvasTest, DragCreatesAnUnselectedItemAndAClickCreatesNone) {
  auto r = drawRect(QPointF(100, 100), QPointF(200, 160));
  ASSERT_EQ(canvas->itemArray().size(), 1);
  ASSERT_TRUE(std::dynamic_pointer_cast<RectangleItem>(r));
  EXPECT_EQ(r->center(), QPointF(150, 130));
  EXPECT_EQ(r->size(), QSizeF(100, 60));
  EXPECT_EQ(r->strokeColor(), QColor(Qt::red));
  EXPECT_EQ(r->strokeWidth(), 4);
  EXPECT_EQ(r->editStatus(), EditStatusNormal);
  EXPECT_EQ(canvas->panelStatus(), PanelStatusIdle);
  EXPECT_FALSE(canvas->createItem());

  click(QPointF(300, 300));  // no drag: too small to keep
  drag(QPointF(300, 300), QPointF(303, 302));
  EXPECT_EQ(canvas->itemArray().size(), 1);

  // A tool that creates nothing still goes through the creating state.
  canvas->setGraphType(13);
  press(QPointF(400, 50));
  EXPECT_EQ(canvas->panelStatus(), PanelStatusCreating);
  EXPECT_FALSE(canvas->createItem());
  moveTo(QPointF(450, 90));
  release(QPointF(450, 90));
  EXPECT_EQ(canvas->panelStatus(), PanelStatusIdle);
  EXPECT_EQ(canvas->itemArray().size(), 1);
}

TEST_F(CanvasTest, ClickOnTheOutlineSelectsAndADragMovesAsOneUndoStep) {
  auto a = drawRect(QPointF(100, 100), QPointF(200, 160));
  auto b = drawRect(QPointF(300, 100), QPointF(400, 200));
  EXPECT_EQ(canvas->itemArray().first(), b);
  focusNotes.clear();

  click(QPointF(150, 130));  // the middle of a is not a hit: a new drag would start there
  EXPECT_FALSE(canvas->focusItem());
  click(QPointF(101, 130));  // on a's left edge
  EXPECT_EQ(canvas->focusItem(), a);
  EXPECT_EQ(canvas->itemArray().first(), a);  // focusing brings it to the top
  EXPECT_EQ(canvas->panelStatus(), PanelStatusFocused);
  ASSERT_EQ(focusNotes.size(), 1u);
  EXPECT_EQ(focusNotes[0].value("exist").toBool(), true);
  EXPECT_EQ(focusNotes[0].value("strokeWidth").toFloat(), 4.0f);
  EXPECT_EQ(focusNotes[0].value("strokeColor").value<QColor>(), QColor(Qt::red));

  const int stepsBefore = canvas->undoManager()->undoGroupCount();
  click(QPointF(101, 130));  // a click without a drag registers nothing
  EXPECT_EQ(canvas->undoManager()->undoGroupCount(), stepsBefore);
  drag(QPointF(101, 130), QPointF(131, 110), 6);
  EXPECT_EQ(a->center(), QPointF(180, 110));
  EXPECT_EQ(a->size(), QSizeF(100, 60));
  EXPECT_EQ(canvas->undoManager()->undoGroupCount(), stepsBefore + 1);
  canvas->undo();
  EXPECT_EQ(a->center(), QPointF(150, 130));
  canvas->redo();
  EXPECT_EQ(a->center(), QPointF(180, 110));

  // A click on empty canvas deselects, and the notification says nothing is focused.
  focusNotes.clear();
  click(QPointF(550, 350));
  EXPECT_FALSE(canvas->focusItem());
  EXPECT_EQ(a->editStatus(), EditStatusNormal);
  ASSERT_FALSE(focusNotes.empty());
  EXPECT_EQ(focusNotes[0], (QVariantMap{{"exist", false}}));
}

TEST_F(CanvasTest, EachCornerHandleResizesWithTheOppositeCornerFixed) {
  auto r = drawRect(QPointF(100, 100), QPointF(200, 160));
  click(QPointF(101, 130));
  ASSERT_EQ(canvas->focusItem(), r);
  struct Case {
    QPointF grab, drop, fixedCorner;
  } cases[] = {
      {{100, 100}, {90, 95}, {200, 160}},   // lower left
      {{200, 100}, {215, 80}, {100, 160}},  // lower right
      {{200, 160}, {230, 170}, {100, 100}}, // upper right
      {{100, 160}, {120, 150}, {200, 100}}, // upper left: shrinks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grab.x() * 1000 + c.grab.y());
    const auto before = snapshot();
    drag(c.grab, c.drop);
    EXPECT_EQ(r->center(), (c.fixedCorner + c.drop) / 2);
    const QRectF span = EditableItem::rectOfPoint1(c.fixedCorner, c.drop);
    EXPECT_EQ(r->size(), span.size());
    canvas->undo();
    EXPECT_EQ(snapshot(), before);
    canvas->redo();
    EXPECT_EQ(r->size(), span.size());
    canvas->undo();
  }
}

TEST_F(CanvasTest, RotatingByACornerZoneThenResizingUndoesToTheTrueSize) {
  auto r = drawRect(QPointF(100, 100), QPointF(200, 160));
  click(QPointF(101, 130));
  const auto start = snapshot();
  // Rotate by the zone just outside the upper right corner, a quarter turn around (150, 130).
  press(QPointF(209, 169));
  for (int deg = 10; deg <= 90; deg += 10) {
    const double a = std::atan2(39.0, 59.0) + deg * M_PI / 180;
    moveTo(QPointF(150 + 70.7 * std::cos(a), 130 + 70.7 * std::sin(a)));
  }
  const QPointF last(150 + 70.7 * std::cos(std::atan2(39.0, 59.0) + M_PI / 2),
                     130 + 70.7 * std::sin(std::atan2(39.0, 59.0) + M_PI / 2));
  release(last);
  // Whole widget points make the angle approximate.
  EXPECT_NEAR(r->degrees(), 90, 1.5);
  EXPECT_EQ(r->center(), QPointF(150, 130));
  EXPECT_EQ(r->size(), QSizeF(100, 60));
  const auto rotated = snapshot();

  // Resize by the corner now at the lower left of the turned box.
  const QPointF corner = r->convertPointOut(QPointF(50, -30));
  drag(corner, corner + QPointF(10, -10));
  EXPECT_NE(r->size(), QSizeF(100, 60));
  canvas->undo();
  EXPECT_EQ(snapshot(), rotated);  // the size before this first resize, not a stale one
  canvas->undo();
  EXPECT_EQ(snapshot(), start);
  canvas->redo();
  canvas->redo();
  EXPECT_NE(r->size(), QSizeF(100, 60));
}

TEST_F(CanvasTest, ShiftSnappingFlagFollowsEitherShiftKeyOnlyForShiftTools) {
  // The rectangle tool installs no Shift monitor: rotation and resizing never snap.
  QTest::keyPress(window(), Qt::Key_Shift);
  EXPECT_FALSE(EditableItem::shiftIsDown());
  QTest::keyRelease(window(), Qt::Key_Shift);

  canvas->setGraphType(GraphTypeLine);
  EXPECT_TRUE(canvas->hasShiftKeyMonitor());
  QTest::keyPress(window(), Qt::Key_Shift);
  EXPECT_TRUE(EditableItem::shiftIsDown());
  QTest::keyRelease(window(), Qt::Key_Shift);
  EXPECT_FALSE(EditableItem::shiftIsDown());

  // The right Shift key clears it too, and Shift with another modifier changes nothing.
  EditablePanel::shiftFlagsChanged(56, 0x20000);
  EditablePanel::shiftFlagsChanged(60, 0);
  EXPECT_FALSE(EditableItem::shiftIsDown());
  EditablePanel::shiftFlagsChanged(56, 0x60000);
  EXPECT_FALSE(EditableItem::shiftIsDown());

  QTest::keyPress(window(), Qt::Key_Shift);
  canvas->setGraphType(GraphTypeRect);  // leaving the tool removes the monitor and the flag
  EXPECT_FALSE(canvas->hasShiftKeyMonitor());
  EXPECT_FALSE(EditableItem::shiftIsDown());
  QTest::keyRelease(window(), Qt::Key_Shift);
}

TEST_F(CanvasTest, ShiftSnapsOnlyTheEndBeingDraggedNeverAMoveOrAReplay) {
  canvas->setGraphType(GraphTypeLine);
  drag(QPointF(100, 100), QPointF(200, 130));
  auto line = canvas->itemArray().first();
  auto ends = [&] {
    auto l = std::dynamic_pointer_cast<LineItem>(line);
    return std::pair(l->convertPointOut(l->beginPoint()), l->convertPointOut(l->endPoint()));
  };
  const auto drawn = ends();
  ASSERT_EQ(drawn.second, QPointF(200, 130));
  click(QPointF(150, 115));
  ASSERT_EQ(canvas->focusItem(), line);

  // Moved with Shift held: the line keeps its angle.
  QTest::keyPress(window(), Qt::Key_Shift);
  ASSERT_TRUE(EditableItem::shiftIsDown());
  drag(QPointF(150, 115), QPointF(170, 125));
  QTest::keyRelease(window(), Qt::Key_Shift);
  const auto moved = ends();
  EXPECT_EQ(moved.first, QPointF(120, 110));
  EXPECT_EQ(moved.second, QPointF(220, 140));

  // Undone, and redone with Shift pressed before Ctrl (the flag is set): the same line.
  canvas->undo();
  EXPECT_EQ(ends(), drawn);
  QTest::keyPress(window(), Qt::Key_Shift);
  ASSERT_TRUE(EditableItem::shiftIsDown());
  key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(ends(), moved);

  // Dragging an end with Shift held snaps that end.
  QTest::keyPress(window(), Qt::Key_Shift);
  ASSERT_TRUE(EditableItem::shiftIsDown());
  drag(QPointF(220, 140), QPointF(230, 170));
  QTest::keyRelease(window(), Qt::Key_Shift);
  EXPECT_EQ(ends().first, QPointF(120, 110));
  EXPECT_EQ(ends().second, QPointF(230, 220));  // 45 degrees from the fixed end
}

TEST_F(CanvasTest, ClickPlacedItemIsSelectedAndItsFirstScaleUndoesToItsSize) {
  canvas->setGraphType(GraphTypeMapPin);
  click(QPointF(300, 200));
  auto box = canvas->focusItem();
  ASSERT_TRUE(std::dynamic_pointer_cast<ClickBoxItem>(box));
  EXPECT_EQ(box->center(), QPointF(300, 200));
  EXPECT_EQ(canvas->panelStatus(), PanelStatusFocused);
  const auto placed = snapshot();
  // Scale from the upper right corner: the box becomes a square about its centre.
  drag(QPointF(330, 220), QPointF(340, 240));
  EXPECT_NEAR(box->size().width(), std::hypot(40.0, 40.0) * 1.4142135623731, 1e-3);
  EXPECT_EQ(box->size().width(), box->size().height());
  canvas->undo();
  EXPECT_EQ(snapshot(), placed);
  // A click outside the selected item deselects; the next click places a new one.
  click(QPointF(100, 100));
  EXPECT_FALSE(canvas->focusItem());
  EXPECT_EQ(canvas->itemArray().size(), 1);
}

TEST_F(CanvasTest, UnfinishedNewTextJoinsTheStackWhenTheToolChanges) {
  canvas->setGraphType(GraphTypeText);
  click(QPointF(200, 200));
  auto text = std::dynamic_pointer_cast<LineTextItem>(canvas->editTextViewItem());
  ASSERT_TRUE(text);
  EXPECT_EQ(canvas->panelStatus(), PanelStatusEditingText);
  EXPECT_EQ(text->edit()->parentWidget(), canvas);
  EXPECT_TRUE(canvas->itemArray().isEmpty());
  text->edit()->setText("note");

  canvas->setGraphType(GraphTypeRect);
  EXPECT_EQ(canvas->itemArray().size(), 1);
  EXPECT_EQ(canvas->itemArray().first(), text);
  EXPECT_FALSE(canvas->createItem());
  EXPECT_FALSE(canvas->editTextViewItem());
  EXPECT_EQ(canvas->panelStatus(), PanelStatusIdle);
  // It is a normal item now: a drag elsewhere does not drop it.
  drawRect(QPointF(400, 50), QPointF(450, 90));
  EXPECT_EQ(canvas->itemArray().size(), 2);

  // An empty new text is dropped, by a click outside as by a tool change.
  canvas->setGraphType(GraphTypeText);
  click(QPointF(100, 300));
  ASSERT_TRUE(canvas->editTextViewItem());
  click(QPointF(500, 300));
  EXPECT_EQ(canvas->itemArray().size(), 2);
  EXPECT_FALSE(canvas->createItem());
}

TEST_F(CanvasTest, TurningOverIsUndoneOnlyForTheItemThePressTurned) {
  canvas->setGraphType(GraphTypeTag);
  click(QPointF(300, 200));  // placed, selected; its left third turns it over
  auto tag = std::dynamic_pointer_cast<FlipItem>(canvas->focusItem());
  ASSERT_TRUE(tag);
  click(QPointF(260, 200));
  EXPECT_TRUE(tag->flipped);
  // A drag that ends over the turn-over spot turns nothing, and registers nothing.
  drag(QPointF(320, 200), QPointF(300, 200));
  EXPECT_TRUE(tag->flipped);
  canvas->undo();  // the move
  canvas->undo();  // the turn-over
  EXPECT_FALSE(tag->flipped);
  canvas->redo();
  EXPECT_TRUE(tag->flipped);
}

// The pointer and the press ask the same hit test: over the turn-over spot of the selected
// item the arrow shows and a press turns it; over the spot of an unselected one the tool's
// cursor shows.
TEST_F(CanvasTest, PointerOverATurnOverSpotShowsWhatAPressThereDoes) {
  canvas->setGraphType(GraphTypeTag);
  click(QPointF(300, 200));
  auto tag = std::dynamic_pointer_cast<FlipItem>(canvas->focusItem());
  ASSERT_TRUE(tag);
  canvas->setGraphType(GraphTypeRect);  // the draw cursor, and the tag unselected
  Cursor* cursor = Cursor::sharedInstance();
  moveTo(QPointF(265, 200));
  EXPECT_EQ(cursor->cursorStyle(), quint64(CursorStyleDraw));
  moveTo(QPointF(330, 200));
  EXPECT_EQ(cursor->cursorStyle(), quint64(CursorStyleMove));

  click(QPointF(330, 200));
  ASSERT_EQ(canvas->focusItem(), tag);
  moveTo(QPointF(265, 200));
  EXPECT_EQ(cursor->cursorStyle(), quint64(CursorStyleNormal));
  EXPECT_FALSE(tag->flipped);
  click(QPointF(265, 200));
  EXPECT_TRUE(tag->flipped);
}

TEST_F(CanvasTest, HoverCursorFollowsTheToolAndWhatLiesUnderThePointer) {
  auto r = drawRect(QPointF(100, 100), QPointF(200, 160));
  drawRect(QPointF(300, 100), QPointF(400, 200));
  Cursor* cursor = Cursor::sharedInstance();
  EXPECT_EQ(cursor->restoreStyle(), quint64(CursorStyleDraw));
  moveTo(QPointF(500, 300));
  EXPECT_EQ(cursor->cursorStyle(), quint64(CursorStyleDraw));
  moveTo(QPointF(300, 150));  // the unselected second rectangle's edge
  EXPECT_EQ(cursor->cursorStyle(), quint64(CursorStyleMove));

  click(QPointF(101, 130));
  struct Case {
    QPointF at;
    quint64 style;
  } cases[] = {
      {{101, 130}, CursorStyleMove},
      {{200, 130}, CursorStyleMove},          // right edge, not a corner
      {{200, 160}, CursorStyleResize0 + 1},   // upper right dot: 31 degrees from the centre
      {{100, 100}, CursorStyleResize0 + 1},   // lower left: 211 degrees, same axis
      {{100, 160}, CursorStyleResize0 + 3},   // upper left: 149 degrees
      {{208, 168}, CursorStyleRotate0 + 1},   // rotate zone past the upper right corner
      {{91, 91}, CursorStyleRotate0 + 5},
      {{150, 130}, CursorStyleDraw},          // inside the outline: back to the tool
  };
  for (const Case& c : cases) {
    moveTo(c.at);
    EXPECT_EQ(cursor->cursorStyle(), c.style) << c.at.x() << "," << c.at.y();
  }

  cursor->setInForegroundView(true);
  moveTo(QPointF(101, 130));
  EXPECT_EQ(cursor->cursorStyle(), quint64(CursorStyleNormal));
  cursor->setInForegroundView(false);

  // While a drag creation runs, hovering changes nothing.
  press(QPointF(450, 300));
  canvas->mouseMovedAt(QPointF(101, 130));
  EXPECT_EQ(cursor->cursorStyle(), quint64(CursorStyleNormal));
  release(QPointF(500, 350));

  // An inactive window ignores moves; becoming key again forces the tool's cursor.
  canvas->activeChanged(false);
  EXPECT_EQ(cursor->cursorStyle(), quint64(CursorStyleNormal));
  moveTo(QPointF(101, 131));
  EXPECT_EQ(cursor->cursorStyle(), quint64(CursorStyleNormal));
  canvas->activeChanged(true);
  EXPECT_TRUE(canvas->needResetCursor());
  moveTo(QPointF(550, 20));
  EXPECT_FALSE(canvas->needResetCursor());
  EXPECT_EQ(cursor->cursorStyle(), quint64(CursorStyleDraw));
  (void)r;
}

}  // namespace
}  // namespace canvastest

namespace canvastest {
namespace {

TEST_F(CanvasTest, NewStickerLandsSelectedWhereTheSuperviewSays) {
  // The canvas inside a larger view, 100 points from its left and 50 from its bottom.
  auto* editView = new platform::View(QRectF(0, 0, 800, 600));
  host->contentView()->addSubview(editView);
  editView->addSubview(canvas);
  canvas->setFrame(QRectF(100, 50, 600, kHeight));
  canvas->setStickerImage(platform::Image(QImage(8, 8, QImage::Format_ARGB32)));
  focusNotes.clear();
  canvas->newStickerAtLocation(QPointF(400, 200));  // in the larger view's coordinates
  auto sticker = std::dynamic_pointer_cast<StickerLikeItem>(canvas->focusItem());
  ASSERT_TRUE(sticker);
  EXPECT_EQ(sticker->center(), QPointF(300, 150));
  EXPECT_EQ(sticker->size(), QSizeF(180, 180));
  EXPECT_EQ(sticker->image.pixelSize(), QSize(8, 8));
  EXPECT_EQ(canvas->panelStatus(), PanelStatusFocused);
  // Stickers report neither width nor colour to the toolbar.
  ASSERT_FALSE(focusNotes.empty());
  EXPECT_EQ(focusNotes.back(), (QVariantMap{{"exist", true}}));
}

TEST_F(CanvasTest, ReenteringTheCanvasEndsACreationAndToolChangesUnfocus) {
  press(QPointF(100, 100));
  moveTo(QPointF(180, 160));
  canvas->mouseEntered(platform::Event::mouseEvent(platform::EventType::MouseEntered,
                                                   QPointF(10, 10), 0, window()));
  EXPECT_EQ(canvas->panelStatus(), PanelStatusIdle);
  EXPECT_EQ(canvas->itemArray().size(), 1);
  release(QPointF(180, 160));
  EXPECT_EQ(canvas->itemArray().size(), 1);

  click(QPointF(101, 130));
  ASSERT_TRUE(canvas->focusItem());
  Cursor::sharedInstance()->setRestoreStyle(CursorStyleMove);
  canvas->setGraphType(GraphTypeRect);  // same tool: the cursor is left alone, focus goes
  EXPECT_EQ(Cursor::sharedInstance()->restoreStyle(), quint64(CursorStyleMove));
  EXPECT_FALSE(canvas->focusItem());
  EXPECT_TRUE(canvas->needResetCursor());
  canvas->setGraphType(GraphTypeText);
  EXPECT_EQ(Cursor::sharedInstance()->restoreStyle(), quint64(CursorStyleText));
  canvas->setGraphType(GraphTypeBrush);
  EXPECT_EQ(Cursor::sharedInstance()->restoreStyle(), quint64(CursorStyleBrush));
  EXPECT_EQ(Cursor::sharedInstance()->brushWeight(), 8u);  // width 4, twice for the brush
  canvas->setGraphType(GraphTypeNote);  // in no cursor set: the brush stays
  EXPECT_EQ(Cursor::sharedInstance()->restoreStyle(), quint64(CursorStyleBrush));
}

TEST_F(CanvasTest, DoubleClickOnATextItemSelectsThenEditsIt) {
  canvas->setGraphType(GraphTypeText);
  click(QPointF(200, 200));
  auto text = std::dynamic_pointer_cast<LineTextItem>(canvas->editTextViewItem());
  ASSERT_TRUE(text);
  text->edit()->setText("hi");
  click(QPointF(500, 300));  // ends the editing: valid, so it joins the stack
  EXPECT_EQ(canvas->itemArray().size(), 1);
  EXPECT_EQ(text->edit()->parentWidget(), nullptr);

  // The first click of a double click selects, the second press (click count 2) edits.
  click(QPointF(200, 200));
  EXPECT_EQ(canvas->focusItem(), text);
  const QPointF at = canvas->convertPointToWindow(QPointF(200, 200));
  canvas->mouseDown(platform::Event::mouseEvent(platform::EventType::LeftMouseDown, at, 0, window(), 2));
  canvas->mouseUp(platform::Event::mouseEvent(platform::EventType::LeftMouseUp, at, 0, window(), 2));
  EXPECT_EQ(canvas->editTextViewItem(), text);
  EXPECT_EQ(canvas->panelStatus(), PanelStatusEditingText);
  EXPECT_EQ(text->editType(), EditTypeEditText);
  EXPECT_EQ(text->edit()->parentWidget(), canvas);
  // Deleting a text item while it is edited leaves the editing state.
  canvas->removeItem(text);
  EXPECT_EQ(canvas->panelStatus(), PanelStatusIdle);
  EXPECT_FALSE(canvas->editTextViewItem());
  EXPECT_TRUE(canvas->itemArray().isEmpty());
}

}  // namespace
}  // namespace canvastest
