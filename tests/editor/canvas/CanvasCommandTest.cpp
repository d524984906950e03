/*
 * Drives a canvas with key presses, clicks and drags and checks what its commands do to the items,
 * the focus, the undo history, the clipboard and the delegate. The usual path is to draw a
 * rectangle, click its left edge to focus it, send a key, then compare centres or the item list.
 * Drawing alone leaves an item unfocused, so commands on a selection need that click first. Points
 * have y growing upwards: a rectangle from (100, 100) to (200, 160) has its centre at (150, 130)
 * and (100, 100) as its lower left corner. The first entry of itemArray() is the topmost item.
 */
#include <QMimeData>

#include "CanvasFixture.h"

namespace canvastest {
namespace {

// One press moves the item 2 points: two Ups and a Right take (150, 130) to (152, 134), and Down
// brings y to 132.
TEST_F(CanvasTest, ArrowKeysNudgeTheSelectedItemOneUndoStepEach) {
  auto r = drawRect(QPointF(100, 100), QPointF(200, 160));
  key(Qt::Key_Up);  // nothing selected: nothing moves
  EXPECT_EQ(r->center(), QPointF(150, 130));
  click(QPointF(101, 130));
  key(Qt::Key_Up);
  key(Qt::Key_Up);
  key(Qt::Key_Right);
  EXPECT_EQ(r->center(), QPointF(152, 134));
  key(Qt::Key_Down);
  key(Qt::Key_Left, Qt::ShiftModifier);  // with a modifier: no nudge
  EXPECT_EQ(r->center(), QPointF(152, 132));
  canvas->undo();
  EXPECT_EQ(r->center(), QPointF(152, 134));
  canvas->undo();
  EXPECT_EQ(r->center(), QPointF(150, 134));
  // These two undos take back the Up presses, y 134 to 132 to 130. The drawing is an older entry
  // of its own, so the item is still there.
  canvas->undo();
  canvas->undo();
  EXPECT_EQ(r->center(), QPointF(150, 130));
}

TEST_F(CanvasTest, DeleteAndBackspaceRemoveTheSelectionAndUndoPutsItOnTop) {
  auto a = drawRect(QPointF(100, 100), QPointF(200, 160));
  auto b = drawRect(QPointF(300, 100), QPointF(400, 200));
  EXPECT_FALSE(canvas->performKeyEquivalent(keyDown(platform::KeyCode::Delete, 0)));  // not handled
  click(QPointF(101, 130));
  key(Qt::Key_Backspace, Qt::ControlModifier);  // any modifiers
  EXPECT_EQ(canvas->itemArray(), QList<EditablePanel::ItemPtr>{b});
  EXPECT_FALSE(canvas->focusItem());
  click(QPointF(300, 150));
  key(Qt::Key_Delete);
  EXPECT_TRUE(canvas->itemArray().isEmpty());
  // The first undo brings back b, deleted last; the second puts a above it, so a comes first in
  // the list.
  canvas->undo();
  canvas->undo();
  EXPECT_EQ(canvas->itemArray(), (QList<EditablePanel::ItemPtr>{a, b}));
}

TEST_F(CanvasTest, CopyThenPasteLandsEachCopyFurtherRightAndDown) {
  auto r = drawRect(QPointF(100, 100), QPointF(200, 160));
  click(QPointF(101, 130));
  r->rotateToDegrees(20);
  key(Qt::Key_C, Qt::ControlModifier);
  // With an item focused, Ctrl+C stays inside the canvas; with nothing selected the same key would
  // call the delegate's copyToClipboard.
  EXPECT_TRUE(delegate.calls.isEmpty());
  // Dragging the source after the copy: copies take its current shape, placed by the copy.
  drag(QPointF(101, 130), QPointF(121, 130));
  for (int i = 1; i <= 3; ++i) {
    key(Qt::Key_V, Qt::ControlModifier);
    auto c = canvas->focusItem();
    ASSERT_TRUE(c);
    EXPECT_NE(c, r);
    EXPECT_EQ(canvas->itemArray().first(), c);
    // Paste i lands 12 * i right and down of where the source stood when copied: (162, 118), (174,
    // 106), (186, 94). The 20 points the source was dragged afterwards do not count.
    EXPECT_EQ(c->center(), QPointF(150 + 12 * i, 130 - 12 * i));
    EXPECT_EQ(c->size(), r->size());
    EXPECT_EQ(c->degrees(), 20);
    EXPECT_EQ(c->strokeColor(), QColor(Qt::red));
  }
  EXPECT_EQ(canvas->itemArray().size(), 4);
  canvas->undo();
  EXPECT_EQ(canvas->itemArray().size(), 3);

  // A focus change forgets the copy source.
  key(Qt::Key_C, Qt::ControlModifier);
  click(QPointF(121, 130));
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(canvas->itemArray().size(), 3);
}

// After a cut the first paste lands exactly where the item was, since nothing is left there to
// cover; the offset of 12 starts with the second paste, at (162, 118).
TEST_F(CanvasTest, CutRemovesUndoablyAndPastePutsANewObjectBack) {
  auto a = drawRect(QPointF(100, 100), QPointF(200, 160));
  auto b = drawRect(QPointF(300, 100), QPointF(400, 200));
  click(QPointF(101, 130));
  key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(canvas->itemArray(), QList<EditablePanel::ItemPtr>{b});
  key(Qt::Key_V, Qt::ControlModifier);
  auto back = canvas->itemArray().first();
  EXPECT_NE(back, a);
  EXPECT_EQ(back->center(), QPointF(150, 130));
  EXPECT_EQ(canvas->focusItem(), back);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(canvas->focusItem()->center(), QPointF(162, 118));
  // Three entries are undone, newest first: the second paste, the first paste, the cut. The cut's
  // undo restores the original a, not a copy of it.
  canvas->undo();
  canvas->undo();
  canvas->undo();
  EXPECT_EQ(canvas->itemArray(), (QList<EditablePanel::ItemPtr>{a, b}));
}

TEST_F(CanvasTest, ImagesOnTheClipboardComeFirstAndGoToTheDelegate) {
  auto r = drawRect(QPointF(100, 100), QPointF(200, 160));
  click(QPointF(101, 130));
  key(Qt::Key_C, Qt::ControlModifier);
  QImage img(30, 20, QImage::Format_ARGB32);
  img.fill(Qt::blue);
  // Set after the item was copied, so both a copied item and an image are there to paste and the
  // image has to win.
  QGuiApplication::clipboard()->setImage(img);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(delegate.calls, QStringList{"onImageCopied 30x20"});
  EXPECT_EQ(canvas->itemArray().size(), 1);  // no item pasted
  // A delivered image is taken off the clipboard, so a further paste would not deliver it again.
  // The clipboard may then hold no data object at all, hence the null check.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  EXPECT_FALSE(data && data->hasImage());

  // Without a delegate the image stays and nothing happens.
  QGuiApplication::clipboard()->setImage(img);
  canvas->setDelegate(nullptr);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasImage());
  EXPECT_EQ(canvas->itemArray().size(), 1);
  (void)r;
}

TEST_F(CanvasTest, AnUnreadableImageOnTheClipboardIsNoImage) {
  drawRect(QPointF(100, 100), QPointF(200, 160));
  click(QPointF(101, 130));
  key(Qt::Key_C, Qt::ControlModifier);
  // The clipboard takes ownership of the data in setMimeData, so it is not deleted here. The data
  // claims to be a PNG, but its bytes cannot be decoded.
  auto* data = new QMimeData;
  data->setData("image/png", QByteArray("not a picture"));
  QGuiApplication::clipboard()->setMimeData(data);
  key(Qt::Key_V, Qt::ControlModifier);
  // The edit is not replaced by an empty board and the clipboard keeps what it holds; the
  // window is told why, as for a file, and the item copied earlier is not pasted in its place.
  EXPECT_EQ(delegate.calls,
            QStringList{QString("onImagePasteRefused %1").arg(int(platform::imageio::ReadFailure::NotAnImage))});
  const QMimeData* kept = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->hasFormat("image/png"));
  EXPECT_EQ(canvas->itemArray().size(), 1);
}

