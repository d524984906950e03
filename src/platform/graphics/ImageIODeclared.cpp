// What each type's headers declare, and whether a decoder may be given the file: the
// structure is walked to its end (some decoders quietly fill in what is missing), the size is
// held against the budget and the data against the least a complete picture of that size
// codes into, all before a pixel is allocated.
#include "platform/graphics/ImageIOCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform::imageio::detail {
namespace {

Declared damaged(Declared d, const QString& why) {
  d.complete = true;
  d.failure = ReadFailure::Damaged;
  d.why = why;
  return d;
}

Declared unsupported(Declared d, const QString& why) {
  d.failure = ReadFailure::Unsupported;
  d.why = why;
  return d;
}

// ---- PNG: chunks up to IEND; the packed pixels the header declares (without the rows'
// filter bytes, so a bound for interlaced files too) against what the image data inflates to.

bool pngChunksEnd(const QByteArray& data) {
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

Declared pngDeclared(const QByteArray& data) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  Declared out;
  if (n < 8 + 8 + 13 || std::memcmp(d + 12, "IHDR", 4) != 0 || be32(d + 8) != 13) {
    out.complete = pngChunksEnd(data);
    out.failure = ReadFailure::Damaged;
    out.why = QStringLiteral("no image header");
    return out;
  }
  out.complete = pngChunksEnd(data);
  out.width = be32(d + 16);
  out.height = be32(d + 20);
  const int depth = d[24], colorType = d[25];
  const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
  for (qint64 i = 8; i + 12 <= n;) {
    const qint64 len = be32(d + i);
    if (std::memcmp(d + i + 4, "IDAT", 4) == 0) out.coded += len;
    if (std::memcmp(d + i + 4, "IEND", 4) == 0) break;
    i += 12 + len;
  }
  // Only 8-bit RGB(A) decodes straight to 32 bits; the general reader gives 16-bit samples
  // in 8 bytes a pixel, palette and grey in one, and the picture is converted beside them.
  out.bytesPerPixel = depth == 16 ? 12 : depth == 8 && (colorType == 2 || colorType == 6) ? 4 : 5;
  const long double packed = (long double)out.width * out.height * channels * depth / 8;
  out.least = qint64(std::min<long double>(packed / kMaxDeflateRatio, 1e18L)) - 8;
  return out;
}

// ---- JPEG: marker segments and entropy-coded data up to EOI. Huffman coding spends at least
// a bit on each 8 x 8 block's DC difference, and a sequential scan one more on its end of
// block; arithmetic coding can spend next to nothing.

struct JpegComponent {
  int h = 0, v = 0;
};

Declared jpegDeclared(const QByteArray& data) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  Declared out;
  int frame = -1, precision = 0, scans = 0;
  std::vector<JpegComponent> components;
  qint64 i = 2;
  while (i < n) {
    if (d[i] != 0xff) return out;
    while (i < n && d[i] == 0xff) ++i;  // fill bytes
    if (i >= n) return out;
    const uchar m = d[i++];
    if (m == 0xd9) {
      out.complete = true;
      break;
    }
    if (m == 0xd8 || m == 0x01 || (m >= 0xd0 && m <= 0xd7)) continue;
    if (i + 2 > n) return out;
    const qint64 len = be16(d + i);
    if (len < 2 || i + len > n) return out;
    const bool isFrame = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
    if (isFrame && frame < 0) {
      if (len < 8 || len < 8 + 3 * qint64(d[i + 7])) return damaged(out, QStringLiteral("damaged frame header"));
      frame = m;
      precision = d[i + 2];
      out.height = be16(d + i + 3);
      out.width = be16(d + i + 5);
      for (int c = 0; c < d[i + 7]; ++c) components.push_back({d[i + 9 + 3 * c] >> 4, d[i + 9 + 3 * c] & 15});
    }
    i += len;
    if (m != 0xda) continue;
    ++scans;
    // Entropy-coded data runs to the next marker that is not a stuffed byte or a restart.
    // Only coded bytes count: a stuffed 0xFF is one, restart markers and fill bytes (runs
    // of 0xFF, which a decoder skips) none.
    qint64 coded = 0;
    for (;;) {
      const void* ff = std::memchr(d + i, 0xff, size_t(n - i));
      if (!ff) return out;
      const qint64 at = static_cast<const uchar*>(ff) - d;
      coded += at - i;
      i = at;
      if (i + 1 >= n) return out;
      const uchar next = d[i + 1];
      if (next == 0x00) {
        ++coded;
        i += 2;
      } else if (next >= 0xd0 && next <= 0xd7) {
        i += 2;
      } else if (next == 0xff) {
        i += 1;
      } else {
        break;
      }
    }
    out.coded += coded;
  }
  if (frame < 0) return damaged(out, QStringLiteral("no frame header"));
  if (frame == 0xc3 || frame == 0xc7 || frame == 0xcb || frame == 0xcf)
    return unsupported(out, QStringLiteral("lossless JPEG"));
  if (frame == 0xc5 || frame == 0xc6 || frame == 0xcd || frame == 0xce)
    return unsupported(out, QStringLiteral("hierarchical JPEG"));
  if (precision != 8) return unsupported(out, QStringLiteral("%1-bit samples").arg(precision));
  if (out.height == 0) return unsupported(out, QStringLiteral("the height follows the image data"));
  if (components.size() != 1 && components.size() != 3 && components.size() != 4)
    return unsupported(out, QStringLiteral("%1 colour components").arg(components.size()));
  const bool progressive = frame == 0xc2 || frame == 0xca;
  // Each scan is a pass over the whole image: a few hundred bytes of scans could cost as
  // many passes. Real progressive files have about ten.
  constexpr int kMaxScans = 100;
  if (progressive && scans > kMaxScans) return unsupported(out, QStringLiteral("%1 scans").arg(scans));
  int hMax = 1, vMax = 1;
  for (const JpegComponent& c : components) {
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return damaged(out, QStringLiteral("damaged sampling factors"));
    hMax = std::max(hMax, c.h);
    vMax = std::max(vMax, c.v);
  }
  qint64 blocks = 0;
  for (const JpegComponent& c : components) {
    const qint64 w = (out.width * c.h + hMax - 1) / hMax, h = (out.height * c.v + vMax - 1) / vMax;
    blocks += ((w + 7) / 8) * ((h + 7) / 8);
  }
  out.sparse = frame >= 0xc9;  // arithmetic coding
  out.least = out.sparse ? 0 : blocks * (progressive ? 1 : 2) / 8;
  // A progressive image keeps two bytes of every coefficient until its last scan.
  if (progressive) out.workBytes = blocks * 64 * 2;
  return out;
}

