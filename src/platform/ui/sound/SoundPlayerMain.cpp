// kavro-sound: one short sound into the PulseAudio server, then exit (SoundPlayer.h). Every
// wait has a time limit, so a missing or stalled server ends it with a reason, never a hang.
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/ui/sound/SoundPlayer.h"

namespace {

using namespace platform::sound;

constexpr int kPlayed = 0, kFailed = 1, kRefused = 2;
// The sound queued at the server ahead of what is heard: short, so it comes with what it
// marks rather than after the server's default two seconds; long enough for a loaded machine.
constexpr pa_usec_t kQueue = 100 * PA_USEC_PER_MSEC;

long long monotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000LL + t.tv_nsec / 1000;
}

int say(int status, const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return status;
}

bool number(const char* text, long long low, long long high, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || end == text || *end || v < low || v > high) return false;
  *out = v;
  return true;
}

// All of standard input, whole frames of at most kMaxSoundBytes, within kSoundInputUs.
bool readSamples(size_t frame, std::string* samples, std::string* why) {
  const long long deadline = monotonicUs() + kSoundInputUs;
  char buffer[65536];
  for (;;) {
    const long long left = deadline - monotonicUs();
    pollfd p{0, POLLIN, 0};
    const int ready = left > 0 ? ::poll(&p, 1, int(left / 1000) + 1) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return *why = "the sound's samples did not arrive", false;
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return *why = std::string("the sound's samples cannot be read: ") + std::strerror(errno), false;
    if (n == 0) break;
    if (samples->size() + size_t(n) > size_t(kMaxSoundBytes)) return *why = "the sound is too long", false;
    samples->append(buffer, size_t(n));
  }
  if (samples->empty() || samples->size() % frame) return *why = "the sound is not whole frames", false;
  return true;
}

class Player {
 public:
  Player(const pa_sample_spec& spec, std::string samples, std::string name, long long requestedUs)
      : spec_(spec), samples_(std::move(samples)), name_(std::move(name)), requestedUs_(requestedUs) {}

  ~Player() {
    if (stream_) pa_stream_unref(stream_);
    if (context_) pa_context_unref(context_);
    if (loop_) pa_mainloop_free(loop_);
  }

  int run() {
    loop_ = pa_mainloop_new();
    if (!loop_) return say(kFailed, "out of memory");
    api_ = pa_mainloop_get_api(loop_);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Kavro");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "kavro");
    context_ = pa_context_new_with_proplist(api_, "Kavro", props);
    pa_proplist_free(props);
    if (!context_) return say(kFailed, "out of memory");
    pa_context_set_state_callback(context_, &Player::contextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return say(kFailed, pa_strerror(pa_context_errno(context_)));
    timer_ = pa_context_rttime_new(context_, pa_rtclock_now() + pa_usec_t(kSoundConnectUs), &Player::timedOut, this);
    int status = kFailed;
    pa_mainloop_run(loop_, &status);
    if (status != kPlayed) say(status, why_.empty() ? std::string("the sound server connection broke") : why_);
    else if (!why_.empty()) say(status, why_);
    // Disconnecting cancels what is still under way; nothing of it is heard later.
    if (stream_) pa_stream_disconnect(stream_);
    pa_context_disconnect(context_);
    return status;
  }

 private:
  void end(int status, const std::string& why = {}) {
    if (done_) return;
    done_ = true;
    why_ = why;
    api_->quit(api_, status);
  }

  void failWithServer() { end(kFailed, pa_strerror(pa_context_errno(context_))); }

  static void timedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<Player*>(self)->end(kFailed, "the sound server does not answer");
  }

