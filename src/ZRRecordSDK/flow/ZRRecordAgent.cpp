#include "flow/ZRRecordAgent.h"

#include <QDebug>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <mutex>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <thread>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "Statistic/ZRStatisticManager.h"
#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRFileManager.h"
#include "flow/ZRMovieWriter.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/x11/Connection.h"
#include "platform/x11/Desktop.h"
#include "platform/x11/DisplayGrabber.h"

namespace {

using Clock = std::chrono::steady_clock;
using Completion = std::function<void(const QUrl&, const std::optional<ZRError>&)>;

// The default sound input of the sound server, read in blocks of about 20 ms.
class Microphone {
 public:
  static constexpr int kRate = 48000, kChannels = 2, kBlock = 1024;

  // Null, with the server's reason in *error, when there is no server or no input.
  static std::unique_ptr<Microphone> open(QString* error) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(kBlock * kChannels * sizeof(float));
    int code = 0;
    pa_simple* s = pa_simple_new(nullptr, "Kavro", PA_STREAM_RECORD, nullptr, "recording", &spec, nullptr, &attr,
                                 &code);
    if (!s) {
      *error = QString::fromUtf8(pa_strerror(code));
      return nullptr;
    }
    return std::unique_ptr<Microphone>(new Microphone(s));
  }
  ~Microphone() { pa_simple_free(s_); }

  // Drops what came in while the countdown ran, so the sound starts with the frames.
  void discardWaiting() { pa_simple_flush(s_, nullptr); }
  // Seconds of sound the server holds that were not read yet.
  double waiting() {
    const pa_usec_t us = pa_simple_get_latency(s_, nullptr);
    return us == pa_usec_t(-1) ? 0 : us / 1e6;
  }
  // Blocks until a whole block is in.
  bool read(float* block, QString* error) {
    int code = 0;
    if (pa_simple_read(s_, block, kBlock * kChannels * sizeof(float), &code) < 0) {
      *error = QString::fromUtf8(pa_strerror(code));
      return false;
    }
    return true;
  }

 private:
  explicit Microphone(pa_simple* s) : s_(s) {}
  pa_simple* s_;
};

// One recording's grab of the area: running while the countdown shows, writing on a thread
// of its own from startRecording until stopRecording or the maximum duration.
class Capture {
 public:
  Capture(const QRect& area, int fps, double maxSeconds, bool clicks, bool sound)
      : area_(area), fps_(fps), maxSeconds_(maxSeconds), clicks_(clicks), sound_(sound) {}
  ~Capture() { stopRecording(); }

  bool isRunning() const { return running_; }
  bool isRecording() const { return recording_; }

  // Connects and grabs once, so the first frame costs no more than the others.
  void startRunning() {
    if (running_) return;
    platform::x11::Session session;
    conn_ = platform::x11::Connection::open(&session);
    if (!conn_) {
      qWarning("ZRRecordSDK: no X display to record");
      return;
    }
    grabber_ = std::make_unique<platform::x11::DisplayGrabber>(conn_);
    grabber_->warm(area_);
    xcb_xfixes_query_version_reply_t* v =
        xcb_xfixes_query_version_reply(conn_->xcb(), xcb_xfixes_query_version(conn_->xcb(), 4, 0), nullptr);
    cursorImages_ = v != nullptr;
    free(v);
    if (sound_) {
      QString why;
      microphone_ = Microphone::open(&why);
      if (!microphone_) qInfo().noquote() << "ZRRecordSDK: 获取声音输入源错误" << why << "- recording without sound";
    }
    running_ = true;
  }
  void stopRunning() { running_ = false; }

