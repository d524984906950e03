// JPEG 2000 (JP2 files and bare codestreams) through OpenJPEG over memory streams.
#include "platform/graphics/ImageIOCodecs.h"

#include <openjpeg.h>

#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::imageio::detail {
namespace {

struct MemoryStream {
  QByteArray* out = nullptr;      // writing
  const QByteArray* in = nullptr;  // reading
  qint64 pos = 0;
};

OPJ_SIZE_T streamRead(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  const qint64 left = s->in->size() - s->pos;
  if (left <= 0) return OPJ_SIZE_T(-1);
  const qint64 n = std::min<qint64>(left, qint64(size));
  std::memcpy(buffer, s->in->constData() + s->pos, size_t(n));
  s->pos += n;
  return OPJ_SIZE_T(n);
}

OPJ_SIZE_T streamWrite(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  const qint64 end = s->pos + qint64(size);
  if (end > s->out->size()) s->out->resize(end);
  std::memcpy(s->out->data() + s->pos, buffer, size);
  s->pos = end;
  return size;
}

qint64 streamLength(const MemoryStream* s) { return s->in ? s->in->size() : s->out->size(); }

OPJ_OFF_T streamSkip(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  qint64 target = s->pos + count;
  if (target < 0) return -1;
  if (s->in && target > s->in->size()) target = s->in->size();
  if (s->out && target > s->out->size()) s->out->resize(target);
  const OPJ_OFF_T moved = target - s->pos;
  s->pos = target;
  return moved;
}

OPJ_BOOL streamSeek(OPJ_OFF_T pos, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (pos < 0 || (s->in && pos > streamLength(s))) return OPJ_FALSE;
  if (s->out && pos > s->out->size()) s->out->resize(pos);
  s->pos = pos;
  return OPJ_TRUE;
}

void collectMessage(const char* msg, void* user) {
  auto* text = static_cast<QString*>(user);
  if (text->isEmpty()) *text = QString::fromUtf8(msg).trimmed();
}
void ignoreMessage(const char*, void*) {}

opj_stream_t* makeStream(MemoryStream* s, bool input) {
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE);
  if (!stream) return nullptr;
  opj_stream_set_user_data(stream, s, nullptr);
  if (input) {
    opj_stream_set_user_data_length(stream, OPJ_UINT64(s->in->size()));
    opj_stream_set_read_function(stream, streamRead);
  } else {
    opj_stream_set_write_function(stream, streamWrite);
  }
  opj_stream_set_skip_function(stream, streamSkip);
  opj_stream_set_seek_function(stream, streamSeek);
  return stream;
}

void quietCodec(opj_codec_t* codec, QString* message) {
  opj_set_error_handler(codec, collectMessage, message);
  opj_set_warning_handler(codec, ignoreMessage, nullptr);
  opj_set_info_handler(codec, ignoreMessage, nullptr);
}

// Where the codestream starts: at once in a bare one, in the first jp2c box of a JP2 file
// (whose boxes the truncation check has already walked). -1 when there is none.
qint64 codestreamOffset(const QByteArray& data) {
  if (!isJp2File(data)) return 0;
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  for (qint64 i = 0; i + 8 <= n;) {
    qint64 len = be32(d + i), header = 8;
    if (len == 1) {
      if (i + 16 > n) return -1;
      len = qint64(be32(d + i + 8)) << 32 | be32(d + i + 12);
      header = 16;
    } else if (len == 0) {
      len = n - i;
    }
    if (len < header || len > n - i) return -1;
    if (std::memcmp(d + i + 4, "jp2c", 4) == 0) return i + header;
    i += len;
  }
  return -1;
}

// A few hundred bytes of header can declare gigapixels, tens of thousands of tiles, or
// millions of empty packets (layers x resolutions x precincts), and the decoder allocates and
// walks all of it before it finds the data missing. What the main header declares is
// checked here, before the decoder sees it; on success area holds the image's pixel count.
constexpr quint64 kMaxTiles = 4096;
constexpr quint64 kMaxPackets = quint64(1) << 22;
constexpr qint64 kThreadedDecodePixels = qint64(1) << 20;

