#pragma once
// The codec pieces behind ImageIO.cpp, one file per kind: truncation checks, JPEG 2000
// through OpenJPEG, the PNG reader and writer over ISA-L, the JPEG writer over TurboJPEG and
// the GIF writer over giflib. All but the truncation checks make up a module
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

// Whether an image of that size fits the decoding budget (kMaxDecodedPixels); when it does
// not, message says what it would have taken.
bool withinBudget(qint64 width, qint64 height, QString* message);
// Whether every pixel of a 32-bit image is opaque.
bool allOpaque(const QImage& img);

// Whether the data holds a whole file of the type: the decoders of some types quietly fill in
// what is missing.
bool isComplete(BitmapFileType type, const QByteArray& data);
// Whether the file's compressed data can hold the pixels its header declares (PNG; other
// types are not judged): a few bytes that promise a gigabyte of pixels are damage, found
// before a pixel is allocated.
bool holdsDeclaredPixels(BitmapFileType type, const QByteArray& data);

QByteArray encodeJpeg2000(const QImage& source, double factor, QString* error);
QImage decodeJpeg2000(const QByteArray& data, QString* error, ReadFailure* failure = nullptr);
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
};

}  // namespace platform::imageio::detail

#define KAVRO_CODECS_MODULE "libplatform_codecs.so"
#define KAVRO_CODECS_ENTRY "kavro_image_codecs"
using KavroImageCodecs = const platform::imageio::detail::CodecTable* (*)();
