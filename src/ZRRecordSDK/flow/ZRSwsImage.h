#pragma once
// A QImage that libswscale may write into. Its vector code stores whole blocks of pixels, so on
// widths that are not a multiple of its block it writes past the last pixel of a row; the last
// row of a tightly packed image then runs past the buffer. Rows here are 64-byte aligned and one
// spare row follows the image.
#include <QImage>
#include <QSize>

extern "C" {
#include <libavutil/mem.h>
}

inline QImage zrSwsTargetImage(const QSize& size, QImage::Format format) {
  if (size.isEmpty()) return {};
  const int depth = QImage::toPixelFormat(format).bitsPerPixel() / 8;
  const qsizetype stride = (qsizetype(size.width()) * depth + 63) / 64 * 64;
  const qsizetype bytes = stride * (qsizetype(size.height()) + 1);
  if (stride > INT_MAX || bytes > (qsizetype(1) << 31)) return {};
  auto* data = static_cast<uchar*>(av_mallocz(size_t(bytes)));
  if (!data) return {};
  return QImage(data, size.width(), size.height(), stride, format, [](void* p) { av_free(p); }, data);
}
