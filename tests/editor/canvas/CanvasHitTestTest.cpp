/*
 * Checks which item and which part canvasHitTest reports, using stub items that claim whatever
 * parts a case lists, at any point. zone() builds such an item with its selection and supports
 * set. The first test runs a table of single-item cases, each for a press and for the pointer, and
 * so pins down the order among parts. The second stacks three items to pin down the order among
 * items and the coordinates the probes receive.
 */
#include <gtest/gtest.h>

#include <set>

#include "editor/canvas/CanvasHitTest.h"

namespace {

// An item whose parts all lie under any point given: which ones is set per case, so a case
// shows which part wins where several overlap. It notes the local point and whether a probe
// asked for an out point.
class ZoneItem : public EditableItem {
 public:
  std::shared_ptr<EditableItem> createSameKind() const override {
    return std::make_shared<ZoneItem>();
  }
  bool mouseHitGraph(const QPointF& q) const override { return on(ItemPart::Body, q); }
  bool mouseHitReverseDots(const QPointF& q) const override { return on(ItemPart::ReverseDot, q); }
  bool mouseHitResizeDots(const QPointF& q, QPointF* out) override {
    // Or-ed in, so one non-null out pointer in any of the three resize probes stays recorded and a
    // single check after the search covers them all.
    wroteOut |= out != nullptr;
    return on(ItemPart::ResizeDot, q);
  }
  bool mouseHitHorizontalResizeDots(const QPointF& q, QPointF* out) override {
    wroteOut |= out != nullptr;
    return on(ItemPart::HorizontalResizeDot, q);
  }
  bool mouseHitVerticalResizeDots(const QPointF& q, QPointF* out) override {
    wroteOut |= out != nullptr;
    return on(ItemPart::VerticalResizeDot, q);
  }
  bool mouseHitRotateDots(const QPointF& q) const override { return on(ItemPart::RotateDot, q); }
  bool mouseHitTextThemeDots(const QPointF& q) const override { return on(ItemPart::ThemeDot, q); }

  std::set<ItemPart> under;
  // Mutable because on() writes it from const probes. It holds the point of the latest probe,
  // whether that probe hit or missed.
  mutable QPointF lastLocal;
  bool wroteOut = false;

