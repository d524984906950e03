/*
 * Runs a drawing canvas on which graphic items are created, selected, moved, resized, turned,
 * edited as text, copied and undone. Mouse events pass through mouseDownAt(), mouseDraggedAt() and
 * mouseUpAt(), which branch on panelStatus_: idle, creating by drag, focused on an item or editing
 * text. itemArray_ holds the placed items from front (index 0) to back, while an item still being
 * made waits in createItem_ until addItem() puts it in the stack. Undoable changes register
 * closures with undoManager_, and each closure registers its opposite when it runs, which is what
 * makes redo work. ItemRegistry, looked up by graphType_, supplies the new items and the traits of
 * the current tool.
 */
#include "editor/canvas/EditablePanel.h"

#include <QPainter>
#include <cmath>

#include "Base/Util/StringCapture.h"
#include "editor/canvas/CanvasHitTest.h"
#include "editor/canvas/ItemRegistry.h"
#include "editor/canvas/Cursor.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/KeyCodes.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"

const char* const EditablePanel::ChangeFocusItemNotification = "change_focus_item_notification";
const char* const EditablePanel::StickerSideBarClosedNotification =
    "strickerSideBarClosedNotification";

namespace {

// The y axis points up here (moveUpFocusItem() adds to y), so each paste lands to the right of and
// below the one before.
const QPointF kPasteOffset(12, -12);

// The item states its undo steps swap.
using ItemState = std::function<void(EditableItem&)>;
// The point is captured by value, so the state stays fixed however the item moves later.
ItemState centredAt(QPointF p) {
  return [p](EditableItem& x) { x.moveToPoint(p); };
}
// Both points must be set before resize(), which works from the pair; they are the two that
// recordDragStart() saves.
ItemState resizedThrough(QPointF fixed, QPointF change) {
  return [fixed, change](EditableItem& x) {
    x.setResizeFixedPoint(fixed);
    x.setResizeChangePoint(change);
    x.resize();
  };
}
ItemState turnedTo(double degrees) {
  return [degrees](EditableItem& x) { x.rotateToDegrees(degrees); };
}
// Turning over is its own inverse.
ItemState turnedOver() {
  return [](EditableItem& x) { x.reverse(); };
}
ItemState coloured(QColor color) {
  return [color](EditableItem& x) { x.setStrokeColor(color); };
}

// Shift snaps the end of a line or an arrow that the pointer drags. A move, a paste or the
// replay of an undo or redo (Ctrl+Shift+Z holds Shift) must not snap: it would change the
// item's shape where no undo restores it.
class SnappingSuspended {
 public:
  // The Shift state is static in EditableItem, so this suspends it for every item. The destructor
  // restores the saved value rather than false, which lets scopes nest: nudge() opens one, and so
  // does each undo closure.
  SnappingSuspended() : was_(EditableItem::shiftIsDown()) { EditableItem::setShiftKeyState(false); }
  ~SnappingSuspended() { EditableItem::setShiftKeyState(was_); }
  SnappingSuspended(const SnappingSuspended&) = delete;
  SnappingSuspended& operator=(const SnappingSuspended&) = delete;

 private:
  bool was_;
};

}  // namespace

EditablePanel::EditablePanel(const QRectF& frame) : platform::View(frame) {
  undoManager_ = new platform::UndoManager(this);
  platform::NotificationCenter* center = platform::NotificationCenter::defaultCenter();
  // Key changes of every window arrive here; activeChanged keeps those of the canvas's own.
  center->addObserver(this, platform::WindowDidBecomeKeyNotification,
                      [this](const platform::Notification& n) {
                        // The window is looked up when the notification arrives, not at
                        // construction, so the test still holds if the canvas is put into a window
                        // later.
                        if (n.object.value<QObject*>() == window()) activeChanged(true);
                      });
  center->addObserver(this, platform::WindowDidResignKeyNotification,
                      [this](const platform::Notification& n) {
                        if (n.object.value<QObject*>() == window()) activeChanged(false);
                      });
  center->addObserver(this, StickerSideBarClosedNotification,
                      [this](const platform::Notification&) { becomeFirstResponderInWindow(); });
}

EditablePanel::~EditablePanel() {
  // The observer lambdas capture this, so they must be gone before the object is.
  platform::NotificationCenter::defaultCenter()->removeObservers(this);
  removeShiftKeyMonitor();
  // QWidget's destructor deletes child widgets. Taking the text views out first keeps it from
  // deleting views that the items still refer to.
  for (const ItemPtr& item : itemArray_) removeTextView(item);
  if (createItem_) removeTextView(createItem_);
}

// ---------------------------------------------------------------------------------------
// Toolbar-facing

void EditablePanel::setGraphType(qint64 type) {
  // The group lives until the handler returns, so undo steps registered further down, for instance
  // by addItem() through unfocus(), fall within it.
  platform::UndoManager::EventGroup group(undoManager_);
  if (type != graphType_) {
    graphType_ = GraphType(type);
    updateGraphCursor();
  }
  // Both calls may be repeated: registering does nothing while a monitor exists, and removing also
  // clears the Shift state. So no check for a changed tool is needed.
  if (ItemRegistry::shared().traits(type).shiftSnaps)
    registerShiftKeyMonitor();
  else
    removeShiftKeyMonitor();
  // Runs even if the same tool is chosen again, so picking a tool always drops the selection and
  // ends text editing.
  unfocus();
}

