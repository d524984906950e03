#include "platform/foundation/Dispatch.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/foundation/Scheduler.h"

namespace platform::dispatch {
namespace {

// The main queue keeps its blocks itself, under a mutex, and posts one captureless wake-up per
// block: the worker's block and all it captured reach the main thread through that mutex, a
// hand-over thread checkers can see (Qt's own event queue is invisible to them, as Qt is not
// built for them). Posting under the same mutex keeps the blocks in the order of their
// wake-ups, so a block still runs before whatever its thread posts to the main thread later.
class MainQueue final : public Queue {
 public:
  void async(Block block) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
      qWarning() << "dispatch: no application object; a main-queue block was dropped";
      return;
    }
    std::lock_guard l(mutex_);
    if (app != app_) {
      // Blocks whose wake-ups die with an application object die with it too.
      app_ = app;
      qAddPostRoutine(&MainQueue::dropPending);
    }
    blocks_.push_back(std::move(block));
    QMetaObject::invokeMethod(app, [] { instance().runNext(); }, Qt::QueuedConnection);
  }
  void sync(Block block) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
      block();
      return;
    }
    QMetaObject::invokeMethod(app, std::move(block), Qt::BlockingQueuedConnection);
  }
  QString label() const override { return QStringLiteral("main"); }

  static MainQueue& instance() {
    static MainQueue q;
    return q;
  }

 private:
  void runNext() {
    Block b;
    {
      std::lock_guard l(mutex_);
      if (blocks_.empty()) return;
      b = std::move(blocks_.front());
      blocks_.pop_front();
    }
    b();
  }
  static void dropPending() {
    std::deque<Block> dropped;
    std::lock_guard l(instance().mutex_);
    dropped.swap(instance().blocks_);
    instance().app_ = nullptr;
  }

  std::mutex mutex_;
  std::deque<Block> blocks_;
  QCoreApplication* app_ = nullptr;
};

// Blocks of the global queues may wait on the network, so the pool is allowed to grow well
// past the number of cores, as the platform's global queues do. As on the main queue, the
// blocks go through a mutex of ours and the pool gets a captureless wake-up per block.
class GlobalQueue final : public Queue {
 public:
  GlobalQueue(Priority p, QString label) : priority_(p), label_(std::move(label)) {}
  void async(Block block) override {
    {
      std::lock_guard l(mutex_);
      blocks_.push_back(std::move(block));
    }
    switch (priority_) {
      case Priority::Background: return pool().start(&runNext<Priority::Background>, int(priority_));
      case Priority::Low: return pool().start(&runNext<Priority::Low>, int(priority_));
      case Priority::High: return pool().start(&runNext<Priority::High>, int(priority_));
      default: return pool().start(&runNext<Priority::Default>, int(priority_));
    }
  }
  void sync(Block block) override { block(); }
  QString label() const override { return label_; }

  static QThreadPool& pool() {
    static QThreadPool* p = [] {
      auto* tp = new QThreadPool;  // lives for the process; its threads may outlive main's locals
      tp->setMaxThreadCount(std::max(64, QThread::idealThreadCount() * 4));
      tp->setExpiryTimeout(5000);  // a program idle in the tray keeps no idle workers
      return tp;
    }();
    return *p;
  }

  // Blocks still running when the application object goes away would paint and allocate
  // through Qt while it tears down its globals: let them finish first (bounded, since a
  // block may be waiting on the network).
  static void drainAtExit() {
    beginQuitting();
    waitForDone(3000);
  }

  // The pool's own wait goes through Qt's locks, which thread checkers do not see: every
  // block's end is also published through an atomic of ours that the waiter then reads.
  static bool waitForDone(int ms) {
    const bool done = pool().waitForDone(ms);
    (void)ended().load(std::memory_order_acquire);
    return done;
  }

 private:
  template <Priority P>
  static void runNext() {
    auto& q = static_cast<GlobalQueue&>(globalQueue(P));
    Block b;
    {
      std::lock_guard l(q.mutex_);
      if (q.blocks_.empty()) return;
      b = std::move(q.blocks_.front());
      q.blocks_.pop_front();
    }
    b();
    b = nullptr;  // what it captured goes before its end is published
    ended().fetch_add(1, std::memory_order_release);
  }
  static std::atomic<unsigned long>& ended() {
    static std::atomic<unsigned long> n{0};
    return n;
  }

