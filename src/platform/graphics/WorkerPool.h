#pragma once
// A few threads that image work (encoding and writing a shot, filters, decoding) shares: a
// whole-frame job runs on every core it can get without starting threads of its own, and the
// process never has more than width() of these threads however many shots it takes. A thread
// that has had nothing to do for a few seconds ends, so a program waiting in the tray keeps
// none.
#include <chrono>
#include <functional>

namespace platform::workerpool {

// The most threads the pool keeps, and the most threads one job runs on (at least 1).
int width();

// Runs `work` on the calling thread and, at the same time, on each pool thread free to help
// (up to width() - 1 of them), and returns when every run has returned. `work` shares its
// parts out itself (an atomic counter): a helper that starts late finds nothing left, and
// when no thread is free the caller does it all. Callable from a pool thread.
void runOnAll(const std::function<void()>& work);
// The same for a job of `parts` parts: at most parts - 1 helpers are woken, so a job of one
// part runs on the caller alone and waits for no other thread to get a core.
void runOnAll(const std::function<void()>& work, int parts);

// Calls part(begin, end) over [0, count) in pieces of `grain` (the last may be shorter), on
// every thread runOnAll() gives. Returns when all are done.
void parallelFor(int count, int grain, const std::function<void(int, int)>& part);

// Runs `block` on a pool thread; blocks start in the order given. A job it runs with
// runOnAll() has the pool's other threads as helpers.
void async(std::function<void()> block);

// Waits until no block is queued or running; false when the time ran out first. Blocks still
// running as the application object goes away are waited for the same way (up to 5 s).
bool waitUntilIdle(std::chrono::milliseconds timeout);

// Gives the memory that threads have freed back to the system (after a large job).
void releaseFreedMemory();

// Tests: the pool's threads now, and the most it ever had at once.
int threadCountForTesting();
int mostThreadsForTesting();
// Tests: how long an idle thread waits for work before it ends (5 s unless set).
void setIdleTimeoutForTesting(std::chrono::milliseconds timeout);

}  // namespace platform::workerpool
