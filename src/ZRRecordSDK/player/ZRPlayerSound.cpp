#include "player/ZRPlayerSound.h"

#include <QDebug>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "flow/ZRSoundReader.h"

namespace {
// Sound queued at the server ahead of what is heard: deep enough to ride out a loaded machine
// that keeps this thread waiting for a core (a tenth of a second was not): at least 0.3 s stays
// queued. Starts, seeks and stops flush it, and what is written is placed by the server's
// latency, so the depth is never heard as a lag.
constexpr double kQueueSeconds = 0.5;
// Written this much at a time. The server keeps about half of the queue beyond two of these in
// the device's own buffer, which a flush cannot always take back: large requests keep that
// part short (about 50 ms) and the rest in the stream's queue, which a flush empties.
constexpr double kRequestSeconds = 0.2;
// How far the sound may stray from the picture before it is put back in step at once (a
// silence or a skip where the next sound is written): under what a viewer notices.
constexpr double kTolerance = 0.03;
// Further than this, what is queued (up to half a second, all of it off the picture) goes and
// the sound starts again where the picture is. Not for less: a flush leaves the device a moment
// without sound, which some sinks fill with what they rewind, so the new start is a little off
// again, and flushing that away would start it over and over.
constexpr double kFlushBeyond = 0.1;
// A server report older than this may predate a stall of the server or its device, after which
// the stream does not stand where the report says: a stray it shows is first confirmed by a new
// report.
constexpr double kFreshReport = 0.1;
// Within the tolerance, the sound eases back in step: each write plays up to this much faster
// or slower, which no one hears, where a cut would be heard as a click or a gap. The sound
// device's clock and ours drift apart by up to a few tenths of a percent.
constexpr double kMaxStretch = 0.01;
// Closer than this the two are in step: the server's timing reports jitter about as much.
constexpr double kInStep = 0.002;

void unref(pa_operation* o) {
  if (o) pa_operation_unref(o);
}

// Appends `in` (interleaved) played in `frames` frames instead of its own count: straight-line
// steps between neighbouring samples, enough for a change of a percent.
void resampleInto(const std::vector<float>& in, int channels, int64_t frames, std::vector<float>* out) {
  const int64_t have = int64_t(in.size()) / channels;
  if (have == 0 || frames <= 0) return;
  const double step = double(have) / double(frames);
  out->reserve(out->size() + size_t(frames * channels));
  for (int64_t j = 0; j < frames; ++j) {
    const double at = double(j) * step;
    const int64_t i = std::min<int64_t>(int64_t(at), have - 1);
    const int64_t next = std::min<int64_t>(i + 1, have - 1);
    const float f = float(at - double(i));
    for (int c = 0; c < channels; ++c)
      out->push_back(in[size_t(i * channels + c)] * (1 - f) + in[size_t(next * channels + c)] * f);
  }
}
}  // namespace

struct ZRPlayerSound::State {
  // What the caller wants; posted under the mutex, taken by the server's thread.
  struct Wish {
    bool playing = false;
    double position = 0;
    Clock::time_point at;
    double end = std::numeric_limits<double>::infinity();
    quint64 generation = 0;  // counts the starts
  };
  std::mutex mutex;
  Wish wish;
  int wake = -1;

  // The rest belongs to the server's thread (or to whoever holds it stopped).
  QString path;
  pa_threaded_mainloop* loop = nullptr;
  pa_io_event* wakeEvent = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool streamReady = false;
  ZRSoundReader reader;
  bool hasSound = false;
  bool toldWhy = false;
  Wish now;               // what the stream does
  bool placed = false;    // the reader stands where the stream's next sample goes
  bool timingAsked = false;
  bool timingFresh = false;  // in the answer to our own request
  bool strayConfirmed = false;  // a fresh report showed the sound off the picture
  double readerStart = 0; // seconds of the movie where the reader's sample 0 lies
  int64_t delivered = 0;  // samples taken from the reader since then
  std::vector<float> samples;
  std::vector<float> movie;  // read ahead of a stretched write

  pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop); }
  double cursor() const { return readerStart + double(delivered) / reader.sampleRate(); }

  void tellWhy(const QString& why) {
    if (toldWhy) return;
    toldWhy = true;
    qInfo().noquote() << "ZRRecordSDK: the player plays without sound:" << why;
  }

  // --- on the server's thread ---

  static void opening(pa_mainloop_api*, void* self) {
    State* s = static_cast<State*>(self);
    QString error;
    s->hasSound = s->reader.open(s->path, &error);
    if (!s->hasSound) {
      if (!error.isEmpty()) s->tellWhy(error);
      return;
    }
    s->connect();
  }

  void connect() {
    if (context) return;
    context = pa_context_new(api(), "Kavro player");
    if (!context) return tellWhy("out of memory");
    pa_context_set_state_callback(context, &State::contextState, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail();
  }

  // The server refused or went away: the movie plays on in silence until the next start.
  void fail() {
    if (context) tellWhy(QString::fromUtf8(pa_strerror(pa_context_errno(context))));
    dropContext();
  }

  void dropContext() {
    dropStream();
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  void dropStream() {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
    streamReady = false;
    timingAsked = false;  // the stream's operations went with it
    now = Wish();
  }

  static void contextState(pa_context* c, void* self) {
    State* s = static_cast<State*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY)
      s->openStream();
    else if (!PA_CONTEXT_IS_GOOD(state))
      s->fail();
  }

  void openStream() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(reader.sampleRate()), uint8_t(reader.channels())};
    stream = pa_stream_new(context, "recording", &spec, nullptr);
    if (!stream) return fail();
    pa_stream_set_state_callback(stream, &State::streamState, this);
    pa_stream_set_write_callback(stream, &State::writable, this);
    pa_stream_set_latency_update_callback(stream, &State::timingCame, this);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(kQueueSeconds * 1e6), &spec));
    attr.prebuf = 0;  // started and stopped by corking; an underrun plays on (and is caught up)
    attr.minreq = uint32_t(pa_usec_to_bytes(pa_usec_t(kRequestSeconds * 1e6), &spec));
    attr.fragsize = uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                         PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) fail();
  }

  static void streamState(pa_stream* stream, void* self) {
    State* s = static_cast<State*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      s->streamReady = true;
      s->follow();
    } else if (!PA_STREAM_IS_GOOD(state)) {
      s->fail();
    }
  }

  static void woken(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
    uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
    static_cast<State*>(self)->follow();
  }

  // Brings the stream in line with the caller's wish.
  void follow() {
    Wish w;
    {
      std::lock_guard lock(mutex);
      w = wish;
    }
    if (!hasSound) return;
    if (w.playing && !context) connect();  // a server that came (back) since
    if (!streamReady) return;
    const bool restart = w.playing && (!now.playing || w.generation != now.generation);
    const bool halt = !w.playing && now.playing;
    now = w;
    if (restart) {
      // What was queued for the old position goes, and the reader starts again where the
      // sound will be heard; until the server's next timing report tells when that is, the
      // stream's latency is unknown and nothing is written.
      placed = false;
      strayConfirmed = false;
      unref(pa_stream_flush(stream, nullptr, nullptr));
      unref(pa_stream_cork(stream, 0, nullptr, nullptr));
      askTiming(true);
    } else if (halt) {
      unref(pa_stream_cork(stream, 1, nullptr, nullptr));
      unref(pa_stream_flush(stream, nullptr, nullptr));
    }
    fill();
  }

  // Asks the server where the stream stands; `again` also when a request is on its way (the
  // stream changed since it was sent).
  void askTiming(bool again) {
    if (timingAsked && !again) return;
    timingAsked = true;
    unref(pa_stream_update_timing_info(stream, &State::timingDone, this));
  }

  static void timingDone(pa_stream*, int, void* self) {
    State* s = static_cast<State*>(self);
    s->timingAsked = false;
    s->timingFresh = true;
    s->fill();
    s->timingFresh = false;
  }
  static void timingCame(pa_stream*, void* self) { static_cast<State*>(self)->fill(); }

  static void writable(pa_stream*, size_t, void* self) { static_cast<State*>(self)->fill(); }

  // Where the next sample written will be heard (seconds of the movie, on the picture's clock)
  // by the server's last report, and that report's age; false until a report tells. Worked out
  // from the report itself rather than the library's smoothed clock, which after a stall of the
  // server takes many seconds to come back to the truth.
  bool nextHeard(double* heard, double* age) {
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (!info || info->write_index_corrupt || info->read_index_corrupt) return false;
    timeval wall{};
    gettimeofday(&wall, nullptr);
    const auto clock = Clock::now();
    *age = double(wall.tv_sec - info->timestamp.tv_sec) + double(wall.tv_usec - info->timestamp.tv_usec) / 1e6;
    // The sample at the read index is heard the sink's latency after the report, the ones up to
    // the write index after it at the device's pace. The write index may lie behind the read
    // index (the device played on without us): what is written there is dropped, and the sum
    // still tells where the rest is heard.
    const double bytesPerSecond = double(reader.sampleRate()) * double(sizeof(float)) * reader.channels();
    const double untilHeard =
        double(info->sink_usec) / 1e6 + double(info->write_index - info->read_index) / bytesPerSecond - *age;
    *heard = now.position + std::chrono::duration<double>(clock - now.at).count() + untilHeard;
    return true;
  }

  // What is queued goes, and the sound starts again where the picture is once the server tells
  // where the stream stands after the flush.
  void putBackInStep() {
    strayConfirmed = false;
    placed = false;
    unref(pa_stream_flush(stream, nullptr, nullptr));
    askTiming(true);
  }

  // Writes what the server has room for: the sound the picture will show when it is heard.
  void fill() {
    if (!stream || !streamReady || !now.playing) return;
    double heard = 0, age = 0;
    if (!nextHeard(&heard, &age)) return askTiming(false);
    if (heard >= now.end) return;  // the rest is silence: an idle stream plays it
    const double off = placed ? cursor() - heard : 0;
    // Sound queued before the server or its device stood still is heard off the picture. A
    // stale report cannot tell (it takes the device to have played on), so a new one is asked
    // for as the sound plays on as queued.
    const bool fresh = timingFresh || age <= kFreshReport;
    if (!fresh) askTiming(false);
    if (std::abs(off) <= kTolerance) {
      strayConfirmed = false;
    } else if (fresh) {
      if (std::abs(off) > kFlushBeyond) return putBackInStep();
      strayConfirmed = true;  // acted on at the next write
    }
    size_t room = pa_stream_writable_size(stream);
    if (room == 0 || room == size_t(-1)) return;
    const int rate = reader.sampleRate(), channels = reader.channels();
    const size_t frameBytes = sizeof(float) * size_t(channels);
    int64_t frames = int64_t(room / frameBytes);
    QString error;
    int64_t stretch = 0;  // the movie's samples taken beyond the frames written
    samples.clear();
    if (!placed) {
      if (!reader.start(heard, &error)) return stopForGood(error);
      readerStart = heard;
      delivered = 0;
      placed = true;
    } else if (off < -kTolerance && strayConfirmed) {
      // Behind the picture: what should already have been heard is skipped.
      const int64_t skip = std::llround(-off * rate);
      if (!reader.readUntil(double(delivered + skip) / rate, &samples, &error)) return stopForGood(error);
      delivered += skip;
      samples.clear();
      strayConfirmed = false;
    } else if (off > kTolerance && strayConfirmed) {
      // Ahead of the picture: silence until the picture comes.
      const int64_t wait = std::min<int64_t>(frames, std::llround(off * rate));
      samples.assign(size_t(wait) * channels, 0.0f);
      frames -= wait;
      strayConfirmed = false;
    } else if (std::abs(off) > kInStep && std::abs(off) <= kTolerance) {
      // Ahead: fewer of the movie's samples fill this write; behind: more.
      const int64_t most = int64_t(double(frames) * kMaxStretch);
      stretch = std::clamp<int64_t>(std::llround(-off * rate), -most, most);
    }
    // Up to the end of the kept range, no further (and there, at the movie's own pace).
    const double left = std::max(0.0, (now.end - cursor()) * rate);
    if (left < double(frames + stretch)) stretch = 0;
    const int64_t take = left < double(frames) ? std::llround(left) : frames + stretch;
    if (take > 0) {
      if (stretch == 0) {
        if (!reader.readUntil(double(delivered + take) / rate, &samples, &error)) return stopForGood(error);
      } else {
        movie.clear();
        if (!reader.readUntil(double(delivered + take) / rate, &movie, &error)) return stopForGood(error);
        // The movie may end short of what was asked: its tail keeps the same pace.
        const double got = double(movie.size() / size_t(channels));
        resampleInto(movie, channels, std::llround(got * double(frames) / double(take)), &samples);
      }
    }
    delivered += std::max<int64_t>(take, 0);
    if (samples.empty()) return;
    pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
  }

  void stopForGood(const QString& why) {
    tellWhy(why);
    hasSound = false;
    dropContext();
  }
};