TEST_F(CanvasTest, ShortcutKeysReachTheDelegateAndTheUndoManager) {
  key(Qt::Key_C, Qt::ControlModifier);  // nothing selected: the whole image
  key(Qt::Key_Equal, Qt::ControlModifier);
  key(Qt::Key_Minus, Qt::ControlModifier);
  // The order is that of the key presses: Ctrl+= arrives as zoomOutStep and Ctrl+- as zoomInStep.
  EXPECT_EQ(delegate.calls, (QStringList{"copyToClipboard", "zoomOutStep", "zoomInStep"}));

  auto r = drawRect(QPointF(100, 100), QPointF(200, 160));
  EXPECT_FALSE(canvas->performKeyEquivalent(keyDown(platform::KeyCode::Z, 0x40000 | 0x80000)));  // Ctrl+Alt+Z
  EXPECT_EQ(canvas->itemArray().size(), 1);
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(canvas->itemArray().isEmpty());
  EXPECT_FALSE(canvas->performKeyEquivalent(keyDown(platform::KeyCode::Z, 0x40000)));  // nothing to undo
  key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(canvas->itemArray(), QList<EditablePanel::ItemPtr>{r});
  EXPECT_FALSE(canvas->performKeyEquivalent(keyDown(platform::KeyCode::Z, 0x60000)));  // nothing to redo
  // The Caps Lock bit is ignored, so this is a plain Ctrl+Z and undoes the redo above, whereas the
  // extra Alt bit earlier kept the key from matching.
  EXPECT_TRUE(canvas->performKeyEquivalent(keyDown(platform::KeyCode::Z, 0x40000 | 0x10000)));  // Caps Lock
  EXPECT_TRUE(canvas->itemArray().isEmpty());
  key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(canvas->itemArray(), QList<EditablePanel::ItemPtr>{r});

  // While the switch is off neither undo nor redo runs.
  canvas->setUndoManagerEnable(false);
  EXPECT_FALSE(canvas->performKeyEquivalent(keyDown(platform::KeyCode::Z, 0x40000)));
  EXPECT_EQ(canvas->itemArray().size(), 1);
  canvas->setUndoManagerEnable(true);
  // Switching off blocks the keys but keeps the history, so the entry is still there to undo.
  EXPECT_TRUE(canvas->canUndo());
}

