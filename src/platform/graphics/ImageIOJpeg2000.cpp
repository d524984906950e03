// JPEG 2000 (JP2 files and bare codestreams) through OpenJPEG over memory streams.
#include "platform/graphics/ImageIOCodecs.h"

#include <openjpeg.h>

#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::imageio::detail {
namespace {

// The state behind the stream callbacks. One of the two pointers is set, and which one decides how
// skip and seek treat the end of the data. Neither array is owned; both must outlive the stream.
struct MemoryStream {
  QByteArray* out = nullptr;      // writing
  const QByteArray* in = nullptr;  // reading
  qint64 pos = 0;
};

// A short read is normal: with 10 bytes left, a larger request gets 10. At the end the answer is
// -1, which OpenJPEG takes as end of stream; zero would not say that.
OPJ_SIZE_T streamRead(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  const qint64 left = s->in->size() - s->pos;
  if (left <= 0) return OPJ_SIZE_T(-1);
  const qint64 n = std::min<qint64>(left, qint64(size));
  std::memcpy(buffer, s->in->constData() + s->pos, size_t(n));
  s->pos += n;
  return OPJ_SIZE_T(n);
}

// Writes at the current position, not always at the end: the encoder seeks back to fill in JP2 box
// lengths once they are known. Existing bytes are overwritten and the array grows only when the
// write passes its end.
OPJ_SIZE_T streamWrite(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  const qint64 end = s->pos + qint64(size);
  if (end > s->out->size()) s->out->resize(end);
  std::memcpy(s->out->data() + s->pos, buffer, size);
  s->pos = end;
  return size;
}

qint64 streamLength(const MemoryStream* s) { return s->in ? s->in->size() : s->out->size(); }

// Returns the distance really moved. When reading, a skip stops at the end: from 90 in 100 bytes,
// a skip of 20 moves 10. When writing, the array grows to the target. A target before the start
// gives -1 and leaves the position alone.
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

// Unlike a skip, a seek past the end of the input is refused instead of shortened; the end itself
// is a valid position. Output grows to reach the target.
OPJ_BOOL streamSeek(OPJ_OFF_T pos, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (pos < 0 || (s->in && pos > streamLength(s))) return OPJ_FALSE;
  if (s->out && pos > s->out->size()) s->out->resize(pos);
  s->pos = pos;
  return OPJ_TRUE;
}

// Only the first error is kept, since later ones tend to follow from it. Trimming removes the
// newline that ends the library's messages.
void collectMessage(const char* msg, void* user) {
  auto* text = static_cast<QString*>(user);
  if (text->isEmpty()) *text = QString::fromUtf8(msg).trimmed();
}
void ignoreMessage(const char*, void*) {}

// The null free function leaves the MemoryStream with the caller, which must keep it alive until
// the stream is destroyed. The caller also destroys the stream.
opj_stream_t* makeStream(MemoryStream* s, bool input) {
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE);
  if (!stream) return nullptr;
  opj_stream_set_user_data(stream, s, nullptr);
  if (input) {
    // OpenJPEG cannot ask the callbacks for the size, so it is told here how much input there is.
    opj_stream_set_user_data_length(stream, OPJ_UINT64(s->in->size()));
    opj_stream_set_read_function(stream, streamRead);
  } else {
    opj_stream_set_write_function(stream, streamWrite);
  }
  opj_stream_set_skip_function(stream, streamSkip);
  opj_stream_set_seek_function(stream, streamSeek);
  return stream;
}

// The codec keeps the pointer to the message, so the string must live as long as the codec does.
void quietCodec(opj_codec_t* codec, QString* message) {
  opj_set_error_handler(codec, collectMessage, message);
  opj_set_warning_handler(codec, ignoreMessage, nullptr);
  opj_set_info_handler(codec, ignoreMessage, nullptr);
}

// Threads pay off only on large images.
constexpr qint64 kThreadedDecodePixels = qint64(1) << 20;

}  // namespace

