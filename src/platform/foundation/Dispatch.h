#pragma once
// Work queues: the main queue (the Qt event loop's thread), global concurrent queues by
// priority, named serial queues, and a counting semaphore.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace platform::dispatch {

using Block = std::function<void()>;

enum class Priority { Background, Low, Default, High };

class Queue {
 public:
  virtual ~Queue() = default;
  virtual void async(Block block) = 0;
  // Runs the block and waits for it. On the queue's own thread it runs at once.
  virtual void sync(Block block) = 0;
  // The block is queued after the delay (measured by the current Scheduler).
  virtual void after(double seconds, Block block);
  virtual QString label() const = 0;
};

Queue& mainQueue();
Queue& globalQueue(Priority priority = Priority::Default);
// A queue that runs one block at a time, in order, on a thread of its own. Blocks already
// queued still run when the last reference goes away.
std::shared_ptr<Queue> createSerialQueue(const QString& label);

bool isMainThread();

// Raised once the program ends (its main loop has returned): work done only to be shown (an
// image being opened, the editor's filter copies) watches it and gives up, rather than hold the
// exit up while the global queues are drained. Work that writes files never looks at it.
const std::atomic<bool>& quitting();
void beginQuitting();
void resetQuittingForTesting();

// Tests: waits until no block of the global queues is queued or running (delayed blocks not
// yet due do not count); false when `ms` ran out first.
bool waitForGlobalQueuesForTesting(int ms);

// Shorthands.
inline void async(Block b) { mainQueue().async(std::move(b)); }
inline void after(double seconds, Block b) { mainQueue().after(seconds, std::move(b)); }

class Semaphore {
 public:
  explicit Semaphore(long value = 0);
  ~Semaphore();
  void signal();
  // Negative timeout waits forever; returns false when the time ran out.
  bool wait(double timeoutSeconds = -1);

 private:
  struct State;
  std::unique_ptr<State> d_;
};

}  // namespace platform::dispatch
