#pragma once
// The uncompressed WAV files our sounds come in: PCM of 8, 16, 24 or 32 bits or 32-bit float,
// 1 to 8 channels, in a RIFF file whose header fields must agree with each other and with the
// file's length. Anything else is refused with the reason, never guessed at.
#include <QByteArray>
#include <QString>

namespace platform::sound {

struct WavSound {
  enum class Encoding { UInt8, Int16, Int24, Int32, Float32 };
  Encoding encoding = Encoding::Int16;
  int sampleRate = 0;
  int channels = 0;
  int bytesPerFrame = 0;
  QByteArray samples;  // interleaved, little-endian, whole frames
};

// Larger files are not read at all: our sounds are short.
constexpr qint64 kMaxWavBytes = qint64(16) << 20;

// The sound in `bytes`; false with the reason ("no data chunk") when it is not one we play.
bool parseWav(const QByteArray& bytes, WavSound* sound, QString* why);

// The sound in the file at `path` (":/..." for a resource): a regular file of at most
// kMaxWavBytes. Any thread.
bool loadWav(const QString& path, WavSound* sound, QString* why);

}  // namespace platform::sound
