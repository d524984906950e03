#pragma once
// A few long-lived threads that image work (encoding, filters) shares: a whole-frame job
// runs on every core it can get without starting threads of its own, and the process keeps
// a fixed, small number of threads (and of malloc arenas) however many shots it takes.
#include <functional>

namespace platform::workerpool {

// How many threads run a job at once: the caller and the pool's (at least 1).
int width();

// Runs `work` on the calling thread and, at the same time, once on each pool thread, and
// returns when every run has returned. `work` shares its parts out itself (an atomic
// counter). While another job holds the pool, `work` runs on the caller alone.
void runOnAll(const std::function<void()>& work);

// Calls part(begin, end) over [0, count) in pieces of `grain` (the last may be shorter), on
// every thread runOnAll() gives. Returns when all are done.
void parallelFor(int count, int grain, const std::function<void(int, int)>& part);

// Gives the memory that threads have freed back to the system (after a large job).
void releaseFreedMemory();

}  // namespace platform::workerpool