void EditablePanel::setStrokeColor(const QColor& color) {
  platform::UndoManager::EventGroup group(undoManager_);
  strokeColor_ = color;
  // The old colour is read before the new one is set, since the undo step needs both. The selected
  // item and the item being edited each get their own step.
  auto recolour = [this, &color](const ItemPtr& item) {
    const QColor old = item->strokeColor();
    item->setStrokeColor(color);
    redraw();
    registerItemUndo(item, coloured(old), coloured(color));
  };
  if (ItemPtr f = focusItem()) recolour(f);
  if (ItemPtr t = editTextViewItem()) recolour(t);
}

void EditablePanel::setStrokeWidth(float width) {
  strokeWidth_ = width;
  // The brush cursor depends on the width, so it must be set again here; for the other cursors the
  // width has no effect.
  if (ItemRegistry::shared().traits(graphType_).cursor == ToolCursor::Brush)
    Cursor::sharedInstance()->setBrushRestoreStyle(strokeWeight());
  if (ItemPtr f = focusItem()) {
    f->setStrokeWidth(width);
    redraw();
  }
  if (ItemPtr t = editTextViewItem()) {
    t->setStrokeWidth(width);
    redraw();
  }
}

// Turns the stroke width into the size of the brush cursor with the tool's own factor: width 4
// with a factor of 2 gives 8.
double EditablePanel::strokeWeight() const {
  return double(strokeWidth_) * ItemRegistry::shared().traits(graphType_).brushWeightPerWidth;
}

void EditablePanel::newStickerAtLocation(const QPointF& pointInSuperview) {
  platform::UndoManager::EventGroup group(undoManager_);
  unfocus();
  // The caller gives the point in the superview's coordinates, but items live in the canvas's own.
  const QPointF p = convertPoint(pointInSuperview, superview());
  NewItemContext context{strokeColor_, strokeWidth_, stickerImage_};
  ItemPtr sticker = ItemRegistry::shared().make(GraphTypeSticker, context);
  if (!sticker) return;
  // The resize points are aligned after the move so that they match the corners at the new place.
  sticker->moveToPoint(p);
  sticker->alignResizePointsWithCorners();
  // addItem() must come before setFocusItem(). The latter takes the item out of the array and puts
  // it back in front, so adding it afterwards would leave it in the array twice.
  addItem(sticker);
  setFocusItem(sticker);
  panelStatus_ = PanelStatusFocused;
}

// Brings the panel back to idle: selection dropped, text edit completed, keyboard focus on the
// canvas. A new text item that is valid is kept, because endTextEditing() adds it to the stack.
void EditablePanel::unfocus() {
  platform::UndoManager::EventGroup group(undoManager_);
  setFocusItem(nullptr);
  endTextEditing();
  panelStatus_ = PanelStatusIdle;
  becomeFirstResponderInWindow();
  needResetCursor_ = true;
}

PanelDelegate* EditablePanel::delegate() const { return delegate_.get(); }

void EditablePanel::setDelegate(PanelDelegate* delegate) { delegate_.set(delegate); }

// ---------------------------------------------------------------------------------------
// State setters

void EditablePanel::setFocusItem(const ItemPtr& x) {
  ItemPtr old = focusItem();
  if (x == old) return;
  // Any real change of focus forgets the copied item. paste() and cliping() therefore set
  // targetItem_ after the calls that change the focus.
  targetItem_.reset();
  if (old) {
    old->setEditStatus(EditStatusNormal);
    old->setEditType(EditTypeNone);
  }
  if (x) {
    x->setEditStatus(EditStatusSelected);
    // An item still being made is not in itemArray_ yet; inserting it here would place it before
    // it is finished. Other items move to index 0, so selecting one also brings it to the front.
    if (x != createItem_) {
      itemArray_.removeAll(x);
      itemArray_.insert(0, x);
      if (QWidget* view = x->textView()) {
        // Detached and added again so that the view rises above its siblings, as its item did in
        // the array.
        view->setParent(nullptr);
        addTextView(x);
      }
    }
  }
  focusItem_ = x;
  redraw();
  postFocusNotification(x, x ? x->selectedStyleSettings() : EditableItem::StyleSettings{});
}

// Closes the running edit before opening the next, so at most one item's view is open for editing.
// Null only closes. It does not decide whether the edited item is kept; endTextEditing() does that
// first and then calls this.
void EditablePanel::setEditTextViewItem(const ItemPtr& x) {
  if (ItemPtr now = editTextViewItem()) {
    removeTextView(now);
    now->setEditType(EditTypeNone);
  }
  if (x) {
    addTextView(x);
    x->setEditType(EditTypeEditText);
  }
  postFocusNotification(x, x ? x->editingStyleSettings() : EditableItem::StyleSettings{});
  editTextViewItem_ = x;
  redraw();
}

// Items that join the stack when placed never stay in createItem_: a valid one is added at once,
// an invalid one only loses its text view. Others, and null, are simply stored.
void EditablePanel::setCreateItem(const ItemPtr& x) {
  if (x && x->joinsStackWhenPlaced()) {
    if (x->isValid())
      addItem(x);
    else
      removeTextView(x);
    createItem_.reset();
    return;
  }
  createItem_ = x;
}

// Tells listeners whether an item is active and which style values it offers. With a null x the
// settings must have no flag set, because a set flag reads from x; both callers pass an empty
// StyleSettings in that case.
void EditablePanel::postFocusNotification(const ItemPtr& x, EditableItem::StyleSettings settings) {
  QVariantMap info{{"exist", bool(x)}};
  if (settings.strokeWidth) info.insert("strokeWidth", float(x->strokeWidth()));
  if (settings.strokeColor && x->strokeColor().isValid()) info.insert("strokeColor", x->strokeColor());
  platform::NotificationCenter::defaultCenter()->post(ChangeFocusItemNotification, info);
}

