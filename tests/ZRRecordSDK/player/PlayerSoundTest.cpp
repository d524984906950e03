// The player's sound, heard where a user hears it: a test sound server whose only output is a
// null sink, read back from that sink's monitor with the time each sample was played.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <pulse/pulseaudio.h>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "flow/ZRMovieWriter.h"
#include "player/ZRPlayer.h"
#include "player/ZRPlayerViewController.h"
#include "support/RunProgram.h"
#include "support/Sanitizers.h"
#include "support/SoundServer.h"
#include "support/TestEnvironment.h"
#include "support/ThreadNames.h"

namespace {

using kavro::testing::SoundServer;
using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000, kFps = 50, kSize = 64;

// A movie of dark frames and silence, with stretches where the picture is white and a tone
// sounds; each stretch has its own tone.
struct Stretch {
  double from, to;
  double frequency;  // Hz
};
QString writeMovie(const QString& path, double seconds, const std::vector<Stretch>& stretches) {
  ZRMovieWriter::Options options;
  options.sampleRate = kRate;
  options.channels = 2;
  ZRMovieWriter writer;
  QString error;
  EXPECT_TRUE(writer.open(path, kSize, kSize, kFps, &error, options)) << error.toStdString();
  const auto stretchAt = [&](double t) -> const Stretch* {
    for (const Stretch& s : stretches)
      if (t >= s.from - 1e-9 && t < s.to - 1e-9) return &s;
    return nullptr;
  };
  const int frames = int(std::lround(seconds * kFps));
  std::vector<float> sound;
  for (int i = 0; i < frames; ++i) {
    QImage frame(kSize, kSize, QImage::Format_RGB32);
    frame.fill(stretchAt(double(i) / kFps) ? Qt::white : QColor(20, 20, 20));
    EXPECT_TRUE(writer.writeFrame(frame, i, &error)) << error.toStdString();
    sound.clear();
    for (int k = i * kRate / kFps; k < (i + 1) * kRate / kFps; ++k) {
      const Stretch* s = stretchAt(double(k) / kRate);
      const float v = s ? float(0.5 * std::sin(2 * M_PI * s->frequency * k / kRate)) : 0.0f;
      sound.push_back(v);
      sound.push_back(v);
    }
    EXPECT_TRUE(writer.writeAudio(sound.data(), int(sound.size() / 2), &error)) << error.toStdString();
  }
  EXPECT_TRUE(writer.finish(&error)) << error.toStdString();
  return path;
}

// What the null sink played, mono, with the steady-clock time of its first sample. Each chunk
// read tells when its first sample was played (its arrival less the stream's latency, which
// counts from the first sample not yet dropped); a chunk held up on the way tells a later
// time, so the earliest estimate wins.
class Monitor {
 public:
  // Also waits until the sink plays with the monitor's short latency: an idle null sink runs
  // seconds ahead and cannot take back what it already played.
  bool start(const QByteArray& server) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "test monitor");
    pa_context_set_state_callback(context_, &Monitor::contextState, this);
    if (pa_context_connect(context_, server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    pa_threaded_mainloop_start(loop_);
    if (!kavro::testing::waitUntil([&] { return std::abs(latency_.load()) < 0.05; }, 20000)) return false;
    lastPlayback_ = newestPlayback();
    return true;
  }
  // Until a player made since the last call (or the start) has its stream on the server: a
  // play asked for before that starts late, when the stream comes.
  bool waitForPlayer() {
    const int64_t before = lastPlayback_;
    return QTest::qWaitFor([&] { return (lastPlayback_ = newestPlayback()) > before; }, 20000);
  }
  ~Monitor() {
    if (!loop_) return;
    pa_threaded_mainloop_stop(loop_);
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }
  // Played from now on.
  void clear() {
    std::lock_guard lock(mutex_);
    samples_.clear();
    first_.reset();
    estimates_.clear();
  }
  std::vector<float> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  // Until the sink has played that much more (its clock keeps the wall clock's pace): what a
  // player queued before it stopped has then come through, however late the reads arrive.
  bool hearMore(double seconds) {
    const size_t want = sampleCount() + size_t(seconds * kRate);
    return QTest::qWaitFor([&] { return sampleCount() >= want; }, 20000);
  }
  size_t sampleCount() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }
  Clock::time_point firstSampleTime() {
    std::lock_guard lock(mutex_);
    return first_.value_or(Clock::now());
  }
  // When the sample `seconds` after the first was played, told by the chunks read within a second
  // after it: a sink that lacked time (stopped, or held up on a busy machine) shifts what follows
  // by what it lacked until then, and no more.
  Clock::time_point heardAt(double seconds) {
    std::lock_guard lock(mutex_);
    const size_t from = size_t(seconds * kRate), to = from + kRate;
    std::optional<Clock::time_point> best;
    for (const auto& [end, first] : estimates_)
      if (end >= from && end <= to && (!best || first < *best)) best = first;
    return best.value_or(first_.value_or(Clock::now())) +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

 private:
  // The server's number of its newest playback stream, -1 when it has none. Its numbers only grow.
  int64_t newestPlayback() {
    struct Query {
      pa_threaded_mainloop* loop;
      int64_t newest = -1;
    } query{loop_};
    pa_threaded_mainloop_lock(loop_);
    pa_operation* o = pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* info, int, void* data) {
          auto* q = static_cast<Query*>(data);
          if (info) q->newest = std::max<int64_t>(q->newest, info->index);
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query);
    while (o && pa_operation_get_state(o) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    if (o) pa_operation_unref(o);
    pa_threaded_mainloop_unlock(loop_);
    return query.newest;
  }

  static void contextState(pa_context* c, void* self) {
    auto* m = static_cast<Monitor*>(self);
    if (pa_context_get_state(c) != PA_CONTEXT_READY) return;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    m->stream_ = pa_stream_new(c, "monitor", &spec, nullptr);
    pa_stream_set_read_callback(m->stream_, &Monitor::readable, m);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(10000, &spec));
    pa_stream_connect_record(m->stream_, "silence.monitor", &attr,
                             pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                               PA_STREAM_INTERPOLATE_TIMING));
  }
  static void readable(pa_stream* s, size_t, void* self) {
    auto* m = static_cast<Monitor*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
      const auto arrived = Clock::now();
      pa_usec_t usec = 0;
      int negative = 0;
      const bool timed = pa_stream_get_latency(s, &usec, &negative) == 0;
      std::lock_guard lock(m->mutex_);
      const size_t count = bytes / sizeof(float);
      if (data)
        m->samples_.insert(m->samples_.end(), static_cast<const float*>(data), static_cast<const float*>(data) + count);
      else
        m->samples_.resize(m->samples_.size() + count, 0.0f);
      pa_stream_drop(s);
      if (!timed) continue;
      const double latency = (negative ? -1.0 : 1.0) * double(usec) / 1e6;
      m->latency_ = latency;
      const auto first = arrived - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                       latency + double(m->samples_.size() - count) / kRate));
      if (!m->first_ || first < *m->first_) m->first_ = first;
      m->estimates_.emplace_back(m->samples_.size(), first);
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::atomic<double> latency_{1e9};
  int64_t lastPlayback_ = -1;
  std::mutex mutex_;
  std::vector<float> samples_;
  std::optional<Clock::time_point> first_;
  std::vector<std::pair<size_t, Clock::time_point>> estimates_;  // each chunk's end, and its first sample's time
};

