/*
 * Walks the stack from index 0, converts the canvas point into each item's own coordinates and
 * returns the first item with a part there. Within an item the first matching test wins where
 * parts overlap. Stack entries must not be null.
 */
#include "editor/canvas/CanvasHitTest.h"

namespace {

// The part of one item under a point in the item's local coordinates.
ItemPart itemPartAt(EditableItem& item, const QPointF& q, HitPurpose purpose) {
  const bool press = purpose == HitPurpose::Press;
  if (item.editStatus() == EditStatusSelected) {
    if (item.supportResize()) {
      if (item.mouseHitResizeDots(q, nullptr)) return ItemPart::ResizeDot;
      if (item.mouseHitHorizontalResizeDots(q, nullptr)) return ItemPart::HorizontalResizeDot;
      if (item.mouseHitVerticalResizeDots(q, nullptr)) return ItemPart::VerticalResizeDot;
    }
    if (item.supportRotate() && item.mouseHitRotateDots(q)) return ItemPart::RotateDot;
    // The pointer skips this dot, so the body below it can still answer.
    if (press && item.supportTheme() && item.mouseHitTextThemeDots(q)) return ItemPart::ThemeDot;
    if (item.supportMove() && item.mouseHitGraph(q)) return ItemPart::Body;
    if (item.supportReverse() && item.mouseHitReverseDots(q)) return ItemPart::ReverseDot;
    // Returning here keeps a selected item out of the unselected order below.
    return ItemPart::None;
  }
  if (item.supportMove() && item.mouseHitGraph(q)) return ItemPart::Body;
  // None lets the walk go on to lower items, so the pointer can find a body beneath this one's
  // dots.
  if (!press) return ItemPart::None;
  if (item.supportReverse() && item.mouseHitReverseDots(q)) return ItemPart::ReverseDot;
  if (item.supportTheme() && item.mouseHitTextThemeDots(q)) return ItemPart::ThemeDot;
  return ItemPart::None;
}

}  // namespace

CanvasHit canvasHitTest(const QList<std::shared_ptr<EditableItem>>& stack, const QPointF& point,
                        HitPurpose purpose) {
  for (const std::shared_ptr<EditableItem>& item : stack) {
    const ItemPart part = itemPartAt(*item, item->convertPointIn(point), purpose);
    if (part != ItemPart::None) return {item, part};
  }
  return {};
}
