// The PNG writer: the rows are cut into strips that the worker pool's threads filter and
// deflate at once, each into its own IDAT chunk. A strip starts a fresh deflate stream and
// ends on a sync flush (the last one finishes it), so the chunks in order are one valid zlib
// stream whose Adler-32 is combined from the strips' own.
//
// Screenshots are large: the Up filter on every row and ISA-L's deflate at level 2 write a 4K
// desktop in a quarter of the processor time zlib at level 2 needs, for files a few percent
// larger; an adaptive filter search would cost more time than all of the deflate.
#include "platform/graphics/ImageIOCodecs.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/graphics/WorkerPool.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace platform::imageio::detail {
namespace {

constexpr int kDeflateLevel = 2;
constexpr size_t kLevelBufferBytes = ISAL_DEF_LVL2_DEFAULT;
// Enough rows a strip for deflate to find its matches; small enough that a 1080p frame
// still gives every core several strips.
constexpr qsizetype kStripBytes = qsizetype(256) << 10;

void putBe32(uchar* p, quint32 v) {
  p[0] = uchar(v >> 24);
  p[1] = uchar(v >> 16);
  p[2] = uchar(v >> 8);
  p[3] = uchar(v);
}

// Writes the chunk at `at` and moves past it.
void putChunk(uchar*& at, const char type[4], const uchar* data, size_t length) {
  putBe32(at, quint32(length));
  std::memcpy(at + 4, type, 4);
  if (length) std::memcpy(at + 8, data, length);
  putBe32(at + 8 + length, quint32(crc32_z(0, at + 4, length + 4)));
  at += 12 + length;
}

// One source row as PNG samples: R, G, B (, A) bytes from 32-bit ARGB words.
void samplesOfRow(const QRgb* src, int width, bool alpha, uchar* dst) {
  if (alpha) {
    for (int x = 0; x < width; ++x, dst += 4) {
      const QRgb p = src[x];
      dst[0] = uchar(p >> 16);
      dst[1] = uchar(p >> 8);
      dst[2] = uchar(p);
      dst[3] = uchar(p >> 24);
    }
  } else {
    for (int x = 0; x < width; ++x, dst += 3) {
      const QRgb p = src[x];
      dst[0] = uchar(p >> 16);
      dst[1] = uchar(p >> 8);
      dst[2] = uchar(p);
    }
  }
}

struct Strip {
  int firstRow = 0, endRow = 0;
  // The whole IDAT chunk (length, type, compressed bytes, CRC), in its thread's scratch or,
  // when that was full, in `spill`.
  const uchar* chunk = nullptr;
  size_t chunkSize = 0;
  std::vector<uchar> spill;
  uLong adler = 1;
  size_t rawBytes = 0;
  bool failed = false;
};

size_t roundUp(size_t n) { return (n + 63) & ~size_t(63); }

struct Encoder {
  const QImage& image;
  bool alpha;
  qsizetype rowBytes;  // samples of one row, without the filter byte
  std::vector<Strip> strips;
  std::atomic<size_t> next{0};
  size_t stripBytes = 0;  // the most raw bytes (with filter bytes) of one strip
  std::mutex scratchMutex;
  std::vector<std::unique_ptr<pixelbuffer::Scratch>> scratches;  // alive until the file is put together

