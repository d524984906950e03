#include "platform/graphics/ImageIO.h"

#include <dlfcn.h>

#include <cerrno>

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/foundation/FileIO.h"
#include "platform/graphics/ImageIOCodecs.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/graphics/WorkerPool.h"

namespace platform::imageio {
namespace detail {

namespace {
std::atomic<qint64> g_pixelBudget{kMaxDecodedPixels};
}  // namespace

bool withinBudget(qint64 width, qint64 height, qint64 budget, QString* message, Refusal* refusal) {
  budget = budget > 0 ? std::min(budget, g_pixelBudget.load(std::memory_order_relaxed)) : g_pixelBudget.load();
  // Headers give up to 32 bits a side: the product may not fit 64 signed bits.
  if (width <= 0 || height <= 0 || width <= budget / height) return true;
  if (refusal) {
    *refusal = Refusal();
    refusal->width = width;
    refusal->height = height;
    refusal->limitPixels = budget;
  }
  if (message)
    *message = QStringLiteral("the image is %1 × %2 pixels, %3 MiB decoded; images up to %4 open")
                   .arg(width)
                   .arg(height)
                   .arg(qint64(double(width) * double(height) * 4 / (1024 * 1024)))
                   .arg(budget * 4 >= (1 << 20) ? QStringLiteral("%1 MiB").arg(budget * 4 >> 20)
                                                : QStringLiteral("%1 KiB").arg(budget * 4 >> 10));
  return false;
}

bool allOpaque(const QImage& img) {
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(row[x]) != 255) return false;
  }
  return true;
}

// The codec module, loaded by the first call; null, with the reason in error, when it cannot be.
const CodecTable* codecs(QString* error) {
  static const CodecTable* table = nullptr;
  static QString why;
  static std::once_flag once;
  std::call_once(once, [] {
    void* module = dlopen(KAVRO_CODECS_MODULE, RTLD_NOW | RTLD_LOCAL);
    const auto entry = module ? reinterpret_cast<KavroImageCodecs>(dlsym(module, KAVRO_CODECS_ENTRY)) : nullptr;
    if (entry) table = entry();
    if (!table) {
      const char* reason = dlerror();
      why = QStringLiteral("the image codecs cannot be loaded: %1")
                .arg(reason ? QString::fromLocal8Bit(reason) : QStringLiteral("the module is incomplete"));
    }
  });
  if (!table) setError(error, why);
  return table;
}

}  // namespace detail

void setDecodedPixelsBudgetForTesting(qint64 pixels) {
  detail::g_pixelBudget.store(pixels > 0 ? pixels : kMaxDecodedPixels, std::memory_order_relaxed);
}

using namespace detail;
namespace {

const char* qtFormat(BitmapFileType type) {
  switch (type) {
    case BitmapFileType::TIFF: return "tiff";
    case BitmapFileType::BMP: return "bmp";
    case BitmapFileType::GIF: return "gif";
    case BitmapFileType::JPEG: return "jpeg";
    case BitmapFileType::PNG: return "png";
    case BitmapFileType::JPEG2000: return "jp2";
  }
  return "";
}

}  // namespace

bool isValidType(int type) { return type >= 0 && type <= 5; }

std::optional<BitmapFileType> typeOfData(const QByteArray& d) {
  if (d.startsWith("\x89PNG\r\n\x1a\n")) return BitmapFileType::PNG;
  if (d.startsWith("\xff\xd8\xff")) return BitmapFileType::JPEG;
  if (d.startsWith("GIF87a") || d.startsWith("GIF89a")) return BitmapFileType::GIF;
  if (d.startsWith("BM")) return BitmapFileType::BMP;
  if (d.startsWith(QByteArray("II*\0", 4)) || d.startsWith(QByteArray("MM\0*", 4))) return BitmapFileType::TIFF;
  if (d.startsWith(QByteArray("II+\0", 4)) || d.startsWith(QByteArray("MM\0+", 4))) return BitmapFileType::TIFF;  // BigTIFF
  if (isJp2File(d) || isJ2kCodestream(d)) return BitmapFileType::JPEG2000;
  return std::nullopt;
}

