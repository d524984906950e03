#pragma once
// Writes frames to an H.264 movie in a QuickTime container with FFmpeg. Frames come with
// their index in 1/fps units; an index that does not move forward is skipped.
#include <QImage>
#include <QString>
#include <memory>

class ZRMovieWriter {
 public:
  ZRMovieWriter();
  ~ZRMovieWriter();
  ZRMovieWriter(const ZRMovieWriter&) = delete;
  ZRMovieWriter& operator=(const ZRMovieWriter&) = delete;

  // Even width and height of at least 2. False, with the reason in *error, when the file or
  // the encoder cannot be opened.
  bool open(const QString& path, int width, int height, int fps, QString* error);
  // The image is scaled to the movie's size when it differs. False on an encoder failure.
  bool writeFrame(const QImage& image, qint64 frameIndex, QString* error);
  // Flushes the encoder and finishes the file; false when that failed.
  bool finish(QString* error);
  qint64 framesWritten() const;

 private:
  struct State;
  std::unique_ptr<State> d_;
};
