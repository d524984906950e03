// The GIF writer: a single frame; transparency is one palette entry.
#include "platform/graphics/ImageIOCodecs.h"

#include <gif_lib.h>

#include <QHash>
#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::imageio::detail {
namespace {

// giflib hands its output here in pieces and expects the number of bytes taken. Returning the full
// length reports success; a smaller number would count as a write error. UserData is the
// QByteArray given to EGifOpen, so that array has to outlive the handle.
int writeToByteArray(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

}  // namespace

QByteArray encodeGif(const QImage& source, QString* error) {
  // Plain ARGB32 is not premultiplied, so the colours below can be read without undoing the alpha.
  const QImage img = source.convertToFormat(QImage::Format_ARGB32);
  const int w = img.width(), h = img.height();
  // GIF stores width and height in 16 bits each.
  if (w > 65535 || h > 65535) {
    setError(error, QStringLiteral("image too large for GIF"));
    return {};
  }
  const qint64 count = qint64(w) * h;
  bool transparent = false;
  QHash<QRgb, int> exact;  // colour -> palette index while the image has few colours
  bool fewColors = true;
  for (int y = 0; y < h; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      // Alpha is reduced to a yes or no at 128. A pixel below that is skipped, so its hidden
      // colour takes no palette entry.
      if (qAlpha(row[x]) < 128) {
        transparent = true;
        continue;
      }
      if (fewColors) {
        // Alpha is forced to opaque so that pixels differing only in alpha share an entry:
        // 0x80ff0000 and 0xffff0000 both count as 0xffff0000.
        const QRgb c = row[x] | 0xff000000u;
        if (!exact.contains(c)) {
          if (exact.size() >= 256) fewColors = false;
          else exact.insert(c, int(exact.size()));
        }
      }
    }
  }
  // One of the 256 entries is kept back for transparency. An image with exactly 256 colours and
  // one transparent pixel therefore goes to the quantizer, although its colours alone would have
  // fitted.
  const int maxColors = transparent ? 255 : 256;
  if (exact.size() > maxColors) fewColors = false;

  std::vector<GifByteType> indices(static_cast<size_t>(count));
  GifColorType palette[256];
  std::memset(palette, 0, sizeof palette);
  int colors = 0;
  if (fewColors) {
    for (auto it = exact.begin(); it != exact.end(); ++it) {
      palette[it.value()] = {GifByteType(qRed(it.key())), GifByteType(qGreen(it.key())), GifByteType(qBlue(it.key()))};
    }
    colors = int(exact.size());
    for (int y = 0; y < h; ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
      for (int x = 0; x < w; ++x)
        if (qAlpha(row[x]) >= 128) indices[size_t(qint64(y) * w + x)] = GifByteType(exact.value(row[x] | 0xff000000u));
    }
  } else {
    const size_t n = static_cast<size_t>(count);
    std::vector<GifByteType> r(n), g(n), b(n);
    for (int y = 0; y < h; ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
      for (int x = 0; x < w; ++x) {
        const size_t at = size_t(qint64(y) * w + x);
        r[at] = GifByteType(qRed(row[x]));
        g[at] = GifByteType(qGreen(row[x]));
        b[at] = GifByteType(qBlue(row[x]));
      }
    }
    // In: the most entries allowed; out: how many the quantizer made. The limit of 255 with
    // transparency keeps the index chosen below within a byte.
    colors = maxColors;
    if (GifQuantizeBuffer(unsigned(w), unsigned(h), &colors, r.data(), g.data(), b.data(), indices.data(),
                          palette) != GIF_OK) {
      setError(error, QStringLiteral("cannot reduce the image to 256 colours"));
      return {};
    }
  }
  // The transparent entry follows the last colour: with 10 colours it is index 10, and the count
  // becomes 11.
  const int transparentIndex = transparent ? colors : -1;
  if (transparent) {
    ++colors;
    for (int y = 0; y < h; ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
      for (int x = 0; x < w; ++x)
        if (qAlpha(row[x]) < 128) indices[size_t(qint64(y) * w + x)] = GifByteType(transparentIndex);
    }
  }
  // A GIF colour table holds a power of two entries, from 2 to 256, so 11 colours need a table of
  // 16.
  int mapSize = 2;
  while (mapSize < colors) mapSize *= 2;

  QByteArray out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, writeToByteArray, &err);
  if (!gif) {
    setError(error, QStringLiteral("GIF encoding failed: ") + QString::fromUtf8(GifErrorString(err)));
    return {};
  }
  ColorMapObject* map = GifMakeMapObject(mapSize, palette);
  // The graphics control extension belongs to GIF89a. The version has to be set before the screen
  // descriptor, which writes the file header.
  EGifSetGifVersion(gif, true);
  bool ok = map && EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
  // The control block applies to the image that follows it, so it goes between the screen and
  // image descriptors.
  if (ok && transparent) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.UserInputFlag = false;
    gcb.DelayTime = 0;
    gcb.TransparentColor = transparentIndex;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < h; ++y) ok = EGifPutLine(gif, indices.data() + qint64(y) * w, w) == GIF_OK;
  // The error is read now because closing frees the handle.
  if (!ok) err = gif->Error;
  if (map) GifFreeMapObject(map);
  int closeErr = 0;
  // Closing also runs after a failure, to release the handle. It writes the file's trailer and can
  // fail itself, but an earlier error is the one kept.
  if (EGifCloseFile(gif, &closeErr) != GIF_OK && ok) {
    ok = false;
    err = closeErr;
  }
  if (!ok) {
    setError(error, QStringLiteral("GIF encoding failed: ") + QString::fromUtf8(GifErrorString(err)));
    return {};
  }
  return out;
}

}  // namespace platform::imageio::detail
