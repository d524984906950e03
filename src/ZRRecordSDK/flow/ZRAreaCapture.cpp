#include "flow/ZRAreaCapture.h"

#include <pthread.h>

#include <QDebug>
#include <QFile>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>

#include "flow/ZRMicrophone.h"
#include "flow/ZRServerClock.h"
#include "platform/foundation/FilesInUse.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/WorkerPool.h"
#include "platform/x11/ComposedGrabber.h"
#include "platform/x11/Connection.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using Clock = ZRAreaCapture::Clock;

using zr::sound::Microphone;
using zr::sound::SoundClock;

// Pictures (frames in the encoder's format) made ready before writing begins.
constexpr int kPooledPictures = 3;
// Frames waiting for the encoder: at most a second's worth and at most this much memory (at
// least one frame). The grab's image is converted at once, so a 4K frame waits in 12 MiB
// rather than 32; an encoder that keeps up takes each before the next is converted.
constexpr qint64 kQueueBytes = qint64(16) << 20;
// Frames the encoder is sent before writing begins, for the movie to leave out: enough for
// it to have made every frame it keeps (its threads share a frame: it keeps three).
constexpr int kWarmUpFrames = 4;
constexpr auto kWarmUpTime = std::chrono::milliseconds(1500);

// How long the sound server has to answer, from the start of the session: the countdown's
// length, so writing begins when the countdown ends.
constexpr auto kSoundAnswerTime = std::chrono::seconds(3);

std::atomic<std::chrono::milliseconds::rep> g_encodeDelayMs{0};
std::atomic<int> g_delayedEncodes{0};  // -1: every one

// Which of the queued frames (ascending indexes) to let go when the queue is full and frame
// `next` comes: the one whose neighbours lie closest together, the frame the encoder `taken`
// last (-1: none yet, and the first frame stays) counted before them.
template <class Queue>
size_t frameToLetGo(const Queue& frames, qint64 taken, qint64 next) {
  size_t best = frames.size() - 1;
  qint64 bestSpan = std::numeric_limits<qint64>::max();
  for (size_t i = taken < 0 ? 1 : 0; i < frames.size(); ++i) {
    const qint64 before = i > 0 ? frames[i - 1].index : taken;
    const qint64 after = i + 1 < frames.size() ? frames[i + 1].index : next;
    if (after - before < bestSpan) {
      bestSpan = after - before;
      best = i;
    }
  }
  return best;
}

// Every capture of the process, so that the program's end can cancel them all and wait for
// their threads: a writer still grabbing and painting frames while the statics go crashes.
class Captures {
 public:
  // A capture from its first member's making to its last member's end.
  void counted() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void ended() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    ended_.notify_all();
  }
  static Captures& all() {
    static auto* captures = new Captures;  // never freed: a capture may end while statics go
    return *captures;
  }
  // Reachable for a cancel while it is whole.
  void add(ZRAreaCapture* c) {
    std::lock_guard lock(mutex_);
    live_.push_back(c);
  }
  void remove(ZRAreaCapture* c) {
    std::lock_guard lock(mutex_);
    live_.erase(std::remove(live_.begin(), live_.end(), c), live_.end());
  }
  // Cancels every capture and waits until all of them have ended; false when time ran out.
  bool cancelAndWait(std::chrono::milliseconds limit);
  int countForTesting() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<ZRAreaCapture*> live_;
  int count_ = 0;
};

bool Captures::cancelAndWait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  for (ZRAreaCapture* c : live_) c->markCancelled();
  return ended_.wait_for(lock, limit, [&] { return count_ == 0; });
}

}  // namespace

ZRAreaCapture::Counted::Counted() { Captures::all().counted(); }
ZRAreaCapture::Counted::~Counted() { Captures::all().ended(); }

bool ZRAreaCapture::cancelEveryCaptureAndWait(std::chrono::milliseconds limit) {
  return Captures::all().cancelAndWait(limit);
}

int ZRAreaCapture::captureCount() { return Captures::all().countForTesting(); }

