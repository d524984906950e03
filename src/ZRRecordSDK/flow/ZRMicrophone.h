#pragma once
// The recording's sound: the sound server's default input as it comes (Microphone) and where
// each piece of it goes on the frames' clock (SoundClock).
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <vector>

namespace zr::sound {

using Clock = std::chrono::steady_clock;

// The default sound input of the sound server. The server's own thread hands over what it
// has as it comes; the recording takes it from here with a time limit on every wait, so a
// server that stalls or vanishes never holds the recording.
class Microphone {
 public:
  static constexpr int kRate = 48000, kChannels = 2, kBlock = 1024;

  // Sound as it arrived: interleaved samples, where they lie in the stream (samples before them
  // since it began, holes included), when they came and the server's figure for the sound it
  // still held then (how long the finish waits for the rest).
  struct Chunk {
    std::vector<float> samples;
    qint64 position = 0;
    Clock::time_point arrived;
    double latency = 0;
    qint64 frames() const { return qint64(samples.size()) / kChannels; }
  };
  enum class Next { Chunk, Nothing, Ended };

  // Starts connecting to the server and, once it answers, the stream on the default input;
  // nothing here waits on the server. Null, with the reason in *error, when the connect
  // cannot even start.
  static std::unique_ptr<Microphone> open(QString* error) {
    std::unique_ptr<Microphone> m(new Microphone);
    if (!m->connect(error)) return nullptr;
    return m;
  }
  ~Microphone() { close(); }

  // Waits until the stream has handed over its first sound, at the latest until the deadline
  // or until told to give up: the first frame then has sound from before it. False, with the
  // reason in *error, when there is no server or no input, or when the server has not answered.
  bool waitUntilFlowing(Clock::time_point deadline, const std::atomic_bool& giveUp, QString* error) {
    std::unique_lock lock(mutex_);
    const auto answered = [&] { return delivered_ > 0 || !failure_.isEmpty(); };
    while (!answered() && !giveUp && Clock::now() < deadline)
      cv_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
    if (delivered_ > 0) return true;
    *error = failure_.isEmpty() ? QString("the sound server did not answer") : failure_;
    return false;
  }

  // The next chunk, waiting at most `wait` for it; Ended, with the reason, once the stream
  // has failed and everything that came before was taken.
  Next next(Chunk* chunk, std::chrono::milliseconds wait, QString* error) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [&] { return !chunks_.empty() || !failure_.isEmpty(); });
    if (!chunks_.empty()) {
      *chunk = std::move(chunks_.front());
      chunks_.pop_front();
      return Next::Chunk;
    }
    if (failure_.isEmpty()) return Next::Nothing;
    *error = failure_;
    return Next::Ended;
  }

  // Stops the stream and the server's thread; nothing here waits on the server.
  void close() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

 private:
  Microphone() = default;

  bool connect(QString* error) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
      *error = "out of memory";
      return false;
    }
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Kavro");
    if (!context_) {
      pa_threaded_mainloop_unlock(loop_);
      *error = "out of memory";
      return false;
    }
    pa_context_set_state_callback(context_, &Microphone::contextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      *error = QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
      pa_threaded_mainloop_unlock(loop_);
      return false;
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_unlock(loop_);
      *error = "the sound thread could not start";
      return false;
    }
    pa_threaded_mainloop_unlock(loop_);
    return true;
  }

  // On the server's thread, once connected: the stream on the default input.
  void openStream(pa_context* c) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    stream_ = pa_stream_new(c, "recording", &spec, nullptr);
    bool ok = stream_ != nullptr;
    if (ok) {
      pa_stream_set_state_callback(stream_, &Microphone::streamState, this);
      pa_stream_set_read_callback(stream_, &Microphone::readable, this);
      pa_buffer_attr attr{};
      attr.maxlength = uint32_t(-1);
      attr.fragsize = uint32_t(kBlock * kChannels * sizeof(float));
      ok = pa_stream_connect_record(stream_, nullptr, &attr,
                                    pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING)) >= 0;
    }
    if (!ok) fail(QString::fromUtf8(pa_strerror(pa_context_errno(c))));
  }

  void fail(const QString& why) {
    {
      std::lock_guard lock(mutex_);
      if (failure_.isEmpty()) failure_ = why.isEmpty() ? QString("the sound server went away") : why;
    }
    cv_.notify_all();
  }

  // The callbacks run on the server's thread.
  static void contextState(pa_context* c, void* self) {
    auto* m = static_cast<Microphone*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY)
      m->openStream(c);
    else if (!PA_CONTEXT_IS_GOOD(state))
      m->fail(QString::fromUtf8(pa_strerror(pa_context_errno(c))));
  }
  static void streamState(pa_stream* s, void* self) {
    auto* m = static_cast<Microphone*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (!PA_STREAM_IS_GOOD(state))
      m->fail(QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(s)))));
  }
  static void readable(pa_stream* s, size_t, void* self) {
    auto* m = static_cast<Microphone*>(self);
    Chunk chunk;
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
      const size_t count = bytes / sizeof(float);
      // A hole in the stream is sound the source lost: silence.
      if (data)
        chunk.samples.insert(chunk.samples.end(), static_cast<const float*>(data),
                             static_cast<const float*>(data) + count);
      else
        chunk.samples.resize(chunk.samples.size() + count, 0.f);
      pa_stream_drop(s);
    }
    chunk.samples.resize(chunk.samples.size() / kChannels * kChannels);
    if (chunk.samples.empty()) return;
    chunk.arrived = Clock::now();
    pa_usec_t us = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &us, &negative) == 0 && !negative) chunk.latency = us / 1e6;
    {
      std::lock_guard lock(m->mutex_);
      chunk.position = m->delivered_;
      m->delivered_ += chunk.frames();
      // A reader that stopped taking loses the oldest sound, not our memory.
      if (m->chunks_.size() >= 500) m->chunks_.pop_front();
      m->chunks_.push_back(std::move(chunk));
    }
    m->cv_.notify_all();
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Chunk> chunks_;
  qint64 delivered_ = 0;  // samples the stream handed over, the ones dropped here included
  QString failure_;
};

// Places sound on the frames' clock. Within the sound, the stream's own sample count is the
// clock; where its first sample lies on the frames' clock is estimated from each chunk as it
// came (when it came, less the samples up to its end). A chunk cannot come before its last sample
// was heard, and one held up on its way (a loaded machine, a busy server) makes that estimate
// later, never earlier, so the earliest estimate of the last few seconds wins; the window lets
// an input whose clock runs apart from ours be followed. The server's latency figure is left
// out: between its timing updates it is extrapolated, and on a loaded machine that guess runs
// tens of milliseconds ahead of the sound, which the earliest estimate then keeps.
class SoundClock {
 public:
  explicit SoundClock(int rate, double window = 5.0) : rate_(rate), window_(window) {}
  // Where the chunk of `frames` samples from `position` of the stream on goes, in samples from
  // the frames' start.
  qint64 place(double arrived, qint64 position, qint64 frames) {
    const double start = arrived - double(position + frames) / rate_;
    while (!estimates_.empty() && estimates_.back().second >= start) estimates_.pop_back();
    estimates_.emplace_back(arrived, start);
    while (estimates_.front().first < arrived - window_) estimates_.pop_front();
    return std::llround(estimates_.front().second * rate_) + position;
  }

 private:
  const int rate_;
  const double window_;
  // (arrived, start) with rising starts: the front is the window's earliest.
  std::deque<std::pair<double, double>> estimates_;
};

}  // namespace zr::sound