// ---- GIF: blocks up to the trailer (data that stops cleanly between blocks after a whole
// image is accepted too: some writers leave the trailer out). The decoder paints on a canvas
// of the logical screen grown to hold every frame; the first frame's codes are counted out,
// so a frame whose data ends early is damage.

struct BitReader {  // LZW codes, least significant bit first, across sub-blocks
  const uchar* d;
  qint64 n, at, left = 0;  // at: next byte; left: bytes left in this sub-block
  quint32 acc = 0;
  int bits = 0;
  bool read(int size, int* code) {
    while (bits < size) {
      if (left == 0) {
        if (at >= n || d[at] == 0) return false;
        left = d[at++];
      }
      if (at >= n) return false;
      acc |= quint32(d[at++]) << bits;
      bits += 8;
      --left;
    }
    *code = int(acc & ((1u << size) - 1));
    acc >>= size;
    bits -= size;
    return true;
  }
};

// How many pixels the frame's LZW data gives, up to `wanted`; -1 for an invalid code.
qint64 lzwPixels(const uchar* d, qint64 n, qint64 at, int minSize, qint64 wanted) {
  if (minSize < 1 || minSize > 11) return -1;
  const int clear = 1 << minSize, end = clear + 1;
  std::vector<quint16> length(4096, 1);
  BitReader in{d, n, at};
  int size = minSize + 1, next = end + 1, prev = -1, code = 0;
  qint64 pixels = 0;
  while (pixels < wanted && in.read(size, &code)) {
    if (code == clear) {
      size = minSize + 1;
      next = end + 1;
      prev = -1;
      continue;
    }
    if (code == end) break;
    if (prev < 0) {
      if (code > clear) return -1;
      ++pixels;
      prev = code;
      continue;
    }
    int len;
    if (code < next && code != clear && code != end) len = code < clear ? 1 : length[size_t(code)];
    else if (code == next) len = (prev < clear ? 1 : length[size_t(prev)]) + 1;
    else return -1;
    if (next < 4096) {
      length[size_t(next)] = quint16(std::min(4096, (prev < clear ? 1 : length[size_t(prev)]) + 1));
      if (++next >= (1 << size) && size < 12) ++size;
    }
    pixels += len;
    prev = code;
  }
  return pixels;
}