void ZRAreaCapture::setEncodeDelayForTesting(std::chrono::milliseconds delay, int frames) {
  g_encodeDelayMs = delay.count();
  g_delayedEncodes = delay.count() > 0 ? frames : 0;
}

ZRAreaCapture::ZRAreaCapture(const QRect& area, int fps, double maxSeconds, bool clicks, bool sound)
    : area_(area), fps_(fps), maxSeconds_(maxSeconds), clicks_(clicks), sound_(sound) {
  Captures::all().add(this);
}

ZRAreaCapture::~ZRAreaCapture() {
  Captures::all().remove(this);
  stopRecording();
  for (AVFrame*& p : pictures_) av_frame_free(&p);
}

QString ZRAreaCapture::runFailure() const {
  std::lock_guard lock(failureMutex_);
  return runFailure_;
}

ZRError ZRAreaCapture::recordingError(const QString& what, int systemError) {
  if (systemError) return ZRError{zr::kSystemErrorDomain, systemError, what};
  return ZRError{"ZRRecordAgent", 1, what};
}

void ZRAreaCapture::markCancelled() {
  cancelled_ = true;
  stop_ = true;
}

void ZRAreaCapture::startRunning() {
  if (running_) return;
  const Clock::time_point began = Clock::now();
  platform::x11::Session session;
  conn_ = platform::x11::Connection::open(&session);
  if (!conn_) {
    qWarning("ZRRecordSDK: no X display to record");
    std::lock_guard lock(failureMutex_);
    runFailure_ = "there is no X display to record";
    return;
  }
  // Our own windows (toolbar, border, countdown) stay out of the frames.
  grabber_ = std::make_unique<platform::x11::ComposedGrabber>(conn_);
  // A first grab: the grabber's shared memory, which every grab of the recording reads into,
  // is faulted in now, in the countdown the user waits through anyway (faulting in 32 MiB
  // page by page on a loaded machine costs a grab hundreds of milliseconds).
  // Warming makes that memory (a lent grab only reuses it) without an image of the display,
  // which would come on top of the overlay's still; the lent grab fills it.
  grabber_->warm(area_);
  QImage first = grabber_->grabLent(area_);
  serverClock_ = std::make_unique<ZRServerClock>(conn_->xcb());
  xcb_xfixes_query_version_reply_t* v =
      xcb_xfixes_query_version_reply(conn_->xcb(), xcb_xfixes_query_version(conn_->xcb(), 4, 0), nullptr);
  cursorImages_ = v != nullptr;
  free(v);
  if (sound_) {
    QString why;
    microphone_ = Microphone::open(&why);
    if (!microphone_) qInfo().noquote() << "ZRRecordSDK: 获取声音输入源错误" << why << "- recording without sound";
    soundAsked_ = Clock::now();
  }
  // The encoder too: its first frames make its memory and threads, up to a second at 4K on
  // a loaded machine, when the recording's first grabs would wait for it.
  if (!first.isNull()) {
    auto writer = std::make_unique<ZRMovieWriter>();
    QString why;
    bool ok = writer->prepare(area_.width(), area_.height(), fps_, &why, movieOptions());
    // The pictures a steady recording keeps busy (converted, queued, encoded), filled once
    // so their pages are in; the first warms the encoder up, so no frame more is made for it.
    for (int i = 0; ok && i < kPooledPictures; ++i) {
      AVFrame* picture = writer->newPicture();
      if (!picture) break;
      if (!writer->convert(first, picture, &why)) {
        av_frame_free(&picture);
        break;
      }
      pictures_.push_back(picture);
    }
    // Over our windows the grab is composed into an image of its own (32 MiB at 4K): gone
    // before the encoder makes its memory, not beside it.
    if (!pictures_.empty()) first = QImage();
    // Never past its share of the countdown: a late start of writing loses the recording's start.
    for (int i = 0; ok && i < kWarmUpFrames && Clock::now() < began + kWarmUpTime; ++i)
      ok = pictures_.empty() ? writer->warmUp(first, 1, &why) : writer->warmUp(pictures_.front(), 1, &why);
    if (ok)
      ready_ = std::move(writer);
    else
      qInfo().noquote() << "ZRRecordSDK: the encoder could not be made ready in advance:" << why;
  }
  running_ = true;
}

