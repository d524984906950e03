#include "editor/items/ImageFilters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/graphics/PixelBuffer.h"
#include "platform/graphics/WorkerPool.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace imagefilters {

namespace {

// Rows that read as premultiplied 32-bit pixels: RGB32 ones already do (their alpha byte is
// 0xff), as they are, without a copy.
QImage premultiplied32(const QImage& image) {
  if (image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32) return image;
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void makePremultiplied32(QImage& image) {
  if (image.format() == QImage::Format_ARGB32_Premultiplied) return;
  if (image.format() == QImage::Format_RGB32)
    image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  else
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The mean of a box of n bytes from their sum s is ((s + n/2) * m) >> 16 with
// m = ceil(65536 / n): correctly rounded up to n = 13, at most one level off above.
inline uint16_t reciprocal(int n) { return uint16_t((65536 + n - 1) / n); }

// One box blur of radius r along runs of n pixels: two rows at once (in0 -> out0, in1 ->
// out1). Positions outside a run repeat its end pixels.
void boxRows(const uint32_t* in0, const uint32_t* in1, uint32_t* out0, uint32_t* out1, int n,
             int r) {
  const int width = 2 * r + 1;
  const uint16_t m = reciprocal(width), half = uint16_t(width / 2);
  auto at = [n](int x) { return std::clamp(x, 0, n - 1); };
#ifdef __SSE2__
  // Each pixel pair (one per row) as eight 16-bit lanes: row 0's channels, then row 1's.
  const __m128i zero = _mm_setzero_si128();
  auto load = [&](int x) {
    return _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(in0[x])), _mm_cvtsi32_si128(int(in1[x]))),
        zero);
  };
  const __m128i vm = _mm_set1_epi16(short(m)), vhalf = _mm_set1_epi16(short(half));
  __m128i s = _mm_mullo_epi16(load(0), _mm_set1_epi16(short(r + 1)));
  for (int k = 1; k <= r; ++k) s = _mm_add_epi16(s, load(at(k)));
  auto step = [&](int x, int add, int sub) {
    const __m128i v = _mm_mulhi_epu16(_mm_add_epi16(s, vhalf), vm);
    const __m128i packed = _mm_packus_epi16(v, v);
    out0[x] = uint32_t(_mm_cvtsi128_si32(packed));
    out1[x] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(packed, 4)));
    s = _mm_sub_epi16(_mm_add_epi16(s, load(add)), load(sub));
  };
#else
  uint32_t s[8];
  for (int c = 0; c < 4; ++c) {
    s[c] = uint32_t(r + 1) * ((in0[0] >> (8 * c)) & 0xff);
    s[c + 4] = uint32_t(r + 1) * ((in1[0] >> (8 * c)) & 0xff);
    for (int k = 1; k <= r; ++k) {
      s[c] += (in0[at(k)] >> (8 * c)) & 0xff;
      s[c + 4] += (in1[at(k)] >> (8 * c)) & 0xff;
    }
  }
  auto step = [&](int x, int add, int sub) {
    uint32_t o0 = 0, o1 = 0;
    for (int c = 0; c < 4; ++c) {
      o0 |= (((s[c] + half) * m) >> 16) << (8 * c);
      o1 |= (((s[c + 4] + half) * m) >> 16) << (8 * c);
      s[c] += ((in0[add] >> (8 * c)) & 0xff) - ((in0[sub] >> (8 * c)) & 0xff);
      s[c + 4] += ((in1[add] >> (8 * c)) & 0xff) - ((in1[sub] >> (8 * c)) & 0xff);
    }
    out0[x] = o0;
    out1[x] = o1;
  };
#endif
  // Left edge, middle, right edge, so the middle needs no clamping.
  int x = 0;
  const int leftEnd = std::min(n, r);
  for (; x < leftEnd; ++x) step(x, at(x + r + 1), 0);
  const int midEnd = n - r - 1;
  for (; x < midEnd; ++x) step(x, x + r + 1, x - r);
  for (; x < n; ++x) step(x, n - 1, at(x - r));
}

// Rows of h lines, bpl bytes apart.
struct Plane {
  uchar* bits;
  qsizetype bpl;
  int h;
};