Declared gifDeclared(const QByteArray& data) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  Declared out;
  if (n < 13) return out;
  out.width = le16(d + 6);
  out.height = le16(d + 8);
  qint64 i = 13 + ((d[10] & 0x80) ? 3 * (qint64(2) << (d[10] & 7)) : 0);
  int images = 0;
  qint64 frameArea = 0, framePixels = 0;
  const auto skipSubBlocks = [&](qint64* total) {
    for (;;) {
      if (i >= n) return false;
      const int size = d[i++];
      if (size == 0) return true;
      i += size;
      if (total) *total += size;
      if (i > n) return false;
    }
  };
  for (;;) {
    if (i > n) return out;
    if (i == n || d[i] == 0x3b) {
      out.complete = images > 0;
      break;
    }
    const uchar block = d[i++];
    if (block == 0x21) {
      if (i >= n) return out;
      ++i;  // label
      if (!skipSubBlocks(nullptr)) return out;
    } else if (block == 0x2c) {
      if (i + 9 > n) return out;
      const qint64 left = le16(d + i), top = le16(d + i + 2), w = le16(d + i + 4), h = le16(d + i + 6);
      const uchar packed = d[i + 8];
      out.width = std::max(out.width, left + w);
      out.height = std::max(out.height, top + h);
      i += 9;
      if (packed & 0x80) i += 3 * (qint64(1) << ((packed & 7) + 1));
      if (i >= n) return out;
      const int minSize = d[i++];
      if (images == 0) {
        frameArea = w * h;
        framePixels = lzwPixels(d, n, i, minSize, frameArea);
      }
      if (!skipSubBlocks(&out.coded)) return out;
      ++images;
    } else {
      out.complete = images > 0;  // stray bytes after the data
      break;
    }
  }
  if (!out.complete) return out;
  if (framePixels < 0) return damaged(out, QStringLiteral("an invalid code in the first frame"));
  if (framePixels < frameArea)
    return damaged(out, QStringLiteral("the first frame's data ends after %1 of its %2 pixels").arg(framePixels).arg(frameArea));
  // Where the frames leave the canvas bare, nothing in the data pays for it.
  out.sparse = out.width * out.height > frameArea;
  return out;
}

// ---- BMP: the pixel array inside the data; run-length data walked to its end.

// Whether RLE8 (four bits a pixel when `nibbles`) data runs to its end of bitmap, or past the
// last row, before the data does.
bool rleEnds(const uchar* d, qint64 n, qint64 at, qint64 height, bool nibbles) {
  qint64 row = 0;
  while (at + 2 <= n) {
    const int count = d[at], value = d[at + 1];
    at += 2;
    if (count > 0) continue;
    if (value == 0) {
      if (++row >= height) return true;
    } else if (value == 1) {
      return true;
    } else if (value == 2) {
      if (at + 2 > n) return false;
      row += d[at + 1];
      at += 2;
      if (row >= height) return true;
    } else {
      const qint64 literal = nibbles ? (value + 1) / 2 : value;
      at += (literal + 1) / 2 * 2;  // padded to a 16-bit boundary
    }
  }
  return false;
}

Declared bmpDeclared(const QByteArray& data) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  Declared out;
  if (n < 26) return out;
  const qint64 offBits = le32(d + 10);
  const quint32 headerSize = le32(d + 14);
  qint64 bpp, compression = 0;
  if (headerSize == 12) {
    out.width = le16(d + 18);
    out.height = le16(d + 20);
    bpp = le16(d + 24);
  } else if (headerSize >= 40 && n >= 54) {
    out.width = std::llabs(qint32(le32(d + 18)));
    out.height = std::llabs(qint32(le32(d + 22)));
    bpp = le16(d + 28);
    compression = le32(d + 30);
  } else {
    return out;
  }
  if (offBits > n) return out;
  out.coded = n - offBits;
  if (compression == 0 || compression == 3 || compression == 6) {
    // Below 2^47 a row; the rows' product may pass 64 bits.
    const qint64 stride = (out.width * bpp + 31) / 32 * 4;
    out.complete = true;
    out.least = qint64(std::min<long double>((long double)stride * out.height, 1e18L));
    return out;
  }
  if ((compression == 1 && bpp == 8) || (compression == 2 && bpp == 4)) {
    out.complete = rleEnds(d, n, offBits, out.height, compression == 2);
    out.sparse = true;  // a run of 255 pixels in two bytes, a skip over 255 rows in four
    return out;
  }
  out.complete = true;
  return unsupported(out, QStringLiteral("compression %1 at %2 bits a pixel").arg(compression).arg(bpp));
}

