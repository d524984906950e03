#pragma once
// What lies under a canvas point: the topmost item of the stack that answers, and which of
// its parts. Press, hover and the pointer's cursor all ask this one walk, so the order in
// which an item's dots and body are tried is written once.
//
// A selected item is tried: resize dot, side dots (width, then height), rotate dot, theme
// dot, body, turn-over dot; each only when the item supports that gesture. An unselected
// item: body, turn-over dot, theme dot. The probe writes nothing into the items.
#include <QList>
#include <QPointF>
#include <memory>

#include "editor/canvas/EditableItem.h"

enum class ItemPart {
  None,
  ResizeDot,
  HorizontalResizeDot,
  VerticalResizeDot,
  RotateDot,
  ThemeDot,
  Body,
  ReverseDot,
};

// Who asks: a press acts on every part; the pointer shows no cursor of its own over a theme
// dot or over the turn-over dot of an unselected item and looks at the items beneath.
enum class HitPurpose { Press, Pointer };

struct CanvasHit {
  std::shared_ptr<EditableItem> item;
  ItemPart part = ItemPart::None;
  explicit operator bool() const { return part != ItemPart::None; }
};

// The first item of the stack (index 0 is the top) with a part under the canvas point.
CanvasHit canvasHitTest(const QList<std::shared_ptr<EditableItem>>& stack, const QPointF& point,
                        HitPurpose purpose);
