/*
 * Turns record commands and the end and cancel notifications into jobs on a serial queue, each
 * acting on the capture that was current when the job was queued. Set-up installs a new capture
 * and queue; the session must then be running before a recording can begin. The result comes back
 * through State::finished, which drops the notification observers and, unless the recording was
 * cancelled, calls the completion handler. Jobs hold the shared State and callbacks hold it
 * weakly, so the agent may be deleted while either is pending.
 */
#include "flow/ZRRecordAgent.h"

#include <QDebug>
#include <QFile>
#include <algorithm>
#include <mutex>
#include <optional>

#include "Statistic/ZRStatisticManager.h"
#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRAreaCapture.h"
#include "flow/ZRFileManager.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FilesInUse.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/x11/Desktop.h"

namespace {
std::mutex g_instanceMutex;
ZRRecordAgent* g_instance = nullptr;

}  // namespace

// Kept apart from the agent so that queued jobs can outlive it. The mutex covers short reads and
// swaps of the fields; handlers and queued work run outside it.
struct ZRRecordAgent::State {
  std::mutex mutex;
  RecordCompletionHandler handler;
  std::shared_ptr<platform::dispatch::Queue> queue;
  std::shared_ptr<ZRAreaCapture> capture;
  std::vector<platform::NotificationCenter::Token> observations;

  // Both finished() and the agent's destructor come here; the swap leaves the second caller an
  // empty list. Observers are added only in the constructor, so after this the agent no longer
  // hears the end and cancel notifications.
  void removeObservations() {
    std::vector<platform::NotificationCenter::Token> tokens;
    {
      std::lock_guard lock(mutex);
      tokens.swap(observations);
    }
    for (auto t : tokens) platform::NotificationCenter::defaultCenter()->removeObserver(t);
  }

  // The writer's end, on its thread. A cancelled recording reports nothing: whoever cancelled
  // it has moved on, and its movie is gone.
  void finished(const QUrl& url, const std::optional<ZRError>& error, bool cancelled) {
    removeObservations();
    RecordCompletionHandler h;
    {
      // The handler is copied and called without the lock, so it may call back into the agent,
      // whose methods take this non-recursive mutex.
      std::lock_guard lock(mutex);
      h = handler;
    }
    if (error) {
      // Counted for a cancelled recording too, though its handler is not called.
      ZRStatisticManager::defaultStatisticManager()->statisticEvent("ZR_Record_Error_Count");
      if (cancelled)
        qInfo().noquote() << "ZRRecordSDK: a cancelled recording failed:" << error->localizedDescription;
      else if (h)
        h(QUrl(), error);  // its receiver tells the user
      else
        qWarning().noquote() << "ZRRecordSDK: the recording failed:" << error->localizedDescription;
      return;
    }
    if (cancelled) return;
    ZRStatisticManager::defaultStatisticManager()->statisticEvent("ZR_Record_Success_Count");
    if (h) h(url, std::nullopt);
  }

  // Runs the job on the capture queue with the capture that is current now.
  static void onQueue(const std::shared_ptr<State>& self,
                      std::function<void(const std::shared_ptr<State>&, std::shared_ptr<ZRAreaCapture>)> job) {
    std::shared_ptr<platform::dispatch::Queue> q;
    std::shared_ptr<ZRAreaCapture> c;
    {
      std::lock_guard lock(self->mutex);
      q = self->queue;
      c = self->capture;
    }
    // Before the first successful set-up there is no queue, and the command is dropped.
    if (!q) return;
    // The job holds the queue, so the queue's last reference may go inside its own job and
    // never makes the main thread wait.
    q->async([q, self, c, job] { job(self, c); });
  }

  static void startSession(const std::shared_ptr<State>& self) {
    onQueue(self, [](const std::shared_ptr<State>&, std::shared_ptr<ZRAreaCapture> c) {
      if (c && !c->isRunning()) c->startRunning();
    });
  }
  static void stopSession(const std::shared_ptr<State>& self) {
    onQueue(self, [](const std::shared_ptr<State>&, std::shared_ptr<ZRAreaCapture> c) {
      if (c && c->isRunning()) c->stopRunning();
    });
  }
  static void startRecording(const std::shared_ptr<State>& self) {
    onQueue(self, [](const std::shared_ptr<State>& s, std::shared_ptr<ZRAreaCapture> c) {
      // The capture is null once a stop has dropped it. The other two tests make a repeated start
      // harmless and let a cancel overtake a start still waiting on the queue.
      if (!c || c->isRecording() || c->isCancelled()) return;
      // The countdown ended in front of the user: a recording that cannot begin says why.
      if (!c->isRunning()) {
        // An empty reason means no failure to report, so the job returns without calling the
        // handler.
        if (const QString why = c->runFailure(); !why.isEmpty())
          s->finished(QUrl(), ZRAreaCapture::recordingError(why, 0), false);
        return;
      }
      const QUrl url = ZRFileManager::sharedInstance()->uniqueURLWithExtension("mov");
      if (url.isEmpty()) {
        s->finished(QUrl(), ZRAreaCapture::recordingError("the recordings folder cannot be made", 0), false);
        return;
      }
      // State owns the capture, so a strong pointer in a callback the capture keeps would hold
      // both alive for good.
      std::weak_ptr<State> weak = s;
      const bool began = c->startRecording(
          url,
          [] {
            // Posted from the main thread, not from inside the capture's callback.
            platform::dispatch::async(
                [] { platform::NotificationCenter::defaultCenter()->post(ZRNotificationRecordDidStarted); });
          },
          [weak](const QUrl& u, const std::optional<ZRError>& e, bool cancelled) {
            if (auto state = weak.lock()) state->finished(u, e, cancelled);
          });
      if (!began) platform::inuse::remove(url.toLocalFile());  // cancelled meanwhile: its name goes too
    });
  }
  // Checked on the queue, after a start queued before it: a finish pressed before writing
  // began still ends the recording.
  static void stopRecording(const std::shared_ptr<State>& self) {
    onQueue(self, [](const std::shared_ptr<State>& s, std::shared_ptr<ZRAreaCapture> c) {
      if (c) c->stopRecording();
      std::lock_guard lock(s->mutex);
      // A set-up may have installed a newer capture since this job was queued; only the one just
      // stopped is dropped. The job's own pointer keeps it alive until the job returns.
      if (s->capture == c) s->capture.reset();
    });
  }
  static void cancelRecord(const std::shared_ptr<State>& self) {
    {
      // At once, not in turn on the queue: a writer busy with its frames lets them go.
      std::lock_guard lock(self->mutex);
      if (self->capture) self->capture->markCancelled();
    }
    stopSession(self);
    stopRecording(self);
  }
};

