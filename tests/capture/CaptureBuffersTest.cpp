// The overlay's dimmed-copy memory: kept and reused between captures that follow each other,
// given back once none has come for the idle delay (time moved by hand, no sleeping). Whether
// the memory is mapped is read from /proc/self/maps.
#include <gtest/gtest.h>

#include <QFile>
#include <cstring>

#include "support/OwnMemory.h"
#include "capture/CaptureBuffers.h"
#include "support/ManualScheduler.h"

namespace {

constexpr QSize k4K(3840, 2160);


class CaptureBuffersTest : public ::testing::Test {
 protected:
  void SetUp() override { CaptureBuffers::resetForTesting(); }
  void TearDown() override { CaptureBuffers::resetForTesting(); }
  kavro::testing::ManualScheduler clock_;
  CaptureBuffers& buffers_ = CaptureBuffers::shared();
};

}  // namespace

TEST_F(CaptureBuffersTest, BackToBackCapturesReuseOneBufferAndItGoesAfterTheIdleDelay) {
  const uchar* first = nullptr;
  for (int capture = 0; capture < 5; ++capture) {
    SCOPED_TRACE(capture);
    buffers_.noteCapture();
    QImage image = buffers_.lend(k4K, QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.size(), k4K);
    // Written in place: a lent image never copies itself away from the kept memory.
    std::memset(image.bits(), capture, size_t(image.sizeInBytes()));
    if (!first) first = image.constBits();
    EXPECT_EQ(image.constBits(), first);
    EXPECT_EQ(image.constBits()[12345], uchar(capture));
    image = QImage();
    clock_.advance(CaptureBuffers::idleSeconds() / 2);  // the next one comes before the delay runs out
  }
  EXPECT_EQ(buffers_.buffersMade(), 1);
  EXPECT_TRUE(kavro::testing::isMapped(first));
  EXPECT_GE(buffers_.keptBytes(), size_t(k4K.width()) * k4K.height() * 4);

  clock_.advance(CaptureBuffers::idleSeconds() / 2 + 0.01);
  EXPECT_EQ(buffers_.keptBytes(), 0u);
  EXPECT_FALSE(kavro::testing::isMapped(first));
  EXPECT_EQ(clock_.pendingCount(), 0);
}

TEST_F(CaptureBuffersTest, ABufferStillLentStaysUntilItsImageGoesAndTheDelayRunsOutAgain) {
  buffers_.noteCapture();
  QImage held = buffers_.lend(k4K, QImage::Format_ARGB32_Premultiplied);
  const uchar* memory = held.constBits();
  QImage copy = held;  // a copy lends the memory as well
  held = QImage();
  // A second capture meanwhile (another display, or the first overlay still up) gets other memory.
  QImage other = buffers_.lend(k4K, QImage::Format_ARGB32_Premultiplied);
  EXPECT_NE(other.constBits(), memory);
  EXPECT_EQ(buffers_.buffersMade(), 2);
  other = QImage();

  clock_.advance(CaptureBuffers::idleSeconds() + 0.01);
  EXPECT_TRUE(kavro::testing::isMapped(memory)) << "given back under an image that still shows it";
  EXPECT_EQ(buffers_.keptBytes(), size_t(copy.sizeInBytes()));
  copy = QImage();
  clock_.advance(CaptureBuffers::idleSeconds() + 0.01);
  EXPECT_FALSE(kavro::testing::isMapped(memory));
  EXPECT_EQ(buffers_.keptBytes(), 0u);
}

TEST_F(CaptureBuffersTest, SizesAndFormatsGetTheirOwnBuffersAndNothingIsLentForAnEmptySize) {
  QImage a = buffers_.lend(QSize(1920, 1080), QImage::Format_ARGB32_Premultiplied);
  QImage b = buffers_.lend(QSize(1280, 800), QImage::Format_ARGB32_Premultiplied);
  QImage c = buffers_.lend(QSize(1920, 1080), QImage::Format_RGB32);
  EXPECT_EQ(buffers_.buffersMade(), 3);
  EXPECT_TRUE(buffers_.lend(QSize(0, 100), QImage::Format_ARGB32_Premultiplied).isNull());
  a = b = c = QImage();
  QImage again = buffers_.lend(QSize(1280, 800), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(buffers_.buffersMade(), 3);
}
