#include "platform/graphics/WorkerPool.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <QCoreApplication>

namespace platform::workerpool {
namespace {

// Beyond six the memory bus, not the cores, limits a whole-frame job.
constexpr unsigned kMaxWidth = 6;
constexpr std::chrono::milliseconds kIdleTimeout{5000};

// One runOnAll() call. Its helpers run `work` only while the caller has not finished its own
// run: `work` lives on the caller's stack.
struct Job {
  const std::function<void()>* work = nullptr;
  int running = 0;
  bool closed = false;
};

// A queued block, or a helper's turn at a job.
struct Entry {
  std::function<void()> block;
  std::shared_ptr<Job> job;
};

class Pool {
 public:
  Pool() : size_(int(std::min(std::max(1u, std::thread::hardware_concurrency()), kMaxWidth))) {}
  int width() const { return size_; }

  void async(std::function<void()> block) {
    std::unique_lock lock(mutex_);
    queue_.push_back(Entry{std::move(block), nullptr});
    if (wakeOrStart()) return;
    // Not a thread to be had: the block runs here rather than never.
    Entry entry = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    entry.block();
  }

  // At most `helpers` helpers: a job of few parts starts no thread it cannot use.
  void run(const std::function<void()>& work, int helpers) {
    helpers = std::min(helpers, size_ - 1);
    std::shared_ptr<Job> job;
    if (helpers > 0) {
      job = std::make_shared<Job>();
      job->work = &work;
      std::lock_guard lock(mutex_);
      // Ahead of queued blocks: helping a job that holds a frame ends it sooner.
      for (int i = 0; i < helpers; ++i) {
        queue_.push_front(Entry{{}, job});
        wakeOrStart();
      }
    }
    work();
    if (!job) return;
    std::unique_lock lock(mutex_);
    job->closed = true;
    std::erase_if(queue_, [&job](const Entry& e) { return e.job == job; });
    done_.wait(lock, [&job] { return job->running == 0; });
  }

  bool waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, timeout, [this] { return queue_.empty() && busy_ == 0; });
  }

  int threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }
  void setIdleTimeout(std::chrono::milliseconds timeout) {
    {
      std::lock_guard lock(mutex_);
      idleTimeout_ = timeout;
    }
    wake_.notify_all();
  }

 private:
  // A thread for the entry just queued: a waiting one, or a new one while there are fewer
  // than size_. False when the pool has no thread at all and none can be started. Under mutex_.
  bool wakeOrStart() {
    if (queue_.size() > waiting_ && threads_ < size_) {
      try {
        std::thread([this] { loop(); }).detach();
        most_ = std::max(most_, ++threads_);
      } catch (const std::system_error&) {
        // Fewer threads only make it slower.
      }
    }
    wake_.notify_one();
    return threads_ > 0;
  }

  void loop() {
    pthread_setname_np(pthread_self(), "image worker");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++waiting_;
        const bool timedOut = wake_.wait_for(lock, idleTimeout_) == std::cv_status::timeout;
        --waiting_;
        if (queue_.empty() && timedOut) break;
        continue;
      }
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      if (entry.job) {
        ++entry.job->running;
        lock.unlock();
        (*entry.job->work)();
        lock.lock();
        --entry.job->running;
      } else {
        lock.unlock();
        entry.block();
        entry.block = nullptr;  // what it holds goes before the lock is taken again
        lock.lock();
      }
      --busy_;
      done_.notify_all();
    }
    --threads_;
  }

  const int size_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Entry> queue_;
  int threads_ = 0, most_ = 0, busy_ = 0;
  size_t waiting_ = 0;
  std::chrono::milliseconds idleTimeout_ = kIdleTimeout;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: its threads may still wait as the process ends
  return *p;
}

// A save still running when the application object goes away would allocate through Qt while
// it tears down its globals, and its file would be lost: let it finish first (bounded).
void drainAtExit() { pool().waitUntilIdle(std::chrono::seconds(5)); }
const bool g_drainRegistered = (qAddPostRoutine(&drainAtExit), true);

}  // namespace

int width() { return pool().width(); }

void runOnAll(const std::function<void()>& work) { pool().run(work, width()); }

void runOnAll(const std::function<void()>& work, int parts) { pool().run(work, std::max(0, parts - 1)); }

void parallelFor(int count, int grain, const std::function<void(int, int)>& part) {
  if (count <= 0) return;
  grain = std::max(1, grain);
  if (count <= grain) {
    part(0, count);
    return;
  }
  std::atomic<int> next{0};
  const int pieces = (count - 1) / grain + 1;
  pool().run(
      [&] {
        for (int begin; (begin = next.fetch_add(grain)) < count;) part(begin, std::min(count, begin + grain));
      },
      pieces - 1);
}

void async(std::function<void()> block) { pool().async(std::move(block)); }

void releaseFreedMemory() { malloc_trim(0); }

bool waitUntilIdle(std::chrono::milliseconds timeout) { return pool().waitUntilIdle(timeout); }

int threadCountForTesting() { return pool().threads(); }
int mostThreadsForTesting() { return pool().most(); }
void setIdleTimeoutForTesting(std::chrono::milliseconds timeout) { pool().setIdleTimeout(timeout); }

}  // namespace platform::workerpool