// One box blur of radius r down the columns of `src` into `dst` (same size), for the bytes
// [first, end) of every row, row by row with a running sum per byte, so every access is
// sequential.
void boxColumns(const Plane& src, const Plane& dst, int r, int first, int end, std::vector<uint16_t>& sums) {
  const int h = src.h;
  const int bytes = end - first;
  const int width = 2 * r + 1;
  const uint16_t m = reciprocal(width), half = uint16_t(width / 2);
  sums.assign(static_cast<size_t>(bytes), 0);
  uint16_t* s = sums.data();
  auto row = [&](int y) -> const uint8_t* { return src.bits + std::clamp(y, 0, h - 1) * src.bpl + first; };
  {
    const uint8_t* r0 = row(0);
    for (int i = 0; i < bytes; ++i) s[i] = uint16_t((r + 1) * r0[i]);
    for (int k = 1; k <= r; ++k) {
      const uint8_t* rk = row(k);
      for (int i = 0; i < bytes; ++i) s[i] = uint16_t(s[i] + rk[i]);
    }
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* o = dst.bits + y * dst.bpl + first;
    const uint8_t* add = row(y + r + 1);
    const uint8_t* sub = row(y - r);
    int i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i vm = _mm_set1_epi16(short(m)), vhalf = _mm_set1_epi16(short(half));
    for (; i + 16 <= bytes; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + i));
      __m128i* sp = reinterpret_cast<__m128i*>(s + i);
      __m128i s0 = _mm_loadu_si128(sp), s1 = _mm_loadu_si128(sp + 1);
      const __m128i o0 = _mm_mulhi_epu16(_mm_add_epi16(s0, vhalf), vm);
      const __m128i o1 = _mm_mulhi_epu16(_mm_add_epi16(s1, vhalf), vm);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(o0, o1));
      s0 = _mm_sub_epi16(_mm_add_epi16(s0, _mm_unpacklo_epi8(a, zero)), _mm_unpacklo_epi8(b, zero));
      s1 = _mm_sub_epi16(_mm_add_epi16(s1, _mm_unpackhi_epi8(a, zero)), _mm_unpackhi_epi8(b, zero));
      _mm_storeu_si128(sp, s0);
      _mm_storeu_si128(sp + 1, s1);
    }
#endif
    for (; i < bytes; ++i) {
      o[i] = uint8_t(((s[i] + half) * uint32_t(m)) >> 16);
      s[i] = uint16_t(s[i] + add[i] - sub[i]);
    }
  }
}

// The three box widths (odd) whose successive blurs approximate a Gaussian of `sigma`.
void boxWidthsForGauss(double sigma, int widths[3]) {
  // Three boxes, the first m of width wl and the others wl + 2, with m chosen so that their
  // variances add up closest to sigma squared; a tie goes to the wider set (more blur).
  const double target = sigma * sigma;
  int wl = int(std::floor(std::sqrt(4 * target + 1)));
  if (wl % 2 == 0) --wl;
  wl = std::max(wl, 1);
  auto variance = [wl](int m) {
    const double lo = (double(wl) * wl - 1) / 12, hi = (double(wl + 2) * (wl + 2) - 1) / 12;
    return m * lo + (3 - m) * hi;
  };
  int best = 0;
  for (int m = 1; m <= 3; ++m)
    if (std::abs(variance(m) - target) < std::abs(variance(best) - target)) best = m;
  for (int i = 0; i < 3; ++i) widths[i] = i < best ? wl : wl + 2;
}

inline int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

QImage halve(const QImage& sourceImage) {
  if (sourceImage.isNull()) return QImage();
  const QImage src = premultiplied32(sourceImage);
  const int sw = src.width(), sh = src.height();
  const int w = (sw + 1) / 2, h = (sh + 1) / 2;
  QImage out = platform::pixelbuffer::newImage(QSize(w, h), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return QImage();
  const int pairs = sw / 2;  // whole 2 x 2 blocks per row
  uchar* outBits = out.bits();
  const qsizetype outBpl = out.bytesPerLine();
  platform::workerpool::parallelFor(h, 32, [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const uint32_t* a = reinterpret_cast<const uint32_t*>(src.constScanLine(2 * y));
      const uint32_t* b =
          reinterpret_cast<const uint32_t*>(src.constScanLine(std::min(2 * y + 1, sh - 1)));
      uint32_t* o = reinterpret_cast<uint32_t*>(outBits + y * outBpl);
      // Two channels per 32-bit word, each in a 16-bit lane: four bytes add up without carry.
      auto mean = [](uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
        const uint32_t lo = (p0 & 0x00ff00ff) + (p1 & 0x00ff00ff) + (p2 & 0x00ff00ff) +
                            (p3 & 0x00ff00ff) + 0x00020002;
        const uint32_t hi = ((p0 >> 8) & 0x00ff00ff) + ((p1 >> 8) & 0x00ff00ff) +
                            ((p2 >> 8) & 0x00ff00ff) + ((p3 >> 8) & 0x00ff00ff) + 0x00020002;
        return ((lo >> 2) & 0x00ff00ff) | (((hi >> 2) & 0x00ff00ff) << 8);
      };
      for (int x = 0; x < pairs; ++x) o[x] = mean(a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]);
      if (sw & 1) o[w - 1] = mean(a[sw - 1], a[sw - 1], b[sw - 1], b[sw - 1]);
    }
  });
  return out;
}

