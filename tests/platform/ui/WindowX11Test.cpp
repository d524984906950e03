// A window readied while hidden: its backing store exists at its size with the memory in, and
// the first paint after it shows writes into that same store.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QBackingStore>
#include <QImage>
#include <QTest>
#include <vector>

#include "platform/ui/UiTestSupport.h"
#include "platform/ui/Window.h"

using namespace platform;

namespace {

const QImage* storeImage(Window& window) {
  QBackingStore* store = window.backingStore();
  QPaintDevice* device = store ? store->paintDevice() : nullptr;
  return device && device->devType() == QInternal::Image ? static_cast<const QImage*>(device) : nullptr;
}

// Pages of the image's memory that are not in memory.
size_t pagesOut(const QImage& image) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(image.constBits()) & ~(page - 1);
  const size_t length = reinterpret_cast<uintptr_t>(image.constBits()) + size_t(image.sizeInBytes()) - start;
  std::vector<unsigned char> in((length + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(start), length, in.data()) != 0) return in.size();
  size_t out = 0;
  for (unsigned char c : in) out += !(c & 1);
  return out;
}

}  // namespace

TEST(WindowX11, AWindowReadiedWhileHiddenShowsFromTheStoreItPrepared) {
  Window window(QRectF(100, 100, 1400, 900), WindowStyle::Titled);
  window.prepareBackingStore();
  ASSERT_FALSE(window.isVisible());
  const QImage* prepared = storeImage(window);
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(prepared->size(), window.size() * window.devicePixelRatio());
  EXPECT_EQ(pagesOut(*prepared), 0u);
  const uchar* bits = prepared->constBits();

  window.orderFront();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
  window.repaint();
  const QImage* shown = storeImage(window);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->constBits(), bits);
}
