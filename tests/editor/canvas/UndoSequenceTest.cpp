// Random gestures on real items in the edit view's canvas, driven by mouse and key events in
// a window; then every step is undone and redone, and after each one the items must be
// exactly those of the matching earlier state, with the same geometry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QTest>
#include <random>

#include "editor/canvas/EditView.h"
#include "editor/canvas/EditablePanel.h"
#include "editor/canvas/ItemRegistry.h"
#include "editor/items/ArrowItem.h"
#include "editor/items/CurveItem.h"
#include "editor/items/FasionArrowItem.h"
#include "editor/items/GaussItem.h"
#include "editor/items/ItemKinds.h"
#include "editor/items/LineItem.h"
#include "editor/items/MapPinItem.h"
#include "editor/items/PixelItem.h"
#include "editor/canvas/Cursor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/EventMonitor.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"
#include "support/ManualScheduler.h"

namespace {

// Geometry agrees up to rounding of the transforms (about 1e-13 of a point).
constexpr double kTolerance = 1e-9;
constexpr int kWidth = 640, kHeight = 480;

// What an item looks like to the user: its place, size, turn, style and, for the two-ended
// kinds, which end is where.
struct ItemState {
  const EditableItem* id;
  QPointF center;
  QSizeF size;
  double degrees;
  QColor color;
  QPointF end0, end1;
};

bool near(const QPointF& a, const QPointF& b) {
  return std::abs(a.x() - b.x()) < kTolerance && std::abs(a.y() - b.y()) < kTolerance;
}

bool operator==(const ItemState& a, const ItemState& b) {
  return a.id == b.id && near(a.center, b.center) &&
         near(QPointF(a.size.width(), a.size.height()), QPointF(b.size.width(), b.size.height())) &&
         std::abs(a.degrees - b.degrees) < kTolerance && a.color == b.color && near(a.end0, b.end0) &&
         near(a.end1, b.end1);
}

std::ostream& operator<<(std::ostream& os, const ItemState& s) {
  return os << typeid(*s.id).name() << " c(" << s.center.x() << "," << s.center.y() << ") s("
            << s.size.width() << "x" << s.size.height() << ") d" << s.degrees << " ends ("
            << s.end0.x() << "," << s.end0.y() << ")-(" << s.end1.x() << "," << s.end1.y() << ")";
}

ItemState stateOf(const EditableItem& item) {
  ItemState s{&item, item.center(), item.size(), item.degrees(), item.strokeColor(), {}, {}};
  if (auto* a = dynamic_cast<const ArrowItem*>(&item)) {
    s.end0 = a->convertPointOut(a->beginPoint());
    s.end1 = a->convertPointOut(a->endPoint());
  } else if (auto* f = dynamic_cast<const FasionArrowItem*>(&item)) {
    s.end0 = f->convertPointOut(f->beginPoint());
    s.end1 = f->convertPointOut(f->endPoint());
  } else if (auto* l = dynamic_cast<const LineItem*>(&item)) {
    // A line has no direction: its ends in a fixed order.
    s.end0 = l->convertPointOut(l->beginPoint());
    s.end1 = l->convertPointOut(l->endPoint());
    auto key = [](QPointF p) { return std::pair(std::lround(p.x() * 1e4), std::lround(p.y() * 1e4)); };
    if (key(s.end1) < key(s.end0)) std::swap(s.end0, s.end1);
  }
  return s;
}

class UndoSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::NotificationCenter::defaultCenter()->removeAllForTesting();
    Cursor::resetSharedInstanceForTesting();
    EditableItem::setShiftKeyState(false);
    GaussItem::resetForTesting();
    PixelItem::resetForTesting();
    ItemRegistry::shared().resetForTesting();
    registerItemKinds();
    platform::Pasteboard::resetGeneralPasteboardForTesting();
    QGuiApplication::clipboard()->clear();