// The stretches of tone in what was played: where each starts and ends (seconds from the first
// sample) and its pitch, from zero crossings in 10 ms windows.
std::vector<Stretch> tonesHeard(const std::vector<float>& samples) {
  constexpr int kWindow = kRate / 100;
  std::vector<Stretch> tones;
  std::vector<int> windows;  // of each stretch
  std::vector<bool> cutEnd;  // of each stretch
  for (size_t w = 0; w + kWindow <= samples.size(); w += kWindow) {
    float peak = 0;
    int crossings = 0;
    for (size_t i = w; i < w + kWindow; ++i) {
      peak = std::max(peak, std::abs(samples[i]));
      if (i > w && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    const double t = double(w) / kRate;
    if (peak < 0.1) continue;
    const double frequency = crossings * 100.0 / 2;
    // A dropout on a loaded machine leaves one tone, heard with a gap (up to 0.15 s when every
    // core is busy; the beeps the tests tell apart are 0.5 s apart or of another pitch). The
    // first window of a stretch is cut by its edge: the next one tells its pitch. A lone window
    // right after a stretch, of another pitch, and then silence, is that tone's cut end: what
    // comes after the silence does not join it (a seek's cut tone and the next tone stay apart).
    const bool cutEndThenSilence =
        !tones.empty() && windows.back() == 1 && cutEnd.back() && t - tones.back().to > 0.005;
    if (!tones.empty() && t - tones.back().to < 0.15 && !cutEndThenSilence &&
        (windows.back() == 1 || std::abs(frequency - tones.back().frequency) < 0.2 * frequency)) {
      tones.back().to = t + 0.01;
      if (windows.back()++ == 1) tones.back().frequency = frequency;
      continue;
    }
    // The window where a tone starts holds some silence too: find its first loud sample.
    size_t onset = w;
    while (onset < w + kWindow && std::abs(samples[onset]) < 0.1) ++onset;
    cutEnd.push_back(!tones.empty() && t - tones.back().to < 0.005);
    tones.push_back({double(onset) / kRate, t + 0.01, frequency});
    windows.push_back(1);
  }
  // A window cut by a tone's end measures a stray pitch: keep the stretches a user hears.
  std::erase_if(tones, [](const Stretch& s) { return s.to - s.from < 0.05; });
  // A stray window inside a dropout starts a stretch of its own: once it is gone, the two sides
  // of the dropout are one tone again.
  std::vector<Stretch> joined;
  for (const Stretch& s : tones) {
    if (!joined.empty() && s.from - joined.back().to < 0.15 &&
        std::abs(s.frequency - joined.back().frequency) < 0.2 * s.frequency)
      joined.back().to = s.to;
    else
      joined.push_back(s);
  }
  return joined;
}

std::string describe(const std::vector<Stretch>& tones) {
  std::string out;
  for (const Stretch& s : tones)
    out += QString("[%1 s - %2 s, %3 Hz] ").arg(s.from, 0, 'f', 3).arg(s.to, 0, 'f', 3).arg(s.frequency).toStdString();
  return out;
}

class PlayerSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(server.ready());
    qputenv("PULSE_SERVER", server.address());
  }
  void TearDown() override { qunsetenv("PULSE_SERVER"); }

  kavro::testing::IsolatedHome home;
  SoundServer server;
};

