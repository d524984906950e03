#include "editor/items/CurveKinds.h"

#include "editor/canvas/ItemRegistry.h"
#include "editor/items/CurveItem.h"
#include "editor/items/FilterCurveItems.h"
#include "editor/items/GaussItem.h"
#include "editor/items/PixelItem.h"

namespace {

// A path kind starts at (0, 0) with no size, so the canvas points it is given are also its
// local points. Pens and brushes take the tool's colour; the filter brushes only its width.
template <class T>
ItemRegistry::Maker pathKind(bool takesColor) {
  return [takesColor](const NewItemContext& c) {
    auto item = EditableItem::create<T>(QPointF(0, 0), QSizeF(0, 0));
    if (takesColor) item->setStrokeColor(c.strokeColor);
    item->setStrokeWidth(c.strokeWidth);
    return item;
  };
}

}  // namespace

void prepareFilterSources(const platform::Image& image) {
  GaussItem::source().prepareAhead(image);
  PixelItem::source().prepareAhead(image);
}

void registerCurveKinds(ItemRegistry& r) {
  // Drawn with the brush cursor, as wide as the stroke the kind paints; Shift snaps them.
  auto brush = [](double weightPerWidth) {
    return ToolTraits{ToolCursor::Brush, true, weightPerWidth};
  };
  r.add(GraphTypePen, brush(1), pathKind<CurveItem>(true));
  r.add(GraphTypeBrush, brush(2), pathKind<BrushCurveItem>(true));
  r.add(GraphTypePixel, brush(3), pathKind<PixelCurveItem>(false));
  r.add(GraphTypeGauss, brush(3), pathKind<GaussCurveItem>(false));
  r.setOriginalImageReceiver(GraphTypeGauss, &GaussItem::setOriginalImage);
  r.setOriginalImageReceiver(GraphTypePixel, &PixelItem::setOriginalImage);
}