// ---- JPEG 2000: boxes up to the end of the data, none running past it; the codestream ends
// with its EOC marker. A few hundred bytes of header can declare gigapixels, tens of thousands
// of tiles, or millions of empty packets (layers x resolutions x precincts), and the decoder
// allocates and walks all of it before it finds the data missing.

bool jp2BoxesEnd(const QByteArray& data, qint64* codestream, qint64* codestreamBytes) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  qint64 i = 0;
  *codestream = -1;
  while (i < n) {
    if (i + 8 > n) return false;
    qint64 len = be32(d + i), header = 8;
    const bool isCodestream = std::memcmp(d + i + 4, "jp2c", 4) == 0;
    if (len == 1) {
      if (i + 16 > n) return false;
      len = qint64(be32(d + i + 8)) << 32 | be32(d + i + 12);
      header = 16;
    } else if (len == 0) {
      len = n - i;  // the last box runs to the end
    }
    if (len < header || len > n - i) return false;
    if (isCodestream && *codestream < 0) {
      if (len < header + 2 || d[i + len - 2] != 0xff || d[i + len - 1] != 0xd9) return false;
      *codestream = i + header;
      *codestreamBytes = len - header;
    }
    i += len;
  }
  return *codestream >= 0;
}

constexpr quint64 kMaxTiles = 4096;
constexpr quint64 kMaxPackets = quint64(1) << 22;