  // Filters and deflates strips until none is left; a strip that ran out of memory is marked.
  // Each thread works in scratch memory of its own in huge pages, where its strips' chunks
  // also go one after the other: a shot faults in a few huge pages rather than thousands of
  // small ones (on some machines each fresh page costs more than deflating it).
  void work() {
    // A helper that came after the last strip was taken maps no scratch memory for nothing.
    if (next.load() >= strips.size()) return;
    // The deflate state (80 KiB) lives here too: on the stack it would leave every thread of
    // the pool holding that much for as long as the thread lives.
    const size_t rowsAt = 0, filteredAt = roundUp(size_t(rowBytes) * 2), levelAt = filteredAt + roundUp(stripBytes),
                 streamAt = levelAt + roundUp(kLevelBufferBytes), outAt = streamAt + roundUp(sizeof(isal_zstream));
    // Room for every strip's chunk (untouched room costs nothing); a strip that does not fit
    // spills over into memory of its own.
    const size_t outBytes =
        std::min(size_t(image.height()) * (size_t(rowBytes) + 1) + strips.size() * 1024, size_t(64) << 20);
    auto scratch = std::make_unique<pixelbuffer::Scratch>(outAt + outBytes);
    if (!scratch->data()) {
      for (size_t s; (s = next++) < strips.size();) strips[s].failed = true;
      return;
    }
    uchar* base = scratch->data();
    auto* stream = reinterpret_cast<isal_zstream*>(base + streamAt);
    size_t used = outAt;
    for (size_t s; (s = next++) < strips.size();) {
      Strip& strip = strips[s];
      try {
        const size_t written = encodeStrip(strip, s + 1 == strips.size(), base + rowsAt, base + filteredAt,
                                           base + levelAt, stream, base + used, scratch->size() - used);
        if (written) {
          strip.chunk = base + used;
          strip.chunkSize = written;
          used += roundUp(written);
          continue;
        }
        // Did not fit: in memory of its own, as large as it takes.
        for (size_t room = strip.rawBytes + strip.rawBytes / 8 + 1024; !strip.failed; room *= 2) {
          strip.spill.resize(room);
          if (const size_t n = encodeStrip(strip, s + 1 == strips.size(), base + rowsAt, base + filteredAt,
                                           base + levelAt, stream, strip.spill.data(), room)) {
            strip.chunk = strip.spill.data();
            strip.chunkSize = n;
            break;
          }
        }
      } catch (const std::bad_alloc&) {
        strip.failed = true;
      }
    }
    std::lock_guard lock(scratchMutex);
    scratches.push_back(std::move(scratch));
  }

  // The strip's IDAT chunk into out (room bytes); its size, or 0 when it did not fit (or
  // failed: then strip.failed).
  size_t encodeStrip(Strip& strip, bool last, uchar* rows, uchar* filtered, uchar* levelBuffer, isal_zstream* stream,
                     uchar* out, size_t room) {
    const int w = image.width();
    const size_t n = size_t(rowBytes);
    strip.rawBytes = size_t(strip.endRow - strip.firstRow) * (n + 1);
    uchar* prev = rows;
    uchar* cur = rows + n;
    if (strip.firstRow > 0)
      samplesOfRow(reinterpret_cast<const QRgb*>(image.constScanLine(strip.firstRow - 1)), w, alpha, prev);
    else
      std::fill_n(prev, n, uchar(0));
    uchar* row = filtered;
    for (int y = strip.firstRow; y < strip.endRow; ++y, row += n + 1) {
      samplesOfRow(reinterpret_cast<const QRgb*>(image.constScanLine(y)), w, alpha, cur);
      row[0] = 2;  // Up
      for (size_t i = 0; i < n; ++i) row[1 + i] = uchar(cur[i] - prev[i]);
      std::swap(prev, cur);
    }
    strip.adler = adler32_z(1, filtered, strip.rawBytes);

    if (room < 8 + 4 + 64) return 0;
    isal_zstream& z = *stream;
    isal_deflate_init(&z);
    z.level = kDeflateLevel;
    z.level_buf = levelBuffer;
    z.level_buf_size = uint32_t(kLevelBufferBytes);
    z.flush = SYNC_FLUSH;
    z.end_of_stream = last ? 1 : 0;
    z.next_in = filtered;
    z.avail_in = uint32_t(strip.rawBytes);
    z.next_out = out + 8;
    z.avail_out = uint32_t(std::min<size_t>(room - 8 - 4, UINT32_MAX));
    if (isal_deflate(&z) != COMP_OK) {
      strip.failed = true;
      return 0;
    }
    const bool done = z.avail_in == 0 && (last ? z.internal_state.state == ZSTATE_END
                                               : z.internal_state.state == ZSTATE_NEW_HDR);
    if (!done) return 0;
    const size_t written = size_t(z.next_out - out);
    const size_t length = written - 8;
    putBe32(out, quint32(length));
    std::memcpy(out + 4, "IDAT", 4);
    putBe32(out + written, quint32(crc32_z(0, out + 4, length + 4)));
    return written + 4;
  }
};

}  // namespace

