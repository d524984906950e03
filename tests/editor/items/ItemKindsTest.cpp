#include <gtest/gtest.h>

#include "editor/canvas/ItemRegistry.h"
#include "editor/items/ArrowItem.h"
#include "editor/items/FasionArrowItem.h"
#include "editor/items/ItemKinds.h"
#include "editor/items/LineItem.h"
#include "editor/items/MapPinItem.h"
#include "editor/items/OvalItem.h"
#include "editor/items/RoundRecItem.h"
#include "editor/items/Stamp.h"
#include "editor/items/StickerItem.h"
#include "editor/items/TimeStampItem.h"

namespace {

template <class T>
bool is(const std::shared_ptr<EditableItem>& item) {
  return bool(std::dynamic_pointer_cast<T>(item));
}

TEST(ItemKinds, EachToolMakesItsKindWithWhatItTakes) {
  ItemRegistry::shared().resetForTesting();
  registerItemKinds();
  const QImage pixels(30, 20, QImage::Format_ARGB32_Premultiplied);
  const NewItemContext context{QColor(Qt::green), 6.5f, platform::Image(pixels)};
  struct Case {
    GraphType type;
    bool (*kind)(const std::shared_ptr<EditableItem>&);
    QSizeF size;
    bool takesColour, takesWidth;
  } cases[] = {
      {GraphTypeRoundRect, is<RoundRecItem>, {0, 0}, true, true},
      {GraphTypeOval, is<OvalItem>, {0, 0}, true, true},
      {GraphTypeLine, is<LineItem>, {0, 0}, true, true},
      {GraphTypeArrow, is<ArrowItem>, {0, 0}, true, true},
      {GraphTypeFasionArrow, is<FasionArrowItem>, {0, 0}, true, true},
      {GraphTypeMapPin, is<MapPinItem>, {66, 100}, true, false},
      {GraphTypeSticker, is<StickerItem>, {180, 180}, false, false},
      {GraphTypeTimeStamp, is<TimeStampItem>, {0, 0}, true, true},
      {GraphTypeStamp, is<Stamp>, {120, 120}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    auto item = ItemRegistry::shared().make(c.type, context);
    ASSERT_TRUE(item && c.kind(item));
    EXPECT_EQ(item->center(), QPointF(-1000, -1000));
    EXPECT_EQ(item->size(), c.size);
    EXPECT_EQ(item->strokeColor(), c.takesColour ? QColor(Qt::green) : QColor());
    EXPECT_EQ(item->strokeWidth(), c.takesWidth ? 6.5 : 8);
    EXPECT_EQ(item->isClickUseable(), c.size.width() > 0 || c.type == GraphTypeTimeStamp);
  }
  auto sticker = std::static_pointer_cast<StickerItem>(ItemRegistry::shared().make(GraphTypeSticker, context));
  EXPECT_EQ(sticker->image().pixelSize(), QSize(30, 20));
  auto stamp = std::static_pointer_cast<Stamp>(ItemRegistry::shared().make(GraphTypeStamp, context));
  EXPECT_EQ(stamp->image().name(), "stamp");
  EXPECT_EQ(stamp->image().size(), QSizeF(194, 194));
  ItemRegistry::shared().resetForTesting();
}

}  // namespace

namespace {

// Every tool value's cursor, Shift snapping and brush weight, as the tool strip's values
// have always meant them, whether or not the tool makes an item.
TEST(ItemKinds, ToolTraitsOfEveryToolValue) {
  ItemRegistry::shared().resetForTesting();
  registerItemKinds();
  const ItemRegistry& r = ItemRegistry::shared();
  for (qint64 t = -2; t <= 24; ++t) {
    const bool draw = (t >= 0 && t <= 11) || t == 18 || t == 19;
    const bool brush = t >= 13 && t <= 17;
    const ToolCursor want = draw ? ToolCursor::Draw
                            : t == 12 ? ToolCursor::Text
                            : brush ? ToolCursor::Brush
                            : t == 20 || t == 21 ? ToolCursor::Normal
                                                 : ToolCursor::Unchanged;
    const ToolTraits traits = r.traits(t);
    EXPECT_EQ(int(traits.cursor), int(want)) << t;
    EXPECT_EQ(traits.shiftSnaps, t == 3 || t == 4 || t == 8 || t == 9 || (t >= 13 && t <= 18)) << t;
    EXPECT_EQ(traits.brushWeightPerWidth, t == 15 ? 2 : t == 16 || t == 17 ? 3 : 1) << t;
  }
  // A maker put in place of a kind's keeps the tool's traits.
  ItemRegistry::shared().add(GraphTypeLine, [](const NewItemContext&) { return nullptr; });
  EXPECT_TRUE(r.traits(GraphTypeLine).shiftSnaps);
  ItemRegistry::shared().resetForTesting();
  EXPECT_EQ(int(r.traits(GraphTypeLine).cursor), int(ToolCursor::Unchanged));
}

}  // namespace
