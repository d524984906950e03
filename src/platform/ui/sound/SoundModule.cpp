// The sound player: short WAV sounds straight to the PulseAudio server. Everything that talks
// to the server runs on one thread of the module's own (libpulse's threaded loop) and only
// ever waits in that loop's poll; callers queue a path and go on. A server that is missing,
// refuses or stops answering makes the sounds silent, says why once, and is tried again with
// a later sound.
#include "SoundModule.h"

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/sound/WavFile.h"

namespace {

using platform::sound::WavSound;

// Requests waiting for the loop, sounds waiting for the server and sounds playing: a few
// each. A server that wakes up after a stall must not play a backlog all at once.
constexpr size_t kMaxQueued = 4;
constexpr size_t kMaxWaiting = 4;
constexpr size_t kMaxPlaying = 4;
constexpr size_t kMaxCached = 8;
// A server that has not taken us in by then is given up until the next sound.
constexpr pa_usec_t kConnectTimeout = 3 * PA_USEC_PER_SEC;
// A sound that waited this long for the server would come too late to mean anything.
constexpr pa_usec_t kTooLate = PA_USEC_PER_SEC;
// Beyond its own length, the time a sound may take to be heard before the server counts as
// stalled.
constexpr pa_usec_t kPlayGrace = 5 * PA_USEC_PER_SEC;
// The sound queued at the server ahead of what is heard.
constexpr pa_usec_t kQueue = 100 * PA_USEC_PER_MSEC;
// With nothing to play for this long, the server connection (and its memory pool) goes.
constexpr pa_usec_t kIdleDisconnect = 20 * PA_USEC_PER_SEC;

pa_sample_format_t sampleFormat(WavSound::Encoding e) {
  switch (e) {
    case WavSound::Encoding::UInt8: return PA_SAMPLE_U8;
    case WavSound::Encoding::Int16: return PA_SAMPLE_S16LE;
    case WavSound::Encoding::Int24: return PA_SAMPLE_S24LE;
    case WavSound::Encoding::Int32: return PA_SAMPLE_S32LE;
    case WavSound::Encoding::Float32: return PA_SAMPLE_FLOAT32LE;
  }
  return PA_SAMPLE_INVALID;
}

class Player {
 public:
  static Player* instance() {
    static Player* player = new Player;  // stopped by finish(), never destroyed under the loop
    return player;
  }

  // Any thread.
  void post(const char* path) {
    {
      std::lock_guard lock(mutex_);
      if (finished_ || !loop_ || queue_.size() >= kMaxQueued) return;
      queue_.push_back({QString::fromUtf8(path), pa_rtclock_now()});
    }
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
    }
    if (!loop_) return;
    // The loop thread only ever waits in its poll, so it stops at once; then what it owned
    // is ours to take down.
    pa_threaded_mainloop_stop(loop_);
    dropContext();
    if (wakeEvent_) api()->io_free(wakeEvent_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    ::close(wake_);
  }

 private:
  struct Request {
    QString path;
    pa_usec_t at;
  };
  struct Waiting {
    std::shared_ptr<const WavSound> sound;
    QString name;
    pa_usec_t at;
  };
  struct Playing {
    Player* player;
    std::shared_ptr<const WavSound> sound;
    pa_stream* stream = nullptr;
    pa_time_event* deadline = nullptr;
    qsizetype written = 0;
    bool draining = false;
  };

  Player() {
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pa_threaded_mainloop* loop = wake_ >= 0 ? pa_threaded_mainloop_new() : nullptr;
    if (!loop) {
      qWarning("sounds are off: the sound thread cannot be made");
      return;
    }
    pa_threaded_mainloop_set_name(loop, "sound");
    loop_ = loop;
    // Nothing runs on the loop yet: no lock needed to set it up.
    wakeEvent_ = api()->io_new(api(), wake_, PA_IO_EVENT_INPUT, &Player::woken, this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      qWarning("sounds are off: the sound thread cannot start");
      api()->io_free(wakeEvent_);
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop_); }

