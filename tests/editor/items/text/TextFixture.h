#pragma once
// A canvas in a shown (offscreen) window with the real item kinds registered, one fixed font
// (DejaVu Sans, Chinese falling back to WenQuanYi Micro Hei), and input that travels the way
// the window system delivers it: keys to the window (and on to its focus widget), input-method
// events to the application's focus object.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QPainter>
#include <QStyleHints>
#include <QTest>
#include <QTextLayout>
#include <cfloat>
#include <cmath>
#include <memory>

#include "editor/canvas/EditablePanel.h"
#include "editor/canvas/ItemRegistry.h"
#include "editor/items/ItemKinds.h"
#include "editor/items/text/LocationItem.h"
#include "editor/items/text/NoteItem.h"
#include "editor/items/text/SelectedTextView.h"
#include "editor/items/text/ShadowLayoutManager.h"
#include "editor/items/text/TagItem.h"
#include "editor/items/text/TextItem.h"
#include "editor/canvas/Cursor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Event.h"
#include "platform/ui/EventMonitor.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"
#include "Base/Util/StringGeometrics.h"
#include "support/ImageCompare.h"

namespace texttest {

// Width and height of one line of text as a plain text layout sets it (an independent
// measure: no text document, no wrapping).
inline QSizeF lineSize(const QString& text, int pixels) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1e6);
  layout.endLayout();
  return QSizeF(line.naturalTextWidth(), line.height());
}

class TextCanvasTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 600;

  void SetUp() override {
    ASSERT_TRUE(QFontDatabase::families().contains("DejaVu Sans")) << "fonts-dejavu-core is missing";
    ASSERT_TRUE(QFontDatabase::families().contains("WenQuanYi Micro Hei")) << "fonts-wqy-microhei is missing";
    savedFont_ = QGuiApplication::font();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
    savedFlash_ = QGuiApplication::styleHints()->cursorFlashTime();
    QGuiApplication::styleHints()->setCursorFlashTime(0);  // a caret that stays on
    platform::NotificationCenter::defaultCenter()->removeAllForTesting();
    Cursor::resetSharedInstanceForTesting();
    ItemRegistry::shared().resetForTesting();
    registerItemKinds();
    platform::Pasteboard::resetGeneralPasteboardForTesting();
    QGuiApplication::clipboard()->clear();

    host = std::make_unique<platform::Window>(QRectF(100, 100, kWidth, kHeight));
    canvas = new EditablePanel(QRectF(0, 0, kWidth, kHeight));
    host->contentView()->addSubview(canvas);
    host->makeKeyAndOrderFront();
    QApplication::setActiveWindow(host.get());
    host->makeFirstResponder(canvas);
    // Input methods talk to the focus object of the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    canvas->setStrokeColor(QColor(220, 30, 30));
    canvas->setStrokeWidth(4);
  }

  void TearDown() override {
    host.reset();
    platform::EventMonitor::removeAllForTesting();
    NoteItem::releaseBgImages();
    platform::NotificationCenter::defaultCenter()->removeAllForTesting();
    Cursor::resetSharedInstanceForTesting();
    ItemRegistry::shared().resetForTesting();
    QGuiApplication::styleHints()->setCursorFlashTime(savedFlash_);
    QGuiApplication::setFont(savedFont_);
  }

  // Canvas points (y up) to widget points.
  static QPoint w(QPointF p) { return QPoint(int(p.x()), kHeight - int(p.y())); }
  void click(QPointF p) { QTest::mouseClick(canvas, Qt::LeftButton, {}, w(p)); }
  // The first click selects; the second press (click count 2) reaches the canvas as the
  // window hands it over.
  void doubleClick(QPointF p) {
    click(p);
    const QPointF at = canvas->convertPointToWindow(p);
    canvas->mouseDown(platform::Event::mouseEvent(platform::EventType::LeftMouseDown, at, 0, window(), 2));
    canvas->mouseUp(platform::Event::mouseEvent(platform::EventType::LeftMouseUp, at, 0, window(), 2));
  }
  void drag(QPointF from, QPointF to, int steps) {
    QTest::mousePress(canvas, Qt::LeftButton, {}, w(from));
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(canvas, w(from + (to - from) * (double(i) / steps)));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, w(to));
  }

  QWindow* window() const { return host->windowHandle(); }
  // Keys as the window system delivers them: to the window, then to its focus widget.
  void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(window(), k, mods); }
  void type(const QString& text) {
    for (QChar c : text) {
      if (c == QChar(' '))
        QTest::keyClick(window(), Qt::Key_Space, {});
      else
        QTest::sendKeyEvent(QTest::Click, window(), Qt::Key_unknown, QString(c), {});
    }
  }
  // An input method composing and committing, as the platform input context sends it.
  static void compose(const QString& preedit, int caret = -1) {
    QList<QInputMethodEvent::Attribute> attrs;
    attrs << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, caret < 0 ? preedit.size() : caret, 1);
    QInputMethodEvent e(preedit, attrs);
    ASSERT_NE(QGuiApplication::focusObject(), nullptr);
    QCoreApplication::sendEvent(QGuiApplication::focusObject(), &e);
  }
  static void commit(const QString& text) {
    QInputMethodEvent e;
    e.setCommitString(text);
    ASSERT_NE(QGuiApplication::focusObject(), nullptr);
    QCoreApplication::sendEvent(QGuiApplication::focusObject(), &e);
  }

  // What the platform input context asks the focus object (the candidate window's place).
  static QVariant imQuery(Qt::InputMethodQuery query) {
    QInputMethodQueryEvent e(query);
    QCoreApplication::sendEvent(QGuiApplication::focusObject(), &e);
    return e.value(query);
  }

  void useTool(GraphType type) { canvas->setGraphType(type); }
  // Places an item of the current tool with a click; it is being edited afterwards.
  template <class T>
  std::shared_ptr<T> place(QPointF at) {
    click(at);
    return std::dynamic_pointer_cast<T>(canvas->editTextViewItem());
  }
  // The canvas as drawn on screen (its text views included).
  QImage grab() { return canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
  // Renders the canvas's drawing (and a shown text view) at a zoom, as a zooming view would.
  QImage renderAt(double zoom, SelectedTextView* shownView = nullptr) {
    QImage img(int(kWidth * zoom), int(kHeight * zoom), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(zoom, zoom);
    p.translate(0, kHeight);
    p.scale(1, -1);
    canvas->drawRect(p, QRectF(0, 0, kWidth, kHeight));
    if (shownView) shownView->drawInSuperview(p);
    p.end();
    return img;
  }

  std::unique_ptr<platform::Window> host;
  EditablePanel* canvas = nullptr;

 private:
  QFont savedFont_;
  int savedFlash_ = 0;
};

}  // namespace texttest