    host = std::make_unique<platform::Window>(QRectF(50, 50, kWidth, kHeight));
    view = new EditView(QRectF(0, 0, 10, 10));
    host->contentView()->addSubview(view);
    QImage shot(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::white);
    view->editImage(platform::Image(shot));
    host->makeKeyAndOrderFront();
    QApplication::setActiveWindow(host.get());
    host->makeFirstResponder(&canvas());
    canvas().setStrokeColor(Qt::red);
    canvas().setStrokeWidth(4);
  }

  void TearDown() override {
    host.reset();
    platform::EventMonitor::removeAllForTesting();
    ItemRegistry::shared().resetForTesting();
    GaussItem::resetForTesting();
    PixelItem::resetForTesting();
    platform::NotificationCenter::defaultCenter()->removeAllForTesting();
    Cursor::resetSharedInstanceForTesting();
  }

  EditablePanel& canvas() { return *view->panel(); }
  static QPoint widget(QPointF p) { return QPoint(qRound(p.x()), kHeight - qRound(p.y())); }
  void press(QPointF p) { QTest::mousePress(&canvas(), Qt::LeftButton, {}, widget(p)); }
  void release(QPointF p) { QTest::mouseRelease(&canvas(), Qt::LeftButton, {}, widget(p)); }
  void click(QPointF p) { QTest::mouseClick(&canvas(), Qt::LeftButton, {}, widget(p)); }
  void drag(QPointF from, QPointF to, int steps) {
    press(from);
    for (int i = 1; i <= steps; ++i)
      QTest::mouseMove(&canvas(), widget(from + (to - from) * (double(i) / steps)));
    release(to);
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(&canvas(), k, mods); }

  std::vector<ItemState> state() {
    std::vector<ItemState> s;
    for (const auto& item : canvas().itemArray()) s.push_back(stateOf(*item));
    // Compared by identity: focusing raises an item and an undone deletion comes back on
    // top, neither of which is part of the history.
    std::sort(s.begin(), s.end(), [](auto& a, auto& b) { return a.id < b.id; });
    return s;
  }

  // A point of the item's body, where a press selects or moves it.
  static QPointF bodyPoint(const EditableItem& item) {
    const QRectF b = item.bounds();
    if (dynamic_cast<const LineItem*>(&item) || dynamic_cast<const ArrowItem*>(&item) ||
        dynamic_cast<const FasionArrowItem*>(&item))
      return item.convertPointOut(QPointF(0, 0));
    if (auto* c = dynamic_cast<const CurveItem*>(&item))
      return item.convertPointOut(c->path().painterPath().elementAt(0));
    if (dynamic_cast<const MapPinItem*>(&item))
      return item.convertPointOut(QPointF(0, b.top() + 94 * b.height() / 140));
    if (item.isClickUseable()) return item.center();
    return item.convertPointOut(QPointF(b.left() + 1, 0));  // on the outline of the shapes
  }

  // The canvas point of one of the item's resize dots.
  static QPointF dotPoint(const EditableItem& item, int which) {
    if (auto* a = dynamic_cast<const ArrowItem*>(&item))
      return item.convertPointOut(which % 2 ? a->endPoint() : a->beginPoint());
    if (auto* f = dynamic_cast<const FasionArrowItem*>(&item))
      return item.convertPointOut(which % 2 ? f->endPoint() : f->beginPoint());
    if (auto* l = dynamic_cast<const LineItem*>(&item))
      return item.convertPointOut(which % 2 ? l->endPoint() : l->beginPoint());
    const QRectF b = item.bounds();
    const QPointF corners[4] = {{b.left(), b.top()}, {b.right(), b.top()}, {b.right(), b.bottom()},
                                {b.left(), b.bottom()}};
    return item.convertPointOut(corners[which % 4]);
  }

  // A point in the rotate zone beyond a corner of a box.
  static QPointF rotatePoint(const EditableItem& item, int which) {
    const QRectF b = item.bounds();
    const QPointF corners[4] = {{b.left(), b.top()}, {b.right(), b.top()}, {b.right(), b.bottom()},
                                {b.left(), b.bottom()}};
    const QPointF out[4] = {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}};
    return item.convertPointOut(corners[which % 4] + out[which % 4]);
  }

  // One random user gesture.
  void randomGesture(std::mt19937& rng) {
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    auto somewhere = [&] { return QPointF(60 + pick(kWidth - 120), 60 + pick(kHeight - 120)); };
    const auto items = canvas().itemArray();
    const EditablePanel::ItemPtr any = items.isEmpty() ? nullptr : items[pick(int(items.size()))];
    // Shift goes down or up now and then: it snaps what the pointer drags out.
    if (pick(5) == 0) {
      if (EditableItem::shiftIsDown())
        QTest::keyRelease(&canvas(), Qt::Key_Shift);
      else
        QTest::keyPress(&canvas(), Qt::Key_Shift);
    }
    switch (items.isEmpty() ? 0 : pick(11)) {
      case 0:
      case 1: {  // a new item of a random tool
        static const GraphType tools[] = {GraphTypeRect,  GraphTypeRoundRect, GraphTypeOval,
                                          GraphTypeLine,  GraphTypeArrow,     GraphTypeFasionArrow,
                                          GraphTypePen,   GraphTypeBrush,     GraphTypeGauss,
                                          GraphTypeMapPin, GraphTypeStamp};
        const GraphType tool = tools[pick(std::size(tools))];
        canvas().setGraphType(tool);
        const QPointF from = somewhere();
        if (tool == GraphTypeMapPin || tool == GraphTypeStamp) {
          click(from);
        } else {
          const QPointF to = from + QPointF(pick(121) - 60, pick(121) - 60);
          drag(from, to, 1 + pick(6));
        }
        break;
      }
      case 2:  // select, then move by a drag of the body
        click(bodyPoint(*any));
        drag(bodyPoint(*any), bodyPoint(*any) + QPointF(pick(61) - 30, pick(61) - 30), 1 + pick(4));
        break;
      case 3: {  // select, then drag a resize dot
        click(bodyPoint(*any));
        const QPointF dot = dotPoint(*any, pick(4));
        drag(dot, dot + QPointF(pick(81) - 40, pick(81) - 40), 1 + pick(4));
        break;
      }
      case 4: {  // select, then press a resize dot without dragging
        click(bodyPoint(*any));
        click(dotPoint(*any, pick(4)));
        break;
      }
      case 5: {  // select, then turn by a rotate zone
        click(bodyPoint(*any));
        const QPointF zone = rotatePoint(*any, pick(4));
        const QPointF c = any->center();
        const double turn = (pick(121) - 60) * M_PI / 180;
        const QPointF d = zone - c;
        const QPointF to = c + QPointF(d.x() * std::cos(turn) - d.y() * std::sin(turn),
                                       d.x() * std::sin(turn) + d.y() * std::cos(turn));
        drag(zone, to, 1 + pick(5));
        break;
      }
      case 6: {  // nudge with an arrow key
        click(bodyPoint(*any));
        static const Qt::Key arrows[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right};
        key(arrows[pick(4)]);
        break;
      }
      case 7:  // delete
        click(bodyPoint(*any));
        key(pick(2) ? Qt::Key_Delete : Qt::Key_Backspace);
        break;
      case 8:  // copy, then paste once or twice
        click(bodyPoint(*any));
        key(Qt::Key_C, Qt::ControlModifier);
        for (int i = 0, n = 1 + pick(2); i < n; ++i) key(Qt::Key_V, Qt::ControlModifier);
        break;
      case 9:  // cut, sometimes pasted back
        click(bodyPoint(*any));
        key(Qt::Key_X, Qt::ControlModifier);
        if (pick(2)) key(Qt::Key_V, Qt::ControlModifier);
        break;
      case 10: {  // a colour for the selection
        click(bodyPoint(*any));
        static const QColor colors[] = {Qt::green, Qt::blue, Qt::black, Qt::red};
        canvas().setStrokeColor(colors[pick(4)]);
        break;
      }
    }
  }

  kavro::testing::ManualScheduler scheduler;
  std::unique_ptr<platform::Window> host;
  EditView* view = nullptr;
};

