#include "player/ZRPlayer.h"

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <vector>

#include "flow/ZRMovieReader.h"
#include "flow/ZRSwsImage.h"
#include "player/ZRPlayerSound.h"
#include "platform/foundation/Dispatch.h"
#include "platform/graphics/WorkerPool.h"

namespace {
// Hands f to the main thread for a player that still exists then. Through our main queue, not
// Qt's queued call: a thread checker sees our queue's lock, not Qt's.
template <class F>
void onMainWhileAlive(QObject* player, F f) {
  platform::dispatch::async([player = QPointer<QObject>(player), f = std::move(f)]() mutable {
    if (player) f();
  });
}
}  // namespace

namespace {
// Frames decoded ahead of the clock, while paused too: a play or a seek starts the clock once
// these are ready, so the picture is never behind it (nor the sound ahead of the picture).
constexpr size_t kFramesAhead = 6;
// And no more than this many bytes of them (at least one frame): frames are as large as the
// view, 8 MB each for a 1080p view and 33 MB for a 4K one.
constexpr qsizetype kAheadBytes = 48 << 20;
// Frame buffers kept for reuse beyond those in the queue and on screen.
constexpr size_t kSpareBuffers = 3;
// How often the clock is compared with the frames' times (seconds).
constexpr int kFrameCheckMs = 5;
// A picture behind the clock leaves out frames to catch up, but still shows one this often
// (seconds of the movie), so a machine that can never catch up still sees it move.
constexpr double kShownAtLeastEvery = 0.25;
}  // namespace

ZRPlayer::ZRPlayer(const QUrl& url) : url_(url) {
  frameTimer_.setTimerType(Qt::PreciseTimer);
  frameTimer_.setInterval(kFrameCheckMs);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { tick(); });
  decoder_ = std::thread([this, path = url.toLocalFile()] { decodeLoop(path); });
  sound_ = std::make_unique<ZRPlayerSound>(url.toLocalFile());
}

ZRPlayer::~ZRPlayer() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (decoder_.joinable()) decoder_.join();
  for (auto& [token, observer] : observers_) delete observer.first;
}