Declared jpeg2000Declared(const QByteArray& data) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  Declared out;
  qint64 start = 0, length = n;
  if (isJp2File(data)) out.complete = jp2BoxesEnd(data, &start, &length);
  else out.complete = n >= 4 && d[n - 2] == 0xff && d[n - 1] == 0xd9;
  if (!out.complete) return out;
  out.coded = length;
  out.sparse = true;  // code blocks may carry no data at all
  // SOC, then SIZ with its fixed part (38 bytes after the marker).
  if (n - start < 4 + 40 || be16(d + start) != 0xff4f || be16(d + start + 2) != 0xff51)
    return damaged(out, QStringLiteral("no codestream header"));
  const uchar* siz = d + start + 2;  // at its marker
  const qint64 sizLength = be16(siz + 2);
  const quint64 xsiz = be32(siz + 6), ysiz = be32(siz + 10), xo = be32(siz + 14), yo = be32(siz + 18);
  const quint64 xt = be32(siz + 22), yt = be32(siz + 26), xto = be32(siz + 30), yto = be32(siz + 34);
  const int comps = int(be16(siz + 38));
  if (xsiz <= xo || ysiz <= yo) return damaged(out, QStringLiteral("damaged image geometry"));
  out.width = qint64(xsiz - xo);
  out.height = qint64(ysiz - yo);
  if (comps < 1 || comps > 4) return unsupported(out, QStringLiteral("%1 components; images of 1 to 4 open").arg(comps));
  if (sizLength != 38 + 3 * comps || n - start - 4 < sizLength) return damaged(out, QStringLiteral("damaged image header"));
  if (xt == 0 || yt == 0 || xto > xo || yto > yo || xto + xt <= xo || yto + yt <= yo)
    return damaged(out, QStringLiteral("damaged image geometry"));
  // The decoder holds every component as 32-bit samples besides the image it gives.
  out.bytesPerPixel = 4 + 4 * comps;
  quint64 subX[4], subY[4];
  for (int c = 0; c < comps; ++c) {
    const uchar* comp = siz + 40 + 3 * c;
    if ((comp[0] & 0x7f) + 1 > 16) return unsupported(out, QStringLiteral("samples of more than 16 bits"));
    if (comp[1] == 0 || comp[2] == 0) return damaged(out, QStringLiteral("damaged component sampling"));
    subX[c] = comp[1];
    subY[c] = comp[2];
  }
  const quint64 tilesX = (xsiz - xto + xt - 1) / xt, tilesY = (ysiz - yto + yt - 1) / yt;
  if (tilesX * tilesY > kMaxTiles)
    return unsupported(out, QStringLiteral("%1 tiles; images of up to %2 open").arg(tilesX * tilesY).arg(kMaxTiles));

  // Coding style of the main header: COD for all components, COC for one. Per component:
  // resolution levels and precinct size exponents (15 when the header sets none).
  int layers = 1;
  int levels[4] = {0, 0, 0, 0};
  int blockW[4] = {6, 6, 6, 6}, blockH[4] = {6, 6, 6, 6};  // code block size exponents
  uchar precincts[4][33];
  std::memset(precincts, 0xff, sizeof precincts);
  bool componentSet[4] = {false, false, false, false};
  auto readStyle = [&](const uchar* p, qint64 left, bool custom, int c) {
    if (left < 5 || p[0] > 32 || p[1] > 8 || p[2] > 8 || p[1] + p[2] > 8) return false;
    levels[c] = p[0];
    blockW[c] = p[1] + 2;
    blockH[c] = p[2] + 2;
    std::memset(precincts[c], 0xff, sizeof precincts[c]);
    if (custom) {
      if (left < 5 + p[0] + 1) return false;
      std::memcpy(precincts[c], p + 5, size_t(p[0]) + 1);
    }
    return true;
  };
  const qint64 end = start + length;  // of the codestream
  qint64 at = start + 4 + sizLength;
  qint64 packetData = 0;  // what the packets hold: comments and indexes do not count
  while (at + 4 <= end && be16(d + at) != 0xff90) {
    const quint32 marker = be16(d + at);
    const qint64 markerLength = be16(d + at + 2);
    if ((marker & 0xff00) != 0xff00 || markerLength < 2 || markerLength > end - at - 2)
      return damaged(out, QStringLiteral("damaged main header"));
    if (marker == 0xff60) packetData += markerLength - 3;  // PPM: packet headers kept apart
    const uchar* body = d + at + 4;
    const qint64 left = markerLength - 2;
    if (marker == 0xff52) {  // COD
      if (left < 5) return damaged(out, QStringLiteral("damaged coding style"));
      layers = int(be16(body + 2));
      for (int c = 0; c < comps; ++c) {
        if (componentSet[c]) continue;
        if (!readStyle(body + 5, left - 5, body[0] & 1, c)) return damaged(out, QStringLiteral("damaged coding style"));
      }
    } else if (marker == 0xff53) {  // COC (one byte of component index below 257 components)
      if (left < 2 || body[0] >= comps || !readStyle(body + 2, left - 2, body[1] & 1, body[0]))
        return damaged(out, QStringLiteral("damaged coding style"));
      componentSet[body[0]] = true;
    }
    at += 2 + markerLength;
  }
  // Tile-parts: the data after each one's SOD (and its packed packet headers) is what the
  // decoder has to work with.
  while (at + 12 <= end && be16(d + at) == 0xff90) {
    const qint64 psot = be32(d + at + 6);
    const qint64 partEnd = psot == 0 ? end - 2 : at + psot;
    if (be16(d + at + 2) != 10 || (psot != 0 && psot < 14) || partEnd > end)
      return damaged(out, QStringLiteral("damaged tile-part header"));
    qint64 q = at + 12;
    while (q + 2 <= partEnd && be16(d + q) != 0xff93) {
      if (q + 4 > partEnd) return damaged(out, QStringLiteral("damaged tile-part header"));
      const qint64 markerLength = be16(d + q + 2);
      if (markerLength < 2 || q + 2 + markerLength > partEnd) return damaged(out, QStringLiteral("damaged tile-part header"));
      if (be16(d + q) == 0xff61) packetData += markerLength - 3;  // PPT
      q += 2 + markerLength;
    }
    if (q + 2 > partEnd) return damaged(out, QStringLiteral("a tile-part without data"));
    packetData += partEnd - (q + 2);
    at = partEnd;
  }
  out.coded = packetData;

  // Packets of one tile: per component and resolution, its precincts times the layers.
  const quint64 tileW = std::min<quint64>(xt, xsiz - xo), tileH = std::min<quint64>(yt, ysiz - yo);
  double perTile = 0;  // a double: the product below can pass 2^64
  double blocksPerTile = 0;
  for (int c = 0; c < comps; ++c) {
    const quint64 cw = (tileW + subX[c] - 1) / subX[c], ch = (tileH + subY[c] - 1) / subY[c];
    for (int r = 0; r <= levels[c]; ++r) {
      const int down = levels[c] - r;
      const quint64 rw = (cw + (quint64(1) << down) - 1) >> down, rh = (ch + (quint64(1) << down) - 1) >> down;
      const uchar pp = precincts[c][r];
      const int ppx = pp == 0xff ? 15 : pp & 0x0f, ppy = pp == 0xff ? 15 : pp >> 4;
      perTile += double((rw >> ppx) + 2) * double((rh >> ppy) + 2);
      // Code blocks: no larger than half a precinct in the detail bands; the detail bands
      // of a level are three of half its size each.
      const int bw = std::max(0, std::min(blockW[c], r > 0 ? ppx - 1 : ppx));
      const int bh = std::max(0, std::min(blockH[c], r > 0 ? ppy - 1 : ppy));
      const double bandW = r > 0 ? double((rw + 1) / 2) : double(rw), bandH = r > 0 ? double((rh + 1) / 2) : double(rh);
      blocksPerTile += (r > 0 ? 3 : 1) * std::ceil(bandW / double(1 << bw)) * std::ceil(bandH / double(1 << bh));
    }
  }
  // What OpenJPEG sets up for each code block before it reads a byte of the tile (its state,
  // segments and tag tree nodes), measured.
  constexpr double kCodeBlockBytes = 400;
  out.workBytes = qint64(std::min(blocksPerTile * double(tilesX * tilesY) * kCodeBlockBytes, 1e18));
  const double packets = perTile * std::max(layers, 1) * double(tilesX * tilesY);
  // Generous for real images (a 16k x 16k photo with 128-pixel precincts and 20 layers has
  // about 1.3 million), small against what a hostile header can declare.
  const quint64 allowed = std::min(kMaxPackets, (quint64(1) << 16) + quint64(out.width) * quint64(out.height) / 16);
  if (packets > double(allowed))
    return unsupported(out, QStringLiteral("%1 packets declared; the limit is %2").arg(packets, 0, 'g', 3).arg(allowed));
  return out;
}

}  // namespace