bool declaredWorkAcceptable(const QByteArray& data, qint64* area, QString* message, ReadFailure* why) {
  const qint64 start = codestreamOffset(data);
  const uchar* d = bytes(data);
  const qint64 n = data.size();
  auto fail = [&](const QString& why) {
    *message = why;
    return false;
  };
  // SOC, then SIZ with its fixed part (38 bytes after the marker).
  if (start < 0 || n - start < 4 + 40 || be16(d + start) != 0xff4f || be16(d + start + 2) != 0xff51)
    return fail(QStringLiteral("no codestream header"));
  const uchar* siz = d + start + 2;  // at its marker
  const qint64 sizLength = be16(siz + 2);
  const quint64 xsiz = be32(siz + 6), ysiz = be32(siz + 10), xo = be32(siz + 14), yo = be32(siz + 18);
  const quint64 xt = be32(siz + 22), yt = be32(siz + 26), xto = be32(siz + 30), yto = be32(siz + 34);
  const int comps = int(be16(siz + 38));
  if (comps < 1 || comps > 4) return fail(QStringLiteral("%1 components; images of 1 to 4 open").arg(comps));
  if (sizLength != 38 + 3 * comps || n - start - 4 < sizLength)
    return fail(QStringLiteral("damaged image header"));
  if (xsiz <= xo || ysiz <= yo || xt == 0 || yt == 0 || xto > xo || yto > yo || xto + xt <= xo || yto + yt <= yo)
    return fail(QStringLiteral("damaged image geometry"));
  const qint64 w = qint64(xsiz - xo), h = qint64(ysiz - yo);
  if (!withinBudget(w, h, message)) {
    *why = ReadFailure::TooManyPixels;
    return false;
  }
  quint64 subX[4], subY[4];
  for (int c = 0; c < comps; ++c) {
    const uchar* comp = siz + 40 + 3 * c;
    if ((comp[0] & 0x7f) + 1 > 16) return fail(QStringLiteral("samples of more than 16 bits"));
    if (comp[1] == 0 || comp[2] == 0) return fail(QStringLiteral("damaged component sampling"));
    subX[c] = comp[1];
    subY[c] = comp[2];
  }
  const quint64 tilesX = (xsiz - xto + xt - 1) / xt, tilesY = (ysiz - yto + yt - 1) / yt;
  if (tilesX * tilesY > kMaxTiles)
    return fail(QStringLiteral("%1 tiles; images of up to %2 open").arg(tilesX * tilesY).arg(kMaxTiles));

  // Coding style of the main header: COD for all components, COC for one. Per component:
  // resolution levels and precinct size exponents (15 when the header sets none).
  int layers = 1;
  int levels[4] = {0, 0, 0, 0};
  uchar precincts[4][33];
  std::memset(precincts, 0xff, sizeof precincts);
  bool componentSet[4] = {false, false, false, false};
  auto readStyle = [&](const uchar* p, qint64 left, bool custom, int c) {
    if (left < 5 || p[0] > 32) return false;
    levels[c] = p[0];
    std::memset(precincts[c], 0xff, sizeof precincts[c]);
    if (custom) {
      if (left < 5 + p[0] + 1) return false;
      std::memcpy(precincts[c], p + 5, size_t(p[0]) + 1);
    }
    return true;
  };
  qint64 at = start + 4 + sizLength;
  while (at + 4 <= n && be16(d + at) != 0xff90) {
    const quint32 marker = be16(d + at);
    const qint64 length = be16(d + at + 2);
    if ((marker & 0xff00) != 0xff00 || length < 2 || length > n - at - 2)
      return fail(QStringLiteral("damaged main header"));
    const uchar* body = d + at + 4;
    const qint64 left = length - 2;
    if (marker == 0xff52) {  // COD
      if (left < 5) return fail(QStringLiteral("damaged coding style"));
      layers = int(be16(body + 2));
      for (int c = 0; c < comps; ++c) {
        if (componentSet[c]) continue;
        if (!readStyle(body + 5, left - 5, body[0] & 1, c)) return fail(QStringLiteral("damaged coding style"));
      }
    } else if (marker == 0xff53) {  // COC (one byte of component index below 257 components)
      if (left < 2 || body[0] >= comps || !readStyle(body + 2, left - 2, body[1] & 1, body[0]))
        return fail(QStringLiteral("damaged coding style"));
      componentSet[body[0]] = true;
    }
    at += 2 + length;
  }

  // Packets of one tile: per component and resolution, its precincts times the layers.
  const quint64 tileW = std::min<quint64>(xt, xsiz - xo), tileH = std::min<quint64>(yt, ysiz - yo);
  double perTile = 0;  // a double: the product below can pass 2^64
  for (int c = 0; c < comps; ++c) {
    const quint64 cw = (tileW + subX[c] - 1) / subX[c], ch = (tileH + subY[c] - 1) / subY[c];
    for (int r = 0; r <= levels[c]; ++r) {
      const int down = levels[c] - r;
      const quint64 rw = (cw + (quint64(1) << down) - 1) >> down, rh = (ch + (quint64(1) << down) - 1) >> down;
      const uchar pp = precincts[c][r];
      const int ppx = pp == 0xff ? 15 : pp & 0x0f, ppy = pp == 0xff ? 15 : pp >> 4;
      perTile += double((rw >> ppx) + 2) * double((rh >> ppy) + 2);
    }
  }
  const double packets = perTile * std::max(layers, 1) * double(tilesX * tilesY);
  // Generous for real images (a 16k x 16k photo with 128-pixel precincts and 20 layers has
  // about 1.3 million), small against what a hostile header can declare.
  const quint64 allowed = std::min(kMaxPackets, (quint64(1) << 16) + quint64(w) * quint64(h) / 16);
  if (packets > double(allowed))
    return fail(QStringLiteral("%1 packets declared; the limit is %2").arg(packets, 0, 'g', 3).arg(allowed));
  *area = w * h;
  return true;
}

}  // namespace