  void startRecording(const QUrl& url, std::function<void()> started, Completion finished) {
    if (!running_ || recording_) return;
    recording_ = true;
    stop_ = false;
    writer_ = std::thread([this, url, started = std::move(started), finished = std::move(finished)] {
      write(url, started, finished);
    });
  }
  void stopRecording() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
  }

 private:
  // Grabs at a steady rate on this thread and hands the frames to an encoder thread, so a
  // slow encode never delays a grab.
  void write(const QUrl& url, const std::function<void()>& started, const Completion& finished) {
    ZRMovieWriter writer;
    QString error;
    ZRMovieWriter::Options options;
    if (microphone_) {
      options.sampleRate = Microphone::kRate;
      options.channels = Microphone::kChannels;
    }
    bool ok = writer.open(url.toLocalFile(), area_.width(), area_.height(), fps_, &error, options);
    struct Frame {
      QImage image;
      qint64 index;
    };
    std::mutex m;
    std::condition_variable cv;
    std::deque<Frame> frames;
    bool grabbing = true;
    std::atomic_bool encodeFailed{false};
    // Timings of the main road, printed when KAVRO_TRACE is set.
    double grabSeconds = 0, pointerSeconds = 0, encodeSeconds = 0;
    qint64 grabbed = 0;
    QString encodeError;
    std::thread encoder([&] {
      for (;;) {
        Frame f;
        {
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return !frames.empty() || !grabbing; });
          if (frames.empty()) return;
          f = std::move(frames.front());
          frames.pop_front();
        }
        const Clock::time_point e0 = Clock::now();
        if (!encodeFailed && !writer.writeFrame(f.image, f.index, &encodeError)) encodeFailed = true;
        encodeSeconds += std::chrono::duration<double>(Clock::now() - e0).count();
      }
    });
    if (ok) started();
    if (ok && microphone_) microphone_->discardWaiting();
    const Clock::time_point t0 = Clock::now();
    qint64 lastIndex = 0;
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
    if (ok && microphone_)
      sound = std::thread([&] {
        std::vector<float> block(Microphone::kBlock * Microphone::kChannels);
        QString why;
        for (;;) {
          if (!microphone_->read(block.data(), &why)) {
            qInfo().noquote() << "ZRRecordSDK: the sound input stopped:" << why;
            return;
          }
          const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
          if (stop_ || elapsed >= maxSeconds_) return;
          // The block's place on the frames' clock: it ended when it was read, less what still
          // waits behind it. Blocks from before the start are dropped; what the source lost
          // becomes silence, so sound and frames keep together.
          const qint64 place =
              std::llround((elapsed - microphone_->waiting()) * Microphone::kRate) - Microphone::kBlock;
          if (place < samples - Microphone::kBlock) continue;
          if ((place > samples + Microphone::kBlock && !silenceUntil(place, &why)) ||
              !writer.writeAudio(block.data(), Microphone::kBlock, &why)) {
            qWarning().noquote() << "ZRRecordSDK: the sound could not be written:" << why;
            return;
          }
          samples += Microphone::kBlock;
        }
      });
    // At least one frame, so a finish that came before writing began still leaves a movie.
    while (ok && !encodeFailed) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
      if (elapsed >= maxSeconds_) break;
      const Clock::time_point g0 = Clock::now();
      QImage frame = grabber_->grab(area_);
      const Clock::time_point g1 = Clock::now();
      if (frame.isNull()) {
        ok = false;
        error = "the display could not be read";
        break;
      }
      drawPointer(frame);
      grabSeconds += std::chrono::duration<double>(g1 - g0).count();
      pointerSeconds += std::chrono::duration<double>(Clock::now() - g1).count();
      ++grabbed;
      const qint64 index = std::llround(elapsed * fps_);
      lastIndex = index;
      {
        std::lock_guard lock(m);
        // An encoder that falls a second behind loses its oldest frames, not our memory.
        if (qsizetype(frames.size()) >= fps_) frames.pop_front();
        frames.push_back({std::move(frame), index});
      }
      cv.notify_one();
      if (stop_) break;
      std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(double(index + 1) / fps_)));
      if (stop_) break;
    }
    {
      std::lock_guard lock(m);
      grabbing = false;
    }
    cv.notify_one();
    // The frames' end also ends the sound when the maximum duration stopped them.
    stop_ = true;
    if (sound.joinable()) {
      sound.join();
      // Sound the server had not handed over yet is silence, so the track ends with the frames.
      QString why;
      if (!silenceUntil((lastIndex + 1) * Microphone::kRate / fps_, &why))
        qWarning().noquote() << "ZRRecordSDK: the sound could not be written:" << why;
    }
    encoder.join();
    if (qEnvironmentVariableIsSet("KAVRO_TRACE") && grabbed)
      qInfo("ZRRecordSDK trace: %lld frames grabbed, %.1f ms grab, %.1f ms pointer, %.1f ms encode per frame",
            grabbed, grabSeconds * 1000 / grabbed, pointerSeconds * 1000 / grabbed,
            encodeSeconds * 1000 / std::max<qint64>(1, writer.framesWritten()));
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
    if (ok)
      finished(url, std::nullopt);
    else
      finished(QUrl(), ZRError{"ZRRecordAgent", 1, error});
  }

  // The pointer's own image, and a ring while a button is down when clicks are shown.
  void drawPointer(QImage& frame) {
    xcb_connection_t* c = conn_->xcb();
    QPainter painter(&frame);
    if (clicks_) {
      xcb_query_pointer_reply_t* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, conn_->root()), nullptr);
      if (p && (p->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3))) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 210, 0, 110));
        painter.drawEllipse(QPointF(p->root_x - area_.x(), p->root_y - area_.y()), 18, 18);
      }
      free(p);
    }
    if (!cursorImages_) return;
    xcb_xfixes_get_cursor_image_reply_t* r =
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    if (!r) return;
    const QImage cursor(reinterpret_cast<const uchar*>(xcb_xfixes_get_cursor_image_cursor_image(r)), r->width,
                        r->height, QImage::Format_ARGB32_Premultiplied);
    painter.drawImage(QPoint(r->x - r->xhot - area_.x(), r->y - r->yhot - area_.y()), cursor);
    free(r);
  }

  const QRect area_;
  const int fps_;
  const double maxSeconds_;
  const bool clicks_;
  const bool sound_;
  std::unique_ptr<Microphone> microphone_;
  std::shared_ptr<platform::x11::Connection> conn_;
  std::unique_ptr<platform::x11::DisplayGrabber> grabber_;
  bool cursorImages_ = false;
  std::atomic_bool running_{false}, recording_{false}, stop_{false};
  std::thread writer_;
};