// Items without a text view, and null, are ignored, so callers need not check. A platform view
// goes in through addSubview(), a plain Qt widget is parented, shown and raised by hand.
void EditablePanel::addTextView(const ItemPtr& item) {
  QWidget* view = item ? item->textView() : nullptr;
  if (!view) return;
  if (auto* v = qobject_cast<platform::View*>(view)) {
    addSubview(v);
    return;
  }
  view->setParent(this);
  view->show();
  view->raise();
}

void EditablePanel::removeTextView(const ItemPtr& item) {
  QWidget* view = item ? item->textView() : nullptr;
  if (!view) return;
  if (auto* v = qobject_cast<platform::View*>(view)) {
    v->removeFromSuperview();
    return;
  }
  // Hidden before it loses its parent, since a Qt widget without a parent is a top-level window.
  view->hide();
  view->setParent(nullptr);
}

// Settles what becomes of the edited text. A new item is added if valid and otherwise loses its
// view; then the edit is closed. With no edit running it still posts a focus notification that no
// item is active.
void EditablePanel::endTextEditing() {
  if (ItemPtr edited = editTextViewItem()) {
    const bool isNew = createItem_ && createItem_ == edited;
    const bool valid = edited->isValid();
    if (isNew) {
      if (valid)
        addItem(edited);
      else
        removeTextView(edited);
      setCreateItem(nullptr);
    } else if (!valid) {
      removeTextView(edited);
    }
  }
  setEditTextViewItem(nullptr);
}

// ---------------------------------------------------------------------------------------
// Mouse

EditablePanel::ItemPtr EditablePanel::newItem() const {
  // The item takes the current colour, width and sticker image at this moment; later changes of
  // these reach it only through the setters. The result may be null, and callers check for it.
  NewItemContext context{strokeColor_, strokeWidth_, stickerImage_};
  return ItemRegistry::shared().make(graphType_, context);
}

// Starts a gesture and picks the next panelStatus_. isDragged_ is cleared so that a plain click
// registers no move, and the item turned over by an earlier press is forgotten.
void EditablePanel::mouseDownAt(const QPointF& p, int clickCount) {
  platform::UndoManager::EventGroup group(undoManager_);
  isDragged_ = false;
  reversedItem_.reset();
  switch (panelStatus_) {
    case PanelStatusFocused: {
      ItemPtr f = focusItem();
      if (f && f->isTextViewBase() && clickCount >= 2 && f->mouseHitGraph(f->convertPointIn(p))) {
        // Focus is dropped before editing opens, so the last notification sent is the one that
        // announces the edited item.
        setFocusItem(nullptr);
        setEditTextViewItem(f);
        panelStatus_ = PanelStatusEditingText;
        return;
      }
      if (handleMouseDown(p)) return;
      const bool onlyDeselect = f && f->pressBesideOnlyDeselects();
      setFocusItem(nullptr);
      panelStatus_ = PanelStatusIdle;
      if (onlyDeselect) return;
      // A press beside the selection drops it and can start a drag creation in the same gesture. A
      // tool that places its item by a click does nothing more here; the next press, arriving in
      // the idle state, places it.
      ItemPtr item = newItem();
      if (!item || !item->isClickUseable()) startDragCreation(item, p);
      return;
    }
    case PanelStatusEditingText: {
      ItemPtr edited = editTextViewItem();
      // A press inside the edited item leaves the edit open. One outside ends it and does nothing
      // else, so it starts no new item.
      if (edited && edited->mouseHitGraph(edited->convertPointIn(p))) return;
      endTextEditing();
      panelStatus_ = PanelStatusIdle;
      becomeFirstResponderInWindow();
      needResetCursor_ = true;
      return;
    }
    default: {
      if (handleMouseDown(p)) {
        panelStatus_ = PanelStatusFocused;
        return;
      }
      becomeFirstResponderInWindow();
      ItemPtr item = newItem();
      if (item && item->isClickUseable()) {
        item->moveToPoint(p);
        item->alignResizePointsWithCorners();
        if (item->isTextViewBase()) {
          // The item is opened for editing first, then handed to setCreateItem(), which either
          // adds it to the stack at once or holds it until endTextEditing() decides by its
          // validity.
          setEditTextViewItem(item);
          setCreateItem(item);
          panelStatus_ = PanelStatusEditingText;
        } else {
          addItem(item);
          setFocusItem(item);
          panelStatus_ = PanelStatusFocused;
        }
        return;
      }
      startDragCreation(item, p);
      return;
    }
  }
}

// The press point becomes the start of a drawn path or, for other items, the corner that stays
// fixed while the drag moves the opposite one. A null item still enters the creating state; drags
// then only redraw, and finishCreation() returns to idle.
void EditablePanel::startDragCreation(const ItemPtr& item, const QPointF& p) {
  if (item) {
    if (item->editType() == EditTypeDrawPath)
      item->setBeginPoint(p);
    else
      item->setResizeFixedPoint(p);
  }
  setCreateItem(item);
  panelStatus_ = PanelStatusCreating;
}

// Saves what handleMouseUp() needs as the state before the drag. Each value is saved under the
// same support test that is made before it is read.
void EditablePanel::recordDragStart(const EditableItem& item) {
  if (item.supportResize()) {
    undoFixedPoint_ = item.resizeFixedPoint();
    undoChangePoint_ = item.resizeChangePoint();
  }
  if (item.supportRotate()) undoRotateDegrees_ = item.degrees();
  if (item.supportMove()) undoMovePoint_ = item.center();
}

