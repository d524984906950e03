#pragma once
// A canvas in a shown window, driven by real mouse and key events, with the rectangle kind
// and a few small kinds of the test's own registered, a recording delegate, and the focus
// notifications collected.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "editor/canvas/EditablePanel.h"
#include "editor/canvas/ItemRegistry.h"
#include "editor/items/ItemKinds.h"
#include "editor/items/RectangleItem.h"
#include "editor/canvas/Cursor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/CursorStack.h"
#include "platform/ui/EventMonitor.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"
#include "support/ManualScheduler.h"

namespace canvastest {

// A box placed with a click, hit anywhere inside, scaled about its centre (like a stamp).
class ClickBoxItem : public EditableItem {
 public:
  void init(const QPointF& c, const QSizeF& s) override {
    EditableItem::init(c, s);
    setSupportScale(true);
  }
  std::shared_ptr<EditableItem> createSameKind() const override {
    return std::make_shared<ClickBoxItem>();
  }
  bool isClickUseable() const override { return true; }
  bool mouseHitGraph(const QPointF& q) const override { return bounds().contains(q); }
  bool mouseHitResizeDots(const QPointF& q, QPointF* fixed) override {
    return hitCornerDots(q, resizeDotRadius(), fixed);
  }
  bool mouseHitRotateDots(const QPointF& q) const override {
    return hitCornerDots(q, rotateDotRadius(), nullptr);
  }
};

// A sticker: a click-placed scaling box of the sticker family, showing the tool's image.
class StickerLikeItem : public ClickBoxItem {
 public:
  std::shared_ptr<EditableItem> createSameKind() const override {
    return std::make_shared<StickerLikeItem>();
  }
  ItemFamily family() const override { return ItemFamily::Sticker; }
  platform::Image image;
};

// A text-bearing kind whose text view is a line edit; valid once it holds text.
class LineTextItem : public EditableItem {
 public:
  LineTextItem() : edit_(new QLineEdit) {}
  ~LineTextItem() override { delete edit_; }
  void init(const QPointF& c, const QSizeF& s) override {
    EditableItem::init(c, s);
    setSupportRotate(false);
  }
  std::shared_ptr<EditableItem> createSameKind() const override {
    return std::make_shared<LineTextItem>();
  }
  ItemFamily family() const override { return ItemFamily::Text; }
  bool isClickUseable() const override { return true; }
  QWidget* textView() const override { return edit_; }
  bool isValid() const override { return !edit_->text().isEmpty(); }
  bool mouseHitGraph(const QPointF& q) const override { return bounds().contains(q); }
  QString selectedText() const override { return edit_->selectedText(); }
  TextRange selectedRange() const override {
    return {edit_->selectionStart() < 0 ? edit_->cursorPosition() : edit_->selectionStart(),
            edit_->selectedText().size()};
  }
  QString clippingStringWithRange(const TextRange& r) override {
    QString t = edit_->text();
    QString cut = t.mid(r.location, r.length);
    edit_->setText(t.remove(r.location, r.length));
    return cut;
  }
  void insertText(const QString& s) override { edit_->insert(s); }
  void insertTextToLocation(const QString& s, qsizetype at) override {
    QString t = edit_->text();
    edit_->setText(t.insert(at, s));
  }
  QLineEdit* edit() const { return edit_; }

 private:
  QLineEdit* edit_;
};

// A tag-like kind: a click on its left third turns it over.
class FlipItem : public EditableItem {
 public:
  void init(const QPointF& c, const QSizeF& s) override {
    EditableItem::init(c, s);
    setSupportResize(false);
    setSupportRotate(false);
    setSupportReverse(true);
  }
  std::shared_ptr<EditableItem> createSameKind() const override {
    return std::make_shared<FlipItem>();
  }
  bool isClickUseable() const override { return true; }
  bool mouseHitGraph(const QPointF& q) const override {
    return bounds().contains(q) && !mouseHitReverseDots(q);
  }
  bool mouseHitReverseDots(const QPointF& q) const override {
    QRectF b = bounds();
    return QRectF(b.left(), b.top(), b.width() / 3, b.height()).contains(q);
  }
  void reverse() override { flipped = !flipped; }
  bool flipped = false;
};

class RecordingDelegate : public QObject, public PanelDelegate {
 public:
  void zoomOutStep() override { calls << "zoomOutStep"; }
  void zoomInStep() override { calls << "zoomInStep"; }
  void copyToClipboard() override { calls << "copyToClipboard"; }
  void onImageCopied(const platform::Image& image) override {
    calls << QString("onImageCopied %1x%2").arg(image.pixelSize().width()).arg(image.pixelSize().height());
  }
  void onImagePasteRefused(platform::imageio::ReadFailure failure, const platform::imageio::Refusal&) override {
    calls << QString("onImagePasteRefused %1").arg(int(failure));
  }
  QStringList calls;
};

// An item as the tests compare it.
struct ItemState {
  const EditableItem* id;
  QPointF center;
  QSizeF size;
  double degrees;
  QColor color;
  double width;
};

inline bool near(double a, double b) { return std::abs(a - b) < 1e-6; }

inline bool operator==(const ItemState& a, const ItemState& b) {
  return a.id == b.id && near(a.center.x(), b.center.x()) && near(a.center.y(), b.center.y()) &&
         near(a.size.width(), b.size.width()) && near(a.size.height(), b.size.height()) &&
         near(a.degrees, b.degrees) && a.color == b.color && a.width == b.width;
}

inline std::ostream& operator<<(std::ostream& os, const ItemState& s) {
  return os << s.id << " c(" << s.center.x() << "," << s.center.y() << ") s(" << s.size.width()
            << "x" << s.size.height() << ") d" << s.degrees;
}

class CanvasTest : public ::testing::Test {
 protected:
  static constexpr int kHeight = 400;