QSize ZRPlayer::fittedSize(const QSize& natural, const QSize& area) {
  if (natural.isEmpty() || area.isEmpty()) return {};
  return natural.scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QSize ZRPlayer::sizeToConvert(const QSize& natural) const {
  return !convertTo_.isEmpty() ? convertTo_ : fittedSize(natural, convertArea_);
}

void ZRPlayer::decodeLoop(QString path) {
  // The first frame comes from a reader that opens on what the container says and decodes
  // without frames in flight: at 4K on a busy machine that is tenths of a second sooner (a
  // frame less to decode, and no frames to fault in for each thread). The frames played come
  // from one that decodes several side by side, opened while the first frame is on screen.
  auto reader = std::make_unique<ZRMovieReader>();
  QString error;
  std::shared_ptr<ZRAsset> asset;
  const auto pool = std::make_shared<ZRSwsImagePool>(kFramesAhead + kSpareBuffers);
  const auto convert = [&](const AVFrame* frame, QSize size) {
    if (size.isEmpty()) size = reader->size();
    QImage image = pool->image(size, QImage::Format_RGB32);
    return reader->convertFrame(frame, &image) ? image : QImage();
  };
  const auto sizeWanted = [&] {
    std::lock_guard lock(mutex_);
    return sizeToConvert(reader->size());
  };
  QImage first;
  double firstTime = 0;
  const auto openFirst = [&](const ZRMovieReader::OpenOptions& options) {
    error.clear();
    if (!reader->open(path, &error, options)) return false;
    const AVFrame* frame = reader->frameAtTime(0, &error);
    if (!frame) {
      if (error.isEmpty()) error = "the movie has no frame";
      return false;
    }
    asset = std::make_shared<ZRAsset>();
    asset->url = QUrl::fromLocalFile(path);
    asset->naturalSize = reader->size();
    asset->duration = reader->duration();
    first = convert(frame, sizeWanted());
    firstTime = reader->timeOfFrame(frame);
    return true;
  };
  ZRMovieReader::OpenOptions quick;
  quick.frameThreads = false;
  quick.probe = false;
  const bool quickly = openFirst(quick);
  if (!quickly) {
    reader = std::make_unique<ZRMovieReader>();
    openFirst({});
  }
  onMainWhileAlive(
      this,
      [this, asset, error, first, firstTime] {
        asset_ = asset;
        status_ = asset ? Status::ReadyToPlay : Status::Failed;
        errorString_ = error;
        if (asset) show(first, firstTime);
        if (auto handler = std::move(statusHandler_)) handler();
      });
  if (!asset) return;
  if (quickly) {
    // Placed after the first frame, where the first reader stands; if it cannot open, the first
    // reader plays on.
    auto playing = std::make_unique<ZRMovieReader>();
    QString why;
    if (playing->open(path, &why) && playing->frameAtTime(firstTime, &why)) reader = std::move(playing);
  }

  double lastTime = 0, lastConverted = 0;  // of the frames read after the last seek
  bool unreadable = false;  // the movie did not open again after a suspension
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] {
      if (quit_) return true;
      if (suspended_) return reader != nullptr;
      if (!reader) return !unreadable;
      return !commands_.empty() || (!ended_ && !aheadFull());
    });
    if (quit_) return;
    if (suspended_) {
      ahead_.clear();
      lock.unlock();
      reader.reset();
      platform::workerpool::releaseFreedMemory();
      continue;
    }
    if (!reader) {
      // Resumed: the seek that resumed it finds its frame with this one. A movie gone or
      // spoilt meanwhile leaves the last picture on screen.
      lock.unlock();
      auto again = std::make_unique<ZRMovieReader>();
      QString why;
      if (again->open(path, &why))
        reader = std::move(again);
      else
        unreadable = true;
      continue;
    }
    if (!commands_.empty()) {
      // Only the newest seek matters: the older ones were cancelled by it.
      const Command command = commands_.back();
      commands_.clear();
      const QSize size = sizeToConvert(reader->size());
      lock.unlock();
      const AVFrame* frame = reader->frameAtTime(command.time, &error);
      const QImage image = frame ? convert(frame, size) : QImage();
      const double time = frame ? reader->timeOfFrame(frame) : command.time;
      lock.lock();
      if (command.generation != generation_) continue;
      ahead_.clear();
      ended_ = false;
      lock.unlock();
      lastTime = lastConverted = time;
      onMainWhileAlive(
          this,
          [this, generation = command.generation, image, time] {
            std::function<void()> completion;
            {
              std::lock_guard guard(mutex_);
              if (generation != generation_) return;
              seekShown_ = true;
              if (auto it = seekCompletions_.find(generation); it != seekCompletions_.end()) {
                completion = std::move(it->second);
                seekCompletions_.erase(it);
              }
            }
            if (!image.isNull()) show(image, time);
            if (completion) completion();
          });
      continue;
    }
    const quint64 generation = generation_;
    const SharedClock clock = sharedClock_;
    const QSize size = sizeToConvert(reader->size());
    lock.unlock();
    const AVFrame* frame = reader->nextFrame(&error);
    const double time = frame ? reader->timeOfFrame(frame) : 0;
    const double step = time - lastTime;
    lastTime = time;
    // Converting a frame costs more than decoding it (10 ms at 1080p): one whose successor is
    // due already would never be shown, and a busy machine converting it anyway would leave
    // the picture behind the clock, and the sound ahead of the picture.
    if (frame && clock.running && step > 0 && time - lastConverted < kShownAtLeastEvery) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock.start).count();
      if (time + step < clock.position + elapsed * clock.rate) continue;
    }
    if (frame) lastConverted = time;
    Decoded decoded{generation, time, frame ? convert(frame, size) : QImage()};
    lock.lock();
    if (generation != generation_) continue;
    if (!frame) {
      ended_ = true;
      continue;
    }
    ahead_.push_back(std::move(decoded));
  }
}

void ZRPlayer::setDecodingSuspended(bool suspended) {
  bool seekPending = false;
  {
    std::lock_guard lock(mutex_);
    if (suspended_ == suspended) return;
    suspended_ = suspended;
    seekPending = !commands_.empty();
  }
  if (suspended) {
    setRate(0);
    wake_.notify_all();
  } else if (seekPending) {
    wake_.notify_all();  // a seek made meanwhile says where to go on
  } else {
    requestFrame(imageTime_, {});
  }
}

bool ZRPlayer::decodingSuspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

void ZRPlayer::show(const QImage& image, double time) {
  image_ = image;
  imageTime_ = time;
  if (frameHandler_) frameHandler_();
}

bool ZRPlayer::aheadFull() const {
  qsizetype bytes = 0;
  for (const Decoded& d : ahead_) bytes += d.image.sizeInBytes();
  return ahead_.size() >= kFramesAhead || bytes >= kAheadBytes;
}

bool ZRPlayer::framesReady() {
  std::lock_guard lock(mutex_);
  return seekShown_ && (ended_ || aheadFull());
}

void ZRPlayer::setImageArea(const QSize& pixels) {
  std::lock_guard lock(mutex_);
  convertArea_ = pixels;
}