 private:
  bool on(ItemPart part, const QPointF& q) const {
    lastLocal = q;
    return under.count(part) != 0;
  }
};

// The supports a case switches on; move, resize and rotate are on by default in the base.
struct Supports {
  // Everything starts switched on, so a case names just the support it takes away, as in {.resize
  // = false}.
  bool move = true, resize = true, rotate = true, theme = true, reverse = true;
};

// Sets all five supports explicitly, so a case does not depend on the defaults of the base class.
std::shared_ptr<ZoneItem> zone(bool selected, std::set<ItemPart> under, Supports s = {}) {
  auto item = EditableItem::create<ZoneItem>(QPointF(100, 50), QSizeF(40, 20));
  item->setEditStatus(selected ? EditStatusSelected : EditStatusNormal);
  item->setSupportMove(s.move);
  item->setSupportResize(s.resize);
  item->setSupportRotate(s.rotate);
  item->setSupportTheme(s.theme);
  item->setSupportReverse(s.reverse);
  item->under = std::move(under);
  return item;
}

using P = ItemPart;
// Every part ZoneItem has a probe for. The order written here carries no priority, since a set
// sorts its elements; the winner is canvasHitTest's choice.
const std::set<ItemPart> kAll{P::ResizeDot, P::HorizontalResizeDot, P::VerticalResizeDot,
                              P::RotateDot, P::ThemeDot, P::Body, P::ReverseDot};

TEST(CanvasHitTest, EachPartWinsOverTheOnesAfterItAndOnlyWithItsSupport) {
  struct Case {
    const char* name;
    bool selected;
    std::set<ItemPart> under;
    Supports supports;
    // The expected part for each purpose. They differ in three rows: a theme dot over the body of
    // a selected item gives ThemeDot to a press but Body to the pointer, and the turn-over and
    // theme spots of an unselected item answer a press but give the pointer None.
    ItemPart press, pointer;
  } cases[] = {
      {"selected, everything", true, kAll, {}, P::ResizeDot, P::ResizeDot},
      {"no resize", true, kAll, {.resize = false}, P::RotateDot, P::RotateDot},
      {"side dots", true, {P::HorizontalResizeDot, P::VerticalResizeDot, P::Body}, {},
       P::HorizontalResizeDot, P::HorizontalResizeDot},
      {"height dots", true, {P::VerticalResizeDot, P::RotateDot}, {}, P::VerticalResizeDot,
       P::VerticalResizeDot},
      {"side dots need resize", true, {P::HorizontalResizeDot, P::Body}, {.resize = false},
       P::Body, P::Body},
      {"rotate needs rotate", true, {P::RotateDot}, {.rotate = false}, P::None, P::None},
      {"theme over body", true, {P::ThemeDot, P::Body}, {}, P::ThemeDot, P::Body},
      {"theme needs theme", true, {P::ThemeDot}, {.theme = false}, P::None, P::None},
      {"body over turn-over", true, {P::Body, P::ReverseDot}, {}, P::Body, P::Body},
      {"body needs move", true, {P::Body}, {.move = false}, P::None, P::None},
      {"turn-over", true, {P::ReverseDot}, {}, P::ReverseDot, P::ReverseDot},
      {"turn-over needs reverse", true, {P::ReverseDot}, {.reverse = false}, P::None, P::None},
      {"unselected: only the body of the dots", false, kAll, {}, P::Body, P::Body},
      {"unselected turn-over", false, {P::ReverseDot, P::ThemeDot}, {}, P::ReverseDot, P::None},
      {"unselected theme", false, {P::ThemeDot, P::ResizeDot}, {}, P::ThemeDot, P::None},
      {"unselected, not movable", false, {P::Body}, {.move = false}, P::None, P::None},
  };
  for (const Case& c : cases) {
    for (HitPurpose purpose : {HitPurpose::Press, HitPurpose::Pointer}) {
      // A new item for each purpose, so a wroteOut set during the press run cannot carry over into
      // the pointer run.
      auto item = zone(c.selected, c.under, c.supports);
      const CanvasHit hit = canvasHitTest({item}, QPointF(110, 60), purpose);
      const ItemPart want = purpose == HitPurpose::Press ? c.press : c.pointer;
      EXPECT_EQ(int(hit.part), int(want)) << c.name << (purpose == HitPurpose::Press ? " (press)" : " (pointer)");
      EXPECT_EQ(bool(hit), want != P::None) << c.name;
      // A miss must leave the item null as well, not just report the part None.
      EXPECT_EQ(hit.item, want == P::None ? nullptr : item) << c.name;
      EXPECT_FALSE(item->wroteOut) << c.name;  // a probe grabs nothing
    }
  }
}

TEST(CanvasHitTest, TheTopmostItemWithAPartAnswersInItsOwnCoordinates) {
  auto top = zone(false, {P::ThemeDot});
  auto middle = zone(false, {});
  auto bottom = zone(true, {P::Body});
  top->moveToPoint(QPointF(200, 100));
  top->rotateToDegrees(90);
  // The front of the list is the top of the stack. Middle has no parts yet, so the search has to
  // pass through it to reach bottom.
  const QList<std::shared_ptr<EditableItem>> stack{top, middle, bottom};

  const CanvasHit press = canvasHitTest(stack, QPointF(210, 100), HitPurpose::Press);
  EXPECT_EQ(press.item, top);
  EXPECT_EQ(int(press.part), int(P::ThemeDot));
  // (10, 0) from the centre of an item turned a quarter is (0, -10) in its own axes.
  EXPECT_NEAR(top->lastLocal.x(), 0, 1e-9);
  EXPECT_NEAR(top->lastLocal.y(), -10, 1e-9);

  // The pointer has no cursor for the theme dot of an unselected item: the body beneath shows.
  const CanvasHit pointer = canvasHitTest(stack, QPointF(210, 100), HitPurpose::Pointer);
  // Bottom is still centred on (100, 50), far from this point; it answers because a ZoneItem
  // ignores position.
  EXPECT_EQ(pointer.item, bottom);
  EXPECT_EQ(int(pointer.part), int(P::Body));

  EXPECT_FALSE(canvasHitTest({}, QPointF(0, 0), HitPurpose::Press));
  // The stack shares these items, so changing under here changes what the next search finds.
  top->under.clear();
  middle->under = kAll;
  // Bottom is selected and has a body here too, yet the unselected middle wins: place in the stack
  // outranks selection.
  EXPECT_EQ(canvasHitTest(stack, QPointF(0, 0), HitPurpose::Press).item, middle);
}

}  // namespace