ZRPlayerSound::ZRPlayerSound(const QString& path) : d_(std::make_unique<State>()) {
  State& s = *d_;
  s.path = path;
  s.loop = pa_threaded_mainloop_new();
  s.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (!s.loop || s.wake < 0) {
    s.tellWhy("the sound thread could not be made");
    return;
  }
  // Nothing runs on the loop yet: no lock needed to set it up.
  s.wakeEvent = s.api()->io_new(s.api(), s.wake, PA_IO_EVENT_INPUT, &State::woken, &s);
  pa_mainloop_api_once(s.api(), &State::opening, &s);
  if (pa_threaded_mainloop_start(s.loop) < 0) s.tellWhy("the sound thread could not start");
}

ZRPlayerSound::~ZRPlayerSound() {
  State& s = *d_;
  if (s.loop) {
    // The thread only ever waits in its poll, never on the server, so it stops at once.
    pa_threaded_mainloop_stop(s.loop);
    s.dropContext();
    if (s.wakeEvent) s.api()->io_free(s.wakeEvent);
    pa_threaded_mainloop_free(s.loop);
  }
  if (s.wake >= 0) ::close(s.wake);
}

namespace {
void post(int fd) {
  const uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}
}  // namespace

void ZRPlayerSound::play(double position, Clock::time_point at) {
  {
    std::lock_guard lock(d_->mutex);
    State::Wish& w = d_->wish;
    w.playing = true;
    w.position = position;
    w.at = at;
    ++w.generation;
  }
  post(d_->wake);
}

void ZRPlayerSound::stop() {
  {
    std::lock_guard lock(d_->mutex);
    if (!d_->wish.playing) return;
    d_->wish.playing = false;
  }
  post(d_->wake);
}

void ZRPlayerSound::setEndTime(double seconds) {
  {
    std::lock_guard lock(d_->mutex);
    d_->wish.end = seconds;
  }
  post(d_->wake);
}