// Finds the part under the pointer and sets the item's edit type, which handleMouseDrag() then
// follows. Returns false if nothing is hit, so that the caller can deselect or create.
bool EditablePanel::handleMouseDown(const QPointF& p) {
  const CanvasHit hit = canvasHitTest(itemArray_, p, HitPurpose::Press);
  if (!hit) return false;
  const ItemPtr& item = hit.item;
  const QPointF q = item->convertPointIn(p);
  // The state an undo of the coming drag returns to; taken before a dot is grabbed (grabbing
  // moves the change point). The selected item keeps its gesture when the press turns over
  // or re-themes an item above it, so its state is taken as well.
  if (ItemPtr f = focusItem()) recordDragStart(*f);
  QPointF fixed(0, 0);
  switch (hit.part) {
    case ItemPart::ResizeDot:
      item->mouseHitResizeDots(q, &fixed);
      item->setEditType(EditTypeResize);
      item->setResizeFixedPoint(fixed);
      break;
    case ItemPart::HorizontalResizeDot:
      item->mouseHitHorizontalResizeDots(q, &fixed);
      item->setEditType(item->horizontalResizeType());
      item->setResizeFixedPoint(fixed);
      break;
    case ItemPart::VerticalResizeDot:
      item->mouseHitVerticalResizeDots(q, &fixed);
      item->setEditType(EditTypeResizeVertical);
      item->setResizeFixedPoint(fixed);
      break;
    case ItemPart::RotateDot:
      // The press point is the first rotation point; each drag supplies the second before calling
      // rotate().
      item->setEditType(EditTypeRotate);
      item->setRotatePoint0(p);
      break;
    case ItemPart::Body:
      item->setEditType(EditTypeMove);
      // An item that was not selected had no state recorded above, so its centre is saved here,
      // before any drag moves it. Otherwise undo would send it to the centre of the item selected
      // before.
      if (item->editStatus() != EditStatusSelected) {
        undoMovePoint_ = item->center();
        setFocusItem(item);
        panelStatus_ = PanelStatusFocused;
      }
      break;
    case ItemPart::ThemeDot:
      item->setEditType(EditTypeToggle);
      item->changeTheme();
      redraw();
      return true;
    case ItemPart::ReverseDot:
      // Turned over at once; the turn becomes an undo step when the button comes up.
      item->reverse();
      // Remembered apart from the focus item, because a dot can be hit without its item becoming
      // the selection.
      reversedItem_ = item;
      redraw();
      return true;
    case ItemPart::None:
      return false;
  }
  lastDragPoint_ = p;
  return true;
}

void EditablePanel::mouseDraggedAt(const QPointF& p) {
  platform::UndoManager::EventGroup group(undoManager_);
  isDragged_ = true;
  if (panelStatus_ == PanelStatusCreating) {
    if (createItem_) {
      // A path collects each pointer position, while other shapes keep the fixed point and only
      // replace the moving one, so just the last position counts.
      if (createItem_->editType() == EditTypeDrawPath) {
        createItem_->addPoint(p);
      } else {
        createItem_->setResizeChangePoint(p);
        if (createItem_->supportResize()) createItem_->resize();
      }
    }
    redraw();
  } else if (panelStatus_ == PanelStatusFocused) {
    handleMouseDrag(p);
  }
}

void EditablePanel::handleMouseDrag(const QPointF& p) {
  ItemPtr f = focusItem();
  if (!f || f->editStatus() != EditStatusSelected) return;
  switch (f->editType()) {
    case EditTypeMove: {
      SnappingSuspended noSnapping;
      // Moves by the step since the last event, so lastDragPoint_ must follow every drag. From
      // (10, 10) to (13, 11) the item shifts by (3, 1).
      f->move(p - lastDragPoint_);
      break;
    }
    case EditTypeResizeText:
      f->setResizeChangePoint(p);
      f->resizeTextItem();
      break;
    case EditTypeResizeHorizontal:
      f->setResizeChangePoint(p);
      f->horizontalResize();
      break;
    case EditTypeResizeVertical:
      f->setResizeChangePoint(p);
      f->verticalResize();
      break;
    case EditTypeResize:
      if (f->supportScale()) {
        f->scaleToPoint(p);
      } else {
        f->setResizeChangePoint(p);
        f->resize();
      }
      break;
    case EditTypeRotate:
      f->setRotatePoint1(p);
      f->rotate();
      break;
    default:
      // No gesture applies, but the point is still kept current so that a later step does not
      // start from an old position.
      lastDragPoint_ = p;
      return;
  }
  redraw();
  lastDragPoint_ = p;
}

void EditablePanel::mouseUpAt(const QPointF& p) {
  platform::UndoManager::EventGroup group(undoManager_);
  if (panelStatus_ == PanelStatusFocused)
    handleMouseUp(p);
  else if (panelStatus_ == PanelStatusCreating)
    finishCreation();
}

// Keeps the drawn item only if it is valid; one that is not is dropped with a redraw to wipe it
// off. createItem_ is cleared after addItem(), so the item is held throughout.
void EditablePanel::finishCreation() {
  if (createItem_ && createItem_->isValid())
    addItem(createItem_);
  else
    redraw();
  setCreateItem(nullptr);
  panelStatus_ = PanelStatusIdle;
}

