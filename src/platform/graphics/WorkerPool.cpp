#include "platform/graphics/WorkerPool.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::workerpool {
namespace {

// Beyond six the memory bus, not the cores, limits a whole-frame job.
constexpr unsigned kMaxWidth = 6;

class Pool {
 public:
  Pool() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned helpers = std::min(cores, kMaxWidth) - 1;
    for (unsigned i = 0; i < helpers; ++i) {
      try {
        threads_.emplace_back([this] { loop(); });
      } catch (const std::system_error&) {
        break;  // fewer threads only make it slower
      }
    }
  }
  int width() const { return int(threads_.size()) + 1; }

  void run(const std::function<void()>& work) {
    std::unique_lock busy(busy_, std::try_to_lock);
    if (!busy.owns_lock() || threads_.empty()) {
      work();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      job_ = &work;
      ++generation_;
      running_ = int(threads_.size());
    }
    wake_.notify_all();
    work();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
    job_ = nullptr;
  }

 private:
  void loop() {
    unsigned long seen = 0;
    for (;;) {
      const std::function<void()>* job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        job = job_;
      }
      (*job)();
      std::lock_guard lock(mutex_);
      if (--running_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex busy_, mutex_;
  std::condition_variable wake_, done_;
  const std::function<void()>* job_ = nullptr;
  unsigned long generation_ = 0;
  int running_ = 0;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: its threads wait until the process ends
  return *p;
}

}  // namespace

int width() { return pool().width(); }

void runOnAll(const std::function<void()>& work) { pool().run(work); }

void parallelFor(int count, int grain, const std::function<void(int, int)>& part) {
  if (count <= 0) return;
  grain = std::max(1, grain);
  if (count <= grain) {
    part(0, count);
    return;
  }
  std::atomic<int> next{0};
  runOnAll([&] {
    for (int begin; (begin = next.fetch_add(grain)) < count;) part(begin, std::min(count, begin + grain));
  });
}

void releaseFreedMemory() { malloc_trim(0); }

}  // namespace platform::workerpool