// ---- WebP: RIFF chunks to the end of the data; the canvas a VP8X chunk declares, else the
// frame's own size (lossy VP8 or lossless VP8L). Both codings can say a large picture in a
// few bytes (a lossless colour cache, lossy blocks skipped).

Declared webpDeclared(const QByteArray& data) {
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  Declared out;
  if (n < 12 || !isWebp(data)) return out;
  const qint64 riffEnd = 8 + qint64(le32(d + 4));
  if (riffEnd > n) return out;  // cut short
  bool sized = false, animated = false, frames = false;
  for (qint64 i = 12; i < riffEnd;) {
    if (i + 8 > riffEnd) return out;
    const qint64 size = le32(d + i + 4), body = i + 8;
    if (size > riffEnd - body) return out;
    const uchar* p = d + body;
    if (std::memcmp(d + i, "VP8X", 4) == 0 && size >= 10) {
      animated = p[0] & 0x02;
      out.width = qint64(p[4] | p[5] << 8 | p[6] << 16) + 1;
      out.height = qint64(p[7] | p[8] << 8 | p[9] << 16) + 1;
      sized = true;
    } else if (std::memcmp(d + i, "VP8 ", 4) == 0) {
      if (size < 10 || (p[0] & 1) != 0 || p[3] != 0x9d || p[4] != 0x01 || p[5] != 0x2a)
        return damaged(out, QStringLiteral("a damaged lossy frame header"));
      if (!sized) out.width = le16(p + 6) & 0x3fff, out.height = le16(p + 8) & 0x3fff, sized = true;
      out.coded += size;
      frames = true;
    } else if (std::memcmp(d + i, "VP8L", 4) == 0) {
      if (size < 5 || p[0] != 0x2f) return damaged(out, QStringLiteral("a damaged lossless frame header"));
      const quint32 bits = le32(p + 1);
      if (!sized) out.width = (bits & 0x3fff) + 1, out.height = ((bits >> 14) & 0x3fff) + 1, sized = true;
      out.coded += size;
      frames = true;
    } else if (std::memcmp(d + i, "ANMF", 4) == 0 || std::memcmp(d + i, "ALPH", 4) == 0) {
      out.coded += size;
      frames = true;
    }
    i = body + size + (size & 1);
  }
  out.complete = true;
  if (!sized || !frames) return damaged(out, QStringLiteral("no frame"));
  out.sparse = true;
  // The lossless decoder keeps a 32-bit copy of the picture besides the image it fills; an
  // animation is put together on a canvas of its own.
  out.bytesPerPixel = animated ? 12 : 8;
  return out;
}