// Turns a finished drag into a single undo step from the recorded start to the present state,
// however many drag events lay between. Without a drag nothing is registered for it.
void EditablePanel::handleMouseUp(const QPointF& p) {
  Q_UNUSED(p);
  if (ItemPtr f = focusItem()) {
    if (isDragged_) {
      if (f->editType() == EditTypeMove && f->supportMove()) {
        // Copied into locals because the step captures them by value; the members are overwritten
        // by the next press.
        const QPointF from = undoMovePoint_, to = f->center();
        registerItemUndo(f, centredAt(from), centredAt(to));
      } else if (f->editType() == EditTypeResize && f->supportResize()) {
        const QPointF f0 = undoFixedPoint_, c0 = undoChangePoint_;
        const QPointF f1 = f->resizeFixedPoint(), c1 = f->resizeChangePoint();
        registerItemUndo(f, resizedThrough(f0, c0), resizedThrough(f1, c1));
      } else if (f->editType() == EditTypeRotate && f->supportRotate()) {
        const double d0 = undoRotateDegrees_, d1 = f->degrees();
        registerItemUndo(f, turnedTo(d0), turnedTo(d1));
      }
    }
    isDragged_ = false;
    // Ends the gesture, so that later drags find no type to follow. Text-based items keep theirs.
    if (!f->isTextViewBase()) f->setEditType(EditTypeNone);
  }
  // A turn-over made by this press becomes one undo step, wherever the button comes up.
  if (ItemPtr r = reversedItem_.lock()) {
    registerItemUndo(r, turnedOver(), turnedOver());
    reversedItem_.reset();
  }
}

// Changes only the cursor. Moves are ignored while the window is inactive; outside the visible
// part of the canvas, or over a foreground view, the normal cursor is shown.
void EditablePanel::mouseMovedAt(const QPointF& p) {
  if (!isActiveWindow_) return;
  if (!platform::pointInRect(p, trackingRect_) || Cursor::sharedInstance()->inForegroundView()) {
    setCursorStyle(CursorStyleNormal);
    return;
  }
  // A pending reset waits for the first move inside the canvas, then is done once.
  if (needResetCursor_) {
    Cursor::sharedInstance()->forceRestore();
    needResetCursor_ = false;
  }
  if (panelStatus_ == PanelStatusIdle || panelStatus_ == PanelStatusFocused) handleMouseMove(p);
}

// Open below and closed above, so neighbouring ranges meet without overlap and a border angle
// belongs to exactly one. Base 0 takes angles above -22.5 and up to 22.5 degrees.
bool EditablePanel::angleIn45Range(double angle, double base) {
  return angle > base - M_PI / 8 && angle <= base + M_PI / 8;
}

void EditablePanel::handleMouseMove(const QPointF& p) {
  const CanvasHit hit = canvasHitTest(itemArray_, p, HitPurpose::Pointer);
  if (!hit) return restoreCursor();
  // The 45-degree sector of the direction from the item's centre to the pointer.
  auto sector = [&]() {
    const QPointF c = hit.item->center();
    // atan2 gives -pi to pi; adding 2 pi makes the angle positive, from pi to 3 pi. Straight up is
    // 2.5 pi, which matches k = 10 and gives sector 2; straight left gives 4.
    const double a = double(std::atan2(float(p.y() - c.y()), float(p.x() - c.x()))) + 2 * M_PI;
    for (int k = 0; k <= 32; ++k)
      if (angleIn45Range(a, k * M_PI / 4)) return k % 8;
    return 0;
  };
  switch (hit.part) {
    // Opposite directions share a resize cursor: a dot up and to the right is sector 1, one down
    // and to the left is sector 5, and both give 1. Rotation uses all eight sectors.
    case ItemPart::ResizeDot: return setCursorStyle(CursorStyleResize0 + sector() % 4);
    case ItemPart::HorizontalResizeDot: return setCursorStyle(CursorStyleResize0);
    case ItemPart::VerticalResizeDot: return setCursorStyle(CursorStyleResize0 + 2);
    case ItemPart::RotateDot: return setCursorStyle(CursorStyleRotate0 + sector());
    case ItemPart::Body: return setCursorStyle(CursorStyleMove);
    default: return setCursorStyle(CursorStyleNormal);
  }
}

// A creation still open when the pointer enters is finished here as a release would finish it, so
// the panel does not stay in the creating state.
void EditablePanel::mouseEnteredCanvas() {
  platform::UndoManager::EventGroup group(undoManager_);
  restoreCursor();
  if (panelStatus_ == PanelStatusCreating) finishCreation();
}

void EditablePanel::mouseExitedCanvas() { setCursorStyle(CursorStyleNormal); }

void EditablePanel::setCursorStyle(quint64 style) { Cursor::sharedInstance()->setCursorStyle(style); }
void EditablePanel::restoreCursor() { Cursor::sharedInstance()->restore(); }

// ---------------------------------------------------------------------------------------
// Commands

void EditablePanel::copy() {
  // While text is edited, copying concerns the text alone. An empty selection leaves the clipboard
  // as it was.
  if (ItemPtr edited = editTextViewItem()) {
    const QString s = edited->selectedText();
    if (!s.isEmpty()) StringCapture::saveToClipboard(s);
    return;
  }
  if (ItemPtr f = focusItem()) {
    // Only the item is remembered; the duplicate is made by paste(), so it shows the item as it is
    // then. Copied with its centre at (100, 100), it is pasted at (112, 88), then at (124, 76).
    targetItem_ = f;
    targetCenter_ = f->center() + kPasteOffset;
  }
}

void EditablePanel::cliping() {
  platform::UndoManager::EventGroup group(undoManager_);
  if (ItemPtr edited = editTextViewItem()) {
    clipingTextItem(edited, edited->selectedRange());
    return;
  }
  if (ItemPtr f = focusItem()) {
    // The copy and the centre are taken before removal. targetItem_ is set after it, because
    // removeItem() clears the focus and with it the copied item.
    ItemPtr c = f->copy();
    const QPointF center = f->center();
    removeItem(f);
    targetItem_ = c->copy();
    // No offset here: the first paste puts the item back where it was cut, and the next is
    // shifted.
    targetCenter_ = center;
  }
}