// Three flashes with their beeps: the sound comes out, at the recorded pitch, when the
// picture shows its flash.
TEST_F(PlayerSoundTest, TheRecordedToneIsHeardWithItsPicture) {
  const std::vector<Stretch> beeps{{0.5, 0.7, 440}, {1.2, 1.4, 440}, {1.9, 2.1, 440}};
  const QString movie = writeMovie(home.path() + "/beeps.mov", 2.4, beeps);
  Monitor monitor;
  ASSERT_TRUE(monitor.start(server.address()));
  ZRPlayer player(QUrl::fromLocalFile(movie));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.status() != ZRPlayer::Status::Unknown; }, 20000));
  ASSERT_EQ(player.status(), ZRPlayer::Status::ReadyToPlay) << player.errorString().toStdString();
  std::vector<Clock::time_point> flashes;
  bool lit = false;
  player.setFrameHandler([&] {
    const bool white = QColor(player.currentImage().pixel(kSize / 2, kSize / 2)).lightness() > 128;
    if (white && !lit) flashes.push_back(Clock::now());
    lit = white;
  });
  ASSERT_TRUE(monitor.waitForPlayer()) << "the player's stream did not come";
  monitor.clear();
  player.play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.rate() == 0; }, 20000));
  ASSERT_TRUE(monitor.hearMore(0.4)) << "the sink stopped playing";

  const std::vector<Stretch> tones = tonesHeard(monitor.samples());
  ASSERT_EQ(tones.size(), beeps.size()) << describe(tones);
  ASSERT_EQ(flashes.size(), beeps.size());
  std::vector<double> offsets;
  for (size_t k = 0; k < tones.size(); ++k) {
    EXPECT_NEAR(tones[k].frequency, 440, 50) << describe(tones);
    // A loaded machine may cost a beep a skip to stay in step, never a longer beep.
    EXPECT_GT(tones[k].to - tones[k].from, 0.12) << describe(tones);
    EXPECT_LT(tones[k].to - tones[k].from, 0.23) << describe(tones);
    const auto heard = monitor.firstSampleTime() +
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(tones[k].from));
    offsets.push_back(std::chrono::duration<double>(heard - flashes[k]).count());
    std::printf("beep %zu: sound %+.1f ms after its flash\n", k, offsets.back() * 1000);
  }
  // A viewer notices sound 45 ms off its picture; one beep may meet a busy moment.
  std::sort(offsets.begin(), offsets.end());
  EXPECT_LT(std::abs(offsets[1]), 0.045);
}

// The kept range ends the sound where it ends, and the sound follows the play head: the low
// tone lies before 1.5 s, the high one after.
TEST_F(PlayerSoundTest, TheSoundFollowsTrimsAndSeeks) {
  const QString movie = writeMovie(home.path() + "/two.mov", 3.0, {{0, 1.5, 440}, {1.5, 3.0, 880}});
  Monitor monitor;
  ASSERT_TRUE(monitor.start(server.address()));
  ZRPlayerViewController controller;
  controller.setAssetURL(QUrl::fromLocalFile(movie));
  ZRPlayer* player = controller.player();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->status() != ZRPlayer::Status::Unknown; }, 20000));
  ASSERT_EQ(player->status(), ZRPlayer::Status::ReadyToPlay);
  ASSERT_TRUE(monitor.waitForPlayer()) << "the player's stream did not come";

  // What a start on a loaded machine may cost in a skip; an instrumented build starts several
  // times slower.
  const double startSkip = 0.15 * kavro::testing::kSlowdown;

  // Kept: 0 to 1 s. The picture stops at the controls' next tick; the sound at the bound.
  controller.trimUpperToTime(1.0);
  monitor.clear();
  controller.play();

  ASSERT_TRUE(QTest::qWaitFor([&] { return player->rate() == 0; }, 20000));
  ASSERT_TRUE(monitor.hearMore(0.4)) << "the sink stopped playing";
  std::vector<Stretch> tones = tonesHeard(monitor.samples());
  ASSERT_EQ(tones.size(), 1u) << describe(tones);
  EXPECT_NEAR(tones[0].frequency, 440, 50);
  // Never past the bound; a start on a loaded machine may cost a skip.
  EXPECT_LT(tones[0].to - tones[0].from, 1.03) << describe(tones);
  EXPECT_GT(tones[0].to - tones[0].from, 1.0 - startSkip) << describe(tones);

  // The whole movie kept again, and the play head moved to 2 s: the high tone to the end.
  // Played at once: the player holds its clock until the seek's frame is shown.
  controller.trimUpperToTime(3.0);
  controller.jumpedToTime(2.0);
  monitor.clear();
  controller.play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->rate() == 0; }, 20000));
  ASSERT_TRUE(monitor.hearMore(0.4)) << "the sink stopped playing";
  tones = tonesHeard(monitor.samples());
  ASSERT_EQ(tones.size(), 1u) << describe(tones);
  EXPECT_NEAR(tones[0].frequency, 880, 80);
  EXPECT_LT(tones[0].to - tones[0].from, 1.03) << describe(tones);
  EXPECT_GT(tones[0].to - tones[0].from, 1.0 - startSkip) << describe(tones);

  // A seek while playing: the low tone, then the high one from its new place on.
  controller.jumpedToTime(0.0);
  monitor.clear();
  controller.play();
  // Half a second into the low tone, on the player's clock: a late wake-up would seek from the high one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->currentTime() >= 0.5; }, 20000));
  ASSERT_LT(player->currentTime(), 1.3) << "the seek came too late to tell the tones apart";
  controller.jumpedToTime(2.5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->rate() == 0; }, 20000));
  ASSERT_TRUE(monitor.hearMore(0.4)) << "the sink stopped playing";
  tones = tonesHeard(monitor.samples());
  ASSERT_EQ(tones.size(), 2u) << describe(tones);
  EXPECT_NEAR(tones[0].frequency, 440, 50);
  EXPECT_NEAR(tones[1].frequency, 880, 80);
  EXPECT_LT(tones[1].to - tones[1].from, 0.53) << describe(tones);
  EXPECT_GT(tones[1].to - tones[1].from, 0.5 - startSkip) << describe(tones);

  // Playing to the movie's end returns the controls to the start, as a trimmed end does.
  EXPECT_DOUBLE_EQ(player->currentTime(), 0.0);
  controller.forceClean();
}