void gaussianBlur(QImage& image, double sigma) {
  if (image.isNull() || !(sigma >= 0.5)) return;
  sigma = std::min(sigma, 64.0);  // keeps every box sum within 16 bits
  makePremultiplied32(image);
  int widths[3];
  boxWidthsForGauss(sigma, widths);
  const int w = image.width(), h = image.height();
  QImage other = platform::pixelbuffer::newImage(QSize(w, h), QImage::Format_ARGB32_Premultiplied);
  if (other.isNull()) return;
  // Rows and columns blur independently: the work is shared out over the worker pool, rows
  // in bands, then columns in stripes that each take all three passes.
  uchar* bits = image.bits();  // detached here, not inside the workers
  const qsizetype bpl = image.bytesPerLine();

  // Along the rows, two rows at a time; the three passes run in small buffers.
  const int pairs = (h + 1) / 2;
  platform::workerpool::parallelFor(pairs, 16, [&](int begin, int end) {
    std::vector<uint32_t> buf(static_cast<size_t>(4 * w));
    uint32_t *a0 = buf.data(), *a1 = a0 + w, *b0 = a1 + w, *b1 = b0 + w;
    for (int pair = begin; pair < end; ++pair) {
      const int y = 2 * pair;
      uint32_t* row0 = reinterpret_cast<uint32_t*>(bits + y * bpl);
      // An odd last row is paired with itself.
      uint32_t* row1 = y + 1 < h ? reinterpret_cast<uint32_t*>(bits + (y + 1) * bpl) : row0;
      boxRows(row0, row1, a0, a1, w, widths[0] / 2);
      boxRows(a0, a1, b0, b1, w, widths[1] / 2);
      boxRows(b0, b1, row0, row1, w, widths[2] / 2);
    }
  });

  // Down the columns: three passes between the image and the second buffer, stripe by stripe.
  constexpr int kStripeBytes = 256;
  const int rowBytes = 4 * w;
  const int stripes = (rowBytes + kStripeBytes - 1) / kStripeBytes;
  const Plane one{bits, bpl, h}, two{other.bits(), other.bytesPerLine(), h};
  platform::workerpool::parallelFor(stripes, 1, [&](int begin, int end) {
    std::vector<uint16_t> sums;
    const int first = begin * kStripeBytes, last = std::min(rowBytes, end * kStripeBytes);
    boxColumns(one, two, widths[0] / 2, first, last, sums);
    boxColumns(two, one, widths[1] / 2, first, last, sums);
    boxColumns(one, two, widths[2] / 2, first, last, sums);
  });
  image = other;
}

void pixellate(QImage& image, int cellSize, QPoint anchor) {
  if (image.isNull() || cellSize <= 1) return;
  makePremultiplied32(image);
  const int w = image.width(), h = image.height();
  // Cell column of every x, counted from the cell that holds x = 0.
  const int firstCol = floorDiv(-anchor.x(), cellSize);
  std::vector<int> cellOf(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) cellOf[x] = floorDiv(x - anchor.x(), cellSize) - firstCol;
  const int cols = cellOf[w - 1] + 1;
  std::vector<uint32_t> sums(static_cast<size_t>(cols) * 4);
  std::vector<uint32_t> widths(static_cast<size_t>(cols), 0);
  for (int x = 0; x < w; ++x) ++widths[cellOf[x]];
  std::vector<uint32_t> means(static_cast<size_t>(cols));

  int y0 = 0;
  while (y0 < h) {
    // The band of rows that shares one cell row.
    const int band = floorDiv(y0 - anchor.y(), cellSize);
    const int y1 = std::min(h, anchor.y() + (band + 1) * cellSize);
    std::fill(sums.begin(), sums.end(), 0);
    for (int y = y0; y < y1; ++y) {
      const uint32_t* p = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
      for (int x = 0; x < w; ++x) {
        uint32_t* s = &sums[size_t(cellOf[x]) * 4];
        const uint32_t v = p[x];
        s[0] += v & 0xff;
        s[1] += (v >> 8) & 0xff;
        s[2] += (v >> 16) & 0xff;
        s[3] += v >> 24;
      }
    }
    for (int c = 0; c < cols; ++c) {
      const uint32_t n = widths[c] * uint32_t(y1 - y0), half = n / 2;
      const uint32_t* s = &sums[size_t(c) * 4];
      means[c] = n == 0 ? 0
                        : ((s[0] + half) / n) | (((s[1] + half) / n) << 8) |
                              (((s[2] + half) / n) << 16) | (((s[3] + half) / n) << 24);
    }
    for (int y = y0; y < y1; ++y) {
      uint32_t* p = reinterpret_cast<uint32_t*>(image.scanLine(y));
      for (int x = 0; x < w; ++x) p[x] = means[cellOf[x]];
    }
    y0 = y1;
  }
}

}  // namespace imagefilters