TEST_F(CanvasTest, UndoAndRedoWalkBackAndForthThroughEveryEarlierState) {
  // Compared by identity, not by stack order: focusing raises an item, and an undone
  // deletion comes back on top; neither is part of the history.
  auto state = [&] {
    auto s = snapshot();
    std::sort(s.begin(), s.end(), [](auto& x, auto& y) { return x.id < y.id; });
    return s;
  };
  std::vector<std::vector<ItemState>> states{state()};
  // An action may hold several gestures but must add exactly one undo entry, or the walk below
  // falls out of step. Clicks and copies add none, so they can share a step with the change they
  // prepare.
  auto step = [&](auto&& action) {
    action();
    states.push_back(state());
  };
  EditablePanel::ItemPtr a, b;
  step([&] { a = drawRect(QPointF(100, 100), QPointF(200, 160)); });
  step([&] { b = drawRect(QPointF(300, 100), QPointF(400, 200)); });
  step([&] {
    click(QPointF(101, 130));
    drag(QPointF(101, 130), QPointF(111, 150));
  });
  // The drag before moved a by (10, 20) to (110, 120)-(210, 180), which puts its upper right dot
  // at (210, 180).
  step([&] { drag(QPointF(210, 180), QPointF(230, 190)); });  // resize a by its upper right dot
  step([&] {  // rotate a by the zone beyond its lower left corner
    // The lower left corner is at (110, 120), so this press is 6 points left of it and 6 below.
    press(QPointF(104, 114));
    moveTo(QPointF(100, 140));
    moveTo(QPointF(110, 170));
    release(QPointF(110, 170));
  });
  step([&] { canvas->setStrokeColor(Qt::green); });
  step([&] { key(Qt::Key_Left); });
  step([&] {
    click(QPointF(300, 150));
    key(Qt::Key_C, Qt::ControlModifier);
    key(Qt::Key_V, Qt::ControlModifier);
  });
  // The paste left its copy focused, so this deletes the copy and b stays for the cut that
  // follows.
  step([&] { key(Qt::Key_Delete); });
  step([&] {
    click(QPointF(300, 150));
    key(Qt::Key_X, Qt::ControlModifier);
  });
  // The empty board plus ten steps.
  ASSERT_EQ(states.size(), 11u);
  EXPECT_NE(a->degrees(), 0);
  // Stops at 1 because i - 1 is the state compared with; ten undos must use up the history
  // exactly.
  for (size_t i = states.size() - 1; i > 0; --i) {
    ASSERT_TRUE(canvas->canUndo()) << i;
    canvas->undo();
    EXPECT_EQ(state(), states[i - 1]) << "undo to state " << i - 1;
  }
  EXPECT_FALSE(canvas->canUndo());
  for (size_t i = 1; i < states.size(); ++i) {
    ASSERT_TRUE(canvas->canRedo()) << i;
    canvas->redo();
    EXPECT_EQ(state(), states[i]) << "redo to state " << i;
  }
  EXPECT_FALSE(canvas->canRedo());
}

