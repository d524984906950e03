#pragma once
// An alternate signal stack for every thread of the process, so that a thread that overflows
// its own stack can still run the crash handler:
// - at enable the calling thread registers one at once;
// - every thread already running is asked by a real-time signal to register one prepared for
//   it (a pending signal is taken before the thread runs any further code of its own);
// - every thread started through pthread_create (ours, Qt's, the libraries'), before or after,
//   registers its own before its start routine runs and gives it back when it ends. That takes
//   the executable to define pthread_create: a program whose reporter is in a module it loads
//   compiles DxlThreadStacks.cpp into its executable as well (a stack costs 64 KiB of address
//   space, touched only by a handler).
// A thread that blocks every signal cannot be asked and keeps none.
#include <cstddef>

namespace dxlstacks {

// Bytes of each stack, a guard page below it not counted.
constexpr size_t kStackSize = 64 * 1024;

// Gives the calling thread a stack and asks every other running thread to register one; the
// asking happens once a run. False when the calling thread's stack could not be set up.
bool enable();
// Whether the calling thread has an alternate stack registered (ours or another's).
bool threadHasStack();

}  // namespace dxlstacks