EncodedFile encodePng(const QImage& source, QString* error) {
  QImage img = source;
  if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32 &&
      img.format() != QImage::Format_ARGB32_Premultiplied)
    img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  const bool alpha = img.format() != QImage::Format_RGB32 && !allOpaque(img);
  if (alpha && img.format() == QImage::Format_ARGB32_Premultiplied) img = img.convertToFormat(QImage::Format_ARGB32);
  if (img.isNull() || img.width() <= 0 || img.height() <= 0) {
    setError(error, QStringLiteral("out of memory for the PNG data"));
    return {};
  }
  // A row with its filter byte must fit ISA-L's 32-bit counts; PNG itself allows 2^31 - 1.
  const qsizetype rowBytes = qsizetype(img.width()) * (alpha ? 4 : 3);
  if (rowBytes + 1 > (qsizetype(1) << 30)) {
    setError(error, QStringLiteral("the image is too wide for PNG"));
    return {};
  }

  Encoder encoder{img, alpha, rowBytes, {}, {}, 0, {}, {}};
  const int rowsPerStrip = int(std::clamp<qsizetype>(kStripBytes / (rowBytes + 1), 1, img.height()));
  encoder.stripBytes = size_t(rowsPerStrip) * size_t(rowBytes + 1);
  try {
    encoder.strips.reserve(size_t((img.height() + rowsPerStrip - 1) / rowsPerStrip));
    for (int y = 0; y < img.height(); y += rowsPerStrip) {
      Strip strip;
      strip.firstRow = y;
      strip.endRow = std::min(img.height(), y + rowsPerStrip);
      encoder.strips.push_back(std::move(strip));
    }
  } catch (const std::bad_alloc&) {
    setError(error, QStringLiteral("out of memory for the PNG data"));
    return {};
  }
  // A small area is one strip: it is encoded here, with no other thread woken for it.
  platform::workerpool::runOnAll([&encoder] { encoder.work(); }, int(encoder.strips.size()));

  size_t total = 8 + 25 + 14 + 16 + 12;  // signature, IHDR, the zlib head and tail IDATs, IEND
  uLong adler = 1;
  for (const Strip& s : encoder.strips) {
    if (s.failed) {
      setError(error, QStringLiteral("out of memory for the PNG data"));
      return {};
    }
    total += s.chunkSize;
    adler = adler32_combine(adler, s.adler, z_off_t(s.rawBytes));
  }

  // The file in memory of its own when large: the strips are copied in on every core, which
  // also faults its pages in on every core.
  std::unique_ptr<pixelbuffer::Scratch> mapped;
  QByteArray heap;
  uchar* file = nullptr;
  try {
    if (total >= kMappedFileFrom) mapped = std::make_unique<pixelbuffer::Scratch>(total);
    if (mapped && mapped->data()) {
      file = mapped->data();
    } else {
      mapped.reset();
      heap.resize(qsizetype(total));
      file = reinterpret_cast<uchar*>(heap.data());
    }
  } catch (const std::bad_alloc&) {
    setError(error, QStringLiteral("out of memory for the PNG data"));
    return {};
  }
  uchar* at = file;
  std::memcpy(at, "\x89PNG\r\n\x1a\n", 8);
  at += 8;
  uchar ihdr[13];
  putBe32(ihdr, quint32(img.width()));
  putBe32(ihdr + 4, quint32(img.height()));
  ihdr[8] = 8;                // bits per sample
  ihdr[9] = alpha ? 6 : 2;    // RGBA or RGB
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  putChunk(at, "IHDR", ihdr, 13);
  const uchar zlibHeader[2] = {0x78, 0x01};
  putChunk(at, "IDAT", zlibHeader, 2);
  std::vector<size_t> offsets(encoder.strips.size() + 1, size_t(at - file));
  for (size_t i = 0; i < encoder.strips.size(); ++i) offsets[i + 1] = offsets[i] + encoder.strips[i].chunkSize;
  platform::workerpool::parallelFor(int(encoder.strips.size()), 1, [&](int first, int end) {
    for (int i = first; i < end; ++i)
      std::memcpy(file + offsets[size_t(i)], encoder.strips[size_t(i)].chunk, encoder.strips[size_t(i)].chunkSize);
  });
  at = file + offsets.back();
  uchar trailer[4];
  putBe32(trailer, quint32(adler));
  putChunk(at, "IDAT", trailer, 4);
  putChunk(at, "IEND", nullptr, 0);
  Q_ASSERT(size_t(at - file) == total);
  return mapped ? EncodedFile(std::move(mapped), total) : EncodedFile(std::move(heap));
}

}  // namespace platform::imageio::detail