TEST_F(CanvasTest, ColourAndWidthGoToTheSelectionAndTheFocusNoticeCarriesThem) {
  auto r = drawRect(QPointF(100, 100), QPointF(200, 160));
  click(QPointF(101, 130));
  canvas->setStrokeWidth(9);
  canvas->setStrokeColor(QColor("#00ff00"));
  EXPECT_EQ(r->strokeWidth(), 9);
  EXPECT_EQ(r->strokeColor(), QColor("#00ff00"));
  // Drops the focus on an empty spot, and the notes are cleared after it, so the single note left
  // comes from selecting r again.
  click(QPointF(500, 350));
  focusNotes.clear();
  click(QPointF(101, 130));
  ASSERT_EQ(focusNotes.size(), 1u);
  EXPECT_EQ(focusNotes[0],
            (QVariantMap{{"exist", true}, {"strokeWidth", 9.0f}, {"strokeColor", QColor("#00ff00")}}));
  // Width changes are not undoable; the colour change is.
  canvas->undo();
  EXPECT_EQ(r->strokeColor(), QColor(Qt::red));
  EXPECT_EQ(r->strokeWidth(), 9);
  // New items take the tool's current style.
  auto n = drawRect(QPointF(300, 300), QPointF(350, 350));
  EXPECT_EQ(n->strokeWidth(), 9);
  EXPECT_EQ(n->strokeColor(), QColor("#00ff00"));
}

TEST_F(CanvasTest, ClearForgetsItemsHistoryAndCopySource) {
  auto r = drawRect(QPointF(100, 100), QPointF(200, 160));
  click(QPointF(101, 130));
  key(Qt::Key_C, Qt::ControlModifier);
  canvas->clear();
  EXPECT_TRUE(canvas->itemArray().isEmpty());
  EXPECT_FALSE(canvas->canUndo());
  EXPECT_FALSE(canvas->targetItem());
  // The chosen tool outlives the clear.
  EXPECT_EQ(canvas->graphType(), GraphTypeRect);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(canvas->itemArray().isEmpty());
  (void)r;
}

TEST_F(CanvasTest, DrawsItemsBottomToTopWithTheSelectionDecorated) {
  auto a = drawRect(QPointF(100, 100), QPointF(200, 160));
  canvas->setStrokeColor(Qt::blue);
  drawRect(QPointF(150, 90), QPointF(250, 170));
  auto grab = [&] {
    QImage img(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is filled before the canvas is rendered into it.
    img.fill(Qt::transparent);
    canvas->render(&img);
    return img;
  };
  // Image rows count downwards while canvas y grows upwards, so y is flipped.
  auto at = [&](const QImage& img, int x, int y) { return img.pixelColor(x, kHeight - y); };
  QImage img = grab();
  EXPECT_EQ(at(img, 200, 130), QColor(Qt::red));   // a's edge shows through b's outline
  EXPECT_EQ(at(img, 151, 101), QColor(Qt::blue));  // where they cross, b (on top) wins
  EXPECT_EQ(at(img, 101, 130), QColor(Qt::red));
  click(QPointF(101, 130));  // selecting a brings it to the top with its border
  img = grab();
  // The border is a thin line along the rectangle's own outline, y = 100 here; two points further
  // in, the wider red stroke still shows.
  EXPECT_EQ(at(img, 151, 100), QColor("#ff5fb6"));
  EXPECT_EQ(at(img, 151, 102), QColor(Qt::red));
  EXPECT_EQ(at(img, 101, 130), QColor(Qt::red));
  // Its four corner dots sit on top: light centres ringed in the border colour.
  for (QPointF corner : {QPointF(100, 100), QPointF(200, 100), QPointF(200, 160), QPointF(100, 160)}) {
    // Lightness runs to 255: the red stroke has about 127 and the border colour 175, so above 200
    // neither can pass for a dot's centre.
    EXPECT_GT(at(img, int(corner.x()), int(corner.y())).lightness(), 200) << corner.x();
  }
  (void)a;
}

}  // namespace
}  // namespace canvastest

namespace canvastest {
namespace {

TEST_F(CanvasTest, WhileEditingTextCopyCutAndPasteWorkOnTheText) {
  canvas->setGraphType(GraphTypeText);
  click(QPointF(200, 200));
  auto text = std::dynamic_pointer_cast<LineTextItem>(canvas->editTextViewItem());
  ASSERT_TRUE(text);
  text->edit()->setText("hello world");
  text->edit()->setSelection(0, 5);
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");

  text->edit()->setSelection(6, 5);
  key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(text->edit()->text(), "hello ");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "world");
  // Other text is put on the clipboard so that the redo can be seen to cut again and write "world"
  // back.
  QGuiApplication::clipboard()->setText("other");
  canvas->undo();
  EXPECT_EQ(text->edit()->text(), "hello world");
  canvas->redo();
  EXPECT_EQ(text->edit()->text(), "hello ");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "world");

  // Pasting at the start puts "world" before the remaining "hello ", whose trailing space is still
  // there.
  text->edit()->setCursorPosition(0);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(text->edit()->text(), "worldhello ");
  EXPECT_TRUE(canvas->itemArray().isEmpty());  // still being typed, not yet in the stack
}

}  // namespace
}  // namespace canvastest