QByteArray encodeJpeg2000(const QImage& source, double factor, QString* error) {
  const bool alpha = source.hasAlphaChannel();
  const QImage img = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  const int w = img.width(), h = img.height();
  const int numComps = alpha ? 4 : 3;
  opj_image_cmptparm_t params[4];
  std::memset(params, 0, sizeof params);
  for (auto& p : params) {
    p.dx = p.dy = 1;
    p.w = OPJ_UINT32(w);
    p.h = OPJ_UINT32(h);
    p.prec = 8;
    p.sgnd = 0;
  }
  opj_image_t* image = opj_image_create(OPJ_UINT32(numComps), params, OPJ_CLRSPC_SRGB);
  if (!image) {
    setError(error, QStringLiteral("out of memory for the JPEG 2000 image"));
    return {};
  }
  image->x0 = image->y0 = 0;
  image->x1 = OPJ_UINT32(w);
  image->y1 = OPJ_UINT32(h);
  if (alpha) image->comps[3].alpha = 1;
  for (int y = 0; y < h; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    const qint64 at = qint64(y) * w;
    for (int x = 0; x < w; ++x) {
      image->comps[0].data[at + x] = qRed(row[x]);
      image->comps[1].data[at + x] = qGreen(row[x]);
      image->comps[2].data[at + x] = qBlue(row[x]);
      if (alpha) image->comps[3].data[at + x] = qAlpha(row[x]);
    }
  }

  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.cp_disto_alloc = 1;
  p.tcp_mct = 1;
  if (factor < 0 || factor >= 1) {
    p.tcp_rates[0] = 0;  // lossless
    p.irreversible = 0;
  } else {
    p.tcp_rates[0] = float(1.0 / std::max(factor, 0.005));
    p.irreversible = 1;
  }
  // Small images cannot have the default number of resolution levels.
  while (p.numresolution > 1 && (1 << (p.numresolution - 1)) > std::min(w, h)) --p.numresolution;

  QByteArray out;
  QString message;
  MemoryStream mem;
  mem.out = &out;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
  quietCodec(codec, &message);
  opj_stream_t* stream = makeStream(&mem, false);
  bool ok = stream && opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, stream) &&
            opj_encode(codec, stream) && opj_end_compress(codec, stream);
  if (stream) opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) {
    setError(error, QStringLiteral("JPEG 2000 encoding failed: ") + message);
    return {};
  }
  return out;
}

