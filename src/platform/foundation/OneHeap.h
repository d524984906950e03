#pragma once
// glibc gives threads heaps of their own, and never gives back the free memory at the top of
// those: malloc_trim reaches the main heap's top alone. Once the allocator's thresholds have
// risen with the frames a recording and its player free (to 32 MiB), a decoding thread's heap
// keeps tens of MiB for the program's life, which the next recording starts on top of. With
// every thread on the main heap, releasing freed memory gives all of it back. Header-only: the
// launcher, which has no library of ours yet, calls it first thing.
#include <malloc.h>

namespace platform {

// Threads started afterwards allocate from the main heap. Call before any thread starts.
inline void useOneHeapForAllThreads() { mallopt(M_ARENA_MAX, 1); }

}  // namespace platform
