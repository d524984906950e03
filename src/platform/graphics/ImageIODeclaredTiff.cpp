// What a TIFF file's first directory declares (the one the reader decodes): its size, and its
// strips or tiles, every one of which must lie inside the file. The compressions a real
// picture uses are weighed by what they can put into a byte; the rare ones are not read.
#include "platform/graphics/ImageIOCodecs.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace platform::imageio::detail {
namespace {

struct Tiff {
  const uchar* d;
  qint64 n;
  bool little, big;  // byte order; BigTIFF

  quint64 u16(qint64 at) const { return little ? le16(d + at) : be16(d + at); }
  quint64 u32(qint64 at) const { return little ? le32(d + at) : be32(d + at); }
  quint64 u64(qint64 at) const {
    return little ? (u32(at + 4) << 32 | u32(at)) : (u32(at) << 32 | u32(at + 4));
  }
  bool inside(quint64 at, quint64 length) const { return at <= quint64(n) && length <= quint64(n) - at; }
};

struct Entry {
  quint64 type = 0, count = 0, at = 0;  // `at`: where the values lie
  bool present = false;
};

int sizeOf(quint64 type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
  }
  return 0;
}

// The i-th value of an integer entry; `fallback` when it has none that reads.
quint64 valueOf(const Tiff& t, const Entry& e, quint64 i, quint64 fallback) {
  if (!e.present || i >= e.count) return fallback;
  const qint64 at = qint64(e.at + i * quint64(sizeOf(e.type)));
  switch (e.type) {
    case 1: return t.d[at];
    case 3: return t.u16(at);
    case 4: case 13: return t.u32(at);
    case 16: case 18: return t.u64(at);
  }
  return fallback;
}

}  // namespace