void ZRPlayer::setImageSize(const QSize& pixels) {
  if (pixels == imageSize_) return;
  imageSize_ = pixels;
  bool seeking = false;
  QSize shown;
  {
    std::lock_guard lock(mutex_);
    convertTo_ = pixels;
    seeking = !seekShown_;
    if (asset_) shown = sizeToConvert(asset_->naturalSize);
    if (shown.isEmpty() && asset_) shown = asset_->naturalSize;
  }
  // Playing, the next frames come at the new size; a seek under way converts at it too.
  if (status_ == Status::ReadyToPlay && rate_ == 0 && !seeking && image_.size() != shown)
    requestFrame(imageTime_, {});
}

void ZRPlayer::startClock(double from) {
  position_ = from;
  clockStart_ = std::chrono::steady_clock::now();
  // An exact seek decodes from the key frame before its target, a while at the size of a
  // screen: a clock that ran meanwhile would leave the picture behind it, and the sound ahead.
  held_ = rate_ != 0 && !framesReady();
  {
    std::lock_guard lock(mutex_);
    sharedClock_ = {rate_ != 0 && !held_, rate_, from, clockStart_};
  }
  // The sound plays only at the normal speed.
  if (rate_ == 1.0 && !held_)
    sound_->play(from, clockStart_);
  else
    sound_->stop();
}

double ZRPlayer::currentTime() const {
  if (rate_ == 0 || held_) return position_;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart_).count();
  return std::min(duration(), position_ + elapsed * rate_);
}

void ZRPlayer::setSoundEndTime(double seconds) { sound_->setEndTime(seconds); }

void ZRPlayer::setRate(double rate) {
  if (rate == rate_ || status_ != Status::ReadyToPlay) {
    if (status_ != Status::ReadyToPlay) rate_ = 0;
    return;
  }
  const double now = currentTime();
  rate_ = rate;
  startClock(now);
  {
    std::lock_guard lock(mutex_);
    playing_ = rate != 0;
  }
  wake_.notify_all();
  if (rate != 0) {
    frameTimer_.start();
    for (auto& [token, observer] : observers_) {
      observer.first->start();
      observer.second(now);
    }
  } else {
    frameTimer_.stop();
    for (auto& [token, observer] : observers_) observer.first->stop();
  }
}

void ZRPlayer::tick() {
  if (held_) {
    if (!framesReady()) return;
    startClock(position_);
  }
  const double now = currentTime();
  QImage latest;
  double latestTime = 0;
  bool atEnd = false;
  {
    std::lock_guard lock(mutex_);
    while (!ahead_.empty() && (ahead_.front().generation != generation_ || ahead_.front().time <= now + 0.002)) {
      if (ahead_.front().generation == generation_) {
        latest = std::move(ahead_.front().image);
        latestTime = ahead_.front().time;
      }
      ahead_.pop_front();
    }
    atEnd = now >= duration() || (ended_ && ahead_.empty() && now >= duration() - 0.001);
  }
  wake_.notify_all();
  if (!latest.isNull()) show(latest, latestTime);
  if (atEnd) {
    // The end of the movie pauses playback there, and the observers see it stop there.
    position_ = duration();
    setRate(0);
    const double end = position_;
    std::vector<int> tokens;
    for (const auto& observer : observers_) tokens.push_back(observer.first);
    for (int token : tokens) {
      auto it = observers_.find(token);
      if (it != observers_.end()) {
        auto block = it->second.second;  // the block may remove its own observer
        block(end);
      }
    }
  }
}

void ZRPlayer::seekToTime(double seconds, std::function<void()> completion) {
  if (status_ != Status::ReadyToPlay) return;
  const double target = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, duration());
  requestFrame(target, std::move(completion));
  startClock(target);
}

void ZRPlayer::requestFrame(double time, std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    seekCompletions_.clear();  // an older seek in flight is cancelled by this one
    if (completion) seekCompletions_[generation_] = std::move(completion);
    commands_.push_back({time, generation_});
    seekShown_ = false;
    ahead_.clear();
    ended_ = false;
  }
  wake_.notify_all();
}

void ZRPlayer::cancelPendingSeeks() {
  std::lock_guard lock(mutex_);
  seekCompletions_.clear();
}

int ZRPlayer::addPeriodicTimeObserver(double interval, std::function<void(double)> block) {
  const int token = nextObserver_++;
  auto* timer = new QTimer();
  timer->setInterval(int(std::lround(interval * 1000)));
  connect(timer, &QTimer::timeout, this, [this, token] {
    auto it = observers_.find(token);
    if (it != observers_.end()) {
      auto block = it->second.second;  // the block may remove its own observer
      block(currentTime());
    }
  });
  observers_[token] = {timer, std::move(block)};
  if (rate_ != 0) timer->start();
  return token;
}

void ZRPlayer::removeTimeObserver(int token) {
  auto it = observers_.find(token);
  if (it == observers_.end()) return;
  it->second.first->deleteLater();
  it->second.first->stop();
  observers_.erase(it);
}
