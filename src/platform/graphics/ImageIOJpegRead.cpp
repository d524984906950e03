// The JPEG reader over libjpeg: the rows go straight into the image as 32-bit pixels, the
// decoder's warnings are heard (data that ends early is damage here, where a general reader
// fills the rest in grey), and the picture is turned the way its Exif data says.
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>
#include <jerror.h>  // after jpeglib.h: its messages depend on the library's configuration

#include <QTransform>
#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "platform/graphics/ImageIOCodecs.h"
#include "platform/graphics/PixelBuffer.h"

namespace platform::imageio::detail {
namespace {

struct Errors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool dataLost = false;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void onError(j_common_ptr info) {
  auto* errors = reinterpret_cast<Errors*>(info->err);
  info->err->format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings that mean image data is missing or garbled: the decoder goes on and fills in.
void onMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // traces
  auto* errors = reinterpret_cast<Errors*>(info->err);
  switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
#if defined(C_ARITH_CODING_SUPPORTED) || defined(D_ARITH_CODING_SUPPORTED)
    case JWRN_ARITH_BAD_CODE:
#endif
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
      if (!errors->dataLost) info->err->format_message(info, errors->message);
      errors->dataLost = true;
      break;
    default:
      break;
  }
  ++info->err->num_warnings;
}

// The Exif orientation (1 to 8) in a saved APP1 marker; 1 when there is none.
int exifOrientation(jpeg_decompress_struct* info) {
  for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next) {
    const uchar* d = m->data;
    const qint64 n = m->data_length;
    if (m->marker != JPEG_APP0 + 1 || n < 14 || std::memcmp(d, "Exif\0\0", 6) != 0) continue;
    const uchar* tiff = d + 6;
    const qint64 size = n - 6;
    const bool little = tiff[0] == 'I';
    const auto u16 = [&](qint64 at) { return little ? le16(tiff + at) : be16(tiff + at); };
    const auto u32 = [&](qint64 at) { return little ? le32(tiff + at) : be32(tiff + at); };
    const qint64 ifd = u32(4);
    if (ifd < 8 || ifd + 2 > size) return 1;
    const qint64 entries = u16(ifd);
    for (qint64 i = 0; i < entries && ifd + 2 + 12 * i + 12 <= size; ++i) {
      const qint64 at = ifd + 2 + 12 * i;
      if (u16(at) == 0x0112 && u16(at + 2) == 3) {
        const int value = int(u16(at + 8));
        return value >= 1 && value <= 8 ? value : 1;
      }
    }
    return 1;
  }
  return 1;
}

QImage oriented(QImage image, int orientation) {
  const QTransform quarter = QTransform().rotate(90);
  switch (orientation) {
    case 2: return std::move(image).mirrored(true, false);
    case 3: return std::move(image).mirrored(true, true);
    case 4: return std::move(image).mirrored(false, true);
    case 5: return image.transformed(quarter).mirrored(true, false);  // transposed
    case 6: return image.transformed(quarter);
    case 7: return image.transformed(quarter).mirrored(false, true);  // transversed
    case 8: return image.transformed(QTransform().rotate(270));
  }
  return image;
}

struct Job {
  const QByteArray* data;
  const std::atomic<bool>* stop;
  QImage image;
  int orientation = 1;
  bool stopped = false, outOfMemory = false;
};

// The decoding itself, in a frame of its own that holds nothing to unwind: libjpeg's errors
// jump back here.
bool run(jpeg_decompress_struct* info, Errors* errors, Job* job) {
  if (setjmp(errors->jump)) return false;
  jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(job->data->constData()), (unsigned long)job->data->size());
  jpeg_save_markers(info, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(info, TRUE);
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
  info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
#else
  info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_ARGB;
#endif
  // The decoder's own memory (a progressive image's coefficients) is held to what a picture
  // may take besides its pixels: past it libjpeg would want a backing store, and stops.
  const qint64 pixelBytes = qint64(info->image_width) * info->image_height * 4;
  info->mem->max_memory_to_use = long(std::max<qint64>(kMaxDecodeBytes - pixelBytes, qint64(16) << 20));
  jpeg_start_decompress(info);
  job->image = pixelbuffer::newImage(QSize(int(info->output_width), int(info->output_height)), QImage::Format_RGB32);
  if (job->image.isNull()) {
    job->outOfMemory = true;
    return false;
  }
  while (info->output_scanline < info->output_height) {
    if (job->stop && (info->output_scanline & 15) == 0 && job->stop->load(std::memory_order_relaxed)) {
      job->stopped = true;
      return false;
    }
    uchar* row = job->image.scanLine(int(info->output_scanline));
    if (cmyk) {
      // Four bytes of CMYK become four of RGB in place; Adobe's files store them inverted,
      // and what others store is read the same way.
      JSAMPROW rows[] = {row};
      jpeg_read_scanlines(info, rows, 1);
      auto* out = reinterpret_cast<QRgb*>(row);
      for (JDIMENSION x = 0; x < info->output_width; ++x, row += 4) {
        const int k = row[3];
        out[x] = qRgb(k * row[0] / 255, k * row[1] / 255, k * row[2] / 255);
      }
    } else {
      JSAMPROW rows[] = {row};
      jpeg_read_scanlines(info, rows, 1);
    }
  }
  job->orientation = exifOrientation(info);
  jpeg_finish_decompress(info);
  return true;
}

}  // namespace

QImage decodeJpeg(const QByteArray& data, const std::atomic<bool>* stop, QString* error, ReadFailure* failure) {
  jpeg_decompress_struct info;
  Errors errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = onError;
  errors.base.emit_message = onMessage;
  jpeg_create_decompress(&info);
  Job job{&data, stop, {}};
  const bool done = run(&info, &errors, &job);
  jpeg_destroy_decompress(&info);
  const auto fail = [&](ReadFailure why, const QString& text) {
    if (failure) *failure = why;
    setError(error, text);
    return QImage();
  };
  if (job.stopped) return fail(ReadFailure::Stopped, QStringLiteral("stopped"));
  if (job.outOfMemory) return fail(ReadFailure::OutOfMemory, QStringLiteral("out of memory"));
  if (!done && errors.base.msg_code == JERR_NO_BACKING_STORE)
    return fail(ReadFailure::TooManyPixels, QStringLiteral("cannot decode jpeg data: it takes more memory than a picture may"));
  if (!done || errors.dataLost)
    return fail(ReadFailure::Damaged, QStringLiteral("truncated or damaged jpeg data: %1").arg(QString::fromUtf8(errors.message)));
  return oriented(std::move(job.image), job.orientation);
}

}  // namespace platform::imageio::detail