EncodedFile::EncodedFile(std::unique_ptr<pixelbuffer::Scratch> memory, size_t size)
    : memory_(std::move(memory)), size_(memory_ && memory_->data() ? std::min(size, memory_->size()) : 0) {}

QByteArray EncodedFile::bytes() const {
  if (!memory_) return data_;
  return QByteArray::fromRawData(reinterpret_cast<const char*>(memory_->data()), qsizetype(size_));
}

QByteArray EncodedFile::take() && {
  if (!memory_) return std::move(data_);
  QByteArray copy(reinterpret_cast<const char*>(memory_->data()), qsizetype(size_));
  memory_.reset();
  return copy;
}

QByteArray encode(const Image& image, BitmapFileType type, double compressionFactor, QString* error) {
  return encodeFile(image, type, compressionFactor, error).take();
}

EncodedFile encodeFile(const Image& image, BitmapFileType type, double compressionFactor, QString* error) {
  if (!isValidType(int(type))) {
    setError(error, QStringLiteral("unknown bitmap file type %1").arg(int(type)));
    return {};
  }
  if (!image.hasRepresentation()) {
    setError(error, QStringLiteral("the image has no pixels"));
    return {};
  }
  const QImage& pixels = image.qimage();
  const CodecTable* codec = nullptr;
  if (type != BitmapFileType::TIFF && type != BitmapFileType::BMP && !(codec = codecs(error))) return {};
  if (type == BitmapFileType::PNG) return codec->encodePng(pixels, error);
  if (type == BitmapFileType::GIF) return EncodedFile(codec->encodeGif(pixels, error));
  if (type == BitmapFileType::JPEG2000) return EncodedFile(codec->encodeJpeg2000(pixels, compressionFactor, error));

  QImage toWrite = pixels;
  // Types without transparency show what lies under it: white, as on paper, rather than the
  // black that dropping the alpha of premultiplied pixels leaves (a window's shadow margin).
  const bool argb32 =
      pixels.format() == QImage::Format_ARGB32 || pixels.format() == QImage::Format_ARGB32_Premultiplied;
  if ((type == BitmapFileType::JPEG || type == BitmapFileType::BMP) && pixels.hasAlphaChannel() &&
      !(argb32 && allOpaque(pixels))) {
    toWrite = QImage(pixels.size(), QImage::Format_RGB32);
    if (toWrite.isNull()) {
      setError(error, QStringLiteral("out of memory"));
      return {};
    }
    toWrite.fill(Qt::white);
    QImage source = pixels;
    source.setDevicePixelRatio(1.0);
    QPainter painter(&toWrite);
    painter.drawImage(0, 0, source);
  }
  toWrite.setDevicePixelRatio(1.0);
  if (type == BitmapFileType::JPEG)
    return codec->encodeJpeg(toWrite, compressionFactor < 0 ? 0.9 : std::min(compressionFactor, 1.0), error);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, qtFormat(type));
  if (!writer.write(toWrite)) {
    setError(error, QStringLiteral("cannot encode %1: %2").arg(QLatin1String(qtFormat(type)), writer.errorString()));
    return {};
  }
  return EncodedFile(std::move(out));
}

void prepare() { codecs(nullptr); }

bool write(const Image& image, const QString& path, BitmapFileType type, double compressionFactor, QString* error) {
  if (path.isEmpty()) {
    setError(error, QStringLiteral("no file name"));
    return false;
  }
  const EncodedFile data = encodeFile(image, type, compressionFactor, error);
  if (data.isEmpty()) return false;
  const FileResult written = writeFileAtomically(path, data.bytes());
  if (!written) setError(error, describeFailure("write", path, written));
  return bool(written);
}

