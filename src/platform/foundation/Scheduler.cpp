#include "platform/foundation/Scheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <QSet>
#include <QTimer>
#include <atomic>
#include <mutex>

#include "platform/foundation/Dispatch.h"

namespace platform {
namespace {

// Real time: QTimer on the main thread. Calls from other threads hop there first, through the
// main queue, whose hand-over thread checkers see.
class RealScheduler final : public Scheduler {
 public:
  RealScheduler() { clock_.start(); }

  double now() const override { return clock_.nsecsElapsed() / 1e9; }

  Id schedule(double delay, std::function<void()> fn) override {
    Id id = next_++;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return 0;
    int ms = delay <= 0 ? 0 : int(std::min(delay * 1000.0 + 0.5, 2147483647.0));
    const bool onMain = QThread::currentThread() == app->thread();
    if (!onMain) {
      std::lock_guard l(mutex_);
      hopping_.insert(id);
    }
    auto start = [this, id, ms, onMain, fn = std::move(fn)]() mutable {
      if (!onMain) {
        std::lock_guard l(mutex_);
        if (!hopping_.remove(id)) return;  // cancelled before it reached the main thread
      }
      auto* t = new QTimer(QCoreApplication::instance());
      t->setSingleShot(true);
      t->setTimerType(Qt::PreciseTimer);
      QObject::connect(t, &QTimer::timeout, t, [this, id, t, fn = std::move(fn)]() {
        {
          std::lock_guard l(mutex_);
          timers_.remove(id);
        }
        t->deleteLater();
        fn();
      });
      {
        std::lock_guard l(mutex_);
        timers_.insert(id, t);
      }
      t->start(ms);
    };
    if (onMain)
      start();
    else
      dispatch::mainQueue().async(std::move(start));
    return id;
  }

  void cancel(Id id) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || id == 0) return;
    auto stop = [this, id]() {
      QTimer* t = nullptr;
      {
        std::lock_guard l(mutex_);
        t = timers_.take(id);
        if (!t) hopping_.remove(id);
      }
      if (t) {
        t->stop();
        t->deleteLater();
      }
    };
    if (QThread::currentThread() == app->thread())
      stop();
    else
      dispatch::mainQueue().async(stop);
  }

 private:
  QElapsedTimer clock_;
  std::atomic<Id> next_{1};
  std::mutex mutex_;
  QHash<Id, QTimer*> timers_;
  // Scheduled from another thread, not yet started on the main thread.
  QSet<Id> hopping_;
};

RealScheduler& realScheduler() {
  static RealScheduler s;
  return s;
}

std::atomic<Scheduler*> g_installed{nullptr};

}  // namespace

Scheduler& Scheduler::current() {
  Scheduler* s = g_installed.load();
  return s ? *s : realScheduler();
}

void Scheduler::install(Scheduler* scheduler) { g_installed.store(scheduler); }

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Callback cb) {
  std::shared_ptr<Timer> t(new Timer(interval, repeats, std::move(cb)));
  t->arm();
  return t;
}

Timer::Timer(double interval, bool repeats, Callback cb)
    : interval_(interval > 0 ? interval : 0.0001), repeats_(repeats), cb_(std::move(cb)) {}

Timer::~Timer() {
  if (pending_) Scheduler::current().cancel(pending_);
}

void Timer::arm() {
  // The scheduled call holds the timer alive, as a run loop holds its timers.
  auto self = shared_from_this();
  pending_ = Scheduler::current().schedule(interval_, [self]() {
    self->pending_ = 0;
    if (!self->valid_) return;
    if (self->repeats_) self->arm();
    self->fire();
  });
}

void Timer::fire() {
  if (!valid_) return;
  auto keep = shared_from_this();
  if (!repeats_) valid_ = false;
  if (cb_) {
    Callback cb = cb_;  // the callback may invalidate the timer and clear cb_
    cb(*this);
  }
  if (!valid_) cb_ = nullptr;
}

void Timer::invalidate() {
  auto keep = shared_from_this();  // cancelling may drop the scheduler's reference
  valid_ = false;
  if (pending_) {
    Scheduler::current().cancel(pending_);
    pending_ = 0;
  }
  cb_ = nullptr;
}

}  // namespace platform
