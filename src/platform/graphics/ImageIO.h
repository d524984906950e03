#pragma once
// Reading and writing image files of the six bitmap file types (TIFF, BMP, GIF, JPEG, PNG,
// JPEG 2000). The type of data being read is told by its content, not by a file name.
// Unreadable, truncated or unknown data gives a null image and an error text.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

#include "platform/graphics/Image.h"
#include "platform/graphics/PixelBuffer.h"

namespace platform::imageio {

// The factor runs from 0 (smallest file) to 1 (best quality: lossless for JPEG 2000) and
// applies to JPEG and JPEG 2000 only. kDefaultCompression picks the type's own default
// (JPEG quality 0.9, lossless JPEG 2000).
constexpr double kDefaultCompression = -1;

bool isValidType(int type);

// The type of the data from its first bytes; empty when it is none of the six.
std::optional<BitmapFileType> typeOfData(const QByteArray& data);

// The file's bytes for the image. Empty (with an error text) when the image has no pixels,
// the type is unknown, or the type cannot hold an image that large.
QByteArray encode(const Image& image, BitmapFileType type, double compressionFactor = kDefaultCompression,
                  QString* error = nullptr);

// A file's bytes as a writer left them. A large PNG or JPEG stays in the memory the writer
// mapped for it (huge pages, faulted in by the cores that wrote them) and goes back to the
// system with this object: a 4K shot's file costs no fresh small pages and leaves no heap
// behind.
class EncodedFile {
 public:
  EncodedFile() = default;
  explicit EncodedFile(QByteArray data) : data_(std::move(data)) {}
  EncodedFile(std::unique_ptr<pixelbuffer::Scratch> memory, size_t size);
  bool isEmpty() const { return size() == 0; }
  qsizetype size() const { return memory_ ? qsizetype(size_) : data_.size(); }
  // The bytes without a copy; valid while this object lives.
  QByteArray bytes() const;
  // The bytes in an array of their own, to keep (the clipboard's).
  QByteArray take() &&;

 private:
  QByteArray data_;
  std::shared_ptr<pixelbuffer::Scratch> memory_;
  size_t size_ = 0;
};

// As encode(), for bytes that are written and let go.
EncodedFile encodeFile(const Image& image, BitmapFileType type, double compressionFactor = kDefaultCompression,
                       QString* error = nullptr);

// Loads the readers and writers that are loaded with their first use (blocking, on the calling
// thread), so a first shot later does not wait for them.
void prepare();

// Encodes and writes the image as a whole file: the target is either the old file or the
// whole new one. Nothing is written when encoding fails; the error has the system's reason.
bool write(const Image& image, const QString& path, BitmapFileType type,
           double compressionFactor = kDefaultCompression, QString* error = nullptr);

// The most pixels an image may decode to: 2^28, 1 GiB at four bytes a pixel. A 1920 x 30000
// scroll capture taken at 2x (230 million) fits. Larger images are refused, with their size
// in the error text, before any pixel memory is taken.
constexpr qint64 kMaxDecodedPixels = qint64(1) << 28;
// A lower budget for tests and the fuzz target, where a few bytes declaring a gigabyte image
// would only cost time; 0 restores kMaxDecodedPixels.
void setDecodedPixelsBudgetForTesting(qint64 pixels);

// Why a read or decode gave no image, for what the program tells the user (the error text
// has the details, in English, for logs).
enum class ReadFailure {
  None,
  NoSuchFile,
  NoPermission,
  NameTooLong,
  IsFolder,
  NotRegularFile,  // a pipe, device or socket
  FileTooLarge,    // over kMaxFileBytes
  TooManyPixels,   // over the decoded pixels budget
  Damaged,         // a known format, cut short or broken
  OutOfMemory,
  Unsupported,     // a known format coded in a way the program does not read
  NotAnImage,      // no known format
  Stopped,         // `stop` was raised before the decoder was done
};

// What a picture refused as too large declared and what it was held to, for the user's
// message. limitPixels is set where the pixels are over the budget; limitBytes where
// decoding would take more memory than a picture may (decodeBytes), or where the data is
// too sparse for that much (dataBytes).
struct Refusal {
  qint64 width = 0, height = 0;
  qint64 limitPixels = 0;
  qint64 decodeBytes = 0, limitBytes = 0;
  qint64 dataBytes = -1;
};

// The image in the data, one pixel per point. Nothing is decoded for data that cannot hold a
// complete picture of the size it declares, nor for a picture of more than `maxPixels`
// pixels (0: kMaxDecodedPixels). Pixels come as ARGB32 premultiplied (RGB32 for
// opaque data), converted in place where the decoder gives another 32-bit layout. The first
// frame of an animated GIF.
// Once `stop` is raised the decoder gives up within a few rows (an image being opened as the
// program quits).
// A refusal for too many pixels fills `refusal`.
Image decode(const QByteArray& data, QString* error = nullptr, ReadFailure* failure = nullptr,
             const std::atomic<bool>* stop = nullptr, qint64 maxPixels = 0, Refusal* refusal = nullptr);
// The largest image file read: more is refused before a byte is read.
constexpr qint64 kMaxFileBytes = qint64(512) << 20;
// A regular file only (never a pipe or device), at most kMaxFileBytes.
Image read(const QString& path, QString* error = nullptr, ReadFailure* failure = nullptr,
           const std::atomic<bool>* stop = nullptr, qint64 maxPixels = 0, Refusal* refusal = nullptr);

}  // namespace platform::imageio