// Every beep after a seek, a new trim bound or a pause is heard with its flash, the first ones
// too. The movie, made by ffmpeg, has one key frame and busy frames up to 6.2 s: an exact seek
// there decodes every frame before its target, which takes a while (0.15-0.4 s), as it does in
// a long screen recording. What is played after it is plain, so a busy machine keeps up.
TEST_F(PlayerSoundTest, EveryBeepAfterASeekATrimOrAPauseIsHeardWithItsFlash) {
  // A flash and a 660 Hz beep for 0.2 s every 0.6 s from 0.6 s, counted in frames (25 a
  // second) and samples, so both start exactly together.
  const QString movie = home.path() + "/flashes.mov";
  const QString why = kavro::testing::runProgram(
      "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=0x141414:s=640x360:r=25:d=8.2", "-f", "lavfi", "-i",
                 "aevalsrc=0.5*sin(2*PI*660*t)*gte(n\\,28800)*lt(mod(n\\,28800)\\,9600):s=48000:d=8.2", "-vf",
                 "noise=alls=40:allf=t:enable='lt(t,6.2)',"
                 "drawbox=w=iw:h=ih:color=white:t=fill:enable='gte(n,15)*lt(mod(n,15),5)'",
                 "-c:v", "libx264",
                 "-preset", "ultrafast", "-g", "1000", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", movie});
  ASSERT_TRUE(why.isEmpty()) << why.toStdString();
  Monitor monitor;
  ASSERT_TRUE(monitor.start(server.address()));

  enum class Action { SeekWhilePlaying, SeekThenPlay, TrimThenPlay, PauseAndResume };
  // Each ends with the flashes at 6.6, 7.2 and 7.8 s; the seeks land 50 ms before the first,
  // where early sound shows at once.
  const std::pair<Action, const char*> cases[] = {{Action::SeekWhilePlaying, "a seek while playing"},
                                                  {Action::SeekThenPlay, "a seek, then play at once"},
                                                  {Action::TrimThenPlay, "a new lower trim bound, then play at once"},
                                                  {Action::PauseAndResume, "a pause and a resume"}};
  for (const auto& [action, name] : cases) {
    SCOPED_TRACE(name);
    ZRPlayerViewController controller;
    controller.setAssetURL(QUrl::fromLocalFile(movie));
    ZRPlayer* player = controller.player();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->status() != ZRPlayer::Status::Unknown; }, 20000));
    ASSERT_EQ(player->status(), ZRPlayer::Status::ReadyToPlay) << player->errorString().toStdString();
    ASSERT_TRUE(monitor.waitForPlayer()) << "the player's stream did not come";

    // When each flash is handed to the screen, on the test's clock, from the frame's pixels,
    // and whether the picture stood still in the 200 ms before it (no frame for 60 ms, one and a
    // half frame times: a machine with every core busy held up the program, and a viewer sees
    // the flash late whatever the sound does, also among the frames that catch up after it).
    // Before the action, `dark` counts the flashes that ended, the last at `darkAt` on the player's clock.
    std::vector<std::pair<Clock::time_point, bool>> flashes;
    Clock::time_point lastShown = Clock::now(), lastStoodStill = Clock::now();
    bool lit = false, acted = false;
    int dark = 0;
    double darkAt = 0;
    std::string shown;  // after the action: each frame's clock time @ when shown, W when white
    const auto t0 = Clock::now();
    player->setFrameHandler([&] {
      const bool white = QColor(player->currentImage().pixel(320, 180)).lightness() > 128;
      if (acted)
        shown += QString(" %1@%2%3")
                     .arg(player->currentTime(), 0, 'f', 2)
                     .arg(std::chrono::duration<double>(Clock::now() - t0).count(), 0, 'f', 3)
                     .arg(white ? "W" : "")
                     .toStdString();
      const auto now = Clock::now();
      if (now - lastShown > std::chrono::milliseconds(60)) lastStoodStill = now;
      if (white && !lit && acted) flashes.push_back({now, now - lastStoodStill < std::chrono::milliseconds(200)});
      lastShown = now;
      if (!white && lit) ++dark, darkAt = player->currentTime();
      lit = white;
    });
    // Played on 0.1 s after a flash ended, where the sound is silent.
    const auto afterAFlash = [&] {
      const int seen = dark;
      return QTest::qWaitFor([&] { return dark > seen; }, 20000) &&
             QTest::qWaitFor([&] { return player->currentTime() >= darkAt + 0.1; }, 20000);
    };
    const auto act = [&] {
      acted = true;
      monitor.clear();
    };
    switch (action) {
      case Action::SeekWhilePlaying:
        controller.play();
        ASSERT_TRUE(afterAFlash());
        act();
        controller.jumpedToTime(6.55);
        break;
      case Action::SeekThenPlay:
        act();
        controller.jumpedToTime(6.55);
        controller.play();
        break;
      case Action::TrimThenPlay:
        act();
        controller.trimLowerToTime(6.55);
        controller.play();
        break;
      case Action::PauseAndResume:
        controller.jumpedToTime(5.7);
        controller.play();
        ASSERT_TRUE(afterAFlash());
        controller.pause();
        // What the sink still had of the sound before the pause is played out.
        ASSERT_TRUE(monitor.hearMore(0.3)) << "the sink stopped playing";
        act();
        controller.play();
        break;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->rate() == 0; }, 20000));
    ASSERT_TRUE(monitor.hearMore(0.4)) << "the sink stopped playing";
    player->setFrameHandler({});

    const std::vector<Stretch> tones = tonesHeard(monitor.samples());
    ASSERT_EQ(flashes.size(), 3u) << "frames:" << shown;
    ASSERT_EQ(tones.size(), 3u) << describe(tones);
    int judged = 0;
    for (size_t k = 0; k < tones.size(); ++k) {
      const auto heard = monitor.firstSampleTime() +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(tones[k].from));
      const auto [flash, heldUp] = flashes[k];
      const double offset = std::chrono::duration<double>(heard - flash).count();
      std::printf("%s, beep %zu: sound %+.1f ms after its flash%s\n", name, k, offset * 1000,
                  heldUp ? " (the picture was held up: not judged)" : "");
      if (heldUp) continue;
      ++judged;
      EXPECT_LT(std::abs(offset), 0.045) << "beep " << k << ": " << describe(tones) << "\nframes:" << shown;
    }
    EXPECT_GT(judged, 0) << "frames:" << shown;
  }
}

