#pragma once
// Plays a movie file: FFmpeg decodes on a thread of its own, a few frames ahead, and the main
// thread shows each frame when the playback clock reaches its time; the sound track plays
// through the sound server on the same clock. Seeks are exact (the frame on screen at the
// time, not the nearest key frame) and a newer seek cancels the older ones. Playback stops by
// itself at the end of the movie. Main thread only, apart from the decoder's and the sound's
// own threads.
#include <QImage>
#include <QSize>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "export/ZRExportManager.h"

class ZRPlayerSound;

class ZRPlayer : public QObject {
 public:
  enum class Status { Unknown, ReadyToPlay, Failed };

  // Starts loading at once; the status handler tells when it is known.
  explicit ZRPlayer(const QUrl& url);
  ~ZRPlayer() override;

  Status status() const { return status_; }
  QString errorString() const { return errorString_; }
  // What a probe found; null until ready.
  std::shared_ptr<const ZRAsset> asset() const { return asset_; }
  double duration() const { return asset_ ? asset_->duration : 0; }
  // Called once, on the main thread, when the status leaves Unknown.
  void setStatusHandler(std::function<void()> handler) { statusHandler_ = std::move(handler); }

  void play() { setRate(1.0); }
  void pause() { setRate(0.0); }
  double rate() const { return rate_; }
  void setRate(double rate);
  // Seconds.
  double currentTime() const;

  // Completion (main thread) only for a seek that was not cancelled by a newer one.
  void seekToTime(double seconds, std::function<void()> completion = {});
  void cancelPendingSeeks();

  // Called every interval while playing, and when playback starts.
  int addPeriodicTimeObserver(double interval, std::function<void(double)> block);
  void removeTimeObserver(int token);
  bool hasTimeObserver() const { return !observers_.empty(); }

  // No sound after this time of the movie is heard (the picture runs on as it is told).
  void setSoundEndTime(double seconds);

  // Frames are converted to this many pixels (the movie's own size while empty), on the
  // decoder's thread: the size they are shown at, so the main thread only copies them to the
  // screen. A paused player converts the frame it shows again at the new size.
  void setImageSize(const QSize& pixels);
  QSize imageSize() const { return imageSize_; }
  // Before the view shows (its exact size unknown until the movie's is), frames are converted
  // to fit this many pixels with the movie's proportions, the first one too.
  void setImageArea(const QSize& pixels);
  // The movie's picture as large as fits in `area`, proportions kept (at least a pixel).
  static QSize fittedSize(const QSize& natural, const QSize& area);

  // Suspended, the decoder closes the movie and gives back its frames and threads (hundreds of
  // MiB at 4K) while the picture on screen stays, for an export that needs the memory; it
  // pauses. Resumed, it opens the movie again and decodes from the frame on screen.
  void setDecodingSuspended(bool suspended);
  bool decodingSuspended() const;

  QImage currentImage() const { return image_; }
  void setFrameHandler(std::function<void()> handler) { frameHandler_ = std::move(handler); }

 private:
  struct Decoded {
    quint64 generation;
    double time;
    QImage image;
  };
  struct Command {
    double time;
    quint64 generation;
  };

  void decodeLoop(QString path);
  void tick();
  void show(const QImage& image, double time);
  // Shows the frame at `time` and decodes on from there; a newer call cancels this one.
  void requestFrame(double time, std::function<void()> completion);
  // The decoder has as many frames ready as it keeps (lock held).
  bool aheadFull() const;
  // What frames of this size are converted to now; empty: their own size (lock held).
  QSize sizeToConvert(const QSize& natural) const;
  // Starts the clock at `from`, or holds it there until the frames are ready.
  void startClock(double from);
  // The last seek's frame is shown and the frames after it are decoded.
  bool framesReady();

  QUrl url_;
  Status status_ = Status::Unknown;
  QString errorString_;
  std::shared_ptr<const ZRAsset> asset_;
  std::function<void()> statusHandler_;
  std::function<void()> frameHandler_;
  QImage image_;
  double imageTime_ = 0;  // of the frame shown
  QSize imageSize_;

  double rate_ = 0;
  double position_ = 0;  // where the clock stands when paused or held, or where it started
  bool held_ = false;    // playing, but the clock waits for the frames
  std::chrono::steady_clock::time_point clockStart_;
  std::unique_ptr<ZRPlayerSound> sound_;
  QTimer frameTimer_;
  std::map<int, std::pair<QTimer*, std::function<void(double)>>> observers_;
  int nextObserver_ = 1;

  // Shared with the decoder.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Command> commands_;
  std::deque<Decoded> ahead_;
  QSize convertTo_;
  QSize convertArea_;
  bool playing_ = false;
  bool quit_ = false;
  bool suspended_ = false;
  bool ended_ = false;
  bool seekShown_ = true;
  // The clock, for the decoder to leave out frames too late to show.
  struct SharedClock {
    bool running = false;
    double rate = 0;
    double position = 0;
    std::chrono::steady_clock::time_point start;
  } sharedClock_;
  quint64 generation_ = 0;
  std::map<quint64, std::function<void()>> seekCompletions_;
  std::thread decoder_;
};