Declared declaredTiff(const QByteArray& data) {
  Declared out;
  const auto damagedBecause = [&out](const QString& why) {
    out.complete = true;
    out.failure = ReadFailure::Damaged;
    out.why = why;
    return out;
  };
  Tiff t{bytes(data), data.size(), data.startsWith("II"), false};
  if (t.n < 8) return out;
  const quint64 version = t.u16(2);
  t.big = version == 43;
  if (t.big && (t.n < 16 || t.u16(4) != 8)) return out;
  // libtiff would read it, but the reader's bounds are walked for classic TIFF only.
  if (t.big) {
    out.complete = true;
    out.failure = ReadFailure::Unsupported;
    out.why = QStringLiteral("BigTIFF");
    return out;
  }
  const quint64 ifd = t.big ? t.u64(8) : t.u32(4);
  const int countBytes = t.big ? 8 : 2, entryBytes = t.big ? 20 : 12, inlineBytes = t.big ? 8 : 4;
  if (!t.inside(ifd, quint64(countBytes))) return out;
  const quint64 entries = t.big ? t.u64(qint64(ifd)) : t.u16(qint64(ifd));
  if (entries > quint64(t.n) / quint64(entryBytes) || !t.inside(ifd + quint64(countBytes), entries * quint64(entryBytes)))
    return out;

  enum : quint16 {
    kWidth = 256, kHeight = 257, kBitsPerSample = 258, kCompression = 259, kPhotometric = 262,
    kStripOffsets = 273, kSamplesPerPixel = 277, kRowsPerStrip = 278, kStripByteCounts = 279,
    kPlanar = 284, kTileWidth = 322, kTileLength = 323, kTileOffsets = 324, kTileByteCounts = 325,
    kSubsampling = 530,
  };
  constexpr quint16 kTags[] = {kWidth, kHeight, kBitsPerSample, kCompression, kPhotometric, kStripOffsets,
                               kSamplesPerPixel, kRowsPerStrip, kStripByteCounts, kPlanar, kTileWidth,
                               kTileLength, kTileOffsets, kTileByteCounts, kSubsampling};
  Entry tags[std::size(kTags)];
  for (quint64 i = 0; i < entries; ++i) {
    const qint64 at = qint64(ifd + quint64(countBytes) + i * quint64(entryBytes));
    const quint64 tag = t.u16(at);
    const auto known = std::find(std::begin(kTags), std::end(kTags), tag);
    if (known == std::end(kTags)) continue;
    Entry& e = tags[known - std::begin(kTags)];
    e.type = t.u16(at + 2);
    e.count = t.big ? t.u64(at + 4) : t.u32(at + 4);
    const quint64 size = quint64(sizeOf(e.type));
    if (size == 0 || e.count > quint64(t.n)) return damagedBecause(QStringLiteral("a damaged directory entry"));
    e.at = e.count * size <= quint64(inlineBytes) ? quint64(at + (t.big ? 12 : 8))
                                                  : (t.big ? t.u64(at + 12) : t.u32(at + 8));
    if (!t.inside(e.at, e.count * size)) return out;  // values past the end: cut short
    e.present = true;
  }
  const auto tag = [&](quint16 which) -> const Entry& {
    return tags[std::find(std::begin(kTags), std::end(kTags), which) - std::begin(kTags)];
  };
  const auto value = [&](quint16 which, quint64 fallback) { return valueOf(t, tag(which), 0, fallback); };

  if (!tag(kWidth).present || !tag(kHeight).present) return damagedBecause(QStringLiteral("no image size"));
  out.width = qint64(std::min<quint64>(value(kWidth, 0), quint64(1) << 40));
  out.height = qint64(std::min<quint64>(value(kHeight, 0), quint64(1) << 40));
  const quint64 samples = std::max<quint64>(1, value(kSamplesPerPixel, 1));
  const quint64 bits = value(kBitsPerSample, 1);
  const quint64 compression = value(kCompression, 1);
  const bool planar = value(kPlanar, 1) == 2;
  const bool tiled = tag(kTileWidth).present || tag(kTileOffsets).present;
  if (out.width == 0 || out.height == 0 || samples > 64 || bits == 0 || bits > 64)
    return damagedBecause(QStringLiteral("a damaged image layout"));

  // Every strip or tile of the picture, inside the file.
  quint64 pieces;
  if (tiled) {
    const quint64 tw = value(kTileWidth, 0), th = value(kTileLength, 0);
    if (tw == 0 || th == 0) return damagedBecause(QStringLiteral("a damaged tile size"));
    pieces = ((quint64(out.width) + tw - 1) / tw) * ((quint64(out.height) + th - 1) / th);
  } else {
    const quint64 rows = std::max<quint64>(1, value(kRowsPerStrip, quint64(out.height)));
    pieces = (quint64(out.height) + rows - 1) / rows;
  }
  if (planar) pieces *= samples;
  const Entry& offsets = tag(tiled ? kTileOffsets : kStripOffsets);
  const Entry& counts = tag(tiled ? kTileByteCounts : kStripByteCounts);
  if (!offsets.present || !counts.present || offsets.count < pieces || counts.count < pieces)
    return damagedBecause(QStringLiteral("%1 %2 declared, fewer located").arg(pieces).arg(tiled ? "tiles" : "strips"));
  // Strips may all point at the same few bytes: what counts is the bytes they cover, each
  // once. Pieces that share bytes make a picture of far more than its data.
  std::vector<std::pair<quint64, quint64>> ranges;
  ranges.reserve(size_t(pieces));
  for (quint64 i = 0; i < pieces; ++i) {
    const quint64 at = valueOf(t, offsets, i, quint64(t.n)), length = valueOf(t, counts, i, quint64(t.n));
    if (!t.inside(at, length)) return out;  // cut short
    if (length > 0) ranges.emplace_back(at, at + length);
  }
  std::sort(ranges.begin(), ranges.end());
  quint64 covered = 0, reach = 0;
  bool shared = false;
  for (const auto& [from, to] : ranges) {
    shared = shared || from < reach;
    if (to > reach) covered += to - std::max(from, reach), reach = to;
  }
  out.coded = qint64(covered);
  out.complete = true;

  // The picture's samples, packed: subsampled colour carries two samples for each block.
  long double raw;
  if (value(kPhotometric, 2) == 6 && samples == 3) {
    const quint64 sx = std::max<quint64>(1, valueOf(t, tag(kSubsampling), 0, 2)),
                  sy = std::max<quint64>(1, valueOf(t, tag(kSubsampling), 1, 2));
    raw = (long double)((out.width + sx - 1) / sx) * ((out.height + sy - 1) / sy) * (sx * sy + 2) * bits / 8;
  } else {
    raw = (long double)out.width * out.height * samples * bits / 8;
  }
  const auto atLeast = [&out, raw](long double ratio) { out.least = qint64(std::min<long double>(raw / ratio, 1e18L)); };
  switch (compression) {
    case 1: atLeast(1); break;
    case 32773: atLeast(64); break;           // PackBits: 128 bytes from two
    case 5: atLeast(3641); break;             // LZW: at most 4096 bytes from a code of at least 9 bits
    case 8: case 32946: atLeast(kMaxDeflateRatio); break;
    case 7: atLeast(512); break;              // JPEG: a bit for each block of 64 samples
    case 2: case 3: case 4:                   // fax codings: a blank row in a bit
    case 34925: case 50000:                   // LZMA, Zstandard
      out.sparse = true;
      break;
    default:
      out.failure = ReadFailure::Unsupported;
      out.why = QStringLiteral("compression %1").arg(compression);
  }
  // Shared data is decoded once for every piece that points at it: the picture is as sparse
  // as any coding that says much in little.
  if (shared) out.sparse = true;
  return out;
}

}  // namespace platform::imageio::detail
