#pragma once
// Reads the sound track of a movie with FFmpeg as interleaved float samples on the movie's
// clock (the clock its video frames are timed on), from a start time on: sample i is the
// sound at start + i / sampleRate. What the track lacks (before its first sample, in a hole,
// after its end) comes as silence, so the samples always cover the time asked for. One thread
// at a time.
#include <QString>
#include <memory>
#include <vector>

class ZRSoundReader {
 public:
  ZRSoundReader();
  ~ZRSoundReader();
  ZRSoundReader(const ZRSoundReader&) = delete;
  ZRSoundReader& operator=(const ZRSoundReader&) = delete;

  // False when the movie has no sound track (*error empty) or the track cannot be decoded
  // (the reason in *error).
  bool open(const QString& path, QString* error);
  // A rate and channel count an AAC encoder takes: the track's own, stereo at most.
  int sampleRate() const;
  int channels() const;

  // Seconds on the movie's clock where sample 0 lies.
  bool start(double seconds, QString* error);
  // Appends to *samples the samples after those given before, up to `seconds` after the
  // start. False on a reading failure (a damaged packet is skipped, not a failure).
  bool readUntil(double seconds, std::vector<float>* samples, QString* error);

 private:
  struct State;
  std::unique_ptr<State> d_;
};