// The longest run of near-silent samples between the first and the last loud one, in seconds:
// a gap far shorter than the judge's 10 ms windows shows here.
double longestSilenceInside(const std::vector<float>& samples, double* at = nullptr) {
  size_t first = 0, last = samples.size();
  while (first < samples.size() && std::abs(samples[first]) < 0.1) ++first;
  while (last > first && std::abs(samples[last - 1]) < 0.1) --last;
  size_t run = 0, longest = 0, end = 0;
  for (size_t i = first; i < last; ++i) {
    run = std::abs(samples[i]) < 0.02 ? run + 1 : 0;
    if (run > longest) longest = run, end = i + 1;
  }
  if (at) *at = double(end - longest) / kRate;
  return double(longest) / kRate;
}

// A thread of the test's own that wakes every 2 ms: the longest time between two of its turns
// is how long the machine held the threads of this program, stopped or waiting for a core.
// Given the sound server's process, it also reads at each turn how long each of the server's
// threads has waited for a core: a rise between two turns over n of the thread's own turns on a
// core holds a wait of at least rise/n at once, and the largest such is the longest the machine
// surely kept the server from playing (whatever we did).
class Heartbeat {
 public:
  explicit Heartbeat(pid_t server = 0) : server_(server), thread_([this] { run(); }) {}
  ~Heartbeat() {
    stop_ = true;
    thread_.join();
  }
  double longestGap() const { return longestUs_.load() / 1e6; }
  // All the time it was kept from its turns beyond a millisecond late, in milliseconds: what a
  // busy machine took from this program.
  double heldMs() const { return heldUs_.load() / 1e3; }
  // The longest a thread of the sound server waited for a core at once, in seconds, and that
  // thread's name; 0 when none was seen waiting (or no server is watched).
  double serverLongestWait() const { return serverWaitNs_.load() / 1e9; }
  std::string serverWaiter() const {
    std::lock_guard lock(mutex_);
    return serverWaiter_;
  }
  // When that wait was seen to have ended.
  Clock::time_point serverWaitSeenAt() const {
    std::lock_guard lock(mutex_);
    return serverWaitSeenAt_;
  }

 private:
  void run() {
    auto last = Clock::now();
    std::map<int, kavro::testing::ThreadWait> waits;
    if (server_ > 0) waits = kavro::testing::runQueueWaits(server_);
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const auto now = Clock::now();
      const long long us = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
      if (us > longestUs_.load()) longestUs_ = us;
      if (us > 3000) heldUs_ += us - 3000;
      last = now;
      if (server_ <= 0) continue;
      auto seen = kavro::testing::runQueueWaits(server_);
      for (const auto& [tid, wait] : seen) {
        const auto before = waits.find(tid);
        if (before == waits.end()) continue;
        const long long rise =
            (wait.waitedNs - before->second.waitedNs) / std::max(1LL, wait.turns - before->second.turns);
        if (rise <= serverWaitNs_.load()) continue;
        serverWaitNs_ = rise;
        std::lock_guard lock(mutex_);
        serverWaiter_ = wait.name.toStdString();
        serverWaitSeenAt_ = now;
      }
      waits = std::move(seen);
    }
  }
  const pid_t server_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> longestUs_{0}, heldUs_{0}, serverWaitNs_{0};
  mutable std::mutex mutex_;
  std::string serverWaiter_;
  Clock::time_point serverWaitSeenAt_;
  std::thread thread_;
};

