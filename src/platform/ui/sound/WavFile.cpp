/*
 * Turns the bytes of a WAV file into a WavSound, or gives a reason for refusing them. loadWav
 * fetches the bytes from a resource or a regular file and hands them to parseWav, which walks the
 * RIFF chunks in file order. parseFormat vets the format chunk, and the frame size it stores is
 * what the data chunk is then measured against, so the format has to come first. The caller's
 * sound is assigned only once the checks have passed; a refusal leaves it untouched.
 */
#include "platform/ui/sound/WavFile.h"

#include <QFile>
#include <cstring>

#include "platform/foundation/FileIO.h"

namespace platform::sound {

namespace {

constexpr quint16 kPcm = 1, kFloat = 3, kExtensible = 0xfffe;
// The sub-format of an extensible header: the format code in its first two bytes, then this.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr int kMaxChannels = 8;
constexpr int kMinRate = 4000, kMaxRate = 384000;

// Goes through unsigned bytes because plain char may be signed, and a byte of 0x80 or more would
// then smear its sign over the upper bits.
quint16 le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return quint16(u[0] | u[1] << 8);
}

quint32 le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  // Each byte is widened before its shift: as an int, a top byte of 0x80 or more would not fit
  // when shifted by 24.
  return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

// Returns false so that a caller can set the reason and fail in one statement; why may be null.
bool refuse(QString* why, const QString& reason) {
  if (why) *why = reason;
  return false;
}

// Checks a "fmt " chunk and fills the sound's format from it.
bool parseFormat(const char* body, quint32 size, WavSound* sound, QString* why) {
  if (size < 16) return refuse(why, QStringLiteral("the format chunk is too short (%1 bytes)").arg(size));
  quint16 tag = le16(body);
  const int channels = le16(body + 2);
  const quint32 rate = le32(body + 4), byteRate = le32(body + 8);
  const int blockAlign = le16(body + 12), bits = le16(body + 14);
  if (tag == kExtensible) {
    // 40 bytes reach exactly to the end of the sub-format tail (26 + 14), so the reads below stay
    // inside the chunk.
    if (size < 40 || le16(body + 16) < 22)
      return refuse(why, QStringLiteral("the extensible format chunk is too short"));
    const int validBits = le16(body + 18);
    if (validBits == 0 || validBits > bits) return refuse(why, QStringLiteral("%1 valid bits in %2").arg(validBits).arg(bits));
    if (std::memcmp(body + 26, kSubFormatTail, sizeof kSubFormatTail) != 0)
      return refuse(why, QStringLiteral("an unknown sub-format"));
    // The real format code replaces the extensible one, so the checks below treat both header
    // kinds alike.
    tag = le16(body + 24);
  }
  if (tag != kPcm && tag != kFloat) return refuse(why, QStringLiteral("compressed sound (format %1)").arg(tag));
  if (channels < 1 || channels > kMaxChannels) return refuse(why, QStringLiteral("%1 channels").arg(channels));
  if (rate < quint32(kMinRate) || rate > quint32(kMaxRate))
    return refuse(why, QStringLiteral("a sample rate of %1 Hz").arg(rate));
  using E = WavSound::Encoding;
  E encoding;
  if (tag == kFloat && bits == 32) encoding = E::Float32;
  else if (tag == kPcm && bits == 8) encoding = E::UInt8;
  else if (tag == kPcm && bits == 16) encoding = E::Int16;
  else if (tag == kPcm && bits == 24) encoding = E::Int24;
  else if (tag == kPcm && bits == 32) encoding = E::Int32;
  else return refuse(why, QStringLiteral("%1-bit samples of format %2").arg(bits).arg(tag));
  // Bits are a multiple of 8 by now, so the division is exact: 2 channels of 24 bits give 6. The
  // result is at least 1, which parseWav needs to divide by it.
  if (blockAlign != channels * bits / 8)
    return refuse(why, QStringLiteral("a block of %1 bytes for %2 channels of %3 bits").arg(blockAlign).arg(channels).arg(bits));
  if (byteRate != rate * quint32(blockAlign))
    return refuse(why, QStringLiteral("%1 bytes a second at %2 Hz").arg(byteRate).arg(rate));
  sound->encoding = encoding;
  sound->sampleRate = int(rate);
  sound->channels = channels;
  sound->bytesPerFrame = blockAlign;
  return true;
}

}  // namespace

bool parseWav(const QByteArray& bytes, WavSound* sound, QString* why) {
  const char* d = bytes.constData();
  const qint64 length = bytes.size();
  if (length < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
    return refuse(why, QStringLiteral("not a WAV file"));
  // The RIFF size leaves out the 8 bytes before it. The sum is 64-bit so that a huge size cannot
  // wrap to a small one; bytes after end are ignored.
  const qint64 end = 8 + qint64(le32(d + 4));
  if (end > length) return refuse(why, QStringLiteral("the file is cut short (%1 of %2 bytes)").arg(length).arg(end));
  WavSound found;
  bool haveFormat = false;
  for (qint64 at = 12; at < end;) {
    if (end - at < 8) return refuse(why, QStringLiteral("a chunk header is cut short"));
    const char* id = d + at;
    const qint64 size = le32(d + at + 4);
    const qint64 body = at + 8;
    // Compared with what is left rather than added to the position; the header check above keeps
    // end - body from going negative.
    if (size > end - body) return refuse(why, QStringLiteral("the \"%1\" chunk runs past the end").arg(QLatin1String(id, 4)));
    if (std::memcmp(id, "fmt ", 4) == 0) {
      if (haveFormat) return refuse(why, QStringLiteral("two format chunks"));
      if (!parseFormat(d + body, quint32(size), &found, why)) return false;
      haveFormat = true;
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (!haveFormat) return refuse(why, QStringLiteral("the data chunk comes before the format chunk"));
      if (size == 0) return refuse(why, QStringLiteral("no samples"));
      if (size % found.bytesPerFrame != 0)
        return refuse(why, QStringLiteral("%1 bytes of data are not whole frames of %2").arg(size).arg(found.bytesPerFrame));
      found.samples = bytes.mid(body, size);
      *sound = std::move(found);
      return true;
    }
    // An odd chunk has a padding byte its size does not count: a body at 20 of 5 bytes puts the
    // next header at 26.
    at = body + size + (size & 1);  // chunks start at even offsets
  }
  return refuse(why, haveFormat ? QStringLiteral("no data chunk") : QStringLiteral("no format chunk"));
}

bool loadWav(const QString& path, WavSound* sound, QString* why) {
  QByteArray bytes;
  if (path.startsWith(QLatin1Char(':'))) {
    QFile resource(path);
    if (!resource.open(QIODevice::ReadOnly)) return refuse(why, QStringLiteral("no such resource"));
    // Checked before reading, so an oversized resource is never loaded into memory.
    if (resource.size() > kMaxWavBytes)
      return refuse(why, QStringLiteral("the file is too large (%1 bytes; the limit is %2)").arg(resource.size()).arg(kMaxWavBytes));
    bytes = resource.readAll();
  } else {
    ReadResult read = readRegularFile(path, kMaxWavBytes);
    if (!read) return refuse(why, read.reason);
    bytes = std::move(read.data);
  }
  return parseWav(bytes, sound, why);
}

}  // namespace platform::sound