  void SetUp() override {
    // A pointer move to where the pointer already is makes no event: the last test's pointer
    // would swallow this test's first move to the same spot.
    QCursor::setPos(QPoint(0, 0));
    platform::NotificationCenter::defaultCenter()->removeAllForTesting();
    Cursor::resetSharedInstanceForTesting();
    EditableItem::setShiftKeyState(false);
    ItemRegistry& r = ItemRegistry::shared();
    r.resetForTesting();
    registerItemKinds();
    r.add(GraphTypeMapPin, [](const NewItemContext& c) {
      auto item = EditableItem::create<ClickBoxItem>(QPointF(-1000, -1000), QSizeF(60, 40));
      item->setStrokeColor(c.strokeColor);
      return item;
    });
    r.add(GraphTypeText, [](const NewItemContext& c) {
      auto item = EditableItem::create<LineTextItem>(QPointF(-1000, -1000), QSizeF(80, 24));
      item->setStrokeColor(c.strokeColor);
      return item;
    });
    r.add(GraphTypeSticker, [](const NewItemContext& c) {
      auto item = EditableItem::create<StickerLikeItem>(QPointF(-1000, -1000), QSizeF(180, 180));
      item->image = c.stickerImage;
      return item;
    });
    r.add(GraphTypeTag, [](const NewItemContext&) {
      return EditableItem::create<FlipItem>(QPointF(-1000, -1000), QSizeF(90, 30));
    });
    platform::NotificationCenter::defaultCenter()->addObserver(
        EditablePanel::ChangeFocusItemNotification,
        [this](const platform::Notification& n) { focusNotes.push_back(n.object.toMap()); });
    platform::Pasteboard::resetGeneralPasteboardForTesting();
    QGuiApplication::clipboard()->clear();

    host = std::make_unique<platform::Window>(QRectF(100, 100, 600, kHeight));
    canvas = new EditablePanel(QRectF(0, 0, 600, kHeight));
    host->contentView()->addSubview(canvas);
    canvas->setDelegate(&delegate);
    host->makeKeyAndOrderFront();
    QApplication::setActiveWindow(host.get());
    host->makeFirstResponder(canvas);
    canvas->setStrokeColor(Qt::red);
    canvas->setStrokeWidth(4);
    canvas->setGraphType(GraphTypeRect);
  }

  void TearDown() override {
    host.reset();
    platform::EventMonitor::removeAllForTesting();
    platform::NotificationCenter::defaultCenter()->removeAllForTesting();
    Cursor::resetSharedInstanceForTesting();
    ItemRegistry::shared().resetForTesting();
  }

  // Canvas points (y up) to widget points.
  static QPoint w(QPointF p) { return QPoint(int(p.x()), kHeight - int(p.y())); }

  void press(QPointF p) { QTest::mousePress(canvas, Qt::LeftButton, {}, w(p)); }
  void release(QPointF p) { QTest::mouseRelease(canvas, Qt::LeftButton, {}, w(p)); }
  void moveTo(QPointF p) { QTest::mouseMove(canvas, w(p)); }
  void click(QPointF p) { QTest::mouseClick(canvas, Qt::LeftButton, {}, w(p)); }
  // Press, move in steps, release.
  void drag(QPointF from, QPointF to, int steps = 4) {
    press(from);
    for (int i = 1; i <= steps; ++i) moveTo(from + (to - from) * (double(i) / steps));
    release(to);
  }
  // Key events as the window system delivers them: to the window, then its focus widget.
  QWindow* window() const { return host->windowHandle(); }
  // A key-down event as the window hands it to the views.
  platform::Event keyDown(quint16 keyCode, quint64 flags) const {
    return platform::Event::keyEvent(platform::EventType::KeyDown, keyCode, flags, window());
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(canvas, k, mods); }

  // A rectangle dragged out from corner a to corner b (widget points are whole numbers).
  EditablePanel::ItemPtr drawRect(QPointF a, QPointF b) {
    drag(a, b);
    return canvas->itemArray().isEmpty() ? nullptr : canvas->itemArray().first();
  }

  std::vector<ItemState> snapshot() const {
    std::vector<ItemState> s;
    for (const auto& item : canvas->itemArray())
      s.push_back({item.get(), item->center(), item->size(), item->degrees(), item->strokeColor(),
                   item->strokeWidth()});
    return s;
  }

  kavro::testing::ManualScheduler scheduler;
  RecordingDelegate delegate;
  std::unique_ptr<platform::Window> host;
  EditablePanel* canvas = nullptr;
  std::vector<QVariantMap> focusNotes;
};

}  // namespace canvastest