namespace {

ReadFailure failureOfFile(int code) {
  switch (code) {
    case ENOENT: return ReadFailure::NoSuchFile;
    case EACCES: return ReadFailure::NoPermission;
    case ENAMETOOLONG: return ReadFailure::NameTooLong;
    case EISDIR: return ReadFailure::IsFolder;
    case EFBIG: return ReadFailure::FileTooLarge;
    default: return ReadFailure::NotAnImage;
  }
}

// The general readers take their bytes from a device as they go: once `stop` is raised it
// reads nothing more, and the reader gives up at its next read.
class StoppableBuffer : public QBuffer {
 public:
  StoppableBuffer(QByteArray* data, const std::atomic<bool>* stop) : QBuffer(data), stop_(stop) {}

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    if (stop_ && stop_->load(std::memory_order_relaxed)) return -1;
    return QBuffer::readData(data, maxSize);
  }

 private:
  const std::atomic<bool>* stop_;
};

}  // namespace

Image decode(const QByteArray& data, QString* error, ReadFailure* failure, const std::atomic<bool>* stop,
             qint64 maxPixels, Refusal* refusal) {
  auto fail = [failure](ReadFailure why) {
    if (failure) *failure = why;
    return Image();
  };
  const auto stopped = [&] {
    if (!stop || !stop->load()) return false;
    setError(error, QStringLiteral("stopped"));
    return true;
  };
  if (failure) *failure = ReadFailure::None;
  const std::optional<BitmapFileType> type = typeOfData(data);
  const bool webp = !type && isWebp(data);
  if (!type && !webp) {
    setError(error, data.isEmpty() ? QStringLiteral("no image data") : QStringLiteral("unknown image format"));
    return fail(ReadFailure::NotAnImage);
  }
  const char* format = webp ? "webp" : qtFormat(*type);
  // Nothing is decoded, nor memory taken, for a picture its data cannot hold.
  const Declared declared = webp ? webpDeclared(data) : declaredPicture(*type, data);
  ReadFailure refused = ReadFailure::None;
  if (!admits(declared, format, data.size(), maxPixels, error, &refused, refusal)) return fail(refused);
  // Qt's GIF reader gives up on a canvas of 2^28 pixels or more, whatever its data: such a
  // picture is too large here, not damaged.
  if (constexpr qint64 kGifCanvasPixels = qint64(1) << 28;
      !webp && *type == BitmapFileType::GIF && declared.width * declared.height >= kGifCanvasPixels) {
    if (refusal) {
      *refusal = Refusal();
      refusal->width = declared.width;
      refusal->height = declared.height;
      refusal->limitPixels = kGifCanvasPixels - 1;
    }
    setError(error, QStringLiteral("cannot decode gif data: the image is %1 × %2 pixels; GIF images open below %3 pixels")
                        .arg(declared.width)
                        .arg(declared.height)
                        .arg(kGifCanvasPixels));
    return fail(ReadFailure::TooManyPixels);
  }
  QImage pixels;
  if (!webp && (*type == BitmapFileType::JPEG2000 || *type == BitmapFileType::JPEG)) {
    const CodecTable* codec = codecs(error);
    if (!codec) return fail(ReadFailure::NotAnImage);
    ReadFailure why = ReadFailure::None;
    pixels = *type == BitmapFileType::JPEG ? codec->decodeJpeg(data, stop, error, &why)
                                           : codec->decodeJpeg2000(data, error, &why);
    if (pixels.isNull()) return fail(stopped() ? ReadFailure::Stopped : why);
  } else if (const CodecTable* codec = !webp && *type == BitmapFileType::PNG ? codecs(nullptr) : nullptr;
             codec && !(pixels = codec->decodePngFast(data, stop)).isNull()) {
    // The common kind of PNG, read by our own reader.
  } else {
    if (stopped()) return fail(ReadFailure::Stopped);
    QByteArray copy = data;  // QBuffer wants a non-const array; this shares the bytes
    // libtiff writes out of bounds when a read fails inside its RGBA reader: a TIFF is let
    // finish, and given up after.
    StoppableBuffer buffer(&copy, !webp && *type == BitmapFileType::TIFF ? nullptr : stop);
    buffer.open(QIODevice::ReadOnly);
    // A tall scroll capture at 2x easily passes Qt's default limit of 256 MB; allow what
    // a picture may take (a 16384 x 16384 GIF's canvas is a little over 1024 MB to Qt).
    static std::once_flag raised;
    std::call_once(raised, [] {
      if (QImageReader::allocationLimit() < int(kMaxDecodeBytes >> 20)) QImageReader::setAllocationLimit(int(kMaxDecodeBytes >> 20));
    });
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    // Photos from phones and cameras say in their metadata which way is up.
    reader.setAutoTransform(true);
    // The reader reads the header its own way: it is held to the budget as well.
    const QSize size = reader.size();
    QString tooLarge;
    if (size.isValid() && !withinBudget(size.width(), size.height(), maxPixels, &tooLarge, refusal)) {
      setError(error, QStringLiteral("cannot decode %1 data: %2").arg(QLatin1String(format), tooLarge));
      return fail(ReadFailure::TooManyPixels);
    }
    // Into memory of our own where the reader fills an image of the format it announces:
    // huge pages, faulted in at once, no second copy.
    const QImage::Format announced = reader.imageFormat();
    if (size.isValid() && (announced == QImage::Format_RGB32 || announced == QImage::Format_ARGB32 ||
                           announced == QImage::Format_ARGB32_Premultiplied))
      pixels = pixelbuffer::newImage(size, announced);
    if (!reader.read(&pixels)) {
      if (stopped()) return fail(ReadFailure::Stopped);
      // The header walk took the file: what the decoder then finds wrong is damage.
      setError(error, QStringLiteral("truncated or damaged %1 data: %2").arg(QLatin1String(format), reader.errorString()));
      return fail(ReadFailure::Damaged);
    }
  }
  if (stopped()) return fail(ReadFailure::Stopped);
  if (pixels.isNull()) return fail(ReadFailure::NotAnImage);
  // In place where the layouts allow it (straight to premultiplied ARGB32): no second copy
  // of a large image.
  if (pixels.format() == QImage::Format_ARGB32 && pixels.isDetached()) {
    // In place: a conversion would copy an image in memory of our own.
    uchar* bits = pixels.bits();
    const qsizetype bpl = pixels.bytesPerLine();
    const int width = pixels.width();
    workerpool::parallelFor(pixels.height(), 64, [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        auto* row = reinterpret_cast<QRgb*>(bits + y * bpl);
        for (int x = 0; x < width; ++x) row[x] = qPremultiply(row[x]);
      }
    });
    pixels.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  }
  if (pixels.format() != QImage::Format_ARGB32_Premultiplied && pixels.format() != QImage::Format_RGB32) {
    const QImage::Format target = pixels.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    pixels = std::move(pixels).convertToFormat(target);
  }
  if (pixels.isNull()) {
    setError(error, QStringLiteral("out of memory"));
    return fail(ReadFailure::OutOfMemory);
  }
  pixels.setDevicePixelRatio(1.0);
  return Image(pixels, 1.0);
}

Image read(const QString& path, QString* error, ReadFailure* failure, const std::atomic<bool>* stop, qint64 maxPixels,
           Refusal* refusal) {
  const ReadResult file = readRegularFile(path, kMaxFileBytes);
  if (!file) {
    setError(error, describeFailure("open", path, file));
    if (failure) *failure = file.notRegularFile ? ReadFailure::NotRegularFile : failureOfFile(file.code);
    return {};
  }
  QString why;
  Image img = decode(file.data, &why, failure, stop, maxPixels, refusal);
  if (img.isNull()) setError(error, QStringLiteral("%1: %2").arg(elidedPath(QFileInfo(path).fileName()), why));
  return img;
}

}  // namespace platform::imageio
