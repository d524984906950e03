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

}  // namespace platform::pixelbuffer
