// The PNG reader for the common case (8-bit RGB or RGBA, not interlaced, no colour or
// transparency chunks): ISA-L's inflate, several times as fast as zlib's, streams the rows
// through a small buffer straight into the image, which is unfiltered and converted as the
// rows come, so no second copy of the pixels is ever made. Anything else, and any file this
// reader finds fault with, is left to the general reader, which then decides (and words the
// error) as it always has.
#include "platform/graphics/ImageIOCodecs.h"
#include "platform/graphics/PixelBuffer.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace platform::imageio::detail {
namespace {

struct Span {
  const uchar* data;
  quint32 length;
};

bool isType(const uchar* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Chunks that change what the pixels mean or which way is up.
bool changesPixels(const uchar* type) {
  for (const char* name : {"PLTE", "tRNS", "gAMA", "cHRM", "iCCP", "sRGB", "sBIT", "cICP", "mDCv", "cLLi", "eXIf", "acTL"})
    if (isType(type, name)) return true;
  return false;
}

inline uchar paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uchar(a);
  return pb <= pc ? uchar(b) : uchar(c);
}

// Undoes one row's filter in place; false for an unknown filter.
bool unfilter(uchar filter, uchar* row, const uchar* prev, size_t n, int bpp) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (size_t i = size_t(bpp); i < n; ++i) row[i] = uchar(row[i] + row[i - size_t(bpp)]);
      return true;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] = uchar(row[i] + prev[i]);
      return true;
    case 3:
      for (int i = 0; i < bpp; ++i) row[i] = uchar(row[i] + (prev[i] >> 1));
      for (size_t i = size_t(bpp); i < n; ++i) row[i] = uchar(row[i] + ((row[i - size_t(bpp)] + prev[i]) >> 1));
      return true;
    case 4:
      for (int i = 0; i < bpp; ++i) row[i] = uchar(row[i] + prev[i]);
      for (size_t i = size_t(bpp); i < n; ++i)
        row[i] = uchar(row[i] + paeth(row[i - size_t(bpp)], prev[i], prev[i - size_t(bpp)]));
      return true;
    default:
      return false;
  }
}

void toPixels(const uchar* row, int width, bool alpha, QRgb* out) {
  if (alpha) {
    for (int x = 0; x < width; ++x, row += 4) out[x] = qPremultiply(qRgba(row[0], row[1], row[2], row[3]));
  } else {
    for (int x = 0; x < width; ++x, row += 3) out[x] = qRgb(row[0], row[1], row[2]);
  }
}

}  // namespace

QImage decodePngFast(const QByteArray& file, const std::atomic<bool>* stop) {
  const uchar* d = bytes(file);
  const qsizetype size = file.size();
  if (size < 8 + 25 + 12 || std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) != 0) return {};
  if (be32(d + 8) != 13 || !isType(d + 12, "IHDR")) return {};
  const uchar* ihdr = d + 16;
  const quint32 width = be32(ihdr), height = be32(ihdr + 4);
  const int depth = ihdr[8], colorType = ihdr[9];
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) return {};
  if (depth != 8 || (colorType != 2 && colorType != 6) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0) return {};

  // The chunks, their CRCs, and the image data in the order it comes.
  std::vector<Span> data;
  bool ended = false;
  for (qsizetype at = 8; !ended;) {
    if (size - at < 12) return {};
    const quint32 length = be32(d + at);
    if (length > 0x7fffffffu || qsizetype(length) > size - at - 12) return {};
    const uchar* type = d + at + 4;
    if (quint32(crc32_z(0, type, size_t(length) + 4)) != be32(type + 4 + length)) return {};
    const bool critical = (type[0] & 0x20) == 0;
    if (isType(type, "IDAT")) {
      if (!data.empty() && data.back().data + data.back().length + 12 != type + 4) return {};  // not consecutive
      if (length) data.push_back({type + 4, length});
      else if (data.empty()) data.push_back({type + 4, 0});
    } else if (isType(type, "IEND")) {
      ended = true;
    } else if (at != 8 && (critical || changesPixels(type))) {
      return {};
    }
    at += qsizetype(length) + 12;
  }
  if (data.empty()) return {};

  const bool alpha = colorType == 6;
  const int bpp = alpha ? 4 : 3;
  const size_t rowBytes = size_t(width) * size_t(bpp);
  QImage image = pixelbuffer::newImage(QSize(int(width), int(height)),
                                       alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (image.isNull()) return {};

  // Rows with their filter byte come into a buffer of a few rows; the row above stays in a
  // row of its own for the filters that look up.
  const size_t stride = rowBytes + 1;
  const size_t rowsPerBlock = std::max<size_t>(1, (size_t(256) << 10) / stride);
  std::vector<uchar> block, above;
  try {
    block.resize(stride * rowsPerBlock);
    above.assign(rowBytes, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  inflate_state z;
  isal_inflate_init(&z);
  z.crc_flag = ISAL_ZLIB;
  size_t span = 0;
  z.next_in = const_cast<uchar*>(data[0].data);
  z.avail_in = data[0].length;
  quint32 row = 0;
  size_t filled = 0;  // bytes in the block
  for (;;) {
    if (stop && stop->load(std::memory_order_relaxed)) return {};
    z.next_out = block.data() + filled;
    z.avail_out = uint32_t(block.size() - filled);
    const int result = isal_inflate(&z);
    if (result < 0) return {};
    filled = size_t(z.next_out - block.data());
    // Every whole row in the block, then what is left of a row to the front.
    size_t used = 0;
    for (; filled - used >= stride; used += stride) {
      if (row >= height) return {};  // more data than rows
      uchar* r = block.data() + used;
      if (!unfilter(r[0], r + 1, above.data(), rowBytes, bpp)) return {};
      toPixels(r + 1, int(width), alpha, reinterpret_cast<QRgb*>(image.scanLine(int(row))));
      std::memcpy(above.data(), r + 1, rowBytes);
      ++row;
    }
    if (used) {
      std::memmove(block.data(), block.data() + used, filled - used);
      filled -= used;
    }
    if (z.block_state == ISAL_BLOCK_FINISH) break;
    if (z.avail_in == 0) {
      if (++span >= data.size()) return {};  // the stream ends early
      z.next_in = const_cast<uchar*>(data[span].data);
      z.avail_in = data[span].length;
    } else if (result != ISAL_DECOMP_OK && result != ISAL_OUT_OVERFLOW) {
      return {};
    }
  }
  // Every row, nothing left over, and no data after the stream's end.
  if (row != height || filled != 0 || z.avail_in != 0 || span + 1 != data.size()) return {};
  return image;
}

}  // namespace platform::imageio::detail