std::mutex g_instanceMutex;
ZRRecordAgent* g_instance = nullptr;

}  // namespace

struct ZRRecordAgent::State {
  std::mutex mutex;
  std::atomic_bool cancelled{false};
  RecordCompletionHandler handler;
  std::shared_ptr<platform::dispatch::Queue> queue;
  std::shared_ptr<Capture> capture;
  std::vector<platform::NotificationCenter::Token> observations;

  void removeObservations() {
    std::vector<platform::NotificationCenter::Token> tokens;
    {
      std::lock_guard lock(mutex);
      tokens.swap(observations);
    }
    for (auto t : tokens) platform::NotificationCenter::defaultCenter()->removeObserver(t);
  }

  // The writer's end, on its thread.
  void finished(const QUrl& url, const std::optional<ZRError>& error) {
    removeObservations();
    RecordCompletionHandler h;
    {
      std::lock_guard lock(mutex);
      h = handler;
    }
    if (error) {
      qWarning().noquote() << "ZRRecordSDK: the recording failed:" << error->localizedDescription;
      ZRStatisticManager::defaultStatisticManager()->statisticEvent("ZR_Record_Error_Count");
      if (h) h(QUrl(), error);
      return;
    }
    if (cancelled) return;
    ZRStatisticManager::defaultStatisticManager()->statisticEvent("ZR_Record_Success_Count");
    if (h) h(url, std::nullopt);
  }

  // Runs the job on the capture queue with the capture that is current now.
  static void onQueue(const std::shared_ptr<State>& self,
                      std::function<void(const std::shared_ptr<State>&, std::shared_ptr<Capture>)> job) {
    std::shared_ptr<platform::dispatch::Queue> q;
    std::shared_ptr<Capture> c;
    {
      std::lock_guard lock(self->mutex);
      q = self->queue;
      c = self->capture;
    }
    if (!q) return;
    // The job holds the queue, so the queue's last reference may go inside its own job and
    // never makes the main thread wait.
    q->async([q, self, c, job] { job(self, c); });
  }

  static void startSession(const std::shared_ptr<State>& self) {
    onQueue(self, [](const std::shared_ptr<State>&, std::shared_ptr<Capture> c) {
      if (c && !c->isRunning()) c->startRunning();
    });
  }
  static void stopSession(const std::shared_ptr<State>& self) {
    onQueue(self, [](const std::shared_ptr<State>&, std::shared_ptr<Capture> c) {
      if (c && c->isRunning()) c->stopRunning();
    });
  }
  static void startRecording(const std::shared_ptr<State>& self) {
    onQueue(self, [](const std::shared_ptr<State>& s, std::shared_ptr<Capture> c) {
      if (!c || !c->isRunning() || c->isRecording()) return;
      const QUrl url = ZRFileManager::sharedInstance()->uniqueURLWithExtension("mov");
      if (url.isEmpty()) {
        qWarning("ZRRecordSDK: the recordings folder cannot be made");
        return;
      }
      std::weak_ptr<State> weak = s;
      c->startRecording(
          url,
          [] {
            platform::dispatch::async(
                [] { platform::NotificationCenter::defaultCenter()->post(ZRNotificationRecordDidStarted); });
          },
          [weak](const QUrl& u, const std::optional<ZRError>& e) {
            if (auto state = weak.lock()) state->finished(u, e);
          });
    });
  }
  // Checked on the queue, after a start queued before it: a finish pressed before writing
  // began still ends the recording.
  static void stopRecording(const std::shared_ptr<State>& self) {
    onQueue(self, [](const std::shared_ptr<State>& s, std::shared_ptr<Capture> c) {
      if (c) c->stopRecording();
      std::lock_guard lock(s->mutex);
      if (s->capture == c) s->capture.reset();
    });
  }
  static void cancelRecord(const std::shared_ptr<State>& self) {
    self->cancelled = true;
    stopSession(self);
    stopRecording(self);
  }
};

