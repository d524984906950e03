// The overlay's cursors: made from the library's own images with the hot spot at (10, 10),
// switched through the cursor stack without piling up.
#include <gtest/gtest.h>

#include <QPixmap>

#include "flow/ZRImage.h"
#include "platform/ui/CursorStack.h"
#include "select/ZRCursor.h"

namespace {

// The cursor set and the cursor stack are shared by the process, so both are reset before and
// after each test; the depths checked below count from an empty stack.
class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRCursor::resetSharedInstanceForTesting();
    platform::CursorStack::resetForTesting();
  }
  void TearDown() override {
    ZRCursor::resetSharedInstanceForTesting();
    platform::CursorStack::resetForTesting();
  }
};

}  // namespace

TEST_F(CursorTest, EveryImageTypeIsAPictureWithItsHotSpotAtTenTen) {
  ZRCursor* cursors = ZRCursor::sharedInstance();
  for (quint64 type = 1; type < 16; ++type) {
    // Type 2 is the system's I-beam and has no picture. The ends of the range, 0 and 16, are
    // checked further down as arrows.
    if (type == 2) continue;
    SCOPED_TRACE(type);
    const QCursor c = cursors->cursorOfType(type);
    ASSERT_EQ(c.shape(), Qt::BitmapCursor);
    EXPECT_FALSE(c.pixmap().isNull());
    // The size is in points, so a picture of higher density still measures 20 x 20 and its hot
    // spot stays in the middle.
    EXPECT_EQ(c.pixmap().deviceIndependentSize(), QSizeF(20, 20));
    EXPECT_EQ(c.hotSpot(), QPoint(10, 10));
    // Made once and kept.
    EXPECT_EQ(cursors->cursorOfType(type).pixmap().cacheKey(), c.pixmap().cacheKey());
  }
  // The library has its own pictures: found without the application's.
  ZRImage::setSearchFoldersForTesting({":/ZRRecordSDK/images"});
  EXPECT_FALSE(ZRImage::imageNamed("sightingTelescopeCursor").isNull());
  EXPECT_FALSE(ZRImage::imageNamed("resize_cursor_135").isNull());
  ZRImage::setSearchFoldersForTesting({});
  EXPECT_EQ(cursors->cursorOfType(0).shape(), Qt::ArrowCursor);
  EXPECT_EQ(cursors->cursorOfType(2).shape(), Qt::IBeamCursor);
  EXPECT_EQ(cursors->cursorOfType(16).shape(), Qt::ArrowCursor);
  // The named accessor and the type number lead to the same kept picture, which equal cache keys
  // prove.
  EXPECT_EQ(cursors->resize45Cursor().pixmap().cacheKey(), cursors->cursorOfType(5).pixmap().cacheKey());
}

TEST_F(CursorTest, AskingTwiceForATypeLeavesTheStackAsTheFirstTimeLeftIt) {
  ZRCursor* cursors = ZRCursor::sharedInstance();
  platform::CursorStack::push(platform::CursorStack::crosshair());  // something of the host's
  cursors->setCursorType(1);
  EXPECT_EQ(platform::CursorStack::depth(), 1);  // the top replaced, not stacked on
  EXPECT_EQ(platform::CursorStack::current().pixmap().cacheKey(), cursors->moveCursor().pixmap().cacheKey());
  cursors->setCursorType(1);
  EXPECT_EQ(platform::CursorStack::depth(), 1);
  EXPECT_EQ(cursors->cursorType(), 1u);
  cursors->setCursorType(7);
  EXPECT_EQ(platform::CursorStack::depth(), 1);
  EXPECT_EQ(platform::CursorStack::current().pixmap().cacheKey(), cursors->resize135Cursor().pixmap().cacheKey());
  // A number past the pictured types is remembered as given, although the cursor shown is the
  // arrow.
  cursors->setCursorType(20);
  EXPECT_EQ(cursors->cursorType(), 20u);
  EXPECT_EQ(platform::CursorStack::current().shape(), Qt::ArrowCursor);

  // Restoring ends at the arrow and type 0, not at the crosshair pushed at the start, because the
  // first setCursorType replaced that entry.
  cursors->restoreSystemCursor();
  EXPECT_EQ(cursors->cursorType(), 0u);
  EXPECT_EQ(platform::CursorStack::current().shape(), Qt::ArrowCursor);
}
