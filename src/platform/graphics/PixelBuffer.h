#pragma once
// Pixel memory for whole frames. A fresh 32 MiB buffer from malloc is faulted in 4 KiB page
// by 4 KiB page as it is first written, which on a loaded (or virtualised) machine costs
// hundreds of milliseconds for one 4K frame; in 2 MiB pages it costs a few. Large images are
// therefore mapped on their own, asking for transparent huge pages, and unmapped (given back
// to the system at once) when their last copy goes.
#include <QImage>
#include <QSize>

namespace platform::pixelbuffer {

// A new, uninitialised image, as QImage(size, format) makes it; large ones in huge pages.
// Null when the memory cannot be had. Writing to it, copying it and converting it behave as
// with any QImage.
QImage newImage(QSize size, QImage::Format format);

// QImage::copy(rect) into an image from newImage(): a display's worth of pixels copied this
// way is given back the moment its last copy goes, where from the heap it would stay there.
// What lies outside the image comes out transparent, as QImage::copy gives it.
QImage copy(const QImage& image, const QRect& rect);

// Working bytes mapped the same way: huge pages faulted in as first touched (pages never
// touched cost nothing), small pages below one huge page, given back when it goes. Null
// (data() == nullptr) when the memory cannot be had.
class Scratch {
 public:
  explicit Scratch(size_t bytes);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  uchar* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uchar* data_ = nullptr;
  size_t size_ = 0, mapped_ = 0;
};

// Faults in the pages of [address, address + length) on the worker pool, several times faster
// than one thread writing them first; the bytes keep what they held. For memory mapped
// elsewhere, such as a window's backing store, that is about to be written whole.
void populate(uchar* address, size_t length);

// The bytes mapped this way that have not been given back yet.
size_t mappedBytes();
// How many mappings were made this way since the process started: a road that keeps its
// memory between frames makes none per frame.
size_t mappingsMade();

// While one exists, memory the process touches for the first time comes in small pages, even
// where a library asked for huge ones. The H.264 encoder asks huge pages for buffers it fills
// only in part (its output buffers are sized for the worst frame); the kernel then fills in
// the rest of each 2 MiB in the background, memory the encoder never uses. Huge pages already
// in use stay. The process's setting before the first is back after the last.
class SmallPagesOnly {
 public:
  SmallPagesOnly();
  ~SmallPagesOnly();
  SmallPagesOnly(const SmallPagesOnly&) = delete;
  SmallPagesOnly& operator=(const SmallPagesOnly&) = delete;
};

}  // namespace platform::pixelbuffer