void ZRAreaCapture::stopRunning() {
  if (!running_.exchange(false)) return;
  platform::NotificationCenter::defaultCenter()->post(zr::kCaptureSessionDidStopRunningNotification);
}

bool ZRAreaCapture::startRecording(const QUrl& url, std::function<void()> started, Completion finished) {
  if (!running_ || recording_ || cancelled_) return false;
  recording_ = true;
  stopAt_ = Clock::time_point{};
  stop_ = false;
  writer_ = std::thread([this, url, started = std::move(started), finished = std::move(finished)] {
    // Named, so a look at the threads (or the scheduler's account of them) tells the stages apart.
    pthread_setname_np(pthread_self(), "record grab");
    write(url, started, finished);
    // The encoder's frames, freed, would stay in its threads' heaps for the program's life.
    platform::workerpool::releaseFreedMemory();
  });
  return true;
}

void ZRAreaCapture::stopRecording() {
  // The recording ends here, however long its last grab or the encoder's queue takes.
  Clock::time_point none{};
  stopAt_.compare_exchange_strong(none, Clock::now());
  stop_ = true;
  if (writer_.joinable()) writer_.join();
}

// Grabs at a steady rate on this thread and hands the frames to an encoder thread, so a
// slow encode never delays a grab.
void ZRAreaCapture::write(const QUrl& url, const std::function<void()>& started, const Completion& finished) {
  // The server gets the countdown's time to answer; one that has not answered by its end
  // does not hold the start of writing.
  if (microphone_) {
    QString why;
    if (!microphone_->waitUntilFlowing(soundAsked_ + kSoundAnswerTime, cancelled_, &why)) {
      qInfo().noquote() << "ZRRecordSDK: 获取声音输入源错误" << why << "- recording without sound";
      microphone_.reset();
    }
  }
  const std::unique_ptr<ZRMovieWriter> prepared = std::move(ready_);
  ZRMovieWriter fresh;
  ZRMovieWriter& writer = prepared ? *prepared : fresh;
  QString error;
  ZRMovieWriter::Options options = movieOptions();
  if (microphone_) {
    options.sampleRate = Microphone::kRate;
    options.channels = Microphone::kChannels;
  }
  bool ok = prepared ? writer.attach(url.toLocalFile(), &error, options.sampleRate, options.channels)
                     : writer.open(url.toLocalFile(), area_.width(), area_.height(), fps_, &error, options);
  // Three stages, each on a thread of its own: this one grabs on time into the grabber's
  // shared memory; the converter turns each grab into a picture in the encoder's format
  // from that memory at once (the frames then wait in a third of an image's memory, and no
  // image is copied or kept); the encoder takes the pictures in turn.
  struct Grabbed {
    QImage image;  // lent by the grabber
    qint64 index = 0;
  };
  struct Frame {
    AVFrame* picture;
    qint64 index;
  };
  std::mutex m;
  std::condition_variable cv;
  std::deque<Frame> frames;
  // The grab handed to the converter, and whether the converter still reads it: the grabber
  // lends one frame's memory, so the next grab waits until the converter is done with it
  // (a few milliseconds, well inside a frame's time).
  std::optional<Grabbed> waiting;
  bool converterReads = false;
  // Pictures the encoder is done with or that were dropped, for the next conversions to
  // fill: after the first few no conversion waits for a fresh picture's pages. One the
  // writer still holds (the last one sent) is not writable until it sends the next.
  std::vector<AVFrame*> spare = std::move(pictures_);
  const qint64 pictureBytes = qint64(area_.width()) * area_.height() * 3 / 2;
  const qsizetype queueLimit = std::clamp<qint64>(kQueueBytes / std::max<qint64>(1, pictureBytes), 1, fps_);
  // Queued, being converted, and the one being encoded, then held by the writer until the
  // next is sent: every picture there is.
  const qsizetype pictureLimit = queueLimit + 2;
  qsizetype pictureCount = qsizetype(spare.size());
  bool grabbing = true, converting = true;
  std::atomic_bool encodeFailed{false}, convertFailed{false};
  QString convertError;
  // Timings of the main road, printed when KAVRO_TRACE is set.
  double grabSeconds = 0, pointerSeconds = 0, convertSeconds = 0, encodeSeconds = 0;
  qint64 grabbed = 0, composed = 0, letGo = 0;
  QString encodeError;
  qint64 lastWritten = 0;  // the last frame the encoder took, owned by it while it runs
  qint64 lastTaken = -1;  // the last frame the encoder took, under m
  std::thread encoder([&] {
    pthread_setname_np(pthread_self(), "record encode");
    for (;;) {
      Frame f;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !frames.empty() || !converting; });
        if (frames.empty()) return;
        f = frames.front();
        frames.pop_front();
        lastTaken = f.index;
      }
      const Clock::time_point e0 = Clock::now();
      if (g_delayedEncodes.load() != 0) {
        if (g_delayedEncodes > 0) --g_delayedEncodes;
        std::this_thread::sleep_for(std::chrono::milliseconds(g_encodeDelayMs.load()));
      }
      // Frames of a cancelled recording are let go: its movie is thrown away.
      if (!encodeFailed && !cancelled_ && !writer.writePicture(f.picture, f.index, &encodeError)) encodeFailed = true;
      if (!encodeFailed) lastWritten = std::max(lastWritten, f.index);
      encodeSeconds += std::chrono::duration<double>(Clock::now() - e0).count();
      std::lock_guard lock(m);
      spare.push_back(f.picture);
    }
  });
  // Every picture goes with the recording, whatever way it ends.
  const auto freePictures = [&] {
    for (AVFrame*& p : spare) av_frame_free(&p);
    for (Frame& f : frames) av_frame_free(&f.picture);
    spare.clear();
    frames.clear();
  };
  // A picture for the next conversion: a free one, else a new one while there are fewer than
  // the limit, else the queued frame that is best let go. Null when memory ran out.
  const auto takePicture = [&](qint64 next) -> AVFrame* {
    std::lock_guard lock(m);
    for (auto it = spare.begin(); it != spare.end(); ++it) {
      if (!av_frame_is_writable(*it)) continue;
      AVFrame* picture = *it;
      spare.erase(it);
      return picture;
    }
    if (pictureCount < pictureLimit) {
      if (AVFrame* picture = writer.newPicture()) {
        ++pictureCount;
        return picture;
      }
    }
    if (frames.empty()) return nullptr;
    // An encoder that falls behind loses frames, not our memory. Those let go are spread
    // over the queue: a stalled encoder leaves fewer frames, evenly apart, rather than a
    // hole as long as the stall.
    const auto drop = frames.begin() + qsizetype(frameToLetGo(frames, lastTaken, next));
    AVFrame* picture = drop->picture;
    frames.erase(drop);
    ++letGo;
    return picture;
  };
  std::thread converter([&] {
    pthread_setname_np(pthread_self(), "record convert");
    for (;;) {
      Grabbed g;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return waiting.has_value() || !grabbing; });
        if (!waiting) break;
        g = std::move(*waiting);
        waiting.reset();
        converterReads = true;
      }
      const Clock::time_point c0 = Clock::now();
      AVFrame* picture = takePicture(g.index);
      QString why = "out of memory";
      const bool converted = picture && writer.convert(g.image, picture, &why);
      g.image = QImage();  // the grabber's memory is free for the next grab
      convertSeconds += std::chrono::duration<double>(Clock::now() - c0).count();
      {
        std::lock_guard lock(m);
        converterReads = false;
        if (!converted) {
          if (picture) spare.push_back(picture);
          convertError = why;
          convertFailed = true;
          break;
        }
        if (qsizetype(frames.size()) >= queueLimit) {
          const auto drop = frames.begin() + qsizetype(frameToLetGo(frames, lastTaken, g.index));
          spare.push_back(drop->picture);
          frames.erase(drop);
          ++letGo;
        }
        frames.push_back({picture, g.index});
      }
      cv.notify_all();
    }
    {
      std::lock_guard lock(m);
      converting = false;
    }
    cv.notify_all();
  });
  if (ok) started();
  // The stream runs on from before the start: what came in the countdown places the sound
  // on the frames' clock and is dropped as sound from before the start, so nothing between
  // the start and the stream's next delivery is lost.
  const Clock::time_point t0 = Clock::now();
  // Sound on a thread of its own, as long as the frames; a lost input ends the sound only.
  std::thread sound;
  qint64 samples = 0;  // of sound written, owned by the sound thread while it runs
  const auto silenceUntil = [&](qint64 place, QString* why) {
    if (place <= samples) return true;
    const std::vector<float> silence(size_t(place - samples) * Microphone::kChannels, 0.f);
    if (!writer.writeAudio(silence.data(), int(place - samples), why)) return false;
    samples = place;
    return true;
  };
  // When sound last came, for the log when the input went quiet.
  Clock::time_point lastSound = t0;
  // The track's end in samples once the frames have ended (-1 before), and how long the
  // sound may take to catch up with it: what the server still holds is heard then.
  std::atomic<qint64> soundEnd{-1};
  std::atomic<double> slowestLatency{0};
  Clock::time_point soundDeadline;
  if (ok && microphone_)
    sound = std::thread([&] {
      pthread_setname_np(pthread_self(), "record sound");
      Microphone::Chunk chunk;
      QString why;
      SoundClock clock(Microphone::kRate);
      // Sound and frames disagreeing by less than this are written on without a cut.
      const qint64 tolerance = Microphone::kRate / 100;
      for (;;) {
        const qint64 end = soundEnd;
        if (end >= 0 && (samples >= end || Clock::now() >= soundDeadline || cancelled_)) return;
        const Microphone::Next got = microphone_->next(&chunk, std::chrono::milliseconds(20), &why);
        if (got == Microphone::Next::Ended) {
          qWarning().noquote() << "ZRRecordSDK: the sound input stopped:" << why
                               << "- the rest of the recording has no sound";
          return;
        }
        if (got == Microphone::Next::Nothing) continue;
        lastSound = chunk.arrived;
        if (chunk.latency > slowestLatency) slowestLatency = chunk.latency;
        const qint64 frames = chunk.frames();
        qint64 place = clock.place(std::chrono::duration<double>(chunk.arrived - t0).count(), chunk.position, frames);
        // Sound from before the start, or heard twice, is dropped; what the source lost
        // becomes silence; sound past the frames' end is left out.
        const qint64 skip = place < samples - tolerance ? std::min(frames, samples - place) : 0;
        place += skip;
        if (place > samples + tolerance && !silenceUntil(place, &why)) {
          qWarning().noquote() << "ZRRecordSDK: the sound could not be written:" << why;
          return;
        }
        qint64 take = frames - skip;
        const qint64 last = soundEnd;
        if (last >= 0) take = std::min(take, last - samples);
        if (take <= 0) continue;
        if (!writer.writeAudio(chunk.samples.data() + skip * Microphone::kChannels, int(take), &why)) {
          qWarning().noquote() << "ZRRecordSDK: the sound could not be written:" << why;
          return;
        }
        samples += take;
      }
    });
  // Where the recording stopped, in frames from the start.
  qint64 stopIndex = 0, lastQueued = -1;
  // At least one frame, so a finish that came before writing began still leaves a movie.
  while (ok && !encodeFailed && !convertFailed) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    if (elapsed >= maxSeconds_) {
      stopIndex = std::llround(maxSeconds_ * fps_);
      break;
    }
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return (!waiting && !converterReads) || convertFailed; });
    }
    if (convertFailed) break;
    const Clock::time_point g0 = Clock::now();
    // The pointer is asked for before the grab and read after it: on a busy server its
    // answers come with the image's instead of costing a wait of their own.
    PointerAsk pointer = askPointer();
    // The server's time is asked for with the image, after whatever the grabber had to read
    // first (windows that showed or moved), and again if it has to take the image again.
    xcb_sync_query_counter_cookie_t taken{0};
    Clock::time_point asked = g0;
    QImage frame = grabber_->grabLent(area_, [&] {
      if (taken.sequence) xcb_discard_reply(conn_->xcb(), taken.sequence);
      asked = Clock::now();
      taken = serverClock_->ask();
    });
    const Clock::time_point g1 = Clock::now();
    const Clock::time_point shot = serverClock_->answered(taken, asked, g1);
    if (frame.isNull()) {
      dropPointer(pointer);
      ok = false;
      error = "the display could not be read";
      break;
    }
    if (grabber_->lastGrabComposed()) ++composed;
    drawPointer(frame, pointer);
    grabSeconds += std::chrono::duration<double>(g1 - g0).count();
    pointerSeconds += std::chrono::duration<double>(Clock::now() - g1).count();
    ++grabbed;
    // The frame shows the screen as the server read it: a grab that waits behind other
    // clients of a busy server reads a later screen than the one asked for, and its reply
    // may reach a held-up thread later still. The first frame though is the picture of the
    // start, however long the server kept it: the movie's picture starts with its sound.
    const qint64 index = grabbed == 1 ? 0 : std::llround(std::chrono::duration<double>(shot - t0).count() * fps_);
    {
      std::lock_guard lock(m);
      waiting = Grabbed{std::move(frame), index};
    }
    cv.notify_all();
    lastQueued = std::max(lastQueued, index);
    if (stop_) break;
    std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(double(index + 1) / fps_)));
    if (stop_) break;
  }
  {
    std::lock_guard lock(m);
    grabbing = false;
  }
  cv.notify_all();
  if (const Clock::time_point at = stopAt_; at != Clock::time_point{}) {
    const qint64 finishIndex = std::llround(std::chrono::duration<double>(at - t0).count() * fps_);
    stopIndex = stopIndex > 0 ? std::min(stopIndex, finishIndex) : finishIndex;
  }
  stop_ = true;
  // Both tracks end where the recording stopped: a grab held up past it, or frames still
  // waiting for the encoder, must not let the sound run on over a frozen last frame.
  const qint64 endIndex = std::max(stopIndex, lastQueued + 1);
  if (sound.joinable()) {
    // The sound goes on until it reaches the end, waiting a little longer than the server
    // has been holding it back.
    soundDeadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                       std::clamp(0.5 + 2 * slowestLatency, 0.5, 3.0)));
    soundEnd = endIndex * Microphone::kRate / fps_;
  }
  // Every grab is converted and every queued frame written; the last one is shown until the end.
  converter.join();
  encoder.join();
  if (ok && convertFailed) {
    ok = false;
    error = convertError;
  }
  freePictures();
  const bool cancelled = cancelled_;
  if (ok && !encodeFailed && !cancelled && !writer.holdLastFrameUntil(endIndex, &encodeError)) encodeFailed = true;
  if (!encodeFailed) lastWritten = std::max(lastWritten, endIndex - 1);
  if (sound.joinable()) {
    sound.join();
    // Sound the server had not handed over yet is silence, so the track ends with the frames.
    const double end = double(lastWritten + 1) / fps_, heard = std::chrono::duration<double>(lastSound - t0).count();
    if (end - heard > 1)
      qWarning("ZRRecordSDK: no sound came after %.1f s of %.1f s; the track is silent from there", heard, end);
    QString why;
    if (!cancelled && !silenceUntil((lastWritten + 1) * Microphone::kRate / fps_, &why))
      qWarning().noquote() << "ZRRecordSDK: the sound could not be written:" << why;
  }
  // The stream ends with the recording, whatever the server does.
  microphone_.reset();
  if (qEnvironmentVariableIsSet("KAVRO_TRACE") && grabbed)
    qInfo("ZRRecordSDK trace: %lld frames grabbed (%lld composed without our windows, compose %s, server clock %s), "
          "%.1f ms grab, %.1f ms pointer, %.1f ms conversion, %.1f ms encode per frame; %lld let go, %lld pictures "
          "of %lld",
          grabbed, composed, grabber_->canCompose() ? "available" : "unavailable",
          serverClock_->available() ? "available" : "unavailable", grabSeconds * 1000 / grabbed, pointerSeconds * 1000 / grabbed,
          convertSeconds * 1000 / grabbed, encodeSeconds * 1000 / std::max<qint64>(1, writer.framesWritten()), letGo,
          qint64(pictureCount), qint64(pictureLimit));
  if (ok && encodeFailed) {
    ok = false;
    error = encodeError;
  }
  QString finishError;
  if (!writer.finish(&finishError) && ok) {
    ok = false;
    error = finishError;
  }
  recording_ = false;
  // Nobody will see a cancelled recording, nor a failed one whose file may hold the last of
  // a full disk: the movie goes now, not at the next start.
  const bool kept = ok && !cancelled;
  if (!kept) platform::inuse::remove(url.toLocalFile());
  if (ok)
    finished(kept ? url : QUrl(), std::nullopt, cancelled);
  else
    finished(QUrl(), recordingError(error, writer.systemError()), cancelled);
}