void EditablePanel::paste() {
  platform::UndoManager::EventGroup group(undoManager_);
  platform::Pasteboard* board = platform::Pasteboard::generalPasteboard();
  // Only an image that can be read counts: an unreadable one would open an empty board in
  // place of the edit and be thrown away. One that is refused is told, as a file is.
  platform::imageio::ReadFailure failure = platform::imageio::ReadFailure::None;
  platform::imageio::Refusal refusal;
  const platform::Image image = board->canReadImage() ? board->readImage(&failure, &refusal) : platform::Image();
  if (image.hasRepresentation()) {
    if (PanelDelegate* d = delegate()) {
      // After the delegate takes the image the pasteboard is emptied, so the next paste can reach
      // the text or the copied item instead of the same image again.
      d->onImageCopied(image);
      board->clearContents();
    }
    return;
  }
  if (failure != platform::imageio::ReadFailure::None) {
    if (PanelDelegate* d = delegate()) d->onImagePasteRefused(failure, refusal);
    return;
  }
  if (ItemPtr edited = editTextViewItem()) {
    const QString s = board->string();
    if (!s.isEmpty()) edited->insertText(s);
    return;
  }
  // The local keeps the source through setFocusItem(), which resets targetItem_; it is stored
  // again at the end so that pasting can be repeated.
  if (ItemPtr source = targetItem_) {
    SnappingSuspended noSnapping;
    ItemPtr n = source->copy();
    n->moveToPoint(targetCenter_);
    addItem(n);
    setFocusItem(n);
    targetCenter_ += kPasteOffset;
    targetItem_ = source;
  }
}

void EditablePanel::selectAll() {
  if (ItemPtr edited = editTextViewItem()) edited->selectAll();
}

void EditablePanel::removeFocusItem() {
  platform::UndoManager::EventGroup group(undoManager_);
  removeItem(focusItem());
}

// Adds to the front of the stack, or to the back for a background item so that it is drawn beneath
// the others. The undo step is removeItem(), which registers addItem() in turn. Null only redraws.
void EditablePanel::addItem(const ItemPtr& x) {
  if (!x) {
    redraw();
    return;
  }
  if (x->isBackground())
    itemArray_.append(x);
  else
    itemArray_.insert(0, x);
  if (x->isTextViewBase()) addTextView(x);
  redraw();
  registerUndo([x](EditablePanel& c) { c.removeItem(x); });
}

// Clears the focus before the item leaves the array, and for a text item also closes the edit and
// returns to idle. The undo closure holds the item, so it lives on and can be put back.
void EditablePanel::removeItem(const ItemPtr& x) {
  if (!x) return;
  if (x == focusItem()) setFocusItem(nullptr);
  if (x->isTextViewBase()) {
    setEditTextViewItem(nullptr);
    removeTextView(x);
    panelStatus_ = PanelStatusIdle;
    becomeFirstResponderInWindow();
    needResetCursor_ = true;
    redraw();
  }
  itemArray_.removeAll(x);
  redraw();
  registerUndo([x](EditablePanel& c) { c.addItem(x); });
}

// Moves the selected item by a fixed step and registers that as its own undo step, as a finished
// mouse drag does. Without a selection nothing happens.
void EditablePanel::nudge(const QPointF& delta) {
  ItemPtr f = focusItem();
  if (!f) return;
  platform::UndoManager::EventGroup group(undoManager_);
  SnappingSuspended noSnapping;
  undoMovePoint_ = f->center();
  f->move(delta);
  redraw();
  const QPointF from = undoMovePoint_, to = f->center();
  registerItemUndo(f, centredAt(from), centredAt(to));
}

void EditablePanel::moveUpFocusItem() { nudge(QPointF(0, 2)); }
void EditablePanel::moveDownFocusItem() { nudge(QPointF(0, -2)); }
void EditablePanel::moveLeftFocusItem() { nudge(QPointF(-2, 0)); }
void EditablePanel::moveRightFocusItem() { nudge(QPointF(2, 0)); }

void EditablePanel::zoomOut() {
  if (PanelDelegate* d = delegate()) d->zoomOutStep();
}

void EditablePanel::zoomIn() {
  if (PanelDelegate* d = delegate()) d->zoomInStep();
}

void EditablePanel::undo() { undoManager_->undo(); }
void EditablePanel::redo() { undoManager_->redo(); }
bool EditablePanel::canUndo() const { return undoManager_->canUndo(); }
bool EditablePanel::canRedo() const { return undoManager_->canRedo(); }
void EditablePanel::setUndoManagerEnable(bool enable) { undoManager_->setEnable(enable); }

void EditablePanel::setOriginalImage(const platform::Image& image) {
  // The same image, not merely equal pixels (comparing a screenshot's pixels is costly).
  if (image.qimage().cacheKey() == originalImage_.qimage().cacheKey() &&
      image.size() == originalImage_.size())
    return;
  originalImage_ = image;
  resetGaussOriginalImage();
  resetPixelOriginalImage();
  needResetCursor_ = true;
}

void EditablePanel::resetGaussOriginalImage() {
  ItemRegistry::shared().sendOriginalImage(GraphTypeGauss, originalImage_);
}

void EditablePanel::resetPixelOriginalImage() {
  ItemRegistry::shared().sendOriginalImage(GraphTypePixel, originalImage_);
}