ZRRecordAgent::ZRRecordAgent() : d_(std::make_shared<State>()) {
  auto* center = platform::NotificationCenter::defaultCenter();
  // The observers hold State weakly and never the agent, so a notification that arrives late finds
  // nothing to act on.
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
  // Held by a plain pointer: the agent lives until forceClean() deletes it, and the next call here
  // makes a new one with its own observers.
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
    // Taken out under the lock but cancelled and deleted outside it: of two calls at once only one
    // gets the agent, and sharedInstance() is not held up meanwhile.
    std::lock_guard lock(g_instanceMutex);
    std::swap(agent, g_instance);
  }
  if (!agent) return;
  agent->cancelRecord();
  delete agent;  // queued jobs keep what they act on
}

void ZRRecordAgent::setRecordCompletionHandler(RecordCompletionHandler handler) {
  // The handler is read when a recording ends, so one set during a recording receives that
  // recording's result.
  std::lock_guard lock(d_->mutex);
  d_->handler = std::move(handler);
}

QRect ZRRecordAgent::pixelRectForCrop(const QRectF& displayFrame, const QRect& nativeGeometry, double scale,
                                      const QRectF& r) {
  // The crop counts y upwards from the bottom, pixels downwards from the top. On a display 1080
  // points high at scale 1 and native origin 0,0, a crop at 10,20 of 101 x 50 has top 1080 - 70 =
  // 1010, giving pixels 10,1010 of 101 x 50, then 100 x 50 once cut to even sizes. Fractional
  // edges are widened to whole pixels before clipping.
  const double top = displayFrame.height() - (r.y() + r.height());
  const QRect pixels = QRectF(nativeGeometry.x() + r.x() * scale, nativeGeometry.y() + top * scale,
                              r.width() * scale, r.height() * scale)
                           .toAlignedRect() &
                       nativeGeometry;
  // H.264 in 4:2:0 needs even sizes.
  const QRect even(pixels.topLeft(), QSize(pixels.width() & ~1, pixels.height() & ~1));
  return even.width() >= 2 && even.height() >= 2 ? even : QRect();
}

bool ZRRecordAgent::cancelEveryCaptureAndWait(std::chrono::milliseconds limit) {
  // The agent lets go of a capture once its stop has run, so the second call is needed for
  // captures it no longer knows.
  forceClean();
  return ZRAreaCapture::cancelEveryCaptureAndWait(limit);
}

int ZRRecordAgent::captureCount() {
  return ZRAreaCapture::captureCount();
}

void ZRRecordAgent::setEncodeDelayForTesting(std::chrono::milliseconds delay, int frames) {
  ZRAreaCapture::setEncodeDelayForTesting(delay, frames);
}

// A failed set-up leaves the previous capture and queue in place. A successful one replaces both,
// while jobs already queued keep the old pair they were given.
bool ZRRecordAgent::setupSessionWithDisplayID(quint32 displayID, const QRectF& cropRect) {
  for (const platform::DisplayInfo& d : platform::Desktop::current().displays()) {
    if (d.displayID != displayID) continue;
    const QRect area = pixelRectForCrop(d.frame, d.nativeGeometry, d.scale, cropRect);
    if (area.isEmpty()) {
      qWarning("ZRRecordSDK: the selected area has no pixels to record");
      return false;
    }
    ZRRecordSetting* settings = ZRRecordSetting::sharedInstance();
    // The settings are read once here and handed over as values; a time scale of 0 or less becomes
    // 1.
    auto capture = std::make_shared<ZRAreaCapture>(area, std::max(1, settings->preferredTimescale()),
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
  // Turns false when the stop job drops the capture, which may be before the completion handler is
  // called.
  std::lock_guard lock(d_->mutex);
  return d_->capture && d_->capture->isRecording();
}