TEST_F(UndoSequence, RandomGesturesUndoAndRedoThroughEveryEarlierState) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    view->editImage(view->bgImageView()->image());  // a fresh canvas and history
    canvas().setGraphType(GraphTypeRect);
    std::vector<std::vector<ItemState>> states{state()};
    std::vector<int> groups{canvas().undoManager()->undoGroupCount()};
    for (int i = 0; i < 60; ++i) {
      randomGesture(rng);
      states.push_back(state());
      groups.push_back(canvas().undoManager()->undoGroupCount());
    }
    ASSERT_GT(states.back().size(), 0u);
    platform::UndoManager* undo = canvas().undoManager();
    for (size_t i = states.size() - 1; i > 0; --i) {
      while (undo->undoGroupCount() > groups[i - 1] && canvas().canUndo()) canvas().undo();
      ASSERT_EQ(state(), states[i - 1]) << "undo to the state before step " << i;
    }
    EXPECT_FALSE(canvas().canUndo());
    for (size_t i = 1; i < states.size(); ++i) {
      for (int n = 0; undo->undoGroupCount() < groups[i] && n < 100; ++n) canvas().redo();
      ASSERT_EQ(state(), states[i]) << "redo to the state after step " << i;
    }
    EXPECT_FALSE(canvas().canRedo());
  }
}

}  // namespace