// Empties the canvas and all that could bring its content back: the copied item, the item being
// made and the undo history.
void EditablePanel::clear() {
  setOriginalImage(platform::Image());
  targetItem_.reset();
  targetCenter_ = QPointF(0, 0);
  setFocusItem(nullptr);
  if (createItem_) removeTextView(createItem_);
  setCreateItem(nullptr);
  for (const ItemPtr& item : itemArray_) removeTextView(item);
  itemArray_.clear();
  // The stored steps hold items and would return them to the emptied canvas.
  undoManager_->removeAllActions();
  // findChildren() returns a separate list, so children can be detached while looping over it.
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (auto* v = qobject_cast<platform::View*>(child))
      v->removeFromSuperview();
    else
      child->setParent(nullptr);
  }
  ItemRegistry::shared().sendCanvasCleared();
  redraw();
}

// ---------------------------------------------------------------------------------------
// Undo handlers

void EditablePanel::registerUndo(std::function<void(EditablePanel&)> action) {
  // The pointer turns null when the panel is destroyed, so a step run after that does nothing.
  QPointer<EditablePanel> self(this);
  undoManager_->registerUndo([self, action = std::move(action)] {
    SnappingSuspended noSnapping;
    if (self) action(*self);
  });
}

void EditablePanel::registerItemUndo(const ItemPtr& x, ItemState before, ItemState after) {
  registerUndo([x, before = std::move(before), after = std::move(after)](EditablePanel& c) {
    c.replayItemState(x, before, after);
  });
}

// Applies one state and registers the swapped pair. For a move from A to B, undo applies A and
// registers (B, A); running that applies B and registers (A, B), and so on.
void EditablePanel::replayItemState(const ItemPtr& x, const ItemState& state, const ItemState& other) {
  if (!x) return;
  state(*x);
  redraw();
  registerItemUndo(x, other, state);
}

// Cuts the range from the text and puts it on the clipboard. An empty result changes neither the
// clipboard nor the undo history. A redo runs this again, so it writes the clipboard again too.
void EditablePanel::clipingTextItem(const ItemPtr& x, TextRange range) {
  if (!x) return;
  const QString s = x->clippingStringWithRange(range);
  if (!s.isEmpty()) {
    StringCapture::saveToClipboard(s);
    // The capture copies the item pointer, text and range, although x is a reference here, so the
    // step does not depend on the caller's variables.
    registerUndo([=](EditablePanel& c) { c.redoClipingTextItem(x, s, range); });
  }
  redraw();
}

// Serves as the undo of clipingTextItem(): inserts the text where the range began and registers
// the cut again.
void EditablePanel::redoClipingTextItem(const ItemPtr& x, QString text, TextRange range) {
  if (!x) return;
  if (!text.isEmpty()) x->insertTextToLocation(text, range.location);
  redraw();
  registerUndo([=](EditablePanel& c) { c.clipingTextItem(x, range); });
}

// ---------------------------------------------------------------------------------------
// Drawing

void EditablePanel::redraw() { setNeedsDisplay(true); }

void EditablePanel::drawRect(QPainter& painter, const QRectF&) {
  // An unfinished background item is drawn first and any other unfinished item last, which is
  // where addItem() will put them in the stack.
  if (createItem_ && createItem_->isBackground()) createItem_->drawGraph(painter);
  // Runs from the last index to 0, so the front item is painted over the rest. The selection marks
  // follow their own item, each only if the item supports that gesture.
  for (qsizetype i = itemArray_.size() - 1; i >= 0; --i) {
    EditableItem& item = *itemArray_[i];
    item.drawGraph(painter);
    if (item.editStatus() == EditStatusSelected) {
      if (item.supportMove()) item.drawBorder(painter);
      if (item.supportRotate()) item.drawRotateDots(painter);
      if (item.supportResize()) item.drawResizeDots(painter);
    }
  }
  if (createItem_ && !createItem_->isBackground()) createItem_->drawGraph(painter);
}

// Paints the same items without border or dots, for a picture that should not show the selection.
void EditablePanel::drawRectWithoutFocus(QPainter& painter, const QRectF&) {
  for (qsizetype i = itemArray_.size() - 1; i >= 0; --i) itemArray_[i]->drawGraph(painter);
  if (createItem_) createItem_->drawGraph(painter);
}

// ---------------------------------------------------------------------------------------
// Pointer feedback

void EditablePanel::updateGraphCursor() {
  Cursor* cursor = Cursor::sharedInstance();
  switch (ItemRegistry::shared().traits(graphType_).cursor) {
    case ToolCursor::Draw: cursor->setRestoreStyle(CursorStyleDraw); break;
    case ToolCursor::Text: cursor->setRestoreStyle(CursorStyleText); break;
    case ToolCursor::Brush: cursor->setBrushRestoreStyle(strokeWeight()); break;
    case ToolCursor::Normal: cursor->setRestoreStyle(CursorStyleNormal); break;
    case ToolCursor::Unchanged: break;
  }
}