  // --- the rest runs on the loop's thread ---

  static void woken(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
    uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
    static_cast<Player*>(self)->takeRequests();
  }

  void takeRequests() {
    std::vector<Request> requests;
    {
      std::lock_guard lock(mutex_);
      requests.swap(queue_);
    }
    for (const Request& r : requests) {
      std::shared_ptr<const WavSound> sound = soundAt(r.path);
      if (!sound) continue;
      const QString name = QFileInfo(r.path).fileName();
      if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) {
        start(sound, name);
      } else if (waiting_.size() < kMaxWaiting) {
        waiting_.push_back({sound, name, r.at});
        connect();
      }
    }
  }

  // The sound of a file, read once; null (told once) for a file we cannot play.
  std::shared_ptr<const WavSound> soundAt(const QString& path) {
    if (const auto it = sounds_.constFind(path); it != sounds_.constEnd()) return *it;
    auto sound = std::make_shared<WavSound>();
    QString why;
    if (!platform::sound::loadWav(path, sound.get(), &why)) {
      qWarning().noquote() << "the sound" << path << "stays silent:" << why;
      sound.reset();
    }
    if (sounds_.size() >= qsizetype(kMaxCached)) sounds_.clear();
    sounds_.insert(path, sound);
    return sound;
  }

  void connect() {
    if (context_) return;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Kavro");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "kavro");
    context_ = pa_context_new_with_proplist(api(), "Kavro", props);
    pa_proplist_free(props);
    if (!context_) return fail(QStringLiteral("out of memory"));
    pa_context_set_state_callback(context_, &Player::contextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      // The state callback may have given up on it already.
      if (context_) fail(QString::fromUtf8(pa_strerror(pa_context_errno(context_))));
      return;
    }
    if (context_ && pa_context_get_state(context_) != PA_CONTEXT_READY)
      timer_ = pa_context_rttime_new(context_, pa_rtclock_now() + kConnectTimeout, &Player::connectTimedOut, this);
  }

