#pragma once
// The codec pieces behind ImageIO.cpp, one file per kind: the header walks, JPEG 2000
// through OpenJPEG, the PNG reader and writer over ISA-L, the JPEG reader over libjpeg, the
// JPEG writer over TurboJPEG and the GIF writer over giflib. All but the header walks make up
// a module
// (libplatform_codecs.so) loaded with the first image that needs one, so those libraries are
// not loaded at start.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstring>

#include "platform/graphics/Image.h"
#include "platform/graphics/ImageIO.h"

namespace platform::imageio::detail {

inline void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

inline const uchar* bytes(const QByteArray& d) { return reinterpret_cast<const uchar*>(d.constData()); }

inline quint32 be32(const uchar* p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }
inline quint32 be16(const uchar* p) { return quint32(p[0]) << 8 | p[1]; }
inline quint32 le32(const uchar* p) { return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0]; }
inline quint32 le16(const uchar* p) { return quint32(p[1]) << 8 | p[0]; }

inline constexpr char kJp2Signature[] = "\x00\x00\x00\x0cjP  \r\n\x87\n";
inline constexpr char kJ2kSignature[] = "\xff\x4f\xff\x51";

inline bool isJp2File(const QByteArray& d) { return d.startsWith(QByteArray(kJp2Signature, 12)); }
inline bool isJ2kCodestream(const QByteArray& d) { return d.startsWith(QByteArray(kJ2kSignature, 4)); }

// Below this a written file goes to the heap: a huge page for a few kilobytes costs more than
// it saves.
inline constexpr size_t kMappedFileFrom = size_t(1) << 20;

// Whether an image of that size fits a budget of that many pixels (kMaxDecodedPixels and
// the testing budget cap it); when it does not, message says what it would have taken.
bool withinBudget(qint64 width, qint64 height, qint64 budget, QString* message, Refusal* refusal = nullptr);
// Whether every pixel of a 32-bit image is opaque.
bool allOpaque(const QImage& img);

// What a file's headers declare, read before a pixel is decoded. The decoders of some types
// quietly fill in what is missing and take memory for whatever size a header names, so each
// type's structure is walked to its end and its size weighed against its data first.
struct Declared {
  bool complete = false;         // the structure runs whole to its end
  qint64 width = 0, height = 0;  // what the decoder takes memory for (a GIF's whole canvas)
  qint64 coded = 0;              // bytes of compressed picture data the file holds
  qint64 least = 0;              // the fewest bytes a complete picture of that size codes into
  // The coding can say much in very little (arithmetic JPEG, fax TIFF, RLE BMP, JPEG 2000, a
  // GIF canvas beyond its frame): `least` is no bound, so only pictures whose decoding takes
  // little, or whose data is in proportion, are let through.
  bool sparse = false;
  int bytesPerPixel = 4;                    // what decoding takes for each pixel, at most
  qint64 workBytes = 0;                     // what the decoder takes besides (code blocks...)
  ReadFailure failure = ReadFailure::None;  // Damaged or Unsupported, found in the headers
  QString why;                              // its details, for logs
};
Declared declaredPicture(BitmapFileType type, const QByteArray& data);
Declared declaredTiff(const QByteArray& data);
// WebP, which the general reader's plug-in decodes: not one of the types images are saved as.
bool isWebp(const QByteArray& data);
Declared webpDeclared(const QByteArray& data);
// Whether the declared picture may be decoded within `budget` pixels; when not, the error
// (for logs, naming the type `format`) and the failure.
bool admits(const Declared& declared, const char* format, qint64 fileBytes, qint64 budget, QString* error,
            ReadFailure* failure, Refusal* refusal = nullptr);
// What the picture costs to decode, in bytes.
long double decodeCost(const Declared& declared);

// Deflate puts at most 1032 bytes into one (a 258-byte copy in two bits).
inline constexpr qint64 kMaxDeflateRatio = 1032;
// At most this many pixels a byte: no real picture of a sparse coding comes near it.
inline constexpr qint64 kSparsePixelsPerByte = 1024;
// What decoding a sparse picture may take whatever its data.
inline constexpr qint64 kSparseBytes = qint64(64) << 20;
// What decoding any picture may take: the largest picture, and a quarter of that for the
// decoder's own work (a palette image and its conversion, a progressive JPEG's coefficients).
inline constexpr qint64 kMaxDecodeBytes = kMaxDecodedPixels * 4 + (qint64(256) << 20);

QByteArray encodeJpeg2000(const QImage& source, double factor, QString* error);
QImage decodeJpeg2000(const QByteArray& data, QString* error, ReadFailure* failure = nullptr);
// Baseline, extended and progressive JPEG through libjpeg, turned the way its Exif data says,
// as RGB32. Null, with the failure, for damage (a warning of data missing counts) or once
// `stop` is raised.
QImage decodeJpeg(const QByteArray& data, const std::atomic<bool>* stop, QString* error, ReadFailure* failure);
EncodedFile encodePng(const QImage& source, QString* error);
// 8-bit RGB(A) PNGs without colour, transparency or orientation chunks, as RGB32 or
// premultiplied ARGB32; null for any other file and for any fault found (the general
// reader then takes the file).
// Gives up (null) once `stop` is raised.
QImage decodePngFast(const QByteArray& data, const std::atomic<bool>* stop);
// Opaque pixels (what has alpha is flattened before); factor from 0 to 1.
EncodedFile encodeJpeg(const QImage& source, double factor, QString* error);
QByteArray encodeGif(const QImage& source, QString* error);

// The module's functions, as its entry point hands them out.
struct CodecTable {
  QByteArray (*encodeJpeg2000)(const QImage&, double, QString*);
  QImage (*decodeJpeg2000)(const QByteArray&, QString*, ReadFailure*);
  EncodedFile (*encodePng)(const QImage&, QString*);
  EncodedFile (*encodeJpeg)(const QImage&, double, QString*);
  QByteArray (*encodeGif)(const QImage&, QString*);
  QImage (*decodePngFast)(const QByteArray&, const std::atomic<bool>*);
  QImage (*decodeJpeg)(const QByteArray&, const std::atomic<bool>*, QString*, ReadFailure*);
};

}  // namespace platform::imageio::detail

#define KAVRO_CODECS_MODULE "libplatform_codecs.so"
#define KAVRO_CODECS_ENTRY "kavro_image_codecs"
using KavroImageCodecs = const platform::imageio::detail::CodecTable* (*)();
