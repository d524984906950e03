#pragma once
// The annotation canvas: a view over the screenshot holding the ordered stack of editable
// items (index 0 is the top: drawn last, hit first). It turns mouse events into creating,
// selecting, moving, resizing, rotating and toggling items; applies the tool, colour, stroke
// width and sticker image to new and selected items; runs the keyboard commands, copy, cut
// and paste; registers every change on its undo manager; and keeps the pointer's cursor in
// step with the tool and what lies under it. Coordinates are the view's own: points, y up.
// Main thread only.
#include <QColor>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QVariantMap>
#include <memory>

#include "editor/canvas/EditableItem.h"
#include "editor/canvas/GraphType.h"
#include "editor/canvas/PanelDelegate.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/WeakDelegate.h"
#include "platform/graphics/Image.h"
#include "platform/ui/EventMonitor.h"
#include "platform/ui/View.h"

// The canvas's interaction state.
enum PanelStatus : quint64 {
  PanelStatusIdle = 0,
  PanelStatusCreating = 1,
  PanelStatusFocused = 2,
  PanelStatusEditingText = 3,
};

class EditablePanel : public platform::View {
 public:
  using ItemPtr = std::shared_ptr<EditableItem>;

  static const char* const ChangeFocusItemNotification;   // "change_focus_item_notification"
  static const char* const StickerSideBarClosedNotification;

  explicit EditablePanel(const QRectF& frame);
  ~EditablePanel() override;

  // --- toolbar-facing ------------------------------------------------------------------
  GraphType graphType() const { return graphType_; }
  void setGraphType(qint64 type);
  QColor strokeColor() const { return strokeColor_; }
  void setStrokeColor(const QColor& color);
  float strokeWidth() const { return strokeWidth_; }
  void setStrokeWidth(float width);
  // The weight handed to the brush cursor.
  double strokeWeight() const;
  platform::Image stickerImage() const { return stickerImage_; }
  void setStickerImage(const platform::Image& image) { stickerImage_ = image; }
  // A selected sticker centred on a point of the superview's coordinates.
  void newStickerAtLocation(const QPointF& pointInSuperview);
  void unfocus();

  PanelDelegate* delegate() const;
  void setDelegate(PanelDelegate* delegate);

  // --- state ---------------------------------------------------------------------------
  const QList<ItemPtr>& itemArray() const { return itemArray_; }
  ItemPtr focusItem() const { return focusItem_.lock(); }
  void setFocusItem(const ItemPtr& item);
  ItemPtr editTextViewItem() const { return editTextViewItem_.lock(); }
  void setEditTextViewItem(const ItemPtr& item);
  ItemPtr createItem() const { return createItem_; }
  void setCreateItem(const ItemPtr& item);
  ItemPtr targetItem() const { return targetItem_; }
  QPointF targetCenter() const { return targetCenter_; }
  PanelStatus panelStatus() const { return panelStatus_; }
  void setPanelStatus(PanelStatus status) { panelStatus_ = status; }
  bool isActiveWindow() const { return isActiveWindow_; }
  bool needResetCursor() const { return needResetCursor_; }
  QRectF trackingRect() const { return trackingRect_; }

  // --- mouse, in canvas coordinates (the view's events land here) ----------------------
  void mouseDownAt(const QPointF& p, int clickCount);
  void mouseDraggedAt(const QPointF& p);
  void mouseUpAt(const QPointF& p);
  void mouseMovedAt(const QPointF& p);
  void mouseEnteredCanvas();
  void mouseExitedCanvas();
  bool handleMouseDown(const QPointF& p);
  void handleMouseDrag(const QPointF& p);
  void handleMouseUp(const QPointF& p);
  void handleMouseMove(const QPointF& p);
  // A new item for the current tool, or null.
  ItemPtr newItem() const;

  // --- commands ------------------------------------------------------------------------
  // The keyboard commands; true when one ran.
  bool performKeyEquivalent(const platform::Event& event) override;
  void copy();
  void cliping();
  void paste();
  void selectAll();
  void removeFocusItem();
  void addItem(const ItemPtr& item);
  void removeItem(const ItemPtr& item);
  void moveUpFocusItem();
  void moveDownFocusItem();
  void moveLeftFocusItem();
  void moveRightFocusItem();
  void zoomOut();
  void zoomIn();
  void undo();
  void redo();
  bool canUndo() const;
  bool canRedo() const;
  void setUndoManagerEnable(bool enable);
  platform::UndoManager* undoManager() const { return undoManager_; }