// The silence a busy machine owes, not the player: the player rides out a hold of its program
// as long as the sound it keeps queued (at least 0.3 s), so what our threads stood still beyond
// that; and the longest the sound server itself waited for a core at once, when no sound could
// be played whatever the player had queued.
struct MachineDebt {
  double stoodStill, pastTheQueue, serverWait;
  std::string serverThread;
  double serverWaitSeenAt;  // seconds after the sink's first sample
  double total() const { return pastTheQueue + serverWait; }
  std::string figures() const {
    return "our program stood still " + std::to_string(std::lround(stoodStill * 1000)) + " ms (" +
           std::to_string(std::lround(pastTheQueue * 1000)) + " ms past the queue); the sound server waited for a " +
           "core up to " + std::to_string(std::lround(serverWait * 1000)) + " ms at once (its thread \"" +
           serverThread + "\", seen at " + std::to_string(serverWaitSeenAt) + " s)";
  }
};
MachineDebt machineDebt(const Heartbeat& heartbeat, Clock::time_point firstSample) {
  const double stoodStill = heartbeat.longestGap();
  return {stoodStill, std::max(0.0, stoodStill - 0.3), heartbeat.serverLongestWait(), heartbeat.serverWaiter(),
          std::chrono::duration<double>(heartbeat.serverWaitSeenAt() - firstSample).count()};
}

// The longest silence the player promises; under a sanitizer its refill after a hold runs
// several times slower (32 ms was heard under AddressSanitizer after a 196 ms hold).
constexpr double kLongestSilence = 0.025 * kavro::testing::kSlowdown;

// A silence longer than `bound` is the player's unless the machine owes it; either way a miss
// says whose it is.
void expectNoGapBeyond(double gap, double bound, const MachineDebt& debt, const std::string& more) {
  const char* whose = gap <= bound                    ? ""
                      : gap <= bound + debt.total() ? "the machine's: "
                                                    : "the player's (more than the machine owes): ";
  std::printf("longest silence %.1f ms; %s\n", gap * 1000, debt.figures().c_str());
  EXPECT_LT(gap, bound + debt.total()) << whose << gap * 1000 << " ms of silence against " << bound * 1000
                                       << " ms; " << debt.figures() << "; " << more;
}

// Waits until the movie is ready, then plays it with the monitor just cleared.
void playFromTheStart(ZRPlayer& player, Monitor& monitor) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.status() != ZRPlayer::Status::Unknown; }, 20000));
  ASSERT_EQ(player.status(), ZRPlayer::Status::ReadyToPlay);
  ASSERT_TRUE(monitor.waitForPlayer()) << "the player's stream did not come";
  monitor.clear();
  player.play();
}

// A steady tone plays as one while the sound device's clock and ours drift apart: the player
// eases its sound back in step instead of cutting silences into it.
TEST_F(PlayerSoundTest, ASteadyTonePlaysWithoutGaps) {
  const QString movie = writeMovie(home.path() + "/steady.mov", 6.0, {{0, 6.0, 440}});
  Monitor monitor;
  ASSERT_TRUE(monitor.start(server.address()));
  ZRPlayer player(QUrl::fromLocalFile(movie));
  Heartbeat heartbeat(server.pid());
  ASSERT_NO_FATAL_FAILURE(playFromTheStart(player, monitor));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.rate() == 0; }, 30000));
  ASSERT_TRUE(monitor.hearMore(0.4)) << "the sink stopped playing";
  const std::vector<float> samples = monitor.samples();
  const std::vector<Stretch> tones = tonesHeard(samples);
  ASSERT_EQ(tones.size(), 1u) << describe(tones);
  EXPECT_GT(tones[0].to - tones[0].from, 5.8) << describe(tones);
  // Near-zero samples come two at a time at each crossing of a 440 Hz tone; a cut is longer.
  double gapAt = 0;
  const double gap = longestSilenceInside(samples, &gapAt);
  expectNoGapBeyond(gap, kLongestSilence, machineDebt(heartbeat, monitor.firstSampleTime()),
                    describe(tones) + "; the longest silence begins at " + std::to_string(gapAt) + " s");
}

// The whole program held up for 0.15 s while it plays, as a machine with every core busy may
// hold up its sound thread: what the server has queued plays on, with no gap.
TEST_F(PlayerSoundTest, AProgramHeldUpWhilePlayingLeavesNoGapInTheSound) {
  const QString movie = writeMovie(home.path() + "/tone.mov", 2.0, {{0, 2.0, 440}});
  Monitor monitor;
  ASSERT_TRUE(monitor.start(server.address()));
  ZRPlayer player(QUrl::fromLocalFile(movie));
  Heartbeat heartbeat(server.pid());
  ASSERT_NO_FATAL_FAILURE(playFromTheStart(player, monitor));
  // Mid-tone, with the queue long full.
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.currentTime() >= 0.7; }, 20000));
  // A child stops and continues us: every thread of ours stands still, the server does not.
  const pid_t self = getpid();
  const auto stopped = Clock::now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    kill(self, SIGSTOP);
    const timespec held{0, 150'000'000};
    nanosleep(&held, nullptr);
    kill(self, SIGCONT);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double heldMs = std::chrono::duration<double, std::milli>(Clock::now() - stopped).count();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.rate() == 0; }, 20000));
  ASSERT_TRUE(monitor.hearMore(0.4)) << "the sink stopped playing";
  const MachineDebt debt = machineDebt(heartbeat, monitor.firstSampleTime());
  const std::vector<float> samples = monitor.samples();
  const std::vector<Stretch> tones = tonesHeard(samples);
  // Where the longest silence lies against when the hold began, both on the sink's count: at
  // the hold's sound (its start plus the queue) or elsewhere.
  double gapAt = 0;
  const double gap = longestSilenceInside(samples, &gapAt);
  const double holdAt = std::chrono::duration<double>(stopped - monitor.firstSampleTime()).count();
  const auto figures = [&] {
    return describe(tones) + "; the hold took " + std::to_string(std::lround(heldMs)) +
           " ms; the longest silence begins at " + std::to_string(gapAt) + " s, the hold began at " +
           std::to_string(holdAt) + " s";
  };
  ASSERT_FALSE(tones.empty()) << figures();
  if (debt.pastTheQueue == 0) {
    EXPECT_EQ(tones.size(), 1u) << debt.figures() << "; " << figures();
  }
  EXPECT_NEAR(tones[0].frequency, 440, 50) << figures();
  expectNoGapBeyond(gap, kLongestSilence, debt, figures());
  EXPECT_GT(tones.back().to - tones.front().from, 1.8) << debt.figures() << "; " << figures();
}