ZRMovieWriter::Options ZRAreaCapture::movieOptions() {
  ZRMovieWriter::Options options;
  // The recording shares the machine with what it records: four encoder threads keep up
  // with a full screen at 30 fps at less cost than one and a half per core. Sharing each
  // frame, they hold about 120 MiB less at 4K than taking a frame each, and a warm-up of
  // a few frames makes all of it.
  options.threads = 4;
  options.sliceThreads = true;
  // Each frame at one quantizer, the one the constant quality gave a screen's key frames:
  // a 4K frame then takes the encoder about a third less work, which a loaded machine
  // otherwise takes out of the frame rate.
  options.qp = 20;
  return options;
}

ZRAreaCapture::PointerAsk ZRAreaCapture::askPointer() {
  xcb_connection_t* c = conn_->xcb();
  PointerAsk ask;
  if (clicks_) ask.position = xcb_query_pointer(c, conn_->root());
  if (cursorImages_) ask.image = xcb_xfixes_get_cursor_image(c);
  return ask;
}

void ZRAreaCapture::dropPointer(const PointerAsk& ask) {
  if (ask.position) xcb_discard_reply(conn_->xcb(), ask.position->sequence);
  if (ask.image) xcb_discard_reply(conn_->xcb(), ask.image->sequence);
}

// The pointer's own image, and a ring while a button is down when clicks are shown.
void ZRAreaCapture::drawPointer(QImage& frame, const PointerAsk& ask) {
  xcb_connection_t* c = conn_->xcb();
  QPainter painter(&frame);
  if (ask.position) {
    xcb_query_pointer_reply_t* p = xcb_query_pointer_reply(c, *ask.position, nullptr);
    if (p && (p->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3))) {
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(255, 210, 0, 110));
      painter.drawEllipse(QPointF(p->root_x - area_.x(), p->root_y - area_.y()), 18, 18);
    }
    free(p);
  }
  if (!ask.image) return;
  xcb_xfixes_get_cursor_image_reply_t* r = xcb_xfixes_get_cursor_image_reply(c, *ask.image, nullptr);
  if (!r) return;
  const QImage cursor(reinterpret_cast<const uchar*>(xcb_xfixes_get_cursor_image_cursor_image(r)), r->width,
                      r->height, QImage::Format_ARGB32_Premultiplied);
  painter.drawImage(QPoint(r->x - r->xhot - area_.x(), r->y - r->yhot - area_.y()), cursor);
  free(r);
}
