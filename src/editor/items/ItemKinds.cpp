#include "editor/items/ItemKinds.h"

#include "editor/canvas/ItemRegistry.h"
#include "editor/items/ArrowItem.h"
#include "editor/items/CurveKinds.h"
#include "editor/items/FasionArrowItem.h"
#include "editor/items/LineItem.h"
#include "editor/items/MapPinItem.h"
#include "editor/items/OvalItem.h"
#include "editor/items/RectangleItem.h"
#include "editor/items/RoundRecItem.h"
#include "editor/items/Stamp.h"
#include "editor/items/StickerItem.h"
#include "editor/items/TimeStampItem.h"
#include "editor/items/text/LocationItem.h"
#include "editor/items/text/NoteItem.h"
#include "editor/items/text/TagItem.h"
#include "editor/items/text/TextItem.h"

namespace {

// The tools' traits (see ToolTraits).
constexpr ToolTraits kDraw{ToolCursor::Draw, false};
constexpr ToolTraits kDrawSnapping{ToolCursor::Draw, true};
constexpr ToolTraits kText{ToolCursor::Text, false};
constexpr ToolTraits kTag{ToolCursor::Normal, false};
// The note keeps the previous tool's cursor.
constexpr ToolTraits kNote{};

// A drag-created shape: off the canvas until the drag sizes it, with the tool's colour and
// width.
template <class T>
ItemRegistry::Maker draggedShape() {
  return [](const NewItemContext& c) {
    auto item = EditableItem::create<T>(QPointF(-1000, -1000), QSizeF(0, 0));
    item->setStrokeColor(c.strokeColor);
    item->setStrokeWidth(c.strokeWidth);
    return item;
  };
}

// The kinds placed with a click, each at its own starting size.
void registerPlacedKinds(ItemRegistry& r) {
  r.add(GraphTypeMapPin, kDraw, [](const NewItemContext& c) {
    auto item = EditableItem::create<MapPinItem>(QPointF(-1000, -1000), QSizeF(66, 100));
    item->setStrokeColor(c.strokeColor);
    return item;
  });
  r.add(GraphTypeSticker, kDraw, [](const NewItemContext& c) {
    auto item = EditableItem::create<StickerItem>(QPointF(-1000, -1000), QSizeF(180, 180));
    item->setImage(c.stickerImage);
    return item;
  });
  // Starts like a dragged shape (size zero, the tool's colour and width); a corner drag sizes it.
  r.add(GraphTypeTimeStamp, kDraw, draggedShape<TimeStampItem>());
  r.add(GraphTypeStamp, kDraw, [](const NewItemContext& c) {
    auto item = EditableItem::create<Stamp>(QPointF(-1000, -1000), QSizeF(120, 120));
    item->setImage(Stamp::defaultImage());
    item->setStrokeColor(c.strokeColor);
    item->setStrokeWidth(c.strokeWidth);
    return item;
  });
}

// The text-bearing kinds: placed with a click, edited at once.
void registerTextItemKinds(ItemRegistry& r) {
  r.add(GraphTypeText, kText, [](const NewItemContext& c) {
    auto item = TextItem::createWithStrokeWidth(QPointF(-1000, -1000), c.strokeWidth);
    item->setStrokeColor(c.strokeColor);
    return item;
  });
  r.add(GraphTypeNote, kNote, [](const NewItemContext& c) {
    auto item = EditableItem::create<NoteItem>(QPointF(-1000, -1000), QSizeF(256, 156));
    item->setStrokeWidth(c.strokeWidth);
    return item;
  });
  r.add(GraphTypeTag, kTag, [](const NewItemContext& c) {
    auto item = EditableItem::create<TagItem>(QPointF(-1000, -1000), QSizeF(70, 30));
    item->setStrokeColor(c.strokeColor);
    item->setStrokeWidth(c.strokeWidth);
    return item;
  });
  r.add(GraphTypeLocation, kTag, [](const NewItemContext& c) {
    auto item = EditableItem::create<LocationItem>(QPointF(-1000, -1000), QSizeF(70, 30));
    item->setStrokeColor(c.strokeColor);
    item->setStrokeWidth(c.strokeWidth);
    return item;
  });
  r.setCanvasClearedHandler(GraphTypeNote, [] { NoteItem::releaseBgImages(); });
}

}  // namespace

void registerItemKinds() {
  ItemRegistry& r = ItemRegistry::shared();
  r.add(GraphTypeRect, kDraw, draggedShape<RectangleItem>());
  r.add(GraphTypeRoundRect, kDraw, draggedShape<RoundRecItem>());
  r.add(GraphTypeOval, kDraw, draggedShape<OvalItem>());
  r.add(GraphTypeLine, kDrawSnapping, draggedShape<LineItem>());
  r.add(GraphTypeArrow, kDrawSnapping, draggedShape<ArrowItem>());
  r.add(GraphTypeFasionArrow, kDrawSnapping, draggedShape<FasionArrowItem>());
  // Tools the tool strip may choose that create nothing.
  r.addTool(GraphTypeSpeechBubble, kDraw);
  r.addTool(GraphTypePushPin, kDraw);
  r.addTool(GraphType(8), kDrawSnapping);
  r.addTool(GraphType(9), kDrawSnapping);
  r.addTool(GraphType(13), {ToolCursor::Brush, true});
  registerPlacedKinds(r);
  registerTextItemKinds(r);
  registerCurveKinds(r);
}
