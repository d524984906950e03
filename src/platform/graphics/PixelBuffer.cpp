#include "platform/graphics/PixelBuffer.h"

#include <sys/mman.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/graphics/WorkerPool.h"

namespace platform::pixelbuffer {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kSmallPage = 4096;
// Below a few huge pages the saving is small and the rounding up is not.
constexpr size_t kMappedFrom = size_t(4) << 20;

std::atomic<size_t> g_mapped{0};
std::atomic<size_t> g_mappings{0};

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

struct Mapping {
  void* address;
  size_t length;
};

void unmap(void* info) {
  auto* m = static_cast<Mapping*>(info);
  munmap(m->address, m->length);
  g_mapped -= m->length;
  delete m;
}

// length bytes (whole small pages) anywhere, in small pages.
void* mapPages(size_t length) {
  void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return nullptr;
  g_mapped += length;
  ++g_mappings;
  return address;
}

// length bytes (whole small pages) at a huge-page boundary, so that every whole 2 MiB of the
// image can be one page.
void* mapAligned(size_t length) {
  const size_t padded = length + kHugePage;
  void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t(kHugePage) - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const size_t tail = start + padded - (aligned + length);
  if (tail) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* address = reinterpret_cast<void*>(aligned);
  madvise(address, length, MADV_HUGEPAGE);  // a hint: without it the pages are merely small
  g_mapped += length;
  ++g_mappings;
  return address;
}

}  // namespace

// Memory the system has not handed out for a while is slow to come the first time (the
// machine under us backs it page by page); asked for on every core at once it comes several
// times faster than as the one thread that fills the image first writes it. Asking is not
// always enough: in small pages (shared memory has no huge ones) the first write to each page
// still waits for the machine under us, so each page is also written once, keeping its byte.
void populate(uchar* address, size_t length) {
  if (!address || length == 0) return;
  // madvise takes whole pages; the writes touch only the buffer's own bytes, whose first page
  // may begin before the buffer (a window's backing store is rarely page-aligned).
  const auto begin = reinterpret_cast<uintptr_t>(address);
  const uintptr_t end = begin + length;
  const uintptr_t firstPage = begin & ~(uintptr_t(kSmallPage) - 1);
  const int chunks = int((end - firstPage + kHugePage - 1) / kHugePage);
  platform::workerpool::parallelFor(chunks, 1, [begin, end, firstPage](int first, int last) {
    const uintptr_t from = firstPage + uintptr_t(first) * kHugePage;
    const uintptr_t to = std::min(firstPage + uintptr_t(last) * kHugePage, end);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);  // older kernels refuse it: the writes do it all
    for (uintptr_t page = from; page < to; page += kSmallPage)
      __atomic_fetch_or(reinterpret_cast<uchar*>(std::max(page, begin)), uchar(0), __ATOMIC_RELAXED);
  });
}

QImage newImage(QSize size, QImage::Format format) {
  const int depth = QImage::toPixelFormat(format).bitsPerPixel();
  if (size.width() <= 0 || size.height() <= 0 || depth <= 0 || format == QImage::Format_Invalid)
    return QImage(size, format);
  // Rows padded to 32 bits, as QImage pads its own.
  const size_t bytesPerLine = ((size_t(size.width()) * size_t(depth) + 31) >> 5) << 2;
  if (bytesPerLine > size_t(std::numeric_limits<qsizetype>::max()) / size_t(size.height()))
    return QImage();
  const size_t bytes = bytesPerLine * size_t(size.height());
  if (bytes < kMappedFrom) return QImage(size, format);
  // The part of the last 2 MiB the image uses, in small pages: rounded up to a whole huge
  // page, a 4K frame would hold 0.36 MiB it never uses for as long as it is kept.
  const size_t length = (bytes + kSmallPage - 1) & ~(kSmallPage - 1);
  void* address = mapAligned(length);
  if (!address) return QImage(size, format);
  populate(static_cast<uchar*>(address), length);
  auto* mapping = new Mapping{address, length};
  QImage image(static_cast<uchar*>(address), size.width(), size.height(), qsizetype(bytesPerLine), format, unmap,
               mapping);
  if (image.isNull()) {
    unmap(mapping);
    return QImage(size, format);
  }
  return image;
}

QImage copy(const QImage& image, const QRect& rect) {
  if (image.depth() < 8 || image.depth() % 8) return image.copy(rect);
  QImage part = newImage(rect.size(), image.format());
  if (part.isNull()) return part;
  const QRect inside = rect.intersected(image.rect());
  if (inside != rect) part.fill(0);
  const qsizetype depth = image.depth() / 8, rowBytes = qsizetype(inside.width()) * depth;
  const QPoint at = inside.topLeft() - rect.topLeft();
  for (int y = 0; y < inside.height(); ++y)
    std::memcpy(part.scanLine(at.y() + y) + at.x() * depth, image.constScanLine(inside.y() + y) + inside.x() * depth,
                size_t(rowBytes));
  return part;
}

Scratch::Scratch(size_t bytes) {
  if (bytes == 0 || bytes > std::numeric_limits<size_t>::max() / 2) return;
  // Less than a huge page (a small shot's encoding) in small pages: a huge page would be
  // faulted in whole, and on a busy machine that fault waits for the kernel to compact
  // memory first.
  const bool huge = bytes >= kHugePage;
  const size_t page = huge ? kHugePage : kSmallPage;
  mapped_ = (bytes + page - 1) & ~(page - 1);
  data_ = static_cast<uchar*>(huge ? mapAligned(mapped_) : mapPages(mapped_));
  size_ = data_ ? bytes : 0;
}

Scratch::~Scratch() {
  if (!data_) return;
  munmap(data_, mapped_);
  g_mapped -= mapped_;
}

size_t mappedBytes() { return g_mapped.load(); }

size_t mappingsMade() { return g_mappings.load(); }

namespace {
std::mutex g_smallPagesLock;
int g_smallPagesHolders = 0;
bool g_smallPagesSet = false;  // by us: the process did not have it before
}  // namespace

SmallPagesOnly::SmallPagesOnly() {
  std::lock_guard lock(g_smallPagesLock);
  // A kernel without the setting, or one the process already had, is left as it is.
  if (g_smallPagesHolders++ == 0 && prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 0)
    g_smallPagesSet = prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
}

SmallPagesOnly::~SmallPagesOnly() {
  std::lock_guard lock(g_smallPagesLock);
  if (--g_smallPagesHolders == 0 && g_smallPagesSet) {
    prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    g_smallPagesSet = false;
  }
}

}  // namespace platform::pixelbuffer