// A factor below 0 or from 1 upwards encodes without loss; anything between sets the compression
// ratio. The pixels are split into one plane per channel, as OpenJPEG wants them, before the codec
// runs.
QByteArray encodeJpeg2000(const QImage& source, double factor, QString* error) {
  const bool alpha = source.hasAlphaChannel();
  const QImage img = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  const int w = img.width(), h = img.height();
  const int numComps = alpha ? 4 : 3;
  opj_image_cmptparm_t params[4];
  std::memset(params, 0, sizeof params);
  for (auto& p : params) {
    // A step of 1 in both directions stores every component, alpha included, at full resolution.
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
  // The image area is set apart from the component sizes. With steps of 1 and the origin at 0, its
  // far corner is simply the width and height.
  image->x0 = image->y0 = 0;
  image->x1 = OPJ_UINT32(w);
  image->y1 = OPJ_UINT32(h);
  // Marks the fourth component as opacity, so that a reader does not take it for another colour.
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
  // Makes the encoder allocate its data by the rate set below.
  p.cp_disto_alloc = 1;
  // The colour transform works on the first three components; alpha is left out of it.
  p.tcp_mct = 1;
  if (factor < 0 || factor >= 1) {
    p.tcp_rates[0] = 0;  // lossless
    p.irreversible = 0;
  } else {
    // The rate is a compression ratio, the inverse of the factor: 0.1 asks for 10 to 1. The floor
    // of 0.005 limits it to 200 to 1 and keeps a factor of 0 from dividing by zero.
    p.tcp_rates[0] = float(1.0 / std::max(factor, 0.005));
    p.irreversible = 1;
  }
  // Small images cannot have the default number of resolution levels.
  while (p.numresolution > 1 && (1 << (p.numresolution - 1)) > std::min(w, h)) --p.numresolution;

  QByteArray out;
  QString message;
  // The codec and stream hold pointers to these three locals, and both are destroyed before the
  // function returns.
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
  // A failed run may already have written bytes; they are dropped and the caller gets an empty
  // array.
  if (!ok) {
    setError(error, QStringLiteral("JPEG 2000 encoding failed: ") + message);
    return {};
  }
  return out;
}

// Failures count as damage unless a later step finds an unsupported layout or runs out of memory.
// Whatever the components' size, depth or sign, the result is 8-bit ARGB32.
QImage decodeJpeg2000(const QByteArray& data, QString* error, ReadFailure* failure) {
  QString message;
  ReadFailure why = ReadFailure::Damaged;
  MemoryStream mem;
  mem.in = &data;
  opj_codec_t* codec = opj_create_decompress(isJp2File(data) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  quietCodec(codec, &message);
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  opj_stream_t* stream = makeStream(&mem, true);
  // Stays null until the header has been read, hence the check before it is destroyed.
  opj_image_t* image = nullptr;
  // What the header declares was weighed before (declaredPicture): size, tiles, packets.
  bool ok = stream && opj_setup_decoder(codec, &dp) && opj_decoder_set_strict_mode(codec, OPJ_TRUE) &&
            opj_read_header(stream, codec, &image);
  // A pool per image of every core would cost more than it saves on a small one, and several
  // decodes may run at once.
  if (ok && qint64(image->x1 - image->x0) * qint64(image->y1 - image->y0) >= kThreadedDecodePixels)
    opj_codec_set_threads(codec, std::clamp(QThread::idealThreadCount(), 1, 4));
  ok = ok && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);

  QImage out;
  if (ok) {
    const int n = int(image->numcomps);
    const int w = int(image->x1 - image->x0), h = int(image->y1 - image->y0);
    // One component is grey, two are grey with alpha, three are colour and four are colour with
    // alpha. CMYK and e-YCC have no conversion below, so they are refused.
    bool usable = n >= 1 && n <= 4 && w > 0 && h > 0 && image->color_space != OPJ_CLRSPC_CMYK &&
                  image->color_space != OPJ_CLRSPC_EYCC;
    for (int c = 0; usable && c < n; ++c) {
      const opj_image_comp_t& comp = image->comps[c];
      usable = comp.data && comp.w > 0 && comp.h > 0 && comp.dx > 0 && comp.dy > 0 && comp.prec >= 1 &&
               comp.prec <= 16;
    }
    if (!usable) {
      message = QStringLiteral("unsupported component layout or colour space");
      why = ReadFailure::Unsupported;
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
      // The conversion needs all three of luma and chroma, so a file that declares sYCC with fewer
      // components is read as grey.
      const bool ycc = image->color_space == OPJ_CLRSPC_SYCC && n >= 3;
      // Gives a component's value at an image pixel as 0 to 255. Dividing by the step finds the
      // sample in a reduced plane: with a step of 2, x = 5 reads column 2. The minimum holds the
      // last pixels to the plane's edge.
      auto sample = [&](int c, int x, int y) {
        const opj_image_comp_t& comp = image->comps[c];
        const int cx = std::min(int(comp.w) - 1, x / int(comp.dx));
        const int cy = std::min(int(comp.h) - 1, y / int(comp.dy));
        int v = comp.data[qint64(cy) * comp.w + cx];
        // Signed samples are moved up by half their range: 8-bit values from -128 to 127 become 0
        // to 255.
        if (comp.sgnd) v += 1 << (comp.prec - 1);
        const int maxv = (1 << comp.prec) - 1;
        // Adding half of the maximum rounds to nearest: a 12-bit 2048 gives (522240 + 2047) / 4095
        // = 128. The 16-bit limit on precision keeps the product within an int.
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
              // Chroma is stored around 128, so 128 in both means grey. With Y = 100 and a third
              // component of 178, cr is 50 and red becomes 170. The clamps matter because strong
              // chroma can push a channel outside 0 to 255.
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
    // The reason is written only on failure, and only if the caller asked for it; after a success
    // the variable keeps its old value.
    if (failure) *failure = why;
    setError(error, QStringLiteral("cannot decode JPEG 2000 data") +
                        (message.isEmpty() ? QString() : QStringLiteral(": ") + message));
    return {};
  }
  return out;
}

}  // namespace platform::imageio::detail
