// Truncation checks: the decoders of some types quietly fill in what is missing, so each
// type's structure is walked to its end before decoding.
#include "platform/graphics/ImageIOCodecs.h"

#include <cstring>

namespace platform::imageio::detail {
namespace {

// Chunks up to IEND.
bool pngComplete(const QByteArray& data) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  qint64 i = 8;
  while (i + 12 <= n) {
    const qint64 len = be32(d + i);
    const bool end = std::memcmp(d + i + 4, "IEND", 4) == 0;
    i += 12 + len;
    if (i > n) return false;
    if (end) return true;
  }
  return false;
}

// Marker segments and entropy-coded data up to EOI.
bool jpegComplete(const QByteArray& data) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  qint64 i = 2;
  while (i < n) {
    if (d[i] != 0xff) return false;
    while (i < n && d[i] == 0xff) ++i;  // fill bytes
    if (i >= n) return false;
    const uchar m = d[i++];
    if (m == 0xd9) return true;
    if (m == 0xd8 || m == 0x01 || (m >= 0xd0 && m <= 0xd7)) continue;
    if (i + 2 > n) return false;
    const qint64 len = be16(d + i);
    if (len < 2) return false;
    i += len;
    if (i > n) return false;
    if (m != 0xda) continue;
    // Entropy-coded data runs to the next marker that is not a stuffed byte or a restart.
    for (;;) {
      const void* ff = std::memchr(d + i, 0xff, size_t(n - i));
      if (!ff) return false;
      i = static_cast<const uchar*>(ff) - d;
      if (i + 1 >= n) return false;
      const uchar next = d[i + 1];
      if (next == 0x00 || (next >= 0xd0 && next <= 0xd7)) {
        i += 2;
      } else if (next == 0xff) {
        i += 1;
      } else {
        break;
      }
    }
  }
  return false;
}

// Blocks up to the trailer; data that stops cleanly between blocks after a whole image is
// accepted too (some writers leave the trailer out).
bool gifComplete(const QByteArray& data) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  if (n < 13) return false;
  qint64 i = 13;
  if (d[10] & 0x80) i += 3 * (qint64(1) << ((d[10] & 7) + 1));
  int images = 0;
  auto skipSubBlocks = [&]() {
    for (;;) {
      if (i >= n) return false;
      const int size = d[i++];
      if (size == 0) return true;
      i += size;
      if (i > n) return false;
    }
  };
  for (;;) {
    if (i > n) return false;
    if (i == n) return images > 0;
    const uchar block = d[i++];
    if (block == 0x3b) return images > 0;
    if (block == 0x21) {
      if (i >= n) return false;
      ++i;  // label
      if (!skipSubBlocks()) return false;
    } else if (block == 0x2c) {
      if (i + 9 > n) return false;
      const uchar packed = d[i + 8];
      i += 9;
      if (packed & 0x80) i += 3 * (qint64(1) << ((packed & 7) + 1));
      if (i >= n) return false;
      ++i;  // LZW minimum code size
      if (!skipSubBlocks()) return false;
      ++images;
    } else {
      return images > 0;  // stray bytes after the data
    }
  }
}

// The pixel array must lie inside the data.
bool bmpComplete(const QByteArray& data) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  if (n < 26) return false;
  const qint64 offBits = le32(d + 10);
  const quint32 headerSize = le32(d + 14);
  qint64 width, height, bpp, compression = 0, sizeImage = 0;
  if (headerSize == 12) {
    width = le16(d + 18);
    height = le16(d + 20);
    bpp = le16(d + 24);
  } else if (headerSize >= 40 && n >= 54) {
    width = qint32(le32(d + 18));
    height = qint32(le32(d + 22));
    bpp = le16(d + 28);
    compression = le32(d + 30);
    sizeImage = le32(d + 34);
  } else {
    return false;
  }
  width = std::llabs(width);
  height = std::llabs(height);
  if (offBits > n) return false;
  if (compression == 0 || compression == 3 || compression == 6) {
    // Below 2^47 a row; the rows' product may pass 64 bits, so it is compared by division.
    const qint64 stride = (width * bpp + 31) / 32 * 4;
    return stride == 0 || height <= (n - offBits) / stride;
  }
  return offBits + std::max<qint64>(sizeImage, 1) <= n;
}

// Boxes up to the end of the data, none running past it.
bool jp2Complete(const QByteArray& data) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  qint64 i = 0;
  bool codestream = false;
  while (i < n) {
    if (i + 8 > n) return false;
    qint64 len = be32(d + i);
    const bool isCodestream = std::memcmp(d + i + 4, "jp2c", 4) == 0;
    if (len == 1) {
      if (i + 16 > n) return false;
      len = qint64(be32(d + i + 8)) << 32 | be32(d + i + 12);
    } else if (len == 0) {
      len = n - i;  // the last box runs to the end
    }
    if (len < 8 || i + len > n) return false;
    if (isCodestream) {
      codestream = true;
      // The codestream ends with its EOC marker.
      if (len < 10 || d[i + len - 2] != 0xff || d[i + len - 1] != 0xd9) return false;
    }
    i += len;
  }
  return codestream;
}

bool j2kComplete(const QByteArray& data) {
  const qint64 n = data.size();
  return n >= 4 && uchar(data[n - 2]) == 0xff && uchar(data[n - 1]) == 0xd9;
}

// Deflate puts at most 1032 bytes into one (a 258-byte copy in two bits).
constexpr long double kMaxDeflateRatio = 1032;

// The packed pixels the header declares (without the rows' filter bytes, so a bound for
// interlaced files too) against what the image data inflates to at most.
bool pngHoldsItsPixels(const QByteArray& data) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  if (n < 8 + 8 + 13 || std::memcmp(d + 12, "IHDR", 4) != 0) return true;  // the decoder words it
  const long double width = be32(d + 16), height = be32(d + 20);
  const int depth = d[24], colorType = d[25];
  const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
  qint64 imageData = 0;
  for (qint64 i = 8; i + 12 <= n;) {
    const qint64 len = be32(d + i);
    if (std::memcmp(d + i + 4, "IDAT", 4) == 0) imageData += len;
    if (std::memcmp(d + i + 4, "IEND", 4) == 0) break;
    i += 12 + len;
  }
  return width * height * channels * depth / 8 <= (long double)(imageData + 8) * kMaxDeflateRatio;
}

}  // namespace

bool holdsDeclaredPixels(BitmapFileType type, const QByteArray& data) {
  return type != BitmapFileType::PNG || pngHoldsItsPixels(data);
}

bool isComplete(BitmapFileType type, const QByteArray& data) {
  switch (type) {
    case BitmapFileType::PNG: return pngComplete(data);
    case BitmapFileType::JPEG: return jpegComplete(data);
    case BitmapFileType::GIF: return gifComplete(data);
    case BitmapFileType::BMP: return bmpComplete(data);
    case BitmapFileType::JPEG2000: return isJp2File(data) ? jp2Complete(data) : j2kComplete(data);
    case BitmapFileType::TIFF: return true;  // libtiff reports missing strips and directories itself
  }
  return false;
}

}  // namespace platform::imageio::detail
