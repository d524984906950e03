#pragma once
// Reads the frames of a movie with FFmpeg, in display order, with exact positioning: the
// frame for a time is the one on screen at that time (the last frame that starts at or before
// it), not the nearest key frame. Going forward reuses the running decode, so sampling a
// movie at rising times is one sequential decode; going back (or far forward) seeks to the
// key frame before the time and decodes from there. One thread at a time.
#include <QImage>
#include <QSize>
#include <QString>
#include <memory>

struct AVFrame;

class ZRMovieReader {
 public:
  ZRMovieReader();
  ~ZRMovieReader();
  ZRMovieReader(const ZRMovieReader&) = delete;
  ZRMovieReader& operator=(const ZRMovieReader&) = delete;

  struct OpenOptions {
    // Frames decode side by side, a frame a thread. Off, the threads share each frame (its
    // slices): nothing in flight, so the first frame comes sooner and with less memory, but a
    // movie of one slice a frame decodes on one thread.
    bool frameThreads = true;
    // The streams are read into to learn what their headers leave out. Off, a movie whose
    // container tells all opens without decoding a frame for it.
    bool probe = true;
  };
  // False, with the reason in *error, when the file holds no decodable video.
  bool open(const QString& path, QString* error) { return open(path, error, OpenOptions()); }
  bool open(const QString& path, QString* error, const OpenOptions& options);
  // Opens as the player does: no frame threads and, where the container tells all (the start,
  // the rate), no probing decode, which costs a tenth of a second and more at 1080p; a file
  // whose header leaves something out is probed.
  bool openQuickly(const QString& path, QString* error);

  // Seconds; 0 before open.
  double duration() const;
  // Pixels of the video as stored.
  QSize size() const;
  // Frames per second as the container states it (an average); 30 when unknown.
  double frameRate() const;

  // The frame on screen at `seconds` (the first frame for a time before it, the last one for
  // a time after the end). Null with *error set on a decoding failure, null with *error empty
  // when the movie has no frame at all. The frame stays valid until the next call.
  const AVFrame* frameAtTime(double seconds, QString* error);
  // The frame after the one returned last (the first one after open). Null at the end.
  const AVFrame* nextFrame(QString* error);
  // Seconds from the movie's start of a frame this reader returned.
  double timeOfFrame(const AVFrame* frame) const;

  // The frame as 8-bit RGBA at the size (the frame's own size when empty).
  QImage imageOfFrame(const AVFrame* frame, const QSize& size = QSize());
  // The frame scaled to fill `into`, an image made by zrSwsTargetImage or ZRSwsImagePool in
  // RGBA8888 or RGB32 (the screen's own format, drawn without a conversion). False when the
  // frame or the image cannot be converted.
  bool convertFrame(const AVFrame* frame, QImage* into);

 private:
  struct State;
  std::unique_ptr<State> d_;
};

// The text of an FFmpeg error code.
QString zrAvErrorString(int code);

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
// Opens a movie file and reads what its streams hold (unless `probe` is off: then only what the
// container says). False with the reason in *error.
bool zrOpenMovie(const QString& path, AVFormatContext** format, QString* error, bool probe = true);
// Reads the next packet and hands it to the decoder when it is of the stream (a damaged one
// is skipped); at the end of the input sets *inputEnded and sends the decoder its flush.
// False with *error on a reading or decoding failure.
bool zrFeedDecoder(AVFormatContext* format, AVCodecContext* codec, AVPacket* packet, int streamIndex,
                   bool* inputEnded, QString* error);