  static void contextState(pa_context* c, void* self) {
    Player* p = static_cast<Player*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
      p->ready();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      p->fail(QString::fromUtf8(pa_strerror(pa_context_errno(c))));
    }
  }

  void ready() {
    stopTimer();
    toldWhy_ = false;  // a later failure is news again
    std::vector<Waiting> waiting;
    waiting.swap(waiting_);
    const pa_usec_t now = pa_rtclock_now();
    for (const Waiting& w : waiting)
      if (now - w.at <= kTooLate) start(w.sound, w.name);
    idleCheck();
  }

  static void connectTimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    Player* p = static_cast<Player*>(self);
    p->stopTimer();
    if (p->context_ && pa_context_get_state(p->context_) == PA_CONTEXT_READY) {
      p->closeIfIdle();
      return;
    }
    p->fail(QStringLiteral("the sound server does not answer"));
  }

  // The server is not there or not answering: what waits or plays goes; the next sound tries
  // again.
  void fail(const QString& why) {
    if (!toldWhy_) {
      toldWhy_ = true;
      qWarning().noquote() << "sounds are silent:" << why;
    }
    waiting_.clear();
    dropContext();
  }

  void dropContext() {
    while (!playing_.empty()) close(playing_.back().get());
    stopTimer();
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  void stopTimer() {
    if (timer_) api()->time_free(timer_);
    timer_ = nullptr;
  }

  // While the connection is kept, one timer at a time: the connect's, or the idle one.
  void idleCheck() {
    if (!playing_.empty() || timer_ || !context_) return;
    timer_ = pa_context_rttime_new(context_, pa_rtclock_now() + kIdleDisconnect, &Player::connectTimedOut, this);
  }

  void closeIfIdle() {
    if (playing_.empty() && waiting_.empty()) dropContext();
    else idleCheck();
  }

  void start(const std::shared_ptr<const WavSound>& sound, const QString& name) {
    if (playing_.size() >= kMaxPlaying) return;
    stopTimer();  // not idle now
    const pa_sample_spec spec{sampleFormat(sound->encoding), uint32_t(sound->sampleRate), uint8_t(sound->channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, unsigned(sound->channels), PA_CHANNEL_MAP_WAVEEX);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, name.toUtf8().constData());
    pa_stream* stream = pa_stream_new_with_proplist(context_, "sound", &spec, &map, props);
    pa_proplist_free(props);
    if (!stream) {
      qWarning().noquote() << "the sound" << name << "cannot be played:" << pa_strerror(pa_context_errno(context_));
      return idleCheck();
    }
    auto playing = std::make_unique<Playing>();
    Playing* p = playing.get();
    p->player = this;
    p->sound = sound;
    p->stream = stream;
    playing_.push_back(std::move(playing));
    pa_stream_set_state_callback(stream, &Player::streamState, p);
    pa_stream_set_write_callback(stream, &Player::writable, p);
    const pa_usec_t length = pa_bytes_to_usec(uint64_t(sound->samples.size()), &spec);
    p->deadline = pa_context_rttime_new(context_, pa_rtclock_now() + length + kPlayGrace, &Player::stalled, p);
    // A short queue, so the sound comes with what it marks rather than after the server's
    // default two seconds of buffering; long enough for a loaded machine to keep it fed.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(kQueue, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) close(p);
  }

  static void streamState(pa_stream* s, void* self) {
    Playing* p = static_cast<Playing*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) writable(s, 0, p);
    else if (!PA_STREAM_IS_GOOD(state)) p->player->close(p);
  }

  // Writes what the server has room for; once all is written, lets it play out.
  static void writable(pa_stream* s, size_t, void* self) {
    Playing* p = static_cast<Playing*>(self);
    if (p->draining || pa_stream_get_state(s) != PA_STREAM_READY) return;
    const QByteArray& samples = p->sound->samples;
    const size_t room = pa_stream_writable_size(s);
    if (room == size_t(-1)) return;
    const size_t frame = size_t(p->sound->bytesPerFrame);
    const size_t n = std::min(size_t(samples.size() - p->written), room / frame * frame);
    if (n > 0) {
      if (pa_stream_write(s, samples.constData() + p->written, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return p->player->close(p);
      p->written += qsizetype(n);
    }
    if (p->written < samples.size()) return;
    p->draining = true;
    if (pa_operation* o = pa_stream_drain(s, &Player::drained, p)) pa_operation_unref(o);
    else p->player->close(p);
  }

  static void drained(pa_stream*, int, void* self) {
    Playing* p = static_cast<Playing*>(self);
    p->player->close(p);
  }

  // A sound the server has not played out long after its end: the server is stuck.
  static void stalled(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<Playing*>(self)->player->fail(QStringLiteral("the sound server does not answer"));
  }

  void close(Playing* p) {
    if (p->deadline) api()->time_free(p->deadline);
    pa_stream_set_state_callback(p->stream, nullptr, nullptr);
    pa_stream_set_write_callback(p->stream, nullptr, nullptr);
    // Also cancels the drain, whose callback would otherwise still come.
    pa_stream_disconnect(p->stream);
    pa_stream_unref(p->stream);
    const auto it = std::find_if(playing_.begin(), playing_.end(), [p](const auto& q) { return q.get() == p; });
    if (it != playing_.end()) playing_.erase(it);
    idleCheck();
  }

  // Shared with the callers.
  std::mutex mutex_;
  std::vector<Request> queue_;
  bool finished_ = false;

  int wake_ = -1;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_io_event* wakeEvent_ = nullptr;
  // The loop's own.
  pa_context* context_ = nullptr;
  pa_time_event* timer_ = nullptr;
  bool toldWhy_ = false;
  std::vector<Waiting> waiting_;
  std::vector<std::unique_ptr<Playing>> playing_;
  QHash<QString, std::shared_ptr<const WavSound>> sounds_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void kavro_sound_play(const char* path) {
  if (path) Player::instance()->post(path);
}

extern "C" __attribute__((visibility("default"))) void kavro_sound_finish() { Player::instance()->finish(); }