ZRRecordAgent::ZRRecordAgent() : d_(std::make_shared<State>()) {
  auto* center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<State> weak = d_;
  d_->observations.push_back(center->addObserver(ZRNotificationEndRecord, [weak](const platform::Notification&) {
    if (auto s = weak.lock()) {
      State::stopRecording(s);
      State::stopSession(s);
    }
  }));
  d_->observations.push_back(center->addObserver(ZRNotificationCancelRecord, [weak](const platform::Notification&) {
    if (auto s = weak.lock()) State::cancelRecord(s);
  }));
}

ZRRecordAgent::~ZRRecordAgent() { d_->removeObservations(); }

ZRRecordAgent* ZRRecordAgent::sharedInstance() {
  std::lock_guard lock(g_instanceMutex);
  if (!g_instance) g_instance = new ZRRecordAgent;
  return g_instance;
}

bool ZRRecordAgent::hasSharedInstance() {
  std::lock_guard lock(g_instanceMutex);
  return g_instance != nullptr;
}

void ZRRecordAgent::forceClean() {
  ZRRecordAgent* agent = nullptr;
  {
    std::lock_guard lock(g_instanceMutex);
    std::swap(agent, g_instance);
  }
  if (!agent) return;
  agent->cancelRecord();
  delete agent;  // queued jobs keep what they act on
}

void ZRRecordAgent::setRecordCompletionHandler(RecordCompletionHandler handler) {
  std::lock_guard lock(d_->mutex);
  d_->handler = std::move(handler);
}

QRect ZRRecordAgent::pixelRectForCrop(const QRectF& displayFrame, const QRect& nativeGeometry, double scale,
                                      const QRectF& r) {
  const double top = displayFrame.height() - (r.y() + r.height());
  const QRect pixels = QRectF(nativeGeometry.x() + r.x() * scale, nativeGeometry.y() + top * scale,
                              r.width() * scale, r.height() * scale)
                           .toAlignedRect() &
                       nativeGeometry;
  // H.264 in 4:2:0 needs even sizes.
  const QRect even(pixels.topLeft(), QSize(pixels.width() & ~1, pixels.height() & ~1));
  return even.width() >= 2 && even.height() >= 2 ? even : QRect();
}

bool ZRRecordAgent::setupSessionWithDisplayID(quint32 displayID, const QRectF& cropRect) {
  for (const platform::DisplayInfo& d : platform::Desktop::current().displays()) {
    if (d.displayID != displayID) continue;
    const QRect area = pixelRectForCrop(d.frame, d.nativeGeometry, d.scale, cropRect);
    if (area.isEmpty()) {
      qWarning("ZRRecordSDK: the selected area has no pixels to record");
      return false;
    }
    ZRRecordSetting* settings = ZRRecordSetting::sharedInstance();
    auto capture = std::make_shared<Capture>(area, std::max(1, settings->preferredTimescale()),
                                             settings->maximunRecordTimeInSeconds(), settings->captureMouseClicks(),
                                             settings->captureAudioInput());
    std::lock_guard lock(d_->mutex);
    d_->capture = std::move(capture);
    d_->queue = platform::dispatch::createSerialQueue("com.kavro.ZRRecordSDK.capture");
    return true;
  }
  qWarning("ZRRecordSDK: display %u is not on the desktop", displayID);
  return false;
}

void ZRRecordAgent::setupRecordWithDisplayID(quint32 displayID, const QRectF& cropRect) {
  if (setupSessionWithDisplayID(displayID, cropRect)) startSession();
}

void ZRRecordAgent::startSession() { State::startSession(d_); }
void ZRRecordAgent::stopSession() { State::stopSession(d_); }
void ZRRecordAgent::startRecord() { startRecording(); }
void ZRRecordAgent::startRecording() { State::startRecording(d_); }
void ZRRecordAgent::stopRecording() { State::stopRecording(d_); }
void ZRRecordAgent::cancelRecord() { State::cancelRecord(d_); }

bool ZRRecordAgent::isRecording() const {
  std::lock_guard lock(d_->mutex);
  return d_->capture && d_->capture->isRecording();
}