bool isWebp(const QByteArray& data) {
  return data.size() >= 12 && data.startsWith("RIFF") && std::memcmp(data.constData() + 8, "WEBP", 4) == 0;
}

Declared declaredPicture(BitmapFileType type, const QByteArray& data) {
  switch (type) {
    case BitmapFileType::PNG: return pngDeclared(data);
    case BitmapFileType::JPEG: return jpegDeclared(data);
    case BitmapFileType::GIF: return gifDeclared(data);
    case BitmapFileType::BMP: return bmpDeclared(data);
    case BitmapFileType::JPEG2000: return jpeg2000Declared(data);
    case BitmapFileType::TIFF: return declaredTiff(data);
  }
  return {};
}

long double decodeCost(const Declared& declared) {
  return (long double)declared.width * declared.height * declared.bytesPerPixel + declared.workBytes;
}

bool admits(const Declared& declared, const char* format, qint64 fileBytes, qint64 budget, QString* error,
            ReadFailure* failure, Refusal* refusal) {
  const auto refuse = [&](ReadFailure why, const QString& text) {
    setError(error, text);
    if (failure) *failure = why;
    return false;
  };
  const QString type = QLatin1String(format);
  if (!declared.complete) return refuse(ReadFailure::Damaged, QStringLiteral("truncated or damaged %1 data").arg(type));
  QString tooLarge;
  if (!withinBudget(declared.width, declared.height, budget, &tooLarge, refusal))
    return refuse(ReadFailure::TooManyPixels, QStringLiteral("cannot decode %1 data: %2").arg(type, tooLarge));
  if (declared.failure == ReadFailure::Damaged)
    return refuse(declared.failure, QStringLiteral("truncated or damaged %1 data: %2").arg(type, declared.why));
  if (declared.failure != ReadFailure::None)
    return refuse(declared.failure, QStringLiteral("cannot decode %1 data: %2").arg(type, declared.why));
  const long double cost = decodeCost(declared);
  const auto tooCostly = [&](qint64 limit, bool sparse) {
    if (refusal) {
      *refusal = Refusal();
      refusal->width = declared.width;
      refusal->height = declared.height;
      refusal->decodeBytes = qint64(std::min<long double>(cost, 1e18L));
      refusal->limitBytes = limit;
      if (sparse) refusal->dataBytes = declared.coded;
    }
    return refuse(ReadFailure::TooManyPixels,
                  sparse ? QStringLiteral("cannot decode %1 data: the image is %2 × %3 pixels in %4 bytes of data, "
                                          "%5 MiB to decode; images coded as sparsely open up to %6 MiB")
                               .arg(type)
                               .arg(declared.width)
                               .arg(declared.height)
                               .arg(declared.coded)
                               .arg(qint64(cost / (1 << 20)))
                               .arg(limit >> 20)
                         : QStringLiteral("cannot decode %1 data: the image is %2 × %3 pixels, %4 MiB to decode; "
                                          "images open that take up to %5 MiB")
                               .arg(type)
                               .arg(declared.width)
                               .arg(declared.height)
                               .arg(qint64(cost / (1 << 20)))
                               .arg(limit >> 20));
  };
  // What the decoder takes besides the picture (16-bit samples, a JPEG 2000 decoder's
  // components and code blocks) counts as well.
  if (cost > kMaxDecodeBytes) return tooCostly(kMaxDecodeBytes, false);
  if (declared.sparse) {
    // A byte of data for every 1024 pixels of four bytes: whatever the decoder spends on a
    // pixel or a code block is weighed at that rate.
    if (cost > kSparseBytes && (long double)declared.coded * kSparsePixelsPerByte * 4 < cost)
      return tooCostly(kSparseBytes, true);
  } else if (declared.coded < declared.least) {
    return refuse(ReadFailure::Damaged, QStringLiteral("truncated or damaged %1 data: %2 × %3 pixels declared in %4 bytes")
                                            .arg(type)
                                            .arg(declared.width)
                                            .arg(declared.height)
                                            .arg(fileBytes));
  }
  return true;
}

}  // namespace platform::imageio::detail
