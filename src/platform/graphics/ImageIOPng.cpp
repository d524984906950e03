// The PNG writer over libpng.
#include "platform/graphics/ImageIOCodecs.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace platform::imageio::detail {
namespace {

// Screenshots are large: one fixed filter and a moderate zlib level write
// them several times faster than an adaptive filter search, for files a few percent larger.

struct PngSink {
  QByteArray* out;
  bool failed = false;
};

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  try {
    sink->out->append(reinterpret_cast<const char*>(data), qsizetype(length));
  } catch (...) {
    sink->failed = true;
    png_error(png, "out of memory");
  }
}

void pngFlush(png_structp) {}

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// Only plain data lives here: libpng leaves through longjmp on errors.
bool writePngRows(const uchar* bits, int w, int h, qsizetype bytesPerLine, bool alpha, PngSink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, pngWrite, pngFlush);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  // Rows are 32-bit ARGB words; libpng wants R, G, B (, A) bytes.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
  png_set_bgr(png);
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
#else
  if (alpha)
    png_set_swap_alpha(png);
  else
    png_set_filler(png, 0, PNG_FILLER_BEFORE);
#endif
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(bits + y * bytesPerLine));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool allOpaque(const QImage& img) {
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(row[x]) != 255) return false;
  }
  return true;
}


QByteArray encodePng(const QImage& source, QString* error) {
  QImage img = source;
  if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32 &&
      img.format() != QImage::Format_ARGB32_Premultiplied)
    img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  const bool alpha = img.format() != QImage::Format_RGB32 && !allOpaque(img);
  if (alpha && img.format() == QImage::Format_ARGB32_Premultiplied) img = img.convertToFormat(QImage::Format_ARGB32);
  QByteArray out;
  out.reserve(qsizetype(img.width()) * img.height() / 4);
  PngSink sink{&out};
  if (img.isNull() || !writePngRows(img.constBits(), img.width(), img.height(), img.bytesPerLine(), alpha, &sink)) {
    setError(error, sink.failed ? QStringLiteral("out of memory for the PNG data") : QStringLiteral("PNG encoding failed"));
    return {};
  }
  return out;
}

}  // namespace platform::imageio::detail
