#pragma once
// Writes frames to an H.264 movie with FFmpeg: a QuickTime file of captured images (frames
// come with their index in 1/fps units; an index that does not move forward is skipped), or
// an MPEG-4 / QuickTime file of decoded frames with their own times (the export). Every frame
// lasts until the next one starts, the last one for its given duration, so the file lasts as
// long as its frames. A movie may have an AAC sound track; sound and frames may come from
// two threads at once.
#include <QImage>
#include <QString>
#include <memory>

struct AVFrame;

class ZRMovieWriter {
 public:
  struct Options {
    QString container = "mov";    // "mov" or "mp4"
    QString preset = "ultrafast";  // libx264 speed preset
    int crf = 23;                  // constant quality, lower is better
    // A constant quantizer instead, when 0 or more: the encoder then rates no frame against
    // the others (no half-size copies, no cost estimates), at about half the work a frame.
    int qp = -1;
    int timeScale = 0;             // units a second of frame times; 0: the frame rate
    int threads = 0;               // encoder threads; 0: the encoder's own choice, by the cores
    // The threads share each frame rather than take a frame each: a third of the memory at
    // 4K (no frames held in flight) and no delay from a frame to its packet.
    bool sliceThreads = false;
    // Frames the encoder's frame threads keep beside its own look-ahead, each a frame's worth
    // of memory; 0 runs the look-ahead on the thread that sends the frames; -1: the encoder's
    // own choice.
    int syncLookahead = -1;
    // Frames the encoder looks at before it rates one, each a frame's worth of memory and
    // more; -1: the preset's.
    int lookahead = -1;
    // Threads sharing the look-ahead's work on each frame (its rows); 0: the encoder's own
    // choice, by the frame threads.
    int lookaheadThreads = 0;
    int sampleRate = 0;            // with channels above 0: the sound track's
    int channels = 0;
  };

  ZRMovieWriter();
  ~ZRMovieWriter();
  ZRMovieWriter(const ZRMovieWriter&) = delete;
  ZRMovieWriter& operator=(const ZRMovieWriter&) = delete;

  // Width and height of at least 2 (odd ones lose their last row or column). False, with the
  // reason in *error, when the file or the encoder cannot be opened.
  bool open(const QString& path, int width, int height, int fps, QString* error, const Options& options);
  bool open(const QString& path, int width, int height, int fps, QString* error) {
    return open(path, width, height, fps, error, Options());
  }
  // open() in two steps: the encoder first (the options' sound aside), then the file with its
  // sound track. Between them warmUp() may send the encoder copies of an image that the movie
  // never holds: its first frames take it far longer than later ones (it makes its memory
  // and threads), time better spent before the recording than in it.
  bool prepare(int width, int height, int fps, QString* error, const Options& options);
  bool warmUp(const QImage& image, int frames, QString* error);  // may be called again
  // The same with a picture from newPicture() and convert(), which stays the caller's: the
  // encoder's own frame then never takes memory.
  bool warmUp(const AVFrame* picture, int frames, QString* error);
  bool attach(const QString& path, QString* error, int sampleRate = 0, int channels = 0);
  // The image is scaled to the movie's size when it differs; it lasts one frame unless a
  // later one follows. False on an encoder failure.
  bool writeFrame(const QImage& image, qint64 frameIndex, QString* error);
  // The same in two steps, for a recording whose frames wait in the encoder's own format (a
  // third of an image's memory): newPicture() makes a frame of the movie's format and size
  // (null when the memory cannot be had), convert() fills it from an image, writePicture()
  // sends it. convert() and writePicture() may run on two threads at once, each on one.
  AVFrame* newPicture() const;
  bool convert(const QImage& image, AVFrame* picture, QString* error);
  bool writePicture(const AVFrame* picture, qint64 frameIndex, QString* error);
  // The last image frame is shown until frame `endIndex` starts: its picture is encoded once
  // more to end there. Nothing when no frame was written or it already ends there or later.
  bool holdLastFrameUntil(qint64 endIndex, QString* error);
  // A decoded frame starting at `time` and lasting `duration`, both in time-scale units; a
  // time that does not move forward is moved one unit past the previous frame.
  bool writeFrame(const AVFrame* frame, qint64 time, qint64 duration, QString* error);
  // Interleaved samples that follow the ones written before, the first at the movie's start.
  // False on an encoder failure or when the movie has no sound track.
  bool writeAudio(const float* samples, int frames, QString* error);
  // Flushes the encoder and finishes the file; false when that failed.
  bool finish(QString* error);
  qint64 framesWritten() const;
  // How far the movie is in the file: every frame that starts before this time (time-scale
  // units) has left the encoder. The encoder holds frames a while, so this trails the frames
  // sent by up to its delay.
  qint64 timeEncoded() const;
  // The system's errno behind the last failure to write the file (ENOSPC for a full disk),
  // 0 when none failed that way.
  int systemError() const;

 private:
  struct State;
  std::unique_ptr<State> d_;
};
