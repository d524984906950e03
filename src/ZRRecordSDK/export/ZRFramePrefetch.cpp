#include "export/ZRFramePrefetch.h"

#include <pthread.h>

#include <algorithm>

#include "flow/ZRMovieReader.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {
// Frame times are compared with this slack (a tenth of a millisecond) against rounding.
constexpr double kTimeSlack = 1e-4;
}  // namespace

ZRFramePrefetch::ZRFramePrefetch(const QString& path, double start, double end, int ahead)
    : ahead_(std::max(1, ahead)) {
  thread_ = std::thread([this, path, start, end] { run(path, start, end); });
}

ZRFramePrefetch::~ZRFramePrefetch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  for (Frame& f : frames_) av_frame_free(&f.frame);
}

bool ZRFramePrefetch::next(Frame* frame, QString* error) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !frames_.empty() || ended_; });
  if (frames_.empty()) {
    *error = error_;
    return false;
  }
  *frame = frames_.front();
  frames_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return true;
}

bool ZRFramePrefetch::push(AVFrame* frame, double time, double nextTime) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return qsizetype(frames_.size()) < ahead_ || stop_; });
  if (stop_) {
    av_frame_free(&frame);
    return false;
  }
  frames_.push_back({frame, time, nextTime});
  lock.unlock();
  changed_.notify_all();
  return true;
}

void ZRFramePrefetch::run(const QString& path, double start, double end) {
  pthread_setname_np(pthread_self(), "export decode");
  QString error;
  {
    ZRMovieReader reader;
    // The threads share each frame: frame threads would hold a frame each, and this thread
    // alone decodes faster than the encoder takes them.
    const AVFrame* frame = reader.openQuickly(path, &error) ? reader.frameAtTime(start, &error) : nullptr;
    double time = frame ? std::max(reader.timeOfFrame(frame), start) : 0;
    while (frame && error.isEmpty()) {
      // The decoder's picture is shared, not copied: the reader's next decode writes elsewhere.
      AVFrame* current = av_frame_clone(frame);
      if (!current) {
        error = "out of memory";
        break;
      }
      frame = reader.nextFrame(&error);
      double nextTime = end;
      if (frame) {
        // A frame starting at the end, give or take the rounding of its time, is outside: it
        // would otherwise add a sliver of a frame.
        const double frameTime = reader.timeOfFrame(frame);
        if (frameTime >= end - kTimeSlack) frame = nullptr;
        else nextTime = std::min(end, frameTime);
      }
      if (!error.isEmpty()) {
        av_frame_free(&current);
        break;
      }
      if (!push(current, time, nextTime)) break;
      time = nextTime;
    }
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    error_ = error;
  }
  changed_.notify_all();
}
