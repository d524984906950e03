#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QSet>

#include "editor/canvas/Cursor.h"
#include "platform/ui/CursorStack.h"

using platform::CursorStack;

namespace {

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override { Cursor::resetSharedInstanceForTesting(); }
  void TearDown() override { Cursor::resetSharedInstanceForTesting(); }

  static Qt::CursorShape topShape() { return CursorStack::current().shape(); }
  static qint64 topKey() { return CursorStack::current().pixmap().cacheKey(); }
};

TEST_F(CursorTest, StyleTableAndRestoreSideEffects) {
  Cursor* m = Cursor::sharedInstance();
  QSet<QByteArray> pictures;
  for (quint64 style = 0; style <= 18; ++style) {
    m->setRestoreStyle(99);
    QCursor c = m->cursorOfStyle(style);
    SCOPED_TRACE(style);
    if (style == 0 || style > 16) {
      EXPECT_EQ(c.shape(), Qt::ArrowCursor);
    } else {
      ASSERT_EQ(c.shape(), Qt::BitmapCursor);
      EXPECT_FALSE(c.pixmap().isNull());
      if (style != CursorStyleBrush) {
        EXPECT_EQ(c.hotSpot(), QPoint(10, 10));
        EXPECT_EQ(c.pixmap().deviceIndependentSize(), QSizeF(20, 20));
        QImage img = c.pixmap().toImage();
        pictures.insert(QByteArray(reinterpret_cast<const char*>(img.constBits()),
                                   img.sizeInBytes()));
      }
      // Cached: the same cursor comes back.
      EXPECT_EQ(m->cursorOfStyle(style).pixmap().cacheKey(), c.pixmap().cacheKey());
    }
    const bool isTool = style == 1 || style == 2 || style == 3;
    EXPECT_EQ(m->restoreStyle(), isTool ? style : 99u);
  }
  EXPECT_EQ(pictures.size(), 15);  // every image style has its own picture
}

TEST_F(CursorTest, SetStyleReplacesTheTopOfTheStackOnce) {
  CursorStack::push(QCursor(Qt::WaitCursor));
  CursorStack::push(QCursor(Qt::CrossCursor));
  Cursor* m = Cursor::sharedInstance();
  m->setCursorStyle(CursorStyleMove);
  const qint64 move = topKey();
  EXPECT_EQ(topShape(), Qt::BitmapCursor);
  m->setCursorStyle(CursorStyleMove);
  EXPECT_EQ(m->cursorStyle(), quint64(CursorStyleMove));
  m->setCursorStyle(7);
  EXPECT_NE(topKey(), move);
  m->setCursorStyle(200);
  EXPECT_EQ(topShape(), Qt::ArrowCursor);
  EXPECT_EQ(CursorStack::depth(), 2);  // one replacement each time, never a push
  CursorStack::pop();
  EXPECT_EQ(topShape(), Qt::WaitCursor);
}

TEST_F(CursorTest, TheArrowLeavesNoOverrideOverTheOtherWidgets) {
  Cursor* m = Cursor::sharedInstance();
  m->setCursorStyle(CursorStyleDraw);
  ASSERT_TRUE(QGuiApplication::overrideCursor());
  // Leaving the canvas: the arrow shows, and text fields elsewhere get their own cursor back.
  m->setCursorStyle(CursorStyleNormal);
  EXPECT_EQ(topShape(), Qt::ArrowCursor);
  EXPECT_EQ(CursorStack::depth(), 0);
  EXPECT_FALSE(QGuiApplication::overrideCursor());
  m->restore();
  EXPECT_EQ(m->cursorStyle(), quint64(CursorStyleDraw));
  EXPECT_EQ(CursorStack::depth(), 1);
}

TEST_F(CursorTest, RestoreAndForceRestore) {
  Cursor* m = Cursor::sharedInstance();
  m->setCursorStyle(CursorStyleMove);
  m->setRestoreStyle(CursorStyleText);
  EXPECT_EQ(m->cursorStyle(), quint64(CursorStyleMove));  // the screen waits
  const qint64 move = topKey();
  m->restore();
  EXPECT_EQ(m->cursorStyle(), quint64(CursorStyleText));
  const qint64 text = topKey();
  EXPECT_NE(text, move);

  // Someone else changed the pointer: restore trusts the remembered style, forceRestore not.
  CursorStack::set(QCursor(Qt::WaitCursor));
  m->restore();
  EXPECT_EQ(topShape(), Qt::WaitCursor);
  m->forceRestore();
  EXPECT_EQ(topKey(), text);
  EXPECT_EQ(CursorStack::depth(), 1);
}

TEST_F(CursorTest, BrushCursorFollowsTheWeightAtTheNextStyleChange) {
  Cursor* m = Cursor::sharedInstance();
  m->setBrushRestoreStyle(8.5);
  EXPECT_EQ(m->brushWeight(), 8u);
  EXPECT_EQ(m->restoreStyle(), quint64(CursorStyleBrush));
  m->restore();
  const QCursor first = CursorStack::current();
  EXPECT_EQ(first.pixmap().deviceIndependentSize(), QSizeF(10, 10));
  EXPECT_EQ(first.hotSpot(), QPoint(5, 5));
  m->setBrushRestoreStyle(8);  // same weight: not rebuilt
  EXPECT_EQ(m->brushCursor().pixmap().cacheKey(), first.pixmap().cacheKey());

  m->setBrushRestoreStyle(20);
  EXPECT_EQ(CursorStack::current().pixmap().cacheKey(), first.pixmap().cacheKey());
  m->setCursorStyle(CursorStyleNormal);
  m->restore();
  EXPECT_EQ(CursorStack::current().pixmap().deviceIndependentSize(), QSizeF(22, 22));

  // A dark ring around a clear middle.
  QImage ring = Cursor::brushImageOfWeight(8);
  ASSERT_EQ(ring.size(), QSize(10, 10));
  EXPECT_EQ(ring.pixelColor(5, 5).alpha(), 0);
  QColor edge = ring.pixelColor(1, 5);
  EXPECT_GT(edge.alpha(), 100);
  EXPECT_LT(edge.lightness(), 100);
}

}  // namespace
