// The JPEG writer over libjpeg-turbo's TurboJPEG interface: it reads Qt's 32-bit rows as they
// lie in memory, with no conversion pass, at the quality and 4:2:0 sampling Qt's writer used.
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/graphics/ImageIOCodecs.h"
#include "platform/graphics/PixelBuffer.h"

namespace platform::imageio::detail {

EncodedFile encodeJpeg(const QImage& source, double factor, QString* error) {
  QImage img = source;
  if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32 &&
      img.format() != QImage::Format_ARGB32_Premultiplied)
    img = img.convertToFormat(QImage::Format_RGB32);
  if (img.isNull()) {
    setError(error, QStringLiteral("out of memory for the JPEG data"));
    return {};
  }
  const int quality = std::clamp(int(std::lround(factor * 100)), 1, 100);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
  const int pixelFormat = TJPF_BGRX;
#else
  const int pixelFormat = TJPF_XRGB;
#endif
  tjhandle handle = tjInitCompress();
  if (!handle) {
    setError(error, QStringLiteral("cannot encode jpeg: %1").arg(QString::fromUtf8(tjGetErrorStr2(nullptr))));
    return {};
  }
  // The largest JPEG the frame can give, in huge pages: only the part written is faulted in,
  // a few pages rather than hundreds of small ones (the library's own buffer otherwise).
  const unsigned long bound = tjBufSize(img.width(), img.height(), TJSAMP_420);
  // A large file stays there; a small one goes to the heap.
  auto room = std::make_unique<pixelbuffer::Scratch>(bound == static_cast<unsigned long>(-1) ? 0 : size_t(bound));
  unsigned char* data = room->data();
  unsigned long length = data ? bound : 0;
  const int failed = tjCompress2(handle, img.constBits(), img.width(), int(img.bytesPerLine()), img.height(),
                                 pixelFormat, &data, &length, TJSAMP_420, quality, data ? TJFLAG_NOREALLOC : 0);
  const bool inRoom = data && data == room->data();  // else the library's own buffer
  EncodedFile out;
  if (failed) {
    setError(error, QStringLiteral("cannot encode jpeg: %1").arg(QString::fromUtf8(tjGetErrorStr2(handle))));
  } else if (inRoom && length >= kMappedFileFrom) {
    out = EncodedFile(std::move(room), size_t(length));
  } else {
    try {
      out = EncodedFile(QByteArray(reinterpret_cast<const char*>(data), qsizetype(length)));
    } catch (const std::bad_alloc&) {
      setError(error, QStringLiteral("out of memory for the JPEG data"));
    }
  }
  if (!inRoom) tjFree(data);
  tjDestroy(handle);
  return out;
}

}  // namespace platform::imageio::detail