  platform::Image originalImage() const { return originalImage_; }
  void setOriginalImage(const platform::Image& image);
  void resetGaussOriginalImage();
  void resetPixelOriginalImage();

  // Forgets the image, the items, the copy source and the undo history.
  void clear();

  // --- drawing -------------------------------------------------------------------------
  void drawRect(QPainter& painter, const QRectF& dirty) override;
  // Every item's graphics, bottom to top, with no borders or dots: the result image.
  void drawRectWithoutFocus(QPainter& painter, const QRectF& dirty);

  // --- pointer feedback -----------------------------------------------------------------
  void updateGraphCursor();
  void registerShiftKeyMonitor();
  void removeShiftKeyMonitor();
  bool hasShiftKeyMonitor() const { return shiftMonitor_ != 0; }
  void updateTrackingAreas() override;
  static bool angleIn45Range(double angle, double base);

  void becomeFirstResponderInWindow();
  // The Shift monitor's handling of a modifier change.
  static void shiftFlagsChanged(quint16 keyCode, quint64 modifierFlags);
  void activeChanged(bool active);

  bool acceptsFirstResponder() const override { return true; }
  // The canvas ignores its superview's size: the edit view sets its frame.
  void resizeWithOldSuperviewSize(const QSizeF&) override {}

  void mouseDown(const platform::Event& event) override;
  void mouseDragged(const platform::Event& event) override;
  void mouseUp(const platform::Event& event) override;
  void mouseMoved(const platform::Event& event) override;
  void mouseEntered(const platform::Event& event) override;
  void mouseExited(const platform::Event& event) override;

 private:
  void redraw();
  // The focus-change notification: whether an item is there, and the style settings given.
  void postFocusNotification(const ItemPtr& item, EditableItem::StyleSettings settings);
  void startDragCreation(const ItemPtr& item, const QPointF& p);
  // Keeps the item's centre, resize points and degrees for the undo of the coming drag.
  void recordDragStart(const EditableItem& item);
  void finishCreation();
  // Ends text editing: a new text item joins the stack if its text is valid; an item whose
  // text is no longer valid loses its text view.
  void endTextEditing();
  void addTextView(const ItemPtr& item);
  static void removeTextView(const ItemPtr& item);
  void nudge(const QPointF& delta);
  void setCursorStyle(quint64 style);
  void restoreCursor();

  // Undo handlers; each registers its inverse.
  void registerUndo(std::function<void(EditablePanel&)> action);
  // An item change (move, resize, rotation, turn-over, colour) as two states of the item:
  // `before` puts it back as it was, `after` as the change left it. Undoing it applies
  // `before` and registers the redo, which applies `after` and registers the undo again.
  using ItemState = std::function<void(EditableItem&)>;
  void registerItemUndo(const ItemPtr& x, ItemState before, ItemState after);
  void replayItemState(const ItemPtr& x, const ItemState& state, const ItemState& other);
  void clipingTextItem(const ItemPtr& x, TextRange range);
  void redoClipingTextItem(const ItemPtr& x, QString text, TextRange range);

  QList<ItemPtr> itemArray_;
  GraphType graphType_ = GraphTypeNone;
  QColor strokeColor_;
  float strokeWidth_ = 0;
  platform::Image stickerImage_;
  platform::Image originalImage_;
  platform::WeakDelegate<PanelDelegate> delegate_;
  platform::UndoManager* undoManager_ = nullptr;
  std::weak_ptr<EditableItem> focusItem_;
  std::weak_ptr<EditableItem> editTextViewItem_;
  ItemPtr createItem_;
  ItemPtr targetItem_;
  QPointF targetCenter_;
  PanelStatus panelStatus_ = PanelStatusIdle;
  QPointF lastDragPoint_;
  bool isDragged_ = false;
  QPointF undoMovePoint_, undoFixedPoint_, undoChangePoint_;
  double undoRotateDegrees_ = 0;
  std::weak_ptr<EditableItem> reversedItem_;  // the item a press turned over
  QRectF trackingRect_;
  bool needResetCursor_ = false;
  bool isActiveWindow_ = true;
  platform::EventMonitor::Id shiftMonitor_ = 0;
};