  Priority priority_;
  QString label_;
  std::mutex mutex_;
  std::deque<Block> blocks_;
};

// The thread and its blocks live in a state of their own that the thread shares: the queue
// object may go away inside one of its own blocks while the thread still drains the rest.
class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(QString label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    state_->thread = std::thread([state = state_] { run(*state); });
  }
  ~SerialQueue() override {
    {
      std::lock_guard l(state_->mutex);
      state_->stopping = true;
    }
    state_->cv.notify_all();
    if (std::this_thread::get_id() == state_->thread.get_id())
      state_->thread.detach();  // the last reference went away inside one of our own blocks
    else
      state_->thread.join();
  }
  void async(Block block) override {
    {
      std::lock_guard l(state_->mutex);
      state_->blocks.push_back(std::move(block));
    }
    state_->cv.notify_one();
  }
  void sync(Block block) override {
    if (std::this_thread::get_id() == state_->thread.get_id()) {
      block();
      return;
    }
    Semaphore done;
    async([&] {
      block();
      done.signal();
    });
    done.wait();
  }
  QString label() const override { return label_; }
  void after(double seconds, Block block) override {
    // Like the platform's queues, a pending delayed block keeps its queue alive.
    Scheduler::current().schedule(seconds, [self = shared_from_this(), block = std::move(block)]() mutable {
      self->async(std::move(block));
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Block> blocks;
    bool stopping = false;
    std::thread thread;
  };

  static void run(State& s) {
    for (;;) {
      Block b;
      {
        std::unique_lock l(s.mutex);
        s.cv.wait(l, [&] { return s.stopping || !s.blocks.empty(); });
        if (s.blocks.empty()) return;  // stopping and drained
        b = std::move(s.blocks.front());
        s.blocks.pop_front();
      }
      b();
    }
  }

  QString label_;
  std::shared_ptr<State> state_;
};

}  // namespace

void Queue::after(double seconds, Block block) {
  Scheduler::current().schedule(seconds, [this, block = std::move(block)]() mutable {
    async(std::move(block));
  });
}

Queue& mainQueue() { return MainQueue::instance(); }

namespace {
const bool g_drainRegistered = (qAddPostRoutine(&GlobalQueue::drainAtExit), true);
}

Queue& globalQueue(Priority priority) {
  // Kept for the process, like the pool: a worker may still take a block as statics go away.
  static GlobalQueue& background = *new GlobalQueue(Priority::Background, "global.background");
  static GlobalQueue& low = *new GlobalQueue(Priority::Low, "global.low");
  static GlobalQueue& normal = *new GlobalQueue(Priority::Default, "global.default");
  static GlobalQueue& high = *new GlobalQueue(Priority::High, "global.high");
  switch (priority) {
    case Priority::Background: return background;
    case Priority::Low: return low;
    case Priority::High: return high;
    default: return normal;
  }
}

std::shared_ptr<Queue> createSerialQueue(const QString& label) {
  return std::make_shared<SerialQueue>(label);
}

namespace {
std::atomic<bool> g_quitting{false};
}

const std::atomic<bool>& quitting() { return g_quitting; }
void beginQuitting() { g_quitting = true; }
void resetQuittingForTesting() { g_quitting = false; }

bool waitForGlobalQueuesForTesting(int ms) { return GlobalQueue::waitForDone(ms); }

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

struct Semaphore::State {
  std::mutex m;
  std::condition_variable cv;
  long value;
};

Semaphore::Semaphore(long value) : d_(std::make_unique<State>()) { d_->value = value; }
Semaphore::~Semaphore() = default;

void Semaphore::signal() {
  // Notified under the lock: a waiter that returns may destroy the semaphore (sync() keeps
  // it on its stack) as soon as the lock is free.
  std::lock_guard l(d_->m);
  ++d_->value;
  d_->cv.notify_one();
}

bool Semaphore::wait(double timeoutSeconds) {
  std::unique_lock l(d_->m);
  auto ready = [&] { return d_->value > 0; };
  if (timeoutSeconds < 0) {
    d_->cv.wait(l, ready);
  } else if (!d_->cv.wait_for(l, std::chrono::duration<double>(timeoutSeconds), ready)) {
    return false;
  }
  --d_->value;
  return true;
}

}  // namespace platform::dispatch
