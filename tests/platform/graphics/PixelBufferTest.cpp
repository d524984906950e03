// Whole-frame images in memory of their own behave as any image: written, copied, converted.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QFile>
#include <vector>
#include <QImage>

#include "platform/graphics/PixelBuffer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

using platform::pixelbuffer::newImage;

TEST(PixelBuffer, ImagesOfEverySizeAreWritableAndCopiedOnWrite) {
  // A small one from the heap, a 4K frame and an odd-sized 8 MiB one in mapped memory.
  for (QSize size : {QSize(31, 17), QSize(3840, 2160), QSize(1451, 1447)}) {
    SCOPED_TRACE(size.width());
    QImage image = newImage(size, QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(image.size(), size);
    ASSERT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.bytesPerLine(), size.width() * 4);
    for (int y = 0; y < size.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < size.width(); ++x) row[x] = qRgba(x & 255, y & 255, 7, 255);
    }
    const QImage copy = image;
    image.setPixel(0, 0, qRgba(1, 2, 3, 255));
    EXPECT_EQ(copy.pixel(0, 0), qRgba(0, 0, 7, 255));
    EXPECT_EQ(image.pixel(0, 0), qRgba(1, 2, 3, 255));
    const QPoint last(size.width() - 1, size.height() - 1);
    EXPECT_EQ(copy.pixel(last), qRgba(last.x() & 255, last.y() & 255, 7, 255));
    const QImage rgb = copy.convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(rgb.pixel(last), copy.pixel(last));
  }
  EXPECT_TRUE(newImage(QSize(0, 10), QImage::Format_RGB32).isNull());
}

// Resident KiB of the mapping holding `address`, as the system counts it; -1 when not found.
static long residentKiBAt(const void* address) {
  QFile f("/proc/self/smaps");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const auto at = reinterpret_cast<quintptr>(address);
  bool inside = false;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> words = line.simplified().split(' ');
    const QList<QByteArray> range = words.value(0).split('-');
    if (range.size() == 2 && !line.endsWith(':') && words.size() >= 5) {
      bool ok1 = false, ok2 = false;
      const quintptr from = range[0].toULongLong(&ok1, 16), to = range[1].toULongLong(&ok2, 16);
      inside = ok1 && ok2 && from <= at && at < to;
    } else if (inside && line.startsWith("Rss:")) {
      return words.value(1).toLong();
    }
  }
  return -1;
}

// A kept 4K frame holds its pixels' pages and no more: its last, partly used 2 MiB is not
// rounded up to a whole huge page.
TEST(PixelBuffer, AFrameHoldsNoMoreMemoryThanItsPixels) {
  const QImage image = newImage(QSize(3840, 2160), QImage::Format_RGB32);
  ASSERT_FALSE(image.isNull());
  const long pixelsKiB = long(image.sizeInBytes() / 1024);
  const long resident = residentKiBAt(image.constBits());
  EXPECT_GE(resident, pixelsKiB);
  EXPECT_LE(resident, pixelsKiB + 4);
}

// Pages of [address, address + bytes) the system holds, by mincore().
static size_t residentPages(const uchar* address, size_t bytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> held((bytes + page - 1) / page);
  if (mincore(const_cast<uchar*>(address), bytes, held.data()) != 0) return size_t(-1);
  size_t n = 0;
  for (unsigned char h : held) n += h & 1;
  return n;
}

// Working memory faults in what is written: a small scratch (a small shot's encoder) takes
// the few pages touched, never a whole huge page at once; a large one takes the huge pages
// its writes fall in.
TEST(PixelBuffer, AScratchHoldsThePagesItsWritesTouch) {
  for (const size_t bytes : {size_t(600) << 10, size_t(3) << 20}) {
    SCOPED_TRACE(bytes);
    platform::pixelbuffer::Scratch scratch(bytes);
    ASSERT_NE(scratch.data(), nullptr);
    ASSERT_EQ(scratch.size(), bytes);
    EXPECT_GE(platform::pixelbuffer::mappedBytes(), bytes);
    EXPECT_EQ(residentPages(scratch.data(), bytes), 0u);
    scratch.data()[0] = 1;
    scratch.data()[bytes - 1] = 2;
    EXPECT_EQ(scratch.data()[0] + scratch.data()[bytes - 1], 3);
    if (bytes < (size_t(2) << 20)) {
      EXPECT_LE(residentPages(scratch.data(), bytes), 2u);
    }
  }
}

// A window's backing store starts and ends anywhere in a page. Each of its pages is faulted in,
// the partial first and last ones too, and no byte outside it is touched: under the address
// sanitizer the bytes around it are poisoned, so a touch there is a report.
TEST(PixelBuffer, PopulatingAnUnalignedBufferTouchesOnlyItsOwnBytes) {
  constexpr size_t kPage = 4096, kMapped = size_t(6) << 20, kBefore = 2048, kAfter = 1000;
  auto* base = static_cast<uchar*>(mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  uchar* start = base + kBefore;
  const size_t length = kMapped - kBefore - kAfter;
  ASAN_POISON_MEMORY_REGION(base, kBefore);
  ASAN_POISON_MEMORY_REGION(start + length, kAfter);
  platform::pixelbuffer::populate(start, length);
  ASAN_UNPOISON_MEMORY_REGION(base, kMapped);

  std::vector<unsigned char> resident(kMapped / kPage);
  ASSERT_EQ(mincore(base, kMapped, resident.data()), 0);
  size_t missing = 0;
  for (unsigned char page : resident) missing += (page & 1) ? 0 : 1;
  EXPECT_EQ(missing, 0u);
  // The bytes keep what they held: fresh memory reads zero.
  EXPECT_EQ(start[0], 0);
  EXPECT_EQ(start[length - 1], 0);
  munmap(base, kMapped);
}

// While one is held, a region a library asked huge pages for takes only the small pages its
// writes touch (the kernel would otherwise fill each 2 MiB whole); held twice, the setting stays
// until the last goes, and a process that had it already keeps it.
TEST(PixelBuffer, SmallPagesOnlyKeepsSparseHugePageRegionsSmall) {
  // From a known start, whatever the process came with.
  const int before = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
  ASSERT_GE(before, 0) << "a kernel without the setting";
  ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0), 0);
  constexpr size_t kHuge = size_t(2) << 20, kRegion = 4 * kHuge;
  {
    platform::pixelbuffer::SmallPagesOnly outer;
    EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 1);
    {
      platform::pixelbuffer::SmallPagesOnly inner;
      // Aligned to a huge page and asked huge, as the encoder's own allocator does.
      void* raw = mmap(nullptr, kRegion + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(raw, MAP_FAILED);
      auto* region = reinterpret_cast<uchar*>((reinterpret_cast<uintptr_t>(raw) + kHuge - 1) & ~(uintptr_t(kHuge) - 1));
      ASSERT_EQ(madvise(region, kRegion, MADV_HUGEPAGE), 0);
      for (size_t at = 0; at < kRegion; at += kHuge) region[at] = 1;
      EXPECT_EQ(residentPages(region, kRegion), 4u);
      munmap(raw, kRegion + kHuge);
    }
    EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 1) << "one still holds it";
  }
  EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 0);

  ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
  { platform::pixelbuffer::SmallPagesOnly held; }
  EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 1) << "the process's own setting is kept";
  prctl(PR_SET_THP_DISABLE, before, 0, 0, 0);
}