// The sound server stops for a while during play and then goes on, as one held up by a busy
// machine or a debugger does: once it answers again, and after a seek that follows, every beep
// is heard with its flash.
TEST_F(PlayerSoundTest, EveryBeepAfterTheSoundServerStalledIsHeardWithItsFlash) {
  const struct {
    int stallMs;
    bool seekAfter;  // back a second, half a second after the server goes on
    const char* name;
  } cases[] = {{1000, false, "stalled for 1 s"}, {3000, false, "stalled for 3 s"},
               {3000, true, "stalled for 3 s, then a seek"}};
  for (const auto& [stallMs, seekAfter, name] : cases) {
    SCOPED_TRACE(name);
    // A flash and a beep of 0.15 s every half second, to 3.5 s after the server goes on.
    const double seconds = 1.0 + stallMs / 1000.0 + 3.5;
    std::vector<Stretch> beeps;
    for (double t = 0.25; t + 0.15 < seconds; t += 0.5) beeps.push_back({t, t + 0.15, 660});
    const QString movie = writeMovie(home.path() + "/stall.mov", seconds, beeps);
    Monitor monitor;
    ASSERT_TRUE(monitor.start(server.address()));
    ZRPlayer player(QUrl::fromLocalFile(movie));
    // When each flash was shown, and whether the picture stood still (no frame for 60 ms) in the
    // 200 ms before it: the frames a held-up program shows as it catches up come close together,
    // so the flash among them is late whatever the gap right before it. Also how late it was
    // shown on the player's own clock: what a miss owes to the picture rather than the sound.
    std::vector<std::tuple<Clock::time_point, bool, double>> flashes;
    Clock::time_point lastShown = Clock::now(), lastStoodStill = Clock::now();
    bool lit = false;
    player.setFrameHandler([&] {
      const bool white = QColor(player.currentImage().pixel(kSize / 2, kSize / 2)).lightness() > 128;
      const auto now = Clock::now();
      if (now - lastShown > std::chrono::milliseconds(60)) lastStoodStill = now;
      if (white && !lit) {
        const double at = player.currentTime();
        double late = 1e9;
        for (const Stretch& beep : beeps)
          if (beep.from <= at + 0.01) late = std::min(late, at - beep.from);
        flashes.push_back({now, now - lastStoodStill < std::chrono::milliseconds(200), late});
      }
      lastShown = now;
      lit = white;
    });
    ASSERT_NO_FATAL_FAILURE(playFromTheStart(player, monitor));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.currentTime() >= 1.0; }, 20000));
    server.signal(SIGSTOP);
    QTest::qWait(stallMs);
    server.signal(SIGCONT);
    auto resumed = Clock::now();
    if (seekAfter) {
      QTest::qWait(500);
      player.seekToTime(player.currentTime() - 1.0);
      resumed = Clock::now();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.rate() == 0; }, 30000));
    ASSERT_TRUE(monitor.hearMore(0.4)) << "the sink stopped playing";
    player.setFrameHandler({});

    // The null sink makes up most of the time it stood still; what it does not, it lacks from
    // then on (a sample heard later sits that much earlier in its count than on the wall
    // clock), which the placing of each beep below takes in. The whole run's figure:
    const std::vector<float> samples = monitor.samples();
    const double heardFor = double(samples.size()) / kRate;
    const double wallFor = std::chrono::duration<double>(Clock::now() - monitor.firstSampleTime()).count();
    std::printf("%s: the sink made up all but %.1f ms of the stall\n", name, (wallFor - heardFor) * 1000);
    const std::vector<Stretch> tones = tonesHeard(samples);
    // Judged from 0.3 s after the server answers again (the player hears of the stall only
    // then), or after the seek. A beep is placed by the monitor's reads around it, so time the
    // sink lacks later on, when a busy machine holds up the sound server, is not put on it.
    int judged = 0;
    for (const auto& [flash, heldUp, late] : flashes) {
      if (flash < resumed + std::chrono::milliseconds(300)) continue;
      if (heldUp) {
        std::printf("%s, flash %.2f s after the %s: the picture stood still just before it, not judged\n", name,
                    std::chrono::duration<double>(flash - resumed).count(), seekAfter ? "seek" : "server went on");
        continue;
      }
      double nearest = 1e9, lacked = 0;
      for (const Stretch& tone : tones) {
        const auto heard = monitor.heardAt(tone.from);
        const double offset = std::chrono::duration<double>(heard - flash).count();
        if (std::abs(offset) >= std::abs(nearest)) continue;
        nearest = offset;
        lacked = std::chrono::duration<double>(heard - monitor.firstSampleTime()).count() - tone.from;
      }
      ++judged;
      std::printf("%s, flash %.2f s after the %s: sound %+.1f ms after it (the sink lacked %.1f ms by then; the flash "
                  "was shown %.1f ms after its time on the player's clock)\n",
                  name, std::chrono::duration<double>(flash - resumed).count(), seekAfter ? "seek" : "server went on",
                  nearest * 1000, lacked * 1000, late * 1000);
      EXPECT_LT(std::abs(nearest), 0.045) << "the flash was shown " << late * 1000 << " ms after its time, the sink lacked "
                                          << lacked * 1000 << " ms: " << describe(tones);
    }
    EXPECT_GE(judged, 4);
  }
}