void EditablePanel::becomeFirstResponderInWindow() {
  if (platform::Window* w = window())
    w->makeFirstResponder(this);
  else
    setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------------------
// Keys

bool EditablePanel::performKeyEquivalent(const platform::Event& event) {
  using namespace platform;
  // The return value says whether the key was used. Undo, redo and copy return false when there is
  // nothing to act on, so the key can be handled elsewhere.
  UndoManager::EventGroup group(undoManager_);
  // Shortcuts given with Command are typed with Ctrl here.
  const quint64 m = shortcutFlags(event.modifierFlags()) & Modifier::DeviceIndependentMask;
  const QString ignoring = event.charactersIgnoringModifiers().toLower();
  bool commandKey = false;
  // The flags must match exactly, so an arrow with Shift or Ctrl added does not move the item.
  if (m == (Modifier::NumericPad | Modifier::Function) && focusItem()) {
    switch (event.keyCode()) {
      case KeyCode::UpArrow: moveUpFocusItem(); return true;
      case KeyCode::DownArrow: moveDownFocusItem(); return true;
      case KeyCode::LeftArrow: moveLeftFocusItem(); return true;
      case KeyCode::RightArrow: moveRightFocusItem(); return true;
      default: break;
    }
  } else if ((m | Modifier::CapsLock) == (Modifier::Command | Modifier::Shift | Modifier::CapsLock)) {
    if (ignoring == "z") {
      if (!canRedo()) return false;
      redo();
      return true;
    }
  } else if ((m | Modifier::CapsLock) == (Modifier::Command | Modifier::CapsLock)) {
    if (ignoring == "z") {
      if (!canUndo()) return false;
      undo();
      return true;
    }
    if (ignoring == "c") {
      if (focusItem() || editTextViewItem()) {
        copy();
        return true;
      }
      if (PanelDelegate* d = delegate()) {
        d->copyToClipboard();
        return true;
      }
      return false;
    }
    if (ignoring == "x") {
      cliping();
      return true;
    }
    if (ignoring == "v") {
      paste();
      return true;
    }
    if (ignoring == "a") {
      selectAll();
      return true;
    }
    // Reached by a Ctrl key that is none of the letters above; the zoom keys are tested only after
    // the delete keys.
    commandKey = true;
  }
  const QString chars = event.characters();
  if (!chars.isEmpty() && (chars.at(0).unicode() == 127 || chars.at(0).unicode() == 8)) {
    // Without a selected item the key is left unused, so it stays free for text being edited.
    if (!focusItem()) return false;
    removeFocusItem();
    return true;
  }
  if (commandKey) {
    if (ignoring == "=") {
      zoomOut();
      return true;
    }
    if (ignoring == "-") {
      zoomIn();
      return true;
    }
  }
  return false;
}

// Only Shift alone turns snapping on. With another modifier added the state stays as it was, so
// Shift followed by Ctrl keeps it on; that is the case SnappingSuspended covers.
void EditablePanel::shiftFlagsChanged(quint16 keyCode, quint64 modifierFlags) {
  const quint64 m = modifierFlags & platform::Modifier::DeviceIndependentMask;
  // Either Shift key coming up with nothing else held ends the snapping.
  if (m == 0 && (keyCode == platform::KeyCode::Shift || keyCode == platform::KeyCode::RightShift))
    EditableItem::setShiftKeyState(false);
  else if (m == platform::Modifier::Shift)
    EditableItem::setShiftKeyState(true);
}

void EditablePanel::registerShiftKeyMonitor() {
  if (shiftMonitor_) return;
  // The handler captures nothing and changes only the static Shift state, so it does not depend on
  // this panel. A non-zero shiftMonitor_ marks it as installed.
  shiftMonitor_ = platform::EventMonitor::addLocalMonitor(
      platform::EventMaskBit::FlagsChanged, [](const platform::Event& e) {
        shiftFlagsChanged(e.keyCode(), e.modifierFlags());
        return true;
      });
}

void EditablePanel::removeShiftKeyMonitor() {
  if (shiftMonitor_) {
    platform::EventMonitor::removeMonitor(shiftMonitor_);
    shiftMonitor_ = 0;
  }
  // Cleared even if no monitor was installed. If Shift is held when the monitor goes, its release
  // is no longer seen and snapping would stay on.
  EditableItem::setShiftKeyState(false);
}

// ---------------------------------------------------------------------------------------
// Events of the view

void EditablePanel::mouseDown(const platform::Event& e) { mouseDownAt(e.locationInView(this), e.clickCount()); }
void EditablePanel::mouseDragged(const platform::Event& e) { mouseDraggedAt(e.locationInView(this)); }
void EditablePanel::mouseUp(const platform::Event& e) { mouseUpAt(e.locationInView(this)); }
void EditablePanel::mouseMoved(const platform::Event& e) { mouseMovedAt(e.locationInView(this)); }
void EditablePanel::mouseEntered(const platform::Event&) { mouseEnteredCanvas(); }
void EditablePanel::mouseExited(const platform::Event&) { mouseExitedCanvas(); }

void EditablePanel::activeChanged(bool active) {
  isActiveWindow_ = active;
  if (active) {
    restoreCursor();
    // Makes the next pointer move force the cursor back, in addition to the restore just made.
    needResetCursor_ = true;
  } else {
    setCursorStyle(CursorStyleNormal);
  }
}

void EditablePanel::updateTrackingAreas() {
  removeAllTrackingAreas();
  // The visible part of the view that clips the canvas (the scroll view's clip view, two
  // levels up), in canvas coordinates, within the canvas.
  const View* clip = superview() ? superview()->superview() : nullptr;
  // Without a view two levels up, the canvas's own visible part is used. For a canvas of 1000 by
  // 800 shown through a clip of 400 by 300, only those 400 by 300 are tracked, and mouseMovedAt()
  // tests against the same rectangle.
  const QRectF visible = clip ? convertRect(clip->visibleRect(), clip) : visibleRect();
  trackingRect_ = platform::intersectionRect(visible, bounds());
  using namespace platform::TrackingOption;
  addTrackingArea(trackingRect_, MouseEnteredAndExited | MouseMoved | ActiveWhenFirstResponder);
}