  static void contextState(pa_context* c, void* self) {
    Player* p = static_cast<Player*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) p->ready();
    else if (!PA_CONTEXT_IS_GOOD(state)) p->failWithServer();
  }

  void ready() {
    // Dropped, and said so with how late: a busy machine that starts the player late is told
    // from a sound lost on the way.
    if (const long long late = monotonicUs() - requestedUs_; late > kSoundTooLateUs)
      return end(kPlayed, "the sound " + name_ + " reached the sound server " + std::to_string(late / 1000) +
                              " ms " + kSoundDroppedAsLate);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_WAVEEX);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, name_.c_str());
    stream_ = pa_stream_new_with_proplist(context_, "sound", &spec_, &map, props);
    pa_proplist_free(props);
    if (!stream_) return failWithServer();
    pa_stream_set_state_callback(stream_, &Player::streamState, this);
    pa_stream_set_write_callback(stream_, &Player::writable, this);
    // From here the time limit is the sound's own length and a grace.
    const pa_usec_t length = pa_bytes_to_usec(samples_.size(), &spec_);
    api_->time_free(timer_);
    timer_ = pa_context_rttime_new(context_, pa_rtclock_now() + length + pa_usec_t(kSoundPlayGraceUs), &Player::timedOut, this);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(kQueue, &spec_));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
      failWithServer();
  }

  static void streamState(pa_stream* s, void* self) {
    Player* p = static_cast<Player*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) writable(s, 0, p);
    else if (!PA_STREAM_IS_GOOD(state)) p->failWithServer();
  }

  // Writes what the server has room for; once all is written, lets it play out.
  static void writable(pa_stream* s, size_t, void* self) {
    Player* p = static_cast<Player*>(self);
    if (p->draining_ || pa_stream_get_state(s) != PA_STREAM_READY) return;
    size_t room = pa_stream_writable_size(s);
    if (room == size_t(-1)) return p->failWithServer();
    // The first write hands the server all it can hold, not just its short queue: a player a
    // busy machine keeps from a core for longer than that queue then leaves no gap in the
    // sound. When the sound is heard still follows from the queue's length alone.
    if (p->written_ == 0)
      if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s)) room = std::max(room, size_t(attr->maxlength));
    const size_t frame = pa_frame_size(&p->spec_);
    const size_t n = std::min(p->samples_.size() - p->written_, room / frame * frame);
    if (n > 0) {
      if (pa_stream_write(s, p->samples_.data() + p->written_, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return p->failWithServer();
      p->written_ += n;
    }
    if (p->written_ < p->samples_.size()) return;
    p->draining_ = true;
    if (pa_operation* o = pa_stream_drain(s, &Player::drained, p)) pa_operation_unref(o);
    else p->failWithServer();
  }

  static void drained(pa_stream*, int success, void* self) {
    Player* p = static_cast<Player*>(self);
    if (success) p->end(kPlayed);
    else p->failWithServer();
  }

  pa_sample_spec spec_;
  std::string samples_, name_;
  long long requestedUs_;
  pa_mainloop* loop_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* timer_ = nullptr;
  size_t written_ = 0;
  bool draining_ = false, done_ = false;
  std::string why_;
};

}  // namespace

int main(int argc, char** argv) {
  // The program that started us may be gone; a write to it must not kill us silently.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 6)
    return say(kRefused, "usage: " KAVRO_SOUND_PLAYER " FORMAT RATE CHANNELS NAME REQUESTED_US (samples on standard input)");
  const pa_sample_format_t formats[] = {PA_SAMPLE_U8, PA_SAMPLE_S16LE, PA_SAMPLE_S24LE, PA_SAMPLE_S32LE, PA_SAMPLE_FLOAT32LE};
  static_assert(std::size(formats) == std::size(kSoundFormats));
  pa_sample_spec spec{PA_SAMPLE_INVALID, 0, 0};
  for (size_t i = 0; i < std::size(formats); ++i)
    if (std::string_view(argv[1]) == kSoundFormats[i]) spec.format = formats[i];
  long long rate = 0, channels = 0, requested = 0;
  if (spec.format == PA_SAMPLE_INVALID) return say(kRefused, std::string("an unknown sample format: ") + argv[1]);
  if (!number(argv[2], 4000, 384000, &rate)) return say(kRefused, std::string("a sample rate we do not play: ") + argv[2]);
  if (!number(argv[3], 1, 8, &channels)) return say(kRefused, std::string("a channel count we do not play: ") + argv[3]);
  if (!number(argv[5], 0, 1LL << 62, &requested)) return say(kRefused, std::string("not a time: ") + argv[5]);
  spec.rate = uint32_t(rate);
  spec.channels = uint8_t(channels);
  std::string samples, why;
  if (!readSamples(pa_frame_size(&spec), &samples, &why)) return say(kRefused, why);
  return Player(spec, std::move(samples), argv[4], requested).run();
}