// Without a sound server, or with one that stopped answering before or while the movie plays,
// the picture plays to its end on time, the program never stands still, and the player goes
// at once when closed.
TEST(PlayerWithoutSound, AMissingOrStalledSoundServerLeavesASilentWorkingPlayer) {
  enum class Server { Missing, StalledBefore, StalledWhilePlaying };
  const std::pair<Server, const char*> cases[] = {{Server::Missing, "no server"},
                                                  {Server::StalledBefore, "stalled before the player opens"},
                                                  {Server::StalledWhilePlaying, "stalled while playing"}};
  kavro::testing::IsolatedHome home;
  const QString movie = writeMovie(home.path() + "/tone.mov", 1.5, {{0, 1.5, 440}});
  for (const auto& [kind, name] : cases) {
    SCOPED_TRACE(name);
    std::optional<SoundServer> server;
    std::optional<Monitor> monitor;  // tells when the player's stream is up, to stall it then
    if (kind == Server::Missing) {
      qputenv("PULSE_SERVER", QByteArray("unix:") + home.path().toUtf8() + "/no-server");
    } else {
      server.emplace();
      ASSERT_TRUE(server->ready());
      qputenv("PULSE_SERVER", server->address());
      if (kind == Server::StalledBefore) server->signal(SIGSTOP);
      if (kind == Server::StalledWhilePlaying) {
        ASSERT_TRUE(monitor.emplace().start(server->address()));
      }
    }
    qint64 longestGap = 0;
    QElapsedTimer sinceTurn;
    sinceTurn.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTurn.restart()); });
    ticker.start(10);
    QElapsedTimer closing;
    // What a busy machine kept the program waiting is the machine's: taken off and printed.
    Heartbeat heartbeat;
    double heldBeforeClosing = 0;
    {
      ZRPlayer player(QUrl::fromLocalFile(movie));
      int frames = 0;
      player.setFrameHandler([&] { ++frames; });
      ASSERT_TRUE(QTest::qWaitFor([&] { return player.status() != ZRPlayer::Status::Unknown; }, 20000));
      ASSERT_EQ(player.status(), ZRPlayer::Status::ReadyToPlay);
      if (kind == Server::StalledWhilePlaying) {
        ASSERT_TRUE(monitor->waitForPlayer()) << "the player's stream did not come";
      }
      QElapsedTimer playing;
      const double heldBeforePlaying = heartbeat.heldMs();
      playing.start();
      player.play();
      if (kind == Server::StalledWhilePlaying) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return player.currentTime() >= 0.3; }, 20000));
        server->signal(SIGSTOP);
      }
      ASSERT_TRUE(QTest::qWaitFor([&] { return player.rate() == 0; }, 20000));
      const qint64 played = playing.elapsed();
      const double held = heartbeat.heldMs() - heldBeforePlaying;
      // Within its length and as much again of its own time.
      std::printf("%s: played in %lld ms, the machine held the program %.0f ms\n", name, (long long)played, held);
      EXPECT_LT(played - held, 1500 + 1500) << "the picture was held up: played in " << played << " ms, " << held
                                            << " ms of it held by the machine";
      EXPECT_GT(frames, 20) << "the picture did not move";
      heldBeforeClosing = heartbeat.heldMs();
      closing.start();
    }
    const qint64 closed = closing.elapsed();
    const double heldClosing = heartbeat.heldMs() - heldBeforeClosing;
    std::printf("%s: closed in %lld ms, the machine held the program %.0f ms\n", name, (long long)closed, heldClosing);
    EXPECT_LT(closed - heldClosing, 1000) << "closing waited on the sound server: " << closed << " ms, " << heldClosing
                                          << " ms of it held by the machine";
    ticker.stop();
    longestGap = std::max(longestGap, sinceTurn.elapsed());
    const double stoodStill = heartbeat.longestGap() * 1000;
    std::printf("%s: the event loop's longest gap %lld ms, the machine's longest hold %.0f ms\n", name,
                (long long)longestGap, stoodStill);
    EXPECT_LT(longestGap - stoodStill, 500) << "the event loop stood still " << longestGap << " ms, the machine held "
                                            << "the program at most " << stoodStill << " ms at once";
    if (server) server->signal(SIGCONT);
    qunsetenv("PULSE_SERVER");
  }
}

}  // namespace