QImage decodeJpeg2000(const QByteArray& data, QString* error, ReadFailure* failure) {
  QString message;
  ReadFailure why = ReadFailure::NotAnImage;
  MemoryStream mem;
  mem.in = &data;
  opj_codec_t* codec = opj_create_decompress(isJp2File(data) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  quietCodec(codec, &message);
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  opj_stream_t* stream = makeStream(&mem, true);
  opj_image_t* image = nullptr;
  qint64 area = 0;
  bool ok = declaredWorkAcceptable(data, &area, &message, &why);
  ok = ok && stream && opj_setup_decoder(codec, &dp) && opj_decoder_set_strict_mode(codec, OPJ_TRUE);
  // Threads pay off only on large images; a pool per image of every core would cost more
  // than it saves on a small one, and several decodes may run at once.
  if (ok && area >= kThreadedDecodePixels) opj_codec_set_threads(codec, std::clamp(QThread::idealThreadCount(), 1, 4));
  ok = ok && opj_read_header(stream, codec, &image);
  ok = ok && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);

  QImage out;
  if (ok) {
    const int n = int(image->numcomps);
    const int w = int(image->x1 - image->x0), h = int(image->y1 - image->y0);
    bool usable = n >= 1 && n <= 4 && w > 0 && h > 0 && image->color_space != OPJ_CLRSPC_CMYK &&
                  image->color_space != OPJ_CLRSPC_EYCC;
    for (int c = 0; usable && c < n; ++c) {
      const opj_image_comp_t& comp = image->comps[c];
      usable = comp.data && comp.w > 0 && comp.h > 0 && comp.dx > 0 && comp.dy > 0 && comp.prec >= 1 &&
               comp.prec <= 16;
    }
    if (!usable) {
      message = QStringLiteral("unsupported component layout or colour space");
      ok = false;
    } else {
      out = QImage(w, h, QImage::Format_ARGB32);
      if (out.isNull()) {
        message = QStringLiteral("out of memory");
        why = ReadFailure::OutOfMemory;
        ok = false;
      }
    }
    if (ok) {
      const bool ycc = image->color_space == OPJ_CLRSPC_SYCC && n >= 3;
      auto sample = [&](int c, int x, int y) {
        const opj_image_comp_t& comp = image->comps[c];
        const int cx = std::min(int(comp.w) - 1, x / int(comp.dx));
        const int cy = std::min(int(comp.h) - 1, y / int(comp.dy));
        int v = comp.data[qint64(cy) * comp.w + cx];
        if (comp.sgnd) v += 1 << (comp.prec - 1);
        const int maxv = (1 << comp.prec) - 1;
        return std::clamp((v * 255 + maxv / 2) / maxv, 0, 255);
      };
      for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
          int r, g, b, a = 255;
          if (n <= 2) {
            r = g = b = sample(0, x, y);
            if (n == 2) a = sample(1, x, y);
          } else {
            r = sample(0, x, y);
            g = sample(1, x, y);
            b = sample(2, x, y);
            if (n == 4) a = sample(3, x, y);
            if (ycc) {
              const double Y = r, cb = g - 128.0, cr = b - 128.0;
              r = std::clamp(int(std::lround(Y + 1.402 * cr)), 0, 255);
              g = std::clamp(int(std::lround(Y - 0.344136 * cb - 0.714136 * cr)), 0, 255);
              b = std::clamp(int(std::lround(Y + 1.772 * cb)), 0, 255);
            }
          }
          row[x] = qRgba(r, g, b, a);
        }
      }
    }
  }
  if (image) opj_image_destroy(image);
  if (stream) opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  if (!ok) {
    if (failure) *failure = why;
    setError(error, QStringLiteral("cannot decode JPEG 2000 data") +
                        (message.isEmpty() ? QString() : QStringLiteral(": ") + message));
    return {};
  }
  return out;
}

}  // namespace platform::imageio::detail
